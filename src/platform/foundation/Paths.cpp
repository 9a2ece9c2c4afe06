/*
 * Implements the path helpers as pure string_view slicing built on three shared steps: trimming
 * trailing slashes, finding where the last component starts, and finding the extension dot inside
 * that component. Each public function trims first, so "a/b/" and "a/b" give the same answers, and
 * it allocates only the string it returns. standardizingPath stands apart: it splits on every
 * slash and folds "." and ".." with a stack of components.
 */
#include "platform/foundation/Paths.h"

#include <vector>

namespace sb {

namespace {

// Drops trailing slashes but keeps a lone "/".
std::string_view trimTrailingSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Index where the last component of a trimmed path starts.
size_t lastComponentStart(std::string_view p) {
    // On a trimmed path the only slash that can come last is a lone "/", whose last component is
    // then the empty text after it.
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Index of the dot that starts the extension, or npos.
size_t extensionDot(std::string_view p) {
    // The dot must come after the first character of the last component, so a leading dot
    // (".profile") or a dot in a parent folder ("a.d/b") starts no extension. Example: in
    // "a/b.wav" start is 2 and the dot is at 3, giving "wav".
    size_t start = lastComponentStart(p);
    size_t dot = p.rfind('.');
    if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
    // Without this test the second dot of ".." would count as an empty extension.
    if (p.substr(start) == "..") return std::string_view::npos;
    return dot;
}

}  // namespace

std::string pathExtension(std::string_view path) {
    auto p = trimTrailingSlashes(path);
    size_t dot = extensionDot(p);
    return dot == std::string_view::npos ? std::string() : std::string(p.substr(dot + 1));
}

std::string deletingPathExtension(std::string_view path) {
    auto p = trimTrailingSlashes(path);
    size_t dot = extensionDot(p);
    return std::string(dot == std::string_view::npos ? p : p.substr(0, dot));
}

std::string appendingPathExtension(std::string_view path, std::string_view extension) {
    // Trailing slashes go first, so "a/" with "wav" gives "a.wav".
    std::string out(trimTrailingSlashes(path));
    if (!extension.empty()) {
        out += '.';
        out += extension;
    }
    return out;
}

std::string lastPathComponent(std::string_view path) {
    auto p = trimTrailingSlashes(path);
    if (p == "/") return "/";
    return std::string(p.substr(lastComponentStart(p)));
}

std::string deletingLastPathComponent(std::string_view path) {
    auto p = trimTrailingSlashes(path);
    if (p == "/") return "/";
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return "";
    // The parent may end in repeated slashes, as with "a//b", and these are trimmed; if nothing is
    // left, the slash found was the root. Example: "/a" has its slash at 0, so its parent is "/".
    auto parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? "/" : std::string(parent);
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    component = trimTrailingSlashes(component);
    std::string out(trimTrailingSlashes(path));
    if (component.empty() || component == "/") return out;
    if (!out.empty() && out.back() != '/') out += '/';
    out += component;
    return out;
}

// The loop runs until start passes the end, so a trailing slash gives a final empty part that is
// skipped like doubled slashes. ".." pops the previous real component. At the root of an absolute
// path it is dropped, while a relative path keeps any leading "..". Example: "a/../.." pushes a,
// pops it, then keeps "..". A relative path that reduces to nothing becomes ".".
std::string standardizingPath(std::string_view path) {
    if (path.empty()) return "";
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string baseNameWithoutExtension(std::string_view path) {
    return deletingPathExtension(lastPathComponent(path));
}

}  // namespace sb
