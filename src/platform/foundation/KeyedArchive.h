#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace sb {

// Keyed archives in the keyed-archiver layout, as binary property lists:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID},
//    "$objects": ["$null", ...]}
// Objects refer to each other by UID (index into "$objects"; UID 0 is null).
// Strings, numbers and data are plain entries; arrays, dictionaries and dates
// are dictionaries with a "$class" UID naming a class entry
// {"$classname": ..., "$classes": [...]}: NSArray {"NS.objects": [UIDs]},
// NSDictionary {"NS.keys": [UIDs], "NS.objects": [UIDs]}, NSDate {"NS.time":
// seconds since 2001-01-01}. Dates keep microseconds.
class KeyedArchive {
public:
    // Refuses values nested deeper than PropertyList::kMaxDepth.
    static Result<std::vector<std::uint8_t>> archive(const Value& root);
    // Reads the binary or XML form. Refuses anything that is not a well-formed
    // archive of the classes above (their mutable variants, NSNull, NSString and
    // NSData wrappers included): missing keys, wrong types, references out of
    // range, reference cycles, unknown classes, too deep or too large graphs.
    static Result<Value> unarchive(const std::uint8_t* bytes, std::size_t length);
    static Result<Value> unarchive(const std::vector<std::uint8_t>& bytes) {
        return unarchive(bytes.data(), bytes.size());
    }

    // Written atomically; an existing file is replaced.
    static Status archiveToFile(const Value& root, const std::filesystem::path& path);
    // A folder or missing file fails with its errno (EISDIR, ENOENT) as the code.
    static Result<Value> unarchiveFile(const std::filesystem::path& path);

    // At most this many values are produced while reading, so shared
    // references cannot multiply into an enormous tree.
    static constexpr std::size_t kMaxDecodedValues = 1'000'000;
};

}  // namespace sb
