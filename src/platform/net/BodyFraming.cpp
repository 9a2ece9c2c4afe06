/*
 * Finds where an HTTP request body ends, with one byte-driven state machine for both framings. A
 * fixed length passes straight through the data state. A chunked body cycles through size line,
 * optional extension, CRLF, chunk data and CRLF, until a zero size leads into trailer lines and
 * the closing empty line. take() may be called with any split of the input, since every count and
 * state lives in the object between calls; it stops at done, failed or a refused callback.
 */
#include "platform/net/BodyFraming.h"

#include <algorithm>

namespace sb {

namespace {

// Longest chunk extension or trailer line taken.
constexpr std::size_t kMaxLine = 8 * 1024;
// More hex digits than this would overflow the size.
constexpr int kMaxDigits = 15;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

BodyFraming BodyFraming::ofLength(std::uint64_t length) {
    return BodyFraming(length == 0 ? State::done : State::data, length, false);
}

BodyFraming BodyFraming::chunked() { return BodyFraming(State::size, 0, true); }

std::optional<std::uint64_t> BodyFraming::remaining() const {
    if (chunked_) return std::nullopt;
    return state_ == State::done ? 0 : left_;
}

BodyFraming::State BodyFraming::passLine(char c, State atEnd) {
    if (c == '\r') return atEnd;
    // Counting before the check lets a line of exactly kMaxLine bytes through and fails the next
    // byte; a bare LF without CR also fails.
    return ++lineBytes_ > kMaxLine || c == '\n' ? State::failed : state_;
}

std::size_t BodyFraming::take(const char* raw, std::size_t n, const Data& data) {
    std::size_t used = 0;
    while (used < n && state_ != State::done && state_ != State::failed && !refused_) {
        if (state_ == State::data) {
            // Data goes to the callback in one run, capped by what is left; bytes the callback
            // refuses still count as used.
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - used));
            if (data && !data(raw + used, k)) refused_ = true;
            used += k;
            left_ -= k;
            if (left_ == 0) state_ = chunked_ ? State::dataEnd : State::done;
            continue;
        }
        const char c = raw[used++];
        switch (state_) {
        case State::size:
            if (int v = hexValue(c); v >= 0) {
                if (++digits_ > kMaxDigits) state_ = State::failed;
                // Digits accumulate into left_, which is zero here because the previous chunk
                // drained it: "1A" gives 1*16+10 = 26.
                left_ = left_ * 16 + static_cast<std::uint64_t>(v);
            } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
                state_ = State::extension;
                lineBytes_ = 0;
            } else {
                // A CR right after the digits ends the size line; an empty size line or any other
                // byte is a framing error.
                state_ = digits_ > 0 && c == '\r' ? State::sizeEnd : State::failed;
            }
            break;
        case State::extension: state_ = passLine(c, State::sizeEnd); break;
        case State::sizeEnd:
            if (c != '\n') state_ = State::failed;
            else if (left_ == 0) {
                state_ = State::trailer;
                lineBytes_ = 0;
            } else {
                state_ = State::data;
            }
            break;
        case State::dataEnd: state_ = c == '\r' ? State::dataEndLF : State::failed; break;
        case State::dataEndLF:
            if (c != '\n') {
                state_ = State::failed;
            } else {
                state_ = State::size;
                digits_ = 0;
            }
            break;
        case State::trailer: state_ = passLine(c, State::trailerLF); break;
        case State::trailerLF:
            if (c != '\n') state_ = State::failed;
            else if (lineBytes_ == 0) state_ = State::done;  // the empty line ends the body
            else {
                state_ = State::trailer;
                lineBytes_ = 0;
            }
            break;
        default: break;
        }
    }
    return used;
}

}  // namespace sb
