/*
 * Parses a multipart/form-data body fed in arbitrary pieces, as a state machine over a buffer of
 * bytes not yet used. It reads the opening boundary, each part's head lines, the part's content up
 * to the next delimiter, and what follows that delimiter. The begins callback sees each part's
 * name, filename and type when its head ends, and may refuse the part. The data callback gets the
 * content in pieces. A false from either callback fails the reader for good.
 */
#include "platform/net/MultipartReader.h"

#include <string_view>

#include "platform/foundation/Strings.h"

namespace sb {

namespace {

// A part's head lines together may not be longer than this.
constexpr std::size_t kMaxPartHead = 8 * 1024;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value after "name:" when the line is that header, case aside.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
    // A space before the colon, as in "Content-Type :", does not match. The value is trimmed of
    // spaces and tabs.
    if (line.size() <= name.size() || line[name.size()] != ':' || toLower(line.substr(0, name.size())) != name)
        return std::nullopt;
    return trimmed(line.substr(name.size() + 1));
}

// The parameters of a Content-Disposition value: `form-data; name="x"; filename="y"`.
// A quoted value ends at the quote that is followed by ';' or the end, so a stray
// quote inside stays part of it.
void readDisposition(std::string_view value, MultipartReader::Part& part) {
    std::size_t semicolon = value.find(';');
    // A disposition other than form-data leaves the part without a name or filename.
    if (toLower(trimmed(value.substr(0, semicolon))) != "form-data") return;
    while (semicolon != std::string_view::npos) {
        value.remove_prefix(semicolon + 1);
        value = trimmed(value);
        std::size_t equals = value.find('=');
        if (equals == std::string_view::npos) return;
        std::string key = toLower(trimmed(value.substr(0, equals)));
        std::string_view rest = trimmed(value.substr(equals + 1));
        std::string_view v;
        if (!rest.empty() && rest.front() == '"') {
            // Example: for the value "a"b"; the quote at 2 is followed by b, so the search goes on
            // to the quote at 4. That quote is followed by a semicolon, so the value is a"b.
            std::size_t close = 1;
            for (;;) {
                close = rest.find('"', close);
                if (close == std::string_view::npos) return;  // unterminated
                std::string_view after = trimmed(rest.substr(close + 1));
                if (after.empty() || after.front() == ';') break;
                ++close;
            }
            v = rest.substr(1, close - 1);
            semicolon = rest.find(';', close);
            // Keeping `value` as `rest` lets the next round drop everything up to the semicolon
            // found after the value.
            value = rest;
        } else {
            semicolon = rest.find(';');
            v = trimmed(rest.substr(0, semicolon));
            value = rest;
        }
        if (key == "name") part.name = std::string(v);
        else if (key == "filename") part.filename = std::string(v);
    }
}

}  // namespace

std::optional<std::string> MultipartReader::boundaryOf(const std::string& contentType) {
    std::size_t at = toLower(contentType).find("boundary=");
    if (at == std::string::npos) return std::nullopt;
    std::string_view b(contentType);
    // 9 is the length of "boundary="; the value runs to the next semicolon, with enclosing quotes
    // removed.
    b = b.substr(at + 9);
    b = b.substr(0, b.find(';'));
    b = trimmed(b);
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    // RFC 2046: 1 to 70 characters.
    if (b.empty() || b.size() > 70) return std::nullopt;
    return std::string(b);
}

MultipartReader::MultipartReader(std::string boundary, PartBegins begins, PartData data)
    : delimiter_("\r\n--" + boundary), begins_(std::move(begins)), data_(std::move(data)) {}

void MultipartReader::readHeadLine(const std::string& line) {
    if (auto v = headerValue(line, "content-disposition")) readDisposition(*v, part_);
    else if (auto t = headerValue(line, "content-type")) part_.contentType = std::string(*t);
}

bool MultipartReader::feed(const char* bytes, std::size_t n) {
    if (state_ == State::failed) return false;
    if (state_ == State::end) return true;  // what follows the closing boundary is ignored
    pending_.append(bytes, n);
    // `at` counts the bytes used in this call, and they are erased from pending_ at the end. The
    // loop stops once the current state can do no more with what is left.
    std::size_t at = 0;
    bool progress = true;
    while (progress && state_ != State::failed && state_ != State::end) {
        const std::string_view rest(pending_.data() + at, pending_.size() - at);
        progress = false;
        switch (state_) {
        case State::start: {
            // The body opens with "--" boundary CRLF.
            const std::string_view open = std::string_view(delimiter_).substr(2);
            if (rest.size() < open.size() + 2) break;
            if (rest.substr(0, open.size()) != open || rest.substr(open.size(), 2) != "\r\n") {
                state_ = State::failed;
                break;
            }
            at += open.size() + 2;
            state_ = State::head;
            progress = true;
            break;
        }
        case State::head: {
            const std::size_t eol = rest.find("\r\n");
            const std::size_t lineBytes = eol == std::string_view::npos ? rest.size() : eol + 2;
            // A line without its end still counts, so an endless head line fails as soon as it
            // passes the limit rather than waiting for its end.
            if (headBytes_ + lineBytes > kMaxPartHead) {
                state_ = State::failed;
                break;
            }
            if (eol == std::string_view::npos) break;
            headBytes_ += lineBytes;
            at += lineBytes;
            progress = true;
            if (eol > 0) {
                readHeadLine(std::string(rest.substr(0, eol)));
            } else if (begins_(part_)) {
                state_ = State::content;
            } else {
                state_ = State::failed;
            }
            break;
        }
        case State::content: {
            const std::size_t hit = rest.find(delimiter_);
            // Without the delimiter, what could be its beginning stays for the next bytes.
            const std::size_t give = hit != std::string_view::npos ? hit
                                     : rest.size() >= delimiter_.size() ? rest.size() - (delimiter_.size() - 1)
                                                                       : 0;
            // Example: with the 7-byte delimiter CRLF--abc and 10 buffered bytes that hold no
            // delimiter, 4 bytes go to the data callback and the last 6 wait.
            if (give > 0 && !data_(rest.data(), give)) {
                state_ = State::failed;
                break;
            }
            at += give;
            if (hit != std::string_view::npos) {
                at += delimiter_.size();
                state_ = State::afterBoundary;
                progress = true;
            }
            break;
        }
        case State::afterBoundary:
            if (rest.size() < 2) break;
            if (rest.substr(0, 2) == "--") {
                state_ = State::end;
                // After the closing delimiter everything buffered is dropped, and later feeds
                // return true without looking at their bytes.
                at = pending_.size();
            } else if (rest.substr(0, 2) == "\r\n") {
                at += 2;
                state_ = State::head;
                headBytes_ = 0;
                // Each part starts with fresh head fields and its own head-size count.
                part_ = Part{};
                progress = true;
            } else {
                state_ = State::failed;
            }
            break;
        default: break;
        }
    }
    pending_.erase(0, at);
    return state_ != State::failed;
}

}  // namespace sb
