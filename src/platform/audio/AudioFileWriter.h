#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/audio/AudioStreamDescription.h"
#include "platform/foundation/Result.h"

extern "C" {
struct SwrContext;
}

namespace sb {

class AudioFileSink;

// Writes an audio file from 32-bit float client buffers: WAV, AIFF and CAF through
// libsndfile, M4A (AAC or Apple Lossless) through FFmpeg. It maps client channels
// onto the file's (mono duplicated, surplus channels dropped) and converts the rate.
// Used through AudioFile.
class AudioFileWriter {
public:
    // take: see AudioFile::create.
    static Result<std::unique_ptr<AudioFileWriter>> create(const std::filesystem::path& path, FourCC fileType,
                                                           const AudioStreamDescription& fileFormat,
                                                           bool take = false);
    virtual ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    const AudioStreamDescription& fileFormat() const { return fileFormat_; }
    FourCC fileType() const { return fileType_; }
    // File frames handed to the encoder or file so far.
    std::int64_t framesWritten() const { return framesWritten_; }

    Status setClientFormat(const AudioStreamDescription& client);
    const AudioStreamDescription& clientFormat() const { return client_; }

    // Encoder settings; only compressed formats take them, before the first write.
    virtual Status setEncodeBitRate(std::uint32_t bitsPerSecond);
    virtual std::uint32_t encodeBitRate() const { return 0; }

    Status write(std::uint32_t frames, const float* const* buffers);
    // Flushes everything and closes the file; answers the first error of its life.
    Status close();
    bool isClosed() const { return closed_; }

protected:
    AudioFileWriter(FourCC fileType, const AudioStreamDescription& fileFormat);
    // Planar float at the file's rate and channel count.
    virtual Status writeFileFrames(const float* const* planar, std::uint32_t frames) = 0;
    // Interleaved float at the file's rate and channel count; by default through
    // writeFileFrames, one channel after another.
    virtual Status writeInterleavedFrames(const float* interleaved, std::uint32_t frames);
    virtual Status finish() = 0;

    FourCC fileType_;
    AudioStreamDescription fileFormat_;

private:
    Status writePlanar(std::uint32_t frames);
    Status resampleAndWrite(std::uint32_t frames, bool flush);

    AudioStreamDescription client_;
    SwrContext* swr_ = nullptr;
    std::vector<std::vector<float>> mapped_;
    std::vector<std::vector<float>> resampled_;
    std::int64_t framesWritten_ = 0;
    Status error_;
    bool closed_ = false;
};

}  // namespace sb
