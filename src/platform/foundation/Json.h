#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace sb {

// JSON on nlohmann::json, with failures as Results rather than exceptions.
// Mapping to Value: null, booleans, strings, arrays and objects map to their
// kinds; integers that fit in 64 signed bits become integers, other numbers
// reals. The other way, a date becomes its seconds since 1970 (a number) and
// data its base64 text (standard alphabet, padded); reading JSON back gives
// the number or the string, since JSON has no such kinds.
class Json {
public:
    // Deeper nesting is refused by parse().
    static constexpr int kMaxDepth = 256;

    // Strict RFC 8259 text: no comments, no trailing content.
    static Result<nlohmann::json> parse(std::string_view text);
    static Result<Value> parseValue(std::string_view text);

    static Value toValue(const nlohmann::json& j);
    static nlohmann::json fromValue(const Value& v);
    // Compact when indent < 0; invalid UTF-8 in strings is replaced, never thrown.
    static std::string dump(const nlohmann::json& j, int indent = -1);
    static std::string dump(const Value& v, int indent = -1) { return dump(fromValue(v), indent); }

    static std::string base64Encode(const std::uint8_t* bytes, std::size_t length);
    static std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
        return base64Encode(bytes.data(), bytes.size());
    }
    // Accepts padded or unpadded text, ignores whitespace; nullopt on any other character.
    static std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
};

}  // namespace sb
