/*
 * Checks a request head byte by byte and rejects it as soon as it stops looking like HTTP/1.x.
 * feed hands each byte to step until the verdict is no longer "more", and step checks the byte
 * against state_, counting token bytes in run_. A false from step makes the verdict bad, and the
 * LF after the empty line makes it done.
 */
#include "platform/net/HeadCheck.h"

#include <cstring>

namespace sb {

namespace {

constexpr char kVersion[] = "HTTP/1.";
// sizeof counts the terminating NUL, so the prefix is 7 bytes.
constexpr std::size_t kVersionPrefix = sizeof kVersion - 1;

// A token character (method, header name).
bool isTokenChar(char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // strchr would match the terminator for '\0', so NUL is excluded first.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

HeadCheck::Verdict HeadCheck::feed(const char* data, std::size_t n) {
    // Once done or bad, no more bytes are read and later calls return that same verdict.
    for (std::size_t i = 0; i < n && verdict_ == Verdict::more; ++i)
        if (!step(data[i])) verdict_ = Verdict::bad;
    return verdict_;
}

bool HeadCheck::step(char c) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
    case State::method:
        if (c == ' ' && run_ > 0) {
            state_ = State::target;
            run_ = 0;
            return true;
        }
        ++run_;
        return isTokenChar(c);
    case State::target:
        if (c == ' ' && run_ > 0) {
            state_ = State::version;
            run_ = 0;
            return true;
        }
        ++run_;
        // A space before any target byte fails here, since 0x20 is not above 0x20.
        return byte > 0x20 && byte != 0x7f;
    case State::version:
        // The 7 prefix bytes must match exactly, then one digit (run_ 7), then CR, so "HTTP/1.10"
        // fails.
        if (run_ < kVersionPrefix) return c == kVersion[run_++];
        if (run_ == kVersionPrefix) {
            ++run_;
            return c >= '0' && c <= '9';
        }
        state_ = State::lineEnd;
        return c == '\r';
    case State::lineEnd:
        state_ = State::lineStart;
        return c == '\n';
    case State::lineStart:
        if (c == '\r') {
            state_ = State::headEnd;
            return true;
        }
        // A folded line (leading space) continues no header here.
        state_ = State::name;
        // A ':' or a space here fails, so an empty name or a folded line is rejected.
        return isTokenChar(c);
    case State::name:
        if (c == ':') {
            state_ = State::value;
            return true;
        }
        return isTokenChar(c);
    case State::value:
        if (c == '\r') {
            state_ = State::lineEnd;
            return true;
        }
        return c != '\0' && c != '\n';
    case State::headEnd:
        if (c != '\n') return false;
        verdict_ = Verdict::done;
        return true;
    }
    return false;
}

}  // namespace sb
