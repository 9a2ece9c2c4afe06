#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace sb {

// A multipart/form-data body read as it arrives, in pieces of any size: each part's
// head is handed out before its content, and the content in pieces, never whole.
class MultipartReader {
public:
    struct Part {
        std::string name;
        std::string filename;  // as sent, escapes and all; empty for a plain field
        std::string contentType;
    };
    using PartBegins = std::function<bool(const Part&)>;
    using PartData = std::function<bool(const char*, std::size_t)>;

    // The boundary of a Content-Type such as "multipart/form-data; boundary=XyZ".
    static std::optional<std::string> boundaryOf(const std::string& contentType);

    MultipartReader(std::string boundary, PartBegins begins, PartData data);

    // Takes the next bytes; false once the body is malformed or a callback answered
    // false (nothing more is taken then).
    bool feed(const char* bytes, std::size_t n);
    // The closing boundary was read.
    bool complete() const { return state_ == State::end; }

private:
    enum class State { start, head, content, afterBoundary, end, failed };
    void readHeadLine(const std::string& line);

    std::string delimiter_;  // CRLF "--" boundary
    PartBegins begins_;
    PartData data_;
    State state_ = State::start;
    std::string pending_;  // bytes not yet handed out
    std::size_t headBytes_ = 0;
    Part part_;
};

}  // namespace sb
