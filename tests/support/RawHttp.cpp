/*
 * A raw TCP client: the constructor connects to loopback, send pushes every byte, and readAnswer
 * and waitForClose read into pending_. pending_ keeps any bytes received past one answer for the
 * next call. readAnswer frames an answer only by its head and Content-Length, so answers sent back
 * to back are split correctly. Every read waits through poll against a deadline.
 */
#include "support/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/foundation/Strings.h"

namespace sbtest {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for data until the deadline; false on a timeout.
bool readable(int fd, Clock::time_point deadline) {
    // The time left is truncated to whole milliseconds, so a deadline less than 1 ms away counts
    // as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // poll gives 0 on a timeout and -1 on an error, and both count as not readable.
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

}  // namespace

RawHttp::RawHttp(int port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket leaves fd_ at -1, so connected() is false and every other call returns at
    // once.
    if (fd_ < 0) return;
    // It is set before connect, as the header promises.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The 5-second send timeout makes ::send fail instead of waiting forever when the server stops
    // reading.
    timeval sendTimeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawHttp::~RawHttp() { close(); }

void RawHttp::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawHttp::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
}

std::string RawHttp::readAnswer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    char buf[16 * 1024];
    std::size_t headEnd;
    // Bytes left over from the previous answer are searched first, before anything is read.
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (fd_ < 0 || !readable(fd_, deadline)) return {};
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return {};
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    // The head is lower-cased so that header names match whatever case the server used.
    const std::string head = sb::toLower(pending_.substr(0, headEnd));
    // Every answer but 1xx, 204 and 304 says where it ends (this client never sends
    // HEAD): one that does not is a fault of the server, not an empty body.
    const int code = status(pending_);
    std::optional<std::size_t> length;
    // The search starts at a line break, so the status line and header names that merely end with
    // this text are skipped. 17 is the length of the needle, and strtoull skips the spaces after
    // the colon: "\r\ncontent-length: 12" gives 12. Repeated headers that agree are accepted.
    for (auto at = head.find("\r\ncontent-length:"); at != std::string::npos; at = head.find("\r\ncontent-length:", at + 2)) {
        const std::size_t n = std::strtoull(head.c_str() + at + 17, nullptr, 10);
        if (length && *length != n) {
            ADD_FAILURE() << "An answer with two lengths:\n" << head;
            return {};
        }
        length = n;
    }
    // Codes 1xx, 204 and 304 carry no body, so they are read as head only.
    if (!length && code != 204 && code != 304 && (code < 100 || code >= 200)) {
        ADD_FAILURE() << "An answer without Content-Length:\n" << head;
        return {};
    }
    // The total is the head, the blank line and the body: a head of 100 bytes with a length of 12
    // makes 116.
    const std::size_t total = headEnd + 4 + length.value_or(0);
    while (pending_.size() < total) {
        if (!readable(fd_, deadline)) return {};
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return {};
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::string answer = pending_.substr(0, total);
    // Anything past this answer stays in pending_ for the next call.
    pending_.erase(0, total);
    return answer;
}

bool RawHttp::waitForClose(std::chrono::milliseconds timeout, std::string* rest) {
    const auto deadline = Clock::now() + timeout;
    char buf[16 * 1024];
    bool closed = false;
    // The loop stops when recv reports the close (0 or an error), when the deadline passes, or
    // when the socket is already gone.
    while (!closed && fd_ >= 0 && readable(fd_, deadline)) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
        else closed = true;
    }
    // rest also holds bytes left unread by earlier readAnswer calls.
    if (rest) *rest = pending_;
    return closed;
}

int RawHttp::status(const std::string& answer) {
    // 12 characters is the shortest "HTTP/1.1 200"; the code starts at offset 9, and atoi stops at
    // the space after it.
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

std::string RawHttp::body(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

}  // namespace sbtest
