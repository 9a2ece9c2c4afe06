#pragma once
#include <string>
#include <string_view>

namespace sb {

// String operations on slash-separated paths. They never touch the file system.
// Trailing slashes are ignored ("a/b/" is treated as "a/b"), except that "/" stays "/".

// "a/b.wav" -> "wav"; "a/b" -> ""; "a/.profile" -> "" (a leading dot starts no extension);
// "a/b." -> "" (an empty extension); "x.tar.gz" -> "gz".
std::string pathExtension(std::string_view path);
// "a/b.wav" -> "a/b"; "a/.profile" -> "a/.profile"; "b." -> "b".
std::string deletingPathExtension(std::string_view path);
// "a/b" + "wav" -> "a/b.wav". An empty extension appends nothing.
std::string appendingPathExtension(std::string_view path, std::string_view extension);
// "/a/b/" -> "b"; "/" -> "/"; "" -> "".
std::string lastPathComponent(std::string_view path);
// "/a/b" -> "/a"; "/a" -> "/"; "a" -> ""; "/" -> "/".
std::string deletingLastPathComponent(std::string_view path);
// "a" + "b" -> "a/b"; "/a/" + "/b" -> "/a/b"; "" + "b" -> "b".
std::string appendingPathComponent(std::string_view path, std::string_view component);
// Lexically tidied: repeated slashes, "." components and a trailing slash removed, ".."
// applied to the component before it (not above "/"). Links are not resolved.
// "/a//b/./../c/" -> "/a/c"; "a/../.." -> ".."; "" -> "".
std::string standardizingPath(std::string_view path);
// The last path component without its extension: "/a/take.wav" -> "take".
std::string baseNameWithoutExtension(std::string_view path);

}  // namespace sb
