#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/AudioStreamDescription.h"
#include "platform/foundation/Result.h"

namespace sb {

// Reads any audio file FFmpeg can demux (audio demuxers only, local files only)
// as 32-bit float at a client rate and channel count, with an exact length and
// sample-accurate seeks. Used through AudioFile.
//
// A file still being written (registered as a GrowingFile) is streamed: reads wait
// for its bytes, the length is the one its header tells (an estimate for some
// compressed formats), and a seek decodes from the start. A format that cannot tell
// its length from the first bytes fails to open until the file is complete.
class AudioFileReader {
public:
    static Result<std::unique_ptr<AudioFileReader>> open(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const AudioStreamDescription& fileFormat() const;
    FourCC fileType() const;
    // The extension files of this format usually carry ("flac", "ogg", "opus"); "" when
    // the format lists none.
    const std::string& usualExtension() const;
    // Frames at the file's rate, encoder delay and padding removed.
    std::int64_t lengthFrames() const;
    // Frames the header or the container tells the file holds, at the file's rate;
    // -1 when it tells none (or the length would be a guess from the bit rate).
    std::int64_t declaredFrames() const;
    std::int64_t bitRate() const;

    // Float32, interleaved or not, any rate (0 = the file's) and channel count.
    Status setClientFormat(const AudioStreamDescription& client);
    const AudioStreamDescription& clientFormat() const;

    // Fills up to `frames` client frames; fewer only at the end of the file.
    Result<std::uint32_t> read(std::uint32_t frames, float* const* buffers);
    // Position in client frames.
    Status seek(std::int64_t frame);
    std::int64_t tell() const;
    // A read waiting for the bytes of a growing file gives up once the flag turns true.
    void setInterruptFlag(const std::atomic<bool>* flag);

    struct Impl;

private:
    explicit AudioFileReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sb
