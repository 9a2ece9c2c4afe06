#include "platform/net/HttpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "platform/foundation/Strings.h"

namespace sb {

namespace {

// A streamed body is handed to its receiver in pieces of up to this size.
constexpr std::size_t kBodyPiece = 256 * 1024;
// An answer's content is made ahead of the client by up to this much.
constexpr std::size_t kAnswerPiece = 256 * 1024;
// An answer made in memory in one go may not be larger.
constexpr std::size_t kMaxAnswerInMemory = 64 << 20;
// A refused request's remaining body is read and dropped for at most this long and
// this much, so the client sees the answer instead of a reset.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 8 << 20;
constexpr std::size_t kDrainRead = 64 * 1024;
// Buffers larger than this are given back once they are nearly empty again.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// A worker's turn goes on while the client keeps up, for at most this many bytes.
constexpr std::size_t kTurnBytes = 16 << 20;

thread_local HttpConnection* tCurrent = nullptr;

// The values of the header lines named `name` (lower case) in a head, in order.
std::vector<std::string_view> headerValues(std::string_view head, std::string_view name) {
    std::vector<std::string_view> values;
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        std::size_t start = at + 2;
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        std::size_t colon = line.find(':');
        if (colon == name.size() && toLower(line.substr(0, colon)) == name) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            values.push_back(v);
        }
        at = end;
    }
    return values;
}

std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
    auto values = headerValues(head, name);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// A Content-Length value: digits only, and few enough to fit.
std::optional<std::uint64_t> parseLength(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

void localAddressOf(int fd, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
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

}  // namespace

HttpConnection::HttpConnection(int fd, const HttpLimits& limits, Clock::time_point now, std::string remoteIp,
                               int remotePort)
    : fd_(fd), limits_(limits), remoteIp_(std::move(remoteIp)), remotePort_(remotePort) {
    beginRequest(now);
}

HttpConnection::~HttpConnection() {
    dropProvider(false);
    if (fd_ >= 0) ::close(fd_);
}

HttpConnection* HttpConnection::current() { return tCurrent; }

HttpConnection::Scope::Scope(HttpConnection& c) : previous_(tCurrent) { tCurrent = &c; }

HttpConnection::Scope::~Scope() { tCurrent = previous_; }

HttpConnection::Next HttpConnection::next() const {
    switch (phase_) {
    case Phase::head:
    case Phase::body:
    case Phase::drain: return Next::input;
    case Phase::work: return Next::work;
    case Phase::answer: return Next::output;
    case Phase::closed: break;
    }
    return Next::close;
}

// ---- requests and their heads

void HttpConnection::beginRequest(Clock::time_point now) {
    phase_ = Phase::head;
    job_ = Job::request;
    phaseStart_ = now;
    headScanned_ = headLines_ = headBytes_ = scanned_ = headChecked_ = 0;
    headCheck_ = HeadCheck();
    bodyStart_ = scan_ = decode_ = BodyFraming::ofLength(0);
    bodyMode_ = BodyMode::none;
    receiver_.reset();
    savedHead_ = std::string();
    continueSent_ = closeAfter_ = drainAfter_ = false;
    if (in_.capacity() > kKeptCapacity && in_.size() < kKeptCapacity / 16) in_.shrink_to_fit();
    scanHead(now);
    if (phase_ == Phase::head && inputEnded_) phase_ = Phase::closed;
}

void HttpConnection::scanHead(Clock::time_point now) {
    if (in_.empty()) return;
    const std::size_t maxBytes = limits_.maxHeadBytes;
    const std::string_view data(in_);
    // What cannot be HTTP/1.x (a TLS hello, bare LF line ends, a NUL) is answered at once,
    // not after the head's time runs out.
    if (const std::size_t upTo = std::min(data.size(), maxBytes); upTo > headChecked_) {
        headCheck_.feed(data.data() + headChecked_, upTo - headChecked_);
        headChecked_ = upTo;
    }
    if (headCheck_.verdict() == HeadCheck::Verdict::bad)
        return refuse(400, "Bad Request", "The request cannot be read", true, now);
    const std::size_t end = data.find("\r\n\r\n", headScanned_ > 3 ? headScanned_ - 3 : 0);
    const std::size_t headBytes = end == std::string_view::npos ? data.size() : end + 4;
    // Lines are counted once each, as they come.
    const std::size_t counted = std::min(headBytes, maxBytes);
    const std::size_t from = std::min(headScanned_, counted);
    headLines_ += static_cast<std::size_t>(std::count(data.begin() + static_cast<long>(from),
                                                      data.begin() + static_cast<long>(counted), '\n'));
    headScanned_ = std::max(headScanned_, counted);
    if (headLines_ > limits_.maxHeaderLines + 2 || headBytes > maxBytes || (end == std::string_view::npos && data.size() >= maxBytes))
        return refuse(431, "Request Header Fields Too Large", "The request's header is too large", true, now);
    if (end != std::string_view::npos) readFraming(headBytes, now);
}

void HttpConnection::readFraming(std::size_t headBytes, Clock::time_point now) {
    const std::string_view head(in_.data(), headBytes);
    headBytes_ = headBytes;
    const auto chunked = headerValue(head, "transfer-encoding");
    const auto lengths = headerValues(head, "content-length");
    // Lengths that disagree leave the body's end to whoever reads it: a request smuggled in.
    if (std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) != lengths.end())
        return refuse(400, "Bad Request", "The request's body cannot be read", true, now);
    const auto length = lengths.empty() ? std::nullopt : std::optional<std::string_view>(lengths.front());
    if (chunked) {
        if (toLower(*chunked) != "chunked") return refuse(400, "Bad Request", "The request's body cannot be read", true, now);
        bodyStart_ = BodyFraming::chunked();
        // A length beside the chunks is not to be trusted for what follows.
        if (length) closeAfter_ = true;
    } else if (length) {
        auto n = parseLength(*length);
        if (!n) return refuse(400, "Bad Request", "The request's body cannot be read", true, now);
        bodyStart_ = BodyFraming::ofLength(*n);
    }
    scan_ = bodyStart_;
    scanBody();
    phase_ = Phase::work;
    job_ = Job::request;
}

void HttpConnection::scanBody() {
    const std::size_t seen = headBytes_ + scanned_;
    if (in_.size() > seen) scanned_ += scan_.take(in_.data() + seen, in_.size() - seen);
}

void HttpConnection::refuse(int status, const char* reason, const char* message, bool drain, Clock::time_point now) {
    const std::string json = std::string("{\"error\":\"") + message + "\"}";
    out_ += "HTTP/1.1 " + std::to_string(status) + " " + reason +
            "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
            std::to_string(json.size()) + "\r\n\r\n" + json;
    receiver_.reset();
    dropProvider(false);
    closeAfter_ = true;
    drainAfter_ = drain;
    phase_ = Phase::answer;
    startWindow(now);
}

// ---- the socket

bool HttpConnection::readSocket(char* scratch, std::size_t size, std::size_t budget, Clock::time_point now) {
    std::size_t total = 0;
    while (next() == Next::input && total < budget) {
        const std::size_t room = std::min(inputRoom(), size);
        if (room == 0) break;
        const ssize_t n = ::recv(fd_, scratch, room, 0);
        if (n > 0) {
            received(scratch, static_cast<std::size_t>(n), now);
            total += static_cast<std::size_t>(n);
        } else if (n == 0) {
            inputEnded();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            inputPaused();
            break;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool HttpConnection::writeSocket(Clock::time_point now) {
    while (hasOutput()) {
        const std::string_view out = output();
        const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent(static_cast<std::size_t>(n), now);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// ---- what arrives

std::size_t HttpConnection::inputRoom() const {
    switch (phase_) {
    case Phase::head: return limits_.maxHeadBytes;
    case Phase::body: {
        const std::size_t cap =
            bodyMode_ == BodyMode::streamed ? kBodyPiece : headBytes_ + std::max<std::size_t>(1, limits_.maxBufferedBody);
        return in_.size() < cap ? cap - in_.size() : 0;
    }
    case Phase::drain: return kDrainRead;
    default: return 0;
    }
}

void HttpConnection::received(const char* data, std::size_t n, Clock::time_point now) {
    if (phase_ == Phase::drain) {
        drained_ += n;
        if (drained_ >= kDrainBytes) phase_ = Phase::closed;
        return;
    }
    in_.append(data, n);
    if (phase_ == Phase::head) {
        scanHead(now);
    } else if (phase_ == Phase::body) {
        windowBytes_ += n;
        bodyArrived();
    }
}

void HttpConnection::bodyArrived() {
    if (bodyMode_ == BodyMode::gathered) {
        scanBody();
        if (scan_.done() || scan_.failed() || in_.size() - headBytes_ >= limits_.maxBufferedBody) {
            phase_ = Phase::work;
            job_ = Job::request;
        }
    } else if (in_.size() >= kBodyPiece) {
        phase_ = Phase::work;
        job_ = Job::body;
    }
}

void HttpConnection::inputPaused() {
    // What came of a streamed body goes to its receiver while the client sends more.
    if (phase_ == Phase::body && bodyMode_ == BodyMode::streamed && !in_.empty()) {
        phase_ = Phase::work;
        job_ = Job::body;
    }
}

void HttpConnection::inputEnded() {
    inputEnded_ = true;
    switch (phase_) {
    case Phase::head:
    case Phase::drain: phase_ = Phase::closed; break;
    case Phase::body:
        // The request runs with what came: a handler then finds its body cut short.
        phase_ = Phase::work;
        job_ = bodyMode_ == BodyMode::streamed ? Job::body : Job::request;
        break;
    default: break;
    }
}

// ---- what leaves

void HttpConnection::sent(std::size_t n, Clock::time_point now) {
    outSent_ += n;
    if (phase_ == Phase::answer) windowBytes_ += n;
    if (outSent_ < out_.size()) return;
    out_.clear();
    outSent_ = 0;
    if (out_.capacity() > 2 * kAnswerPiece) out_.shrink_to_fit();
    if (phase_ == Phase::answer) outputDone(now);
}

void HttpConnection::outputDone(Clock::time_point now) {
    if (provider_ && providerAt_ < providerEnd_) {
        phase_ = Phase::work;
        job_ = Job::answer;
        return;
    }
    dropProvider(true);
    ++served_;
    if (closeAfter_) {
        if (drainAfter_ && fd_ >= 0 && !inputEnded_) {
            // The client reads the answer before the connection goes.
            ::shutdown(fd_, SHUT_WR);
            phase_ = Phase::drain;
            phaseStart_ = now;
            drained_ = 0;
        } else {
            phase_ = Phase::closed;
        }
        return;
    }
    if (bodyMode_ != BodyMode::streamed) in_.erase(0, headBytes_ + scanned_);
    beginRequest(now);
}

// ---- deadlines

void HttpConnection::startWindow(Clock::time_point now) {
    windowStart_ = now;
    windowBytes_ = 0;
    windowNeed_ = std::min<std::uint64_t>(limits_.minBytesPerWindow, windowRemaining());
    pausedAt_.reset();
}

std::uint64_t HttpConnection::windowRemaining() const {
    if (phase_ == Phase::answer) return (out_.size() - outSent_) + (providerEnd_ - providerAt_);
    std::optional<std::uint64_t> left = bodyMode_ == BodyMode::streamed ? decode_.remaining() : scan_.remaining();
    if (!left) return std::numeric_limits<std::uint64_t>::max();
    if (bodyMode_ == BodyMode::streamed) return *left > in_.size() ? *left - in_.size() : 0;
    return *left;
}

void HttpConnection::backFromWorker(Clock::time_point now) {
    if (pausedAt_) windowStart_ += now - *pausedAt_;
    pausedAt_.reset();
}

bool HttpConnection::checkDeadlines(Clock::time_point now) {
    switch (phase_) {
    case Phase::head:
        if (in_.empty()) {
            // Nothing of a request yet: the connection just ends.
            const auto idle = served_ == 0 ? limits_.headTimeout : std::min(limits_.keepAliveTimeout, limits_.headTimeout);
            if (now - phaseStart_ < idle) return false;
            phase_ = Phase::closed;
            return true;
        }
        if (now - phaseStart_ < limits_.headTimeout) return false;
        refuse(408, "Request Timeout", "The request did not arrive in time", false, now);
        return true;
    case Phase::body:
    case Phase::answer:
        if (now - windowStart_ < limits_.transferWindow) return false;
        if (windowBytes_ >= windowNeed_) {
            startWindow(now);
            return false;
        }
        if (phase_ == Phase::answer) {
            phase_ = Phase::closed;  // a client that does not take its answer
        } else {
            refuse(408, "Request Timeout", "The request did not arrive in time", false, now);
        }
        return true;
    case Phase::drain:
        if (now - phaseStart_ < kDrainTime) return false;
        phase_ = Phase::closed;
        return true;
    default: return false;
    }
}

// ---- a worker's turn

void HttpConnection::beginRun() {
    pos_ = 0;
    keepMark_ = out_.size();
    finalRun_ = receiver_ != nullptr;
    mayStarve_ = !finalRun_ && bodyMode_ == BodyMode::none && !inputEnded_;
    starved_ = expectContinue_ = runCloseAsked_ = false;
    runReceiver_.reset();
    runProvider_ = nullptr;
    runReleaser_ = nullptr;
    if (!finalRun_) scanBody();
}

void HttpConnection::setUpRequest(httplib::Request& req) {
    // Several ranges are answered with the whole content.
    if (req.ranges.size() > 1) req.ranges.clear();
    if (req.get_header_value("Expect") == "100-continue") {
        // "100 Continue" goes out once, whatever number of runs the request takes.
        if (continueSent_) {
            req.headers.erase("Expect");
        } else {
            continueSent_ = true;
            expectContinue_ = true;
        }
    }
}

void HttpConnection::answerReady(const httplib::Request& req, httplib::Response& res) {
    if (res.get_header_value("Connection") == "close") runCloseAsked_ = true;
    if (!res.body.empty() || !res.content_provider_ || res.is_chunked_content_provider_) return;
    if (res.content_length_ == 0 && (req.method == "HEAD" || req.ranges.empty())) {
        // Said at once: without a length the client would wait for the connection to close,
        // and the next answer on it would pass for this one's content.
        res.content_provider_ = nullptr;
        res.set_header("Content-Length", "0");
        return;
    }
    if (req.method == "HEAD") return;
    const std::uint64_t total = res.content_length_;
    std::uint64_t offset = 0, length = total;
    if (req.ranges.size() == 1) {
        const auto [first, last] = req.ranges.front();
        if (first < 0) {
            length = std::min<std::uint64_t>(last < 0 ? 0 : static_cast<std::uint64_t>(last), total);
            offset = total - length;
        } else {
            offset = static_cast<std::uint64_t>(first);
            const std::uint64_t lastByte = last < 0 ? total - 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(last), total - 1);
            length = offset < total && lastByte >= offset ? lastByte - offset + 1 : 0;
        }
        res.headers.erase("Content-Range");
        res.headers.erase("Content-Length");
        if (length == 0) {
            // A range outside the content.
            res.status = 416;
            res.content_provider_ = nullptr;
            res.set_header("Content-Range", "bytes */" + std::to_string(total));
            res.set_header("Content-Length", "0");
            return;
        }
        res.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                            "/" + std::to_string(total));
        res.set_header("Content-Length", std::to_string(length));
    }
    runProvider_ = std::move(res.content_provider_);
    runReleaser_ = std::move(res.content_provider_resource_releaser_);
    res.content_provider_resource_releaser_ = nullptr;
    runProviderAt_ = offset;
    runProviderEnd_ = offset + length;
    // The library writes the head and stops there: the content follows piece by piece.
    res.content_provider_ = [](std::size_t, std::size_t, httplib::DataSink&) { return false; };
}

void HttpConnection::receiveBody(std::shared_ptr<BodyReceiver> receiver) {
    if (!finalRun_) runReceiver_ = std::move(receiver);
}

void HttpConnection::endRun(bool ok, bool closeAsked) {
    const auto now = Clock::now();
    if (runReceiver_) {
        // What the run wrote after "100 Continue" is dropped: the answer comes after the body.
        out_.resize(keepMark_);
        receiver_ = std::move(runReceiver_);
        savedHead_.assign(in_, 0, headBytes_);
        in_.erase(0, headBytes_);
        decode_ = bodyStart_;
        bodyMode_ = BodyMode::streamed;
        phase_ = Phase::work;
        job_ = Job::body;
        startWindow(now);
        return;
    }
    if (starved_) {
        // A handler asked for body bytes that had not come: gather them and run again.
        out_.resize(keepMark_);
        bodyMode_ = BodyMode::gathered;
        phase_ = Phase::body;
        startWindow(now);
        bodyArrived();
        return;
    }
    provider_ = std::move(runProvider_);
    releaser_ = std::move(runReleaser_);
    providerAt_ = runProviderAt_;
    providerEnd_ = runProviderEnd_;
    if (closeAsked || runCloseAsked_ || (!ok && !provider_)) closeAfter_ = true;
    // What is left of the body cannot be told from the next request.
    if (!bodyConsumed()) closeAfter_ = drainAfter_ = true;
    phase_ = Phase::answer;
    startWindow(now);
    if (!hasOutput()) outputDone(now);
}

bool HttpConnection::bodyConsumed() const {
    if (bodyMode_ == BodyMode::streamed) return decode_.done();
    return scan_.done() && pos_ == headBytes_ + scanned_;
}

namespace {

// A worker thread's buffer for a body read straight from its socket. Left
// uninitialised, so only the pages a read fills take memory.
constexpr std::size_t kWorkerBuffer = 1 << 20;

char* workerBuffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[kWorkerBuffer]);
    return buffer.get();
}

}  // namespace

void HttpConnection::feedBody() {
    std::size_t turn = 0;
    for (;;) {
        const std::size_t used = decode_.take(in_.data(), in_.size(),
                                              [this](const char* d, std::size_t n) { return receiver_->receive(d, n); });
        in_.erase(0, used);
        if (decode_.done() || decode_.failed() || decode_.refused() || inputEnded_) {
            receiver_->whole_ = decode_.done() && !decode_.refused();
            phase_ = Phase::work;
            job_ = Job::request;  // the run that answers
            return;
        }
        phase_ = Phase::body;
        // While the client keeps sending, the turn goes on, reading into a large buffer
        // that goes to the receiver as it is; it ends once the socket is empty.
        if (fd_ < 0 || turn >= kTurnBytes) return;
        char* const buffer = workerBuffer();
        std::size_t got = 0;
        while (got < kWorkerBuffer) {
            const ssize_t n = ::recv(fd_, buffer + got, kWorkerBuffer - got, 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0) {
                inputEnded_ = true;
                break;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else if (errno != EINTR) {
                phase_ = Phase::closed;
                return;
            }
        }
        windowBytes_ += got;
        turn += got;
        if (got == 0 && !inputEnded_) return;
        const std::size_t taken = decode_.take(buffer, got,
                                               [this](const char* d, std::size_t n) { return receiver_->receive(d, n); });
        // What follows the body belongs to the next request.
        in_.append(buffer + taken, got - taken);
    }
}

bool HttpConnection::makeAnswerPiece(std::size_t& sentBytes) {
    bool failed = false;
    httplib::DataSink sink;
    sink.write = [&](const char* d, std::size_t l) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(l, providerEnd_ - providerAt_));
        providerAt_ += n;
        // Straight to the socket while it takes bytes; the rest waits in out_.
        while (fd_ >= 0 && !hasOutput() && n > 0 && !failed) {
            const ssize_t k = ::send(fd_, d, n, MSG_NOSIGNAL);
            if (k > 0) {
                d += k;
                n -= static_cast<std::size_t>(k);
                sentBytes += static_cast<std::size_t>(k);
                windowBytes_ += static_cast<std::uint64_t>(k);
            } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else if (k == 0 || errno != EINTR) {
                failed = true;
            }
        }
        if (!failed) out_.append(d, n);
        return !failed;
    };
    sink.is_writable = [&] { return !failed; };
    sink.done = [] {};
    while (providerAt_ < providerEnd_ && out_.size() < kAnswerPiece && sentBytes < kTurnBytes && !failed) {
        const std::uint64_t before = providerAt_;
        if (!provider_(static_cast<std::size_t>(providerAt_), static_cast<std::size_t>(providerEnd_ - providerAt_), sink) ||
            providerAt_ == before) {
            if (failed) break;
            // The answer stays short of its length: the client sees that it failed.
            dropProvider(false);
            providerAt_ = providerEnd_ = 0;
            closeAfter_ = true;
            drainAfter_ = false;
            break;
        }
    }
    return !failed;
}

void HttpConnection::fillAnswer() {
    std::size_t turn = 0;
    do {
        if (!makeAnswerPiece(turn)) {
            phase_ = Phase::closed;  // the client went away
            return;
        }
        phase_ = Phase::answer;
        // What the socket did not take waits for the client (or, without a socket, for the caller).
        if (hasOutput()) return;
        outputDone(Clock::now());
    } while (phase_ == Phase::work && job_ == Job::answer && turn < kTurnBytes);
}

void HttpConnection::sendWhatWaits() {
    if (fd_ >= 0 && phase_ == Phase::answer && !writeSocket(Clock::now())) phase_ = Phase::closed;
}

void HttpConnection::dropProvider(bool success) {
    if (releaser_) releaser_(success);
    releaser_ = nullptr;
    provider_ = nullptr;
}

// ---- the library's stream

bool HttpConnection::is_readable() const {
    return pos_ < (finalRun_ ? savedHead_.size() : headBytes_ + scanned_);
}

ssize_t HttpConnection::read(char* ptr, size_t size) {
    const std::string& source = finalRun_ ? savedHead_ : in_;
    const std::size_t end = finalRun_ ? savedHead_.size() : headBytes_ + scanned_;
    if (pos_ < end) {
        const std::size_t n = std::min(size, end - pos_);
        std::memcpy(ptr, source.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    if (size == 0 || finalRun_ || scan_.done()) return 0;
    if (mayStarve_) starved_ = true;
    return -1;
}

ssize_t HttpConnection::write(const char* ptr, size_t size) {
    if (out_.size() + size > kMaxAnswerInMemory) return -1;
    out_.append(ptr, size);
    if (expectContinue_) {
        // That was "100 Continue": it goes out whatever becomes of the run.
        expectContinue_ = false;
        keepMark_ = out_.size();
    }
    return static_cast<ssize_t>(size);
}

void HttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = remoteIp_;
    port = remotePort_;
}

void HttpConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    if (fd_ < 0) {
        ip = "127.0.0.1";
        port = 80;
        return;
    }
    localAddressOf(fd_, ip, port);
}

}  // namespace sb
