#pragma once
#include <memory>

#include "platform/audio/AudioFileWriter.h"

typedef struct sf_private_tag SNDFILE;

namespace sb {

// Linear PCM in WAV, AIFF or CAF through libsndfile, its I/O on an AudioFileSink.
// The header is brought up to date after every write, so a file cut short by a
// crash still plays up to its last write.
class SndfileAudioWriter : public AudioFileWriter {
public:
    static Result<std::unique_ptr<AudioFileWriter>> create(const std::filesystem::path& path, FourCC fileType,
                                                           const AudioStreamDescription& fileFormat,
                                                           bool mayPassWaveLimit = false);
    ~SndfileAudioWriter() override;

protected:
    Status writeFileFrames(const float* const* planar, std::uint32_t frames) override;
    Status writeInterleavedFrames(const float* interleaved, std::uint32_t frames) override;
    Status finish() override;

private:
    SndfileAudioWriter(FourCC fileType, const AudioStreamDescription& fileFormat, std::unique_ptr<AudioFileSink> sink);
    // An error unless libsndfile took every frame and the sink saw no error.
    Status checkWritten(std::int64_t written, std::uint32_t frames);
    std::unique_ptr<AudioFileSink> sink_;
    SNDFILE* file_ = nullptr;
    std::vector<float> interleaved_;
    std::vector<int> integers_;  // integer files: samples rounded here, left-justified in 32 bits
    std::vector<short> shorts_;  // 16-bit files: libsndfile writes these without converting them again
};

}  // namespace sb
