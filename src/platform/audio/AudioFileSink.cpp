/*
 * Wraps a POSIX descriptor so that every write, read, seek and length query by the file writers
 * goes through one object. Each failure is recorded only if none came before, and close() reports
 * that first error. A process-wide byte budget, shared by every sink, can make writes fail with
 * ENOSPC in tests.
 */
#include "platform/audio/AudioFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/FileSystem.h"

namespace sb {

namespace {
// Bytes still allowed across all sinks; a negative value means no limit.
std::atomic<std::int64_t> gWriteLimit{-1};

// Takes up to `want` bytes from the test budget; answers how many may be written.
std::size_t takeFromBudget(std::size_t want) {
    // A failed compare_exchange_weak reloads `left`, so the loop retries against the newest
    // budget. With 100 left and 300 wanted, it takes 100 and leaves 0, and the next call answers
    // 0.
    std::int64_t left = gWriteLimit.load();
    while (left >= 0) {
        const std::int64_t take = std::min<std::int64_t>(left, std::int64_t(want));
        if (gWriteLimit.compare_exchange_weak(left, left - take)) return std::size_t(take);
    }
    // Reached only when there is no limit, so the whole request is allowed.
    return want;
}
}  // namespace

void AudioFileSink::setWriteLimitForTesting(std::int64_t bytes) { gWriteLimit.store(bytes); }

Result<std::unique_ptr<AudioFileSink>> AudioFileSink::create(const std::filesystem::path& path) {
    // Created 0600, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is saved before building the message, which could overwrite it.
        const int err = errno;
        return makeError("Could not create " + path.string() + ": " + std::strerror(err), err);
    }
    // Also a private temporary file being filled gets the user's normal mode.
    (void)files::giveNewFileMode(fd);  // a failure only leaves it private
    return std::unique_ptr<AudioFileSink>(new AudioFileSink(fd, path));
}

AudioFileSink::~AudioFileSink() {
    if (fd_ >= 0) ::close(fd_);
}

void AudioFileSink::fail(int err) {
    // Later errors are ignored so that close() reports the cause, not its consequences.
    if (error_ == 0) error_ = err;
}

std::int64_t AudioFileSink::write(const void* data, std::size_t size) {
    if (fd_ < 0) return -1;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    // Loops over short writes and returns the full size only once every byte is written.
    while (left > 0) {
        const std::size_t allowed = takeFromBudget(left);
        if (allowed == 0) {
            fail(ENOSPC);
            return -1;
        }
        const ssize_t n = ::write(fd_, p, allowed);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return -1;
        }
        // A zero-byte write counts as EIO so that the loop cannot spin forever.
        if (n == 0) {
            fail(EIO);
            return -1;
        }
        p += n;
        left -= std::size_t(n);
    }
    return std::int64_t(size);
}

// A single read, which may be short, answers 0 at end of file and records no error in the sink.
std::int64_t AudioFileSink::read(void* data, std::size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::int64_t AudioFileSink::seek(std::int64_t offset, int whence) {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, offset, whence);
}

std::int64_t AudioFileSink::tell() { return seek(0, SEEK_CUR); }

std::int64_t AudioFileSink::length() {
    struct stat st {};
    // fstat gives the size without moving the file position.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

Status AudioFileSink::close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) fail(errno);
        // Marking the descriptor closed keeps the destructor from closing it again; a second
        // close() answers the same error.
        fd_ = -1;
    }
    if (error_ != 0) return makeError("Could not write " + path_.string() + ": " + std::strerror(error_), error_);
    return {};
}

}  // namespace sb
