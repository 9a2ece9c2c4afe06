/*
 * Implements the Unix-domain socket wrapper, the line reader over it and the wake pipe with plain
 * POSIX calls. listenAt and connectTo build the address with addressOf and a close-on-exec socket
 * with newSocket. accept and LineReader::next both block in waitReadable, which also watches a
 * WakePipe's read end, so another thread can end the wait with notify(). The descriptor belongs to
 * whichever UnixSocket holds it: release hands it out, and close or the destructor closes it.
 * Blocking calls that a signal interrupts (EINTR) are retried rather than reported.
 */
#include "platform/desktop/UnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sb::desktop {

namespace {

// err defaults to errno as read at the call. Callers that clean up afterwards build the Error
// first, because unlink may change errno.
Error systemError(const std::string& what, int err = errno) { return makeError(what + ": " + std::strerror(err), err); }

Result<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    // sun_path must also hold the terminating NUL. With Linux's 108-byte sun_path, for example, at
    // most 107 characters fit.
    if (s.empty() || s.size() >= sizeof(addr.sun_path))
        return makeError("Socket path is empty or too long: " + s, ENAMETOOLONG);
    // The +1 copies the NUL as well.
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

Result<UnixSocket> newSocket() {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts with exec.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return systemError("Could not create a socket");
    return UnixSocket(fd);
}

// Polls fd (and wakeFd when >= 0) for input; answers 1 for fd, 2 for wakeFd, 0 on
// time-out, -1 on error.
int waitReadable(int fd, int wakeFd, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    // A negative time-out means wait forever. The deadline is fixed once, so a retry after EINTR
    // waits only for the time left and does not start again.
    auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds < 0 ? 0 : timeoutSeconds);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int timeoutMs = -1;
        if (timeoutSeconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Once the deadline has passed, poll runs with 0 and only checks without blocking.
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        // The wake descriptor is checked first, so a pending wake beats pending data. POLLHUP and
        // POLLERR also set revents, so the caller's next read sees the end or the error.
        if (wakeFd >= 0 && fds[1].revents) return 2;
        if (fds[0].revents) return 1;
    }
}

}  // namespace

UnixSocket::~UnixSocket() { close(); }

// The self-check stops close() from shutting the descriptor it would then take.
UnixSocket& UnixSocket::operator=(UnixSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

// After release this object no longer closes the descriptor; the caller owns it.
int UnixSocket::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UnixSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<UnixSocket> UnixSocket::listenAt(const std::filesystem::path& path) {
    auto addr = addressOf(path);
    if (!addr) return addr.error();
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at path is refused as "not a socket".
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return makeError("Not a socket: " + path.string(), EEXIST);
        // A connect that succeeds means some process is listening there; the probe connection is
        // dropped at once.
        if (connectTo(path)) return makeError("Socket already in use: " + path.string(), EADDRINUSE);
        // Left behind by a process that is gone.
        ::unlink(path.c_str());
    }
    auto sock = newSocket();
    if (!sock) return sock.error();
    if (::bind(sock->fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
        return systemError("Could not bind " + path.string());
    // Connections are refused until listen(), so the mode is right before anyone gets in.
    if (::chmod(path.c_str(), 0600) != 0) {
        Error e = systemError("Could not restrict " + path.string());
        ::unlink(path.c_str());
        return e;
    }
    // Up to 16 connections wait in the backlog until they are accepted.
    if (::listen(sock->fd(), 16) != 0) {
        Error e = systemError("Could not listen on " + path.string());
        ::unlink(path.c_str());
        return e;
    }
    return sock;
}

Result<UnixSocket> UnixSocket::connectTo(const std::filesystem::path& path) {
    auto addr = addressOf(path);
    if (!addr) return addr.error();
    auto sock = newSocket();
    if (!sock) return sock.error();
    int rc;
    do {
        rc = ::connect(sock->fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return systemError("Could not connect to " + path.string());
    return sock;
}

// There is no time-out, so waitReadable answers 0 only on poll's own terms. A wake returns a
// closed socket, which the caller can test with isOpen().
Result<UnixSocket> UnixSocket::accept(int wakeFd) const {
    for (;;) {
        int w = waitReadable(fd_, wakeFd, -1);
        if (w == 2) return UnixSocket();
        if (w < 0) return systemError("Could not wait for connections");
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return UnixSocket(fd);
        // A client that gave up between poll and accept4 sends the server back to waiting; it does
        // not fail it.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return systemError("Could not accept a connection");
    }
}

Result<uid_t> UnixSocket::peerUid() const {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // SO_PEERCRED gives the credentials the peer had when it connected.
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return systemError("No peer credentials");
    return cred.uid;
}

Status UnixSocket::writeAll(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may write only part of the bytes, so the loop moves on by n. MSG_NOSIGNAL turns a
        // closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("Could not write to the socket");
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// The peer's recv then returns 0, while this end can still read the reply.
void UnixSocket::shutdownWrite() const { ::shutdown(fd_, SHUT_WR); }

LineReader::Outcome LineReader::next(std::string& line, int wakeFd, double timeoutSeconds) {
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            // The limit counts the bytes before "\n", including a trailing "\r". With maxLine 5,
            // "abcde\n" is a line and "abcdef\n" is TooLong.
            if (nl > maxLine_) return Outcome::TooLong;
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return Outcome::Line;
        }
        // Without a newline yet, more than maxLine buffered bytes cannot become a valid line.
        // Stopping here caps the buffer at about maxLine plus one chunk.
        if (buffer_.size() > maxLine_) return Outcome::TooLong;
        if (ended_) {
            if (buffer_.empty()) return Outcome::End;
            line = std::move(buffer_);
            buffer_.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return Outcome::Line;
        }
        int w = waitReadable(fd_, wakeFd, timeoutSeconds);
        if (w == 2) return Outcome::Woken;
        // A time-out (0) and a failed poll (-1) both read as Error.
        if (w <= 0) return Outcome::Error;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Outcome::Error;
        }
        // After the peer closes, the loop still hands out every buffered line before it reports
        // End.
        if (n == 0) ended_ = true;
        else buffer_.append(chunk, static_cast<size_t>(n));
    }
}

WakePipe::WakePipe() {
    // If pipe2 fails, readFd() is -1, so waiters ignore the wake and notify() does nothing.
    // O_NONBLOCK keeps notify() from ever blocking.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void WakePipe::notify() const {
    if (fds_[1] < 0) return;
    char c = 1;
    // A full pipe already wakes every reader.
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
}

}  // namespace sb::desktop
