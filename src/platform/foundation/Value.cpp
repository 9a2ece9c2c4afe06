/*
 * Implements Value's coercing reads, lookups that never throw, and its text rendering. type()
 * casts the variant index to Type, so the enumerators must stay in the same order as the variant
 * alternatives. Missing keys and indexes answer a reference to one static null Value, which stays
 * valid for the life of the program. description() renders values recursively, and PrintTo lets
 * test frameworks print a Value through it.
 */
#include "platform/foundation/Value.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

namespace sb {

namespace {

const Value& nullValue() {
    static const Value null;
    return null;
}

std::optional<std::int64_t> clampToInteger(double d) {
    if (std::isnan(d)) return std::nullopt;
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Converting a double at or beyond the int64 range would be undefined behaviour, hence the
    // clamp. For example, 1e19 and +infinity give INT64_MAX, and -2^63 itself still fits.
    if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (d < -kLimit) return std::numeric_limits<std::int64_t>::min();
    // The cast truncates toward zero, so -3.7 becomes -3.
    return static_cast<std::int64_t>(d);
}

// Reals use the stream's default six significant digits, so 3.14159265 prints as 3.14159. Strings
// and keys are not escaped, and dictionaries print in the sorted key order of std::map.
void describe(const Value& v, std::ostream& os) {
    switch (v.type()) {
    case Value::Type::Null: os << "null"; break;
    case Value::Type::Bool: os << (*v.toBool() ? "true" : "false"); break;
    case Value::Type::Integer: os << *v.toInteger(); break;
    case Value::Type::Real: os << *v.toReal(); break;
    case Value::Type::String: os << '"' << *v.stringPtr() << '"'; break;
    case Value::Type::Date: os << "date(" << std::chrono::duration<double>(v.toDate()->time_since_epoch()).count() << ")"; break;
    case Value::Type::Data: os << "data(" << v.size() << " bytes)"; break;
    case Value::Type::Array: {
        os << '[';
        bool first = true;
        for (const auto& e : *v.arrayPtr()) {
            if (!first) os << ", ";
            first = false;
            describe(e, os);
        }
        os << ']';
        break;
    }
    case Value::Type::Dictionary: {
        os << '{';
        bool first = true;
        for (const auto& [k, e] : *v.dictionaryPtr()) {
            if (!first) os << ", ";
            first = false;
            os << '"' << k << "\": ";
            describe(e, os);
        }
        os << '}';
        break;
    }
    }
}

}  // namespace

const char* Value::typeName(Type t) {
    switch (t) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    case Type::Integer: return "integer";
    case Type::Real: return "real";
    case Type::String: return "string";
    case Type::Date: return "date";
    case Type::Data: return "data";
    case Type::Array: return "array";
    case Type::Dictionary: return "dictionary";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

std::optional<std::int64_t> Value::toInteger() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer: return std::get<std::int64_t>(v_);
    case Type::Real: return clampToInteger(std::get<double>(v_));
    default: return std::nullopt;
    }
}

std::optional<double> Value::toReal() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    // Integers beyond 2^53 may round to the nearest double.
    case Type::Integer: return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real: return std::get<double>(v_);
    default: return std::nullopt;
    }
}

std::optional<bool> Value::toBool() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_);
    case Type::Integer: return std::get<std::int64_t>(v_) != 0;
    case Type::Real: return std::get<double>(v_) != 0.0;
    default: return std::nullopt;
    }
}

// Numbers are never turned into text.
std::optional<std::string> Value::toString() const {
    if (const auto* s = stringPtr()) return *s;
    return std::nullopt;
}

std::optional<sb::Date> Value::toDate() const {
    if (const auto* d = std::get_if<sb::Date>(&v_)) return *d;
    return std::nullopt;
}

std::string Value::stringValue(const std::string& fallback) const {
    if (const auto* s = stringPtr()) return *s;
    return fallback;
}

// A missing key inserts nothing and answers the shared null.
const Value& Value::operator[](const std::string& key) const {
    if (const auto* d = dictionaryPtr()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return nullValue();
}

const Value& Value::operator[](std::size_t index) const {
    if (const auto* a = arrayPtr(); a && index < a->size()) return (*a)[index];
    return nullValue();
}

const Value& Value::operator[](int index) const {
    // Negative indexes answer null instead of wrapping to huge unsigned values.
    return index < 0 ? nullValue() : (*this)[static_cast<std::size_t>(index)];
}

bool Value::contains(const std::string& key) const {
    const auto* d = dictionaryPtr();
    return d && d->count(key) > 0;
}

std::size_t Value::size() const {
    if (const auto* a = arrayPtr()) return a->size();
    if (const auto* d = dictionaryPtr()) return d->size();
    if (const auto* b = dataPtr()) return b->size();
    return 0;
}

std::string Value::description() const {
    std::ostringstream os;
    describe(*this, os);
    return os.str();
}

void PrintTo(const Value& v, std::ostream* os) { *os << v.description(); }

}  // namespace sb
