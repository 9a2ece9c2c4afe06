#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/AudioStreamDescription.h"
#include "platform/foundation/Result.h"

namespace sb {

class AudioFileReader;
class AudioFileWriter;

// An audio file opened for reading or created for writing, seen through a client
// format of 32-bit float samples (interleaved or one buffer per channel) at any
// rate and channel count. Channels are mapped, never mixed: a mono side is copied
// into every channel of the other side, and a wider side keeps its first channels.
//
// Reading goes through FFmpeg (local files, audio containers only) with the
// exact length and sample-accurate seeks; writing goes through libsndfile (WAV,
// AIFF, CAF) or FFmpeg (M4A with AAC or Apple Lossless).
class AudioFile {
public:
    static Result<std::unique_ptr<AudioFile>> openForReading(const std::filesystem::path& path);
    // fileFormat: linear PCM for WAV, AIFF (integer only) and CAF; AAC or Apple
    // Lossless (16 bits, else 24) for M4A. An existing file is replaced. A `take`
    // stays readable however it ends: a WAV file that grows past 4 GiB turns into
    // RF64 (smaller ones stay WAVE, with room kept for the larger header), and an
    // M4A file is written in fragments of about a second, so what was written
    // before the program died can be read (a closed take gets the usual layout).
    static Result<std::unique_ptr<AudioFile>> create(const std::filesystem::path& path, FourCC fileType,
                                                     const AudioStreamDescription& fileFormat,
                                                     bool take = false);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    bool isWritable() const { return writer_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

    const AudioStreamDescription& fileDataFormat() const;
    FourCC fileType() const;
    // Reading: the extension files of the format read usually carry; "" when none is known.
    std::string usualExtension() const;
    // Reading: the file's exact length in file frames. Writing: the frames written so far.
    std::int64_t lengthFrames() const;
    // Reading: the length the file's header or container declares, -1 when none; a
    // damaged file decodes to less. Writing: -1.
    std::int64_t declaredFrames() const;
    double duration() const;
    // Bits per second of the file's data (estimated for compressed data).
    std::int64_t bitRate() const;

    // Float32 only; sample rate 0 means the file's own.
    Status setClientFormat(const AudioStreamDescription& client);
    const AudioStreamDescription& clientFormat() const;

    // AAC only, before the first write; the encoder may round the value.
    Status setEncodeBitRate(std::uint32_t bitsPerSecond);
    std::uint32_t encodeBitRate() const;

    // buffers: one interleaved buffer, or one per client channel.
    Result<std::uint32_t> read(std::uint32_t frames, float* const* buffers);
    Result<std::uint32_t> read(std::uint32_t frames, float* interleaved) { return read(frames, &interleaved); }
    // Client frames from the start of the file.
    Status seek(std::int64_t frame);
    std::int64_t tell() const;
    // Reading a file still being written: a read waiting for its bytes gives up once the flag turns true.
    void setInterruptFlag(const std::atomic<bool>* flag);

    Status write(std::uint32_t frames, const float* const* buffers);
    Status write(std::uint32_t frames, const float* interleaved) { return write(frames, &interleaved); }
    // Writing: flushes and closes, answering any error met on the way (a full
    // disk, a failed close). Reading: nothing to report. Also done by the destructor.
    Status close();

private:
    AudioFile() = default;
    std::filesystem::path path_;
    std::unique_ptr<AudioFileReader> reader_;
    std::unique_ptr<AudioFileWriter> writer_;
};

}  // namespace sb
