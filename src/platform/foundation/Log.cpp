/*
 * Routes every log line, under one process-wide lock, to stderr and into each live LogCapture. It
 * also formats printf-style text into std::string for logf and checkResult. LogCapture adds its
 * Impl to the shared sink list when built and removes it before deleting it, so logLine never
 * reaches a freed capture. checkResult skips zero statuses and sends the rest through one shared
 * LogRateLimiter, guarded by its own mutex, before formatting. LogRateLimiter keeps the times it
 * let through in a deque and drops those a second or more old on each call.
 */
#include "platform/foundation/Log.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/foundation/Clock.h"

namespace sb {

namespace {

// The lines gathered by one capture; its own mutex lets lines() and contains() run while other
// threads log.
struct CaptureSink {
    mutable std::mutex m;
    std::vector<std::string> lines;
};

// Captures alive now. Never destroyed: logging may happen during exit.
struct Sinks {
    std::mutex m;
    std::vector<CaptureSink*> captures;
};
Sinks& sinks() {
    static Sinks* s = new Sinks();
    return *s;
}

// Formats into a 512-byte stack buffer first, using a copy of args because a va_list can be
// consumed only once. vsnprintf returns the full length needed, so a result of 512 or more is
// formatted again into a string of that size plus the terminator. Example: 700 characters give n =
// 700 and a 701-byte string, which is then resized to 700. A negative n yields an empty string.
std::string vformat(const char* fmt, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    big.resize(size_t(n));
    return big;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

// One limiter for every checkResult line in the process.
struct CheckLimiter {
    std::mutex m;
    LogRateLimiter limiter{9};
};
CheckLimiter& checkLimiter() {
    static CheckLimiter* l = new CheckLimiter();
    return *l;
}

}  // namespace

// Impl adds nothing to CaptureSink, so the sink list can hold it as a CaptureSink pointer.
struct LogCapture::Impl : CaptureSink {};

// Assigning a fresh nine-per-second limiter under its lock empties the window of remembered times.
void resetCheckResultLimiter() {
    auto& l = checkLimiter();
    std::lock_guard lock(l.m);
    l.limiter = LogRateLimiter(9);
}

// The sink lock is held across the stderr write and every capture push, so lines from different
// threads stay whole and reach stderr and every capture in the same order. Each capture lock is
// taken only inside the sink lock, and the capture methods take only their own lock, so the two
// locks are never taken in the opposite order.
void logLine(const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    auto& s = sinks();
    std::lock_guard lock(s.m);
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    for (auto* c : s.captures) {
        std::lock_guard clock(c->m);
        c->lines.push_back(line);
    }
}

void logf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string line = vformat(fmt, args);
    va_end(args);
    logLine(line);
}

// Registering under the sink lock means a line logged at the same moment either reaches this
// capture or does not; it is never seen in part.
LogCapture::LogCapture() : impl_(new Impl) {
    auto& s = sinks();
    std::lock_guard lock(s.m);
    s.captures.push_back(impl_);
}

// Unregistering before the delete means logLine, which walks the list under the same lock, can
// never reach the freed Impl.
LogCapture::~LogCapture() {
    {
        auto& s = sinks();
        std::lock_guard lock(s.m);
        std::erase(s.captures, impl_);
    }
    delete impl_;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(impl_->m);
    return impl_->lines;
}

bool LogCapture::contains(const std::string& fragment) const {
    std::lock_guard lock(impl_->m);
    for (const auto& l : impl_->lines)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(impl_->m);
    impl_->lines.clear();
}

LogRateLimiter::LogRateLimiter(int perSecond) : perSecond_(perSecond) {}

bool LogRateLimiter::allow(double nowSeconds) {
    if (perSecond_ <= 0) return false;
    while (!recent_.empty() && nowSeconds - recent_.front() >= 1.0) recent_.pop_front();
    if (int(recent_.size()) >= perSecond_) return false;
    recent_.push_back(nowSeconds);
    return true;
}

bool LogRateLimiter::allow() { return allow(makeSteadyClock()->now()); }

// The limiter is consulted only for nonzero statuses, so successes never use up the budget; a line
// the limiter holds back still answers false. The status is read as four big-endian bytes and
// quoted only when each byte is printable. Example: 0x41424344 prints as 'ABCD' (1094861636).
// %4.4s reads exactly four characters, since chars has no terminator.
bool checkResult(int status, const char* operation, const char* file, int line) {
    if (status == 0) return true;
    {
        auto& l = checkLimiter();
        std::lock_guard lock(l.m);
        if (!l.limiter.allow()) return false;
    }
    // A null file or operation prints as empty text; a file name with no slash prints whole.
    const char* base = file ? std::strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "");
    const char* op = operation ? operation : "";
    auto code = static_cast<std::uint32_t>(status);
    char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    bool printable = true;
    for (char c : chars) printable = printable && std::isprint(static_cast<unsigned char>(c));
    if (printable)
        logLine(format("%s:%d: %s: '%4.4s' (%d)", base, line, op, chars, status));
    else
        logLine(format("%s:%d: %s: %d", base, line, op, status));
    return false;
}

}  // namespace sb
