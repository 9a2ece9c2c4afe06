#pragma once
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace sb {

struct PlistDeleter {
    void operator()(plist_t p) const {
        if (p) plist_free(p);
    }
};
// An owned libplist node tree.
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Property lists (libplist) to and from Value, and their files. Files are
// written in the binary format, atomically (temporary file in the same folder,
// fsync, rename); files in the binary or XML format are read. Dates are kept to
// the millisecond in binary and to the second in XML.
class PropertyList {
public:
    // Deeper nesting is refused both ways, so hostile files cannot exhaust the stack.
    static constexpr int kMaxDepth = 256;
    // A binary list whose shared objects would expand into more nodes than
    // maxNodesFor its length (libplist copies an object at every reference to it)
    // is refused unparsed. Without shared containers a list has at most one node
    // per reference, so only files that multiply themselves come near the bound.
    static constexpr std::uint64_t kMaxNodes = 1'000'000;
    static constexpr unsigned kMaxNodesPerByte = 16;
    static std::uint64_t maxNodesFor(std::size_t length);
    // The same in bytes, since one shared string or data object may be large: every
    // decoded value weighs kValueWeight plus the bytes of its text or data, and a list
    // (or keyed archive) weighing more than maxDecodedBytesFor its length is refused.
    // Lists without sharing stay far below the bound.
    static constexpr std::uint64_t kValueWeight = 16;
    static constexpr std::uint64_t kDecodedBytesPerByte = 32;
    static constexpr std::uint64_t kDecodedBytesBase = 64 * 1024;
    static constexpr std::uint64_t kMaxDecodedBytes = 256u << 20;
    static std::uint64_t maxDecodedBytesFor(std::size_t length);
    // Property-list files larger than this are refused unread.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;

    // Fails for values a property list cannot hold: null (anywhere), dates
    // outside the format's 1933..2069 range, nesting deeper than kMaxDepth,
    // strings or keys that are not UTF-8, keys holding NUL. A libplist node
    // cannot hold a string with NUL either, so toPlist refuses those too;
    // toBinary and writeFile write strings with their lengths and keep them.
    static Result<PlistPtr> toPlist(const Value& value);
    // Fails for keyed-archive references (UIDs) and for too deep nesting.
    static Result<Value> fromPlist(plist_t node);
    static bool isRepresentable(const Value& value);

    // Binary or XML, told apart by the content.
    static Result<Value> parse(const std::uint8_t* bytes, std::size_t length);
    static Result<Value> parse(const std::vector<std::uint8_t>& bytes) { return parse(bytes.data(), bytes.size()); }
    // Parses to a node tree without converting it (keyed archives read UIDs).
    static Result<PlistPtr> parseTree(const std::uint8_t* bytes, std::size_t length);

    static Result<std::vector<std::uint8_t>> toBinary(const Value& value);
    static Result<std::vector<std::uint8_t>> toBinary(plist_t node);
    static Result<std::string> toXml(const Value& value);

    static Result<Value> readFile(const std::filesystem::path& path);
    static Status writeFile(const std::filesystem::path& path, const Value& value);
    static Status writeFile(const std::filesystem::path& path, plist_t node);

    // Whole-file helpers of the above. readBytes refuses folders (EISDIR), other
    // non-regular files and files larger than maxBytes (EFBIG).
    static Result<std::vector<std::uint8_t>> readBytes(const std::filesystem::path& path,
                                                       std::size_t maxBytes = kMaxFileBytes);
    // Writes a temporary file next to path, syncs it and renames it over path;
    // an existing file at path is replaced only once the new contents are safe on disk.
    static Status writeBytesAtomically(const std::filesystem::path& path, const std::uint8_t* bytes,
                                       std::size_t length);
};

}  // namespace sb
