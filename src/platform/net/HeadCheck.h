#pragma once
#include <cstddef>

namespace sb {

// Reads a request's head as it arrives, byte by byte and each byte once, and tells as
// soon as it cannot be HTTP/1.x: a request line other than "METHOD target HTTP/1.n", a
// line end other than CRLF, a header line without a name and a colon (a folded line
// included), or a NUL. What follows the head's empty line is not looked at.
class HeadCheck {
public:
    enum class Verdict { more, done, bad };

    Verdict feed(const char* data, std::size_t n);
    Verdict verdict() const { return verdict_; }

private:
    enum class State { method, target, version, lineEnd, lineStart, name, value, headEnd };
    bool step(char c);

    State state_ = State::method;
    std::size_t run_ = 0;  // bytes of the current token
    Verdict verdict_ = Verdict::more;
};

}  // namespace sb
