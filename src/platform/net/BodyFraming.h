#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace sb {

// Where a request body ends: after a length, or after the last chunk (and its trailer)
// of a chunked body. Fed the raw bytes as they arrive, in pieces of any size; hands
// out the body's data without the chunk framing.
class BodyFraming {
public:
    using Data = std::function<bool(const char*, std::size_t)>;

    // A body of `length` bytes (0: none).
    static BodyFraming ofLength(std::uint64_t length);
    static BodyFraming chunked();

    // Takes raw bytes up to the body's end and answers how many it used. `data`, when
    // given, receives the body's data; a false from it stops at once (refused()).
    std::size_t take(const char* raw, std::size_t n, const Data& data = nullptr);

    // The whole body went through.
    bool done() const { return state_ == State::done; }
    // The chunk framing cannot be read; nothing more is taken.
    bool failed() const { return state_ == State::failed; }
    // `data` answered false; nothing more is taken.
    bool refused() const { return refused_; }
    // Data bytes still to come when the length is known.
    std::optional<std::uint64_t> remaining() const;

private:
    enum class State { data, size, extension, sizeEnd, dataEnd, dataEndLF, trailer, trailerLF, done, failed };
    // A byte of a line passed over (an extension, a trailer): CR ends it.
    State passLine(char c, State atEnd);
    explicit BodyFraming(State s, std::uint64_t left, bool chunked) : state_(s), left_(left), chunked_(chunked) {}

    State state_;
    std::uint64_t left_;  // data bytes left in the body or in the current chunk
    bool chunked_;
    bool refused_ = false;
    int digits_ = 0;             // hex digits of the current chunk size
    std::size_t lineBytes_ = 0;  // bytes of the current extension or trailer line
};

}  // namespace sb
