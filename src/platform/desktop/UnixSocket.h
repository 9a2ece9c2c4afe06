#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/foundation/Result.h"

namespace sb::desktop {

// An owned stream socket of the Unix domain (closed when it goes) with the few
// operations the single-instance and automation sockets need.
class UnixSocket {
public:
    UnixSocket() = default;
    explicit UnixSocket(int fd) : fd_(fd) {}
    ~UnixSocket();
    UnixSocket(UnixSocket&& o) noexcept : fd_(o.release()) {}
    UnixSocket& operator=(UnixSocket&& o) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // Binds and listens at path with mode 0600. A socket file nobody listens on is
    // replaced; a live socket or any other kind of file is an error.
    static Result<UnixSocket> listenAt(const std::filesystem::path& path);
    static Result<UnixSocket> connectTo(const std::filesystem::path& path);

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release();
    void close();

    // Waits until a connection arrives or wakeFd becomes readable (then answers an
    // empty socket with no error).
    Result<UnixSocket> accept(int wakeFd) const;
    // The user id of the process at the other end.
    Result<uid_t> peerUid() const;
    Status writeAll(const std::string& bytes) const;
    void shutdownWrite() const;

private:
    int fd_ = -1;
};

// Splits what a socket sends into lines ("\n", a trailing "\r" dropped), refusing
// lines longer than a limit.
class LineReader {
public:
    enum class Outcome { Line, End, TooLong, Error, Woken };
    LineReader(int fd, size_t maxLine) : fd_(fd), maxLine_(maxLine) {}
    // Blocks until a whole line, the end of the stream, wakeFd (when >= 0) becoming
    // readable, or the time-out (when >= 0; then Error). A last line without "\n"
    // counts as a line.
    Outcome next(std::string& line, int wakeFd = -1, double timeoutSeconds = -1);

private:
    int fd_;
    size_t maxLine_;
    std::string buffer_;
    bool ended_ = false;
};

// A pipe whose read end wakes poll() once notify() was called (thread-safe).
class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    int readFd() const { return fds_[0]; }
    void notify() const;

private:
    int fds_[2] = {-1, -1};
};

}  // namespace sb::desktop
