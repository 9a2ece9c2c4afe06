/*
 * Converts between JSON text, nlohmann::json trees and Value, and encodes and decodes base64 for
 * Data values. parse() wraps the library parser with a depth callback and turns every exception
 * into an Error; parseValue() chains parse() and toValue(). toValue() and fromValue() recurse over
 * the tree, the latter writing dates as seconds and data as base64 text; dump() serializes without
 * throwing on invalid UTF-8.
 */
#include "platform/foundation/Json.h"

#include <chrono>
#include <limits>

namespace sb {

namespace {

// Thrown only by the depth callback and caught first in parse(), so depth failures get their own
// message instead of the library's.
struct TooDeep {};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

Result<nlohmann::json> Json::parse(std::string_view text) {
    try {
        // The parser itself does not recurse, but everything that walks the
        // tree afterwards does; bound the nesting here.
        nlohmann::json::parser_callback_t guard = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // The callback sees each parse event with its nesting depth; the first event deeper
            // than kMaxDepth aborts the whole parse.
            if (depth > kMaxDepth) throw TooDeep{};
            return true;
        };
        return nlohmann::json::parse(text.begin(), text.end(), guard);
    } catch (const TooDeep&) {
        return makeError("The JSON text is nested too deeply");
    } catch (const nlohmann::json::exception& e) {
        return makeError(std::string("The JSON text is not valid: ") + e.what());
    } catch (const std::exception& e) {
        return makeError(std::string("Could not parse the JSON text: ") + e.what());
    }
}

Result<Value> Json::parseValue(std::string_view text) {
    auto j = parse(text);
    if (!j) return j.error();
    return toValue(*j);
}

Value Json::toValue(const nlohmann::json& j) {
    using T = nlohmann::json::value_t;
    switch (j.type()) {
    case T::null:
    case T::discarded: return Value();
    case T::boolean: return Value(j.get<bool>());
    case T::number_integer: return Value(j.get<std::int64_t>());
    // Values above INT64_MAX, such as 2^63, become doubles and may lose precision rather than wrap
    // to a negative integer.
    case T::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Value(static_cast<std::int64_t>(u));
        return Value(static_cast<double>(u));
    }
    case T::number_float: return Value(j.get<double>());
    case T::string: return Value(j.get_ref<const std::string&>());
    case T::binary: return Value(Value::Data(j.get_binary().begin(), j.get_binary().end()));
    case T::array: {
        Value::Array out;
        out.reserve(j.size());
        for (const auto& e : j) out.push_back(toValue(e));
        return Value(std::move(out));
    }
    case T::object: {
        Value::Dictionary out;
        // insert_or_assign means a key seen again overwrites the earlier entry instead of failing.
        for (auto it = j.begin(); it != j.end(); ++it) out.insert_or_assign(it.key(), toValue(it.value()));
        return Value(std::move(out));
    }
    }
    return Value();
}

nlohmann::json Json::fromValue(const Value& v) {
    switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return *v.toBool();
    case Value::Type::Integer: return *v.toInteger();
    case Value::Type::Real: return *v.toReal();
    case Value::Type::String: return *v.stringPtr();
    // Seconds since the clock's epoch as a double, so a date 1.5 s after it is written as 1.5.
    case Value::Type::Date: return std::chrono::duration<double>(v.toDate()->time_since_epoch()).count();
    case Value::Type::Data: return base64Encode(*v.dataPtr());
    case Value::Type::Array: {
        auto out = nlohmann::json::array();
        for (const auto& e : *v.arrayPtr()) out.push_back(fromValue(e));
        return out;
    }
    case Value::Type::Dictionary: {
        auto out = nlohmann::json::object();
        for (const auto& [k, e] : *v.dictionaryPtr()) out[k] = fromValue(e);
        return out;
    }
    }
    return nullptr;
}

std::string Json::dump(const nlohmann::json& j, int indent) {
    // Arguments: indent width, space as the indent character, ensure_ascii off so non-ASCII UTF-8
    // passes through, and replacement of invalid UTF-8 instead of an exception.
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Json::base64Encode(const std::uint8_t* bytes, std::size_t length) {
    std::string out;
    // Four characters per started group of three bytes: 4 bytes need (4+2)/3*4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes pack into 24 bits, read back as four 6-bit digits: "Man" (0x4D,0x61,0x6E)
        // gives 0x4D616E, which encodes as "TWFu".
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two digits and "==", two give three digits and "=": "M" alone
    // encodes as "TQ==".
    if (const std::size_t rest = length - i; rest > 0) {
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2) n |= bytes[i + 1] << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Json::base64Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    for (char c : text) {
        // Whitespace is skipped before the padding check, so it may sit anywhere, even after "=".
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int d = base64Digit(c);
        // Nothing may follow the padding.
        if (d < 0 || padding > 0) return std::nullopt;
        // acc keeps shifting past 32 bits, but only its low bits are read, so the lost high bits
        // never matter.
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        // Once 8 or more bits are pending the oldest 8 are emitted: "TQ" gives 19 and 16, 12 bits,
        // so byte (1232 >> 4) & 0xFF = 77 ("M") leaves 4 bits pending.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // A lone sixth of a byte cannot come from any encoding, nor can more than two pads.
    if (bits >= 6 || padding > 2) return std::nullopt;
    return out;
}

}  // namespace sb
