#pragma once
#include <concepts>
#include <iosfwd>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Date.h"

namespace sb {

// A property-list value: what the user defaults, keyed archives and JSON
// documents hold. Numbers read across kinds the way the defaults read them
// (a stored 1.0 reads as integer 1, true reads as 1); strings are never parsed
// as numbers, nor numbers printed as strings.
class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Date, Data, Array, Dictionary };
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Value(T i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(sb::Date d) : v_(d) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    static const char* typeName(Type t);
    const char* typeName() const { return typeName(type()); }

    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    // Bool, integer or real.
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Coercing reads; nullopt when the value is not of a fitting kind.
    // Reals become integers by truncation toward zero, clamped to the int64 range
    // (NaN gives nullopt); any non-zero number reads as true.
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toReal() const;
    std::optional<bool> toBool() const;
    std::optional<std::string> toString() const;
    std::optional<sb::Date> toDate() const;

    // The same with a fallback.
    std::int64_t intValue(std::int64_t fallback = 0) const { return toInteger().value_or(fallback); }
    double doubleValue(double fallback = 0.0) const { return toReal().value_or(fallback); }
    bool boolValue(bool fallback = false) const { return toBool().value_or(fallback); }
    std::string stringValue(const std::string& fallback = {}) const;

    // Direct access to the stored object; nullptr when the value holds another kind.
    const std::string* stringPtr() const { return std::get_if<std::string>(&v_); }
    const Data* dataPtr() const { return std::get_if<Data>(&v_); }
    const Array* arrayPtr() const { return std::get_if<Array>(&v_); }
    Array* arrayPtr() { return std::get_if<Array>(&v_); }
    const Dictionary* dictionaryPtr() const { return std::get_if<Dictionary>(&v_); }
    Dictionary* dictionaryPtr() { return std::get_if<Dictionary>(&v_); }

    // Lookups that never throw: a missing key, an index out of range or a value
    // of another kind answer a shared null value.
    const Value& operator[](const std::string& key) const;
    const Value& operator[](const char* key) const { return (*this)[std::string(key)]; }
    const Value& operator[](std::size_t index) const;
    // Lets v[0] pick the array lookup; negative indexes answer null.
    const Value& operator[](int index) const;
    bool contains(const std::string& key) const;
    // Element count of an array or dictionary, byte count of data, else 0.
    std::size_t size() const;

    // Same kind and same contents; an integer and a real are different values.
    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

    // A short readable rendering for logs and test failures.
    std::string description() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, sb::Date, Data, Array, Dictionary> v_;
};

void PrintTo(const Value& v, std::ostream* os);

}  // namespace sb
