#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/foundation/Result.h"

namespace sb {

// The file descriptor behind an audio file being written. Both writers (libsndfile
// and FFmpeg) do their I/O through it, so a short or failed write is never lost:
// the first error sticks and fails close().
class AudioFileSink {
public:
    // Creates or truncates the file and gives it the user's normal mode (0666 less the umask).
    static Result<std::unique_ptr<AudioFileSink>> create(const std::filesystem::path& path);
    ~AudioFileSink();
    AudioFileSink(const AudioFileSink&) = delete;
    AudioFileSink& operator=(const AudioFileSink&) = delete;

    // Whole-buffer writes; answers the bytes written, or -1 after an error.
    std::int64_t write(const void* data, std::size_t size);
    std::int64_t read(void* data, std::size_t size);
    // lseek semantics; -1 on failure.
    std::int64_t seek(std::int64_t offset, int whence);
    std::int64_t tell();
    std::int64_t length();

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    // Closes the descriptor; answers the first error of the sink's life, if any.
    Status close();

    // Tests: every sink fails with ENOSPC once this many more bytes have been written
    // in the process; a negative value lifts the limit.
    static void setWriteLimitForTesting(std::int64_t bytes);

private:
    AudioFileSink(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void fail(int err);

    int fd_;
    std::filesystem::path path_;
    int error_ = 0;
};

}  // namespace sb
