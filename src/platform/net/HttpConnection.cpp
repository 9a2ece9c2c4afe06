#include "platform/net/HttpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/foundation/Strings.h"

namespace sb {

namespace {

// Waits are cut into slices this long so a stopping server is noticed soon.
constexpr auto kSlice = std::chrono::milliseconds(100);
// The read buffer: a request head must fit, body pieces pass through it.
constexpr std::size_t kBufferSize = 64 * 1024;
// A refused request's remaining body is read and dropped for at most this long and
// this much, so the client sees the answer instead of a reset.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 8 << 20;

thread_local HttpConnection* tCurrent = nullptr;

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// The value of the first header line named `name` (lower case) in a head.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        std::size_t start = at + 2;
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        std::size_t colon = line.find(':');
        if (colon == name.size() && toLower(std::string(line.substr(0, colon))) == name) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        }
        at = end;
    }
    return std::nullopt;
}

}  // namespace

HttpConnection::HttpConnection(int fd, const HttpLimits& limits, const std::atomic<bool>& stopping)
    : fd_(fd), limits_(limits), stopping_(stopping), buffer_(kBufferSize) {
    // Every socket call below waits in poll(), never in the call itself.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

HttpConnection* HttpConnection::current() { return tCurrent; }

HttpConnection::Scope::Scope(HttpConnection& c) : previous_(tCurrent) { tCurrent = &c; }

HttpConnection::Scope::~Scope() { tCurrent = previous_; }

bool HttpConnection::waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        if (stopping_.load()) return false;
        auto now = Clock::now();
        if (now >= deadline) return false;
        auto wait = std::min<Clock::duration>(deadline - now, kSlice);
        pollfd p{fd_, events, 0};
        int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        int rc = ::poll(&p, 1, ms);
        if (rc < 0 && errno != EINTR) return false;
        if (rc > 0) return true;  // ready, or an error the next call reports
    }
}

bool HttpConnection::fill(Clock::time_point deadline) {
    if (eof_) return false;
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buffer_.size()) {
        if (begin_ == 0) return false;  // full: the caller takes bytes first
        std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!waitFor(POLLIN, deadline)) return false;
    }
}

HttpConnection::Head HttpConnection::readHead(std::chrono::milliseconds idle) {
    // A new request starts where the last one ended.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    contentLength_ = 0;
    chunked_ = false;
    closeRequested_ = false;
    if (buffered() == 0 && !fill(Clock::now() + idle)) return Head::closed;

    const auto deadline = Clock::now() + limits_.headTimeout;
    const std::size_t maxBytes = std::min(limits_.maxHeadBytes, kBufferSize);
    std::size_t scanned = 0;
    for (;;) {
        std::string_view data(buffer_.data(), buffered());
        std::size_t from = scanned > 3 ? scanned - 3 : 0;
        std::size_t end = data.find("\r\n\r\n", from);
        std::size_t headBytes = end == std::string_view::npos ? data.size() : end + 4;
        if (std::count(data.begin(), data.begin() + static_cast<long>(std::min(headBytes, maxBytes)), '\n') >
            static_cast<long>(limits_.maxHeaderLines) + 2)
            return Head::tooLarge;
        if (end != std::string_view::npos) {
            if (headBytes > maxBytes) return Head::tooLarge;
            scanHead(headBytes);
            return Head::ready;
        }
        if (data.size() >= maxBytes) return Head::tooLarge;
        scanned = data.size();
        if (!fill(deadline)) return eof_ || stopping_.load() || Clock::now() < deadline ? Head::closed : Head::timedOut;
    }
}

void HttpConnection::scanHead(std::size_t headBytes) {
    std::string_view head(buffer_.data(), headBytes);
    if (headerValue(head, "transfer-encoding")) chunked_ = true;
    if (auto length = headerValue(head, "content-length")) {
        std::uint64_t n = 0;
        bool valid = !length->empty() && length->size() <= 19;
        for (char c : *length) {
            if (c < '0' || c > '9') valid = false;
            else n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // A length that cannot be read leaves the body's end unknown: the connection is not reused.
        if (valid) contentLength_ = n;
        else chunked_ = true;
    }
    bodyStart_ = consumed_ + headBytes;
}

std::uint64_t HttpConnection::bodyBytesRead() const { return consumed_ > bodyStart_ ? consumed_ - bodyStart_ : 0; }

bool HttpConnection::bodyDone() const { return !chunked_ && consumed_ >= bodyStart_ && bodyBytesRead() == contentLength_; }

ssize_t HttpConnection::readSome(char* out, std::size_t size) {
    if (size == 0) return 0;
    if (buffered() > 0) {
        std::size_t n = std::min(size, buffered());
        std::memcpy(out, buffer_.data() + begin_, n);
        begin_ += n;
        consumed_ += n;
        return static_cast<ssize_t>(n);
    }
    if (eof_) return 0;
    // Large reads go straight into the caller's memory.
    if (size >= buffer_.size() / 4) {
        const auto deadline = Clock::now() + limits_.readTimeout;
        for (;;) {
            ssize_t n = ::recv(fd_, out, size, 0);
            if (n > 0) {
                consumed_ += static_cast<std::uint64_t>(n);
                return n;
            }
            if (n == 0) {
                eof_ = true;
                return 0;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!waitFor(POLLIN, deadline)) return -1;
        }
    }
    if (!fill(Clock::now() + limits_.readTimeout)) return eof_ ? 0 : -1;
    return readSome(out, size);
}

ssize_t HttpConnection::read(char* ptr, size_t size) { return readSome(ptr, size); }

ssize_t HttpConnection::write(const char* ptr, size_t size) {
    std::size_t done = 0;
    auto deadline = Clock::now() + limits_.writeTimeout;
    while (done < size) {
        ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            deadline = Clock::now() + limits_.writeTimeout;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, deadline)) continue;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

bool HttpConnection::is_readable() const { return buffered() > 0 || waitFor(POLLIN, Clock::now() + limits_.readTimeout); }

bool HttpConnection::is_writable() const { return waitFor(POLLOUT, Clock::now() + limits_.writeTimeout); }

void HttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const { addressOf(fd_, true, ip, port); }

void HttpConnection::get_local_ip_and_port(std::string& ip, int& port) const { addressOf(fd_, false, ip, port); }

void HttpConnection::writeAnswer(int status, const std::string& reason, const std::string& json) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
                         "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(json.size()) + "\r\n\r\n" + json;
    write(answer.data(), answer.size());
}

void HttpConnection::closeGracefully(bool drain) {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    if (drain) {
        const auto deadline = Clock::now() + kDrainTime;
        char sink[16 * 1024];
        std::size_t dropped = 0;
        while (!eof_ && dropped < kDrainBytes && waitFor(POLLIN, deadline)) {
            ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
            if (n == 0) break;
            if (n > 0) dropped += static_cast<std::size_t>(n);
            else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace sb
