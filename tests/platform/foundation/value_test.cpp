/*
 * Tests the dynamic Value type: which kind each constructor argument yields, how numbers convert
 * between kinds, equality of kind and contents, and lookups that give null instead of throwing.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using sb::Value;

// Unsigned and 64-bit integers both become Integer, float becomes Real, and a char pointer becomes
// String.
TEST(Value, LiteralsGiveTheirKinds) {
    EXPECT_EQ(Value().type(), Value::Type::Null);
    EXPECT_EQ(Value(nullptr).type(), Value::Type::Null);
    EXPECT_EQ(Value(true).type(), Value::Type::Bool);
    EXPECT_EQ(Value(5).type(), Value::Type::Integer);
    EXPECT_EQ(Value(5u).type(), Value::Type::Integer);
    EXPECT_EQ(Value(std::int64_t{-7}).type(), Value::Type::Integer);
    EXPECT_EQ(Value(2.5).type(), Value::Type::Real);
    EXPECT_EQ(Value(2.5f).type(), Value::Type::Real);
    EXPECT_EQ(Value("x").type(), Value::Type::String);
    EXPECT_EQ(Value(std::string("x")).type(), Value::Type::String);
    EXPECT_EQ(Value(sb::Date{}).type(), Value::Type::Date);
    EXPECT_EQ(Value(Value::Data{1, 2}).type(), Value::Type::Data);
    EXPECT_EQ(Value(Value::Array{1, "a"}).type(), Value::Type::Array);
    EXPECT_EQ(Value(Value::Dictionary{{"k", 1}}).type(), Value::Type::Dictionary);
}

TEST(Value, NumbersCoerceAcrossKindsButStringsDoNot) {
    struct Case {
        Value v;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
        std::optional<bool> boolean;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // toInteger truncates toward zero (1.9 gives 1, -1.9 gives -1) and clamps out-of-range reals
    // to the int64 limits. Bools convert to 1 or 0. Strings, null, arrays and data never convert,
    // even when they look numeric.
    const Case cases[] = {
        {Value(5), 5, 5.0, true},
        {Value(0), 0, 0.0, false},
        {Value(1.0), 1, 1.0, true},
        {Value(1.9), 1, 1.9, true},
        {Value(-1.9), -1, -1.9, true},
        {Value(0.0), 0, 0.0, false},
        {Value(1e30), std::numeric_limits<std::int64_t>::max(), 1e30, true},
        {Value(-1e30), std::numeric_limits<std::int64_t>::min(), -1e30, true},
        {Value(true), 1, 1.0, true},
        {Value(false), 0, 0.0, false},
        {Value("5"), std::nullopt, std::nullopt, std::nullopt},
        {Value("true"), std::nullopt, std::nullopt, std::nullopt},
        {Value(), std::nullopt, std::nullopt, std::nullopt},
        {Value(Value::Array{1}), std::nullopt, std::nullopt, std::nullopt},
        {Value(Value::Data{1}), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.description());
        EXPECT_EQ(c.v.toInteger(), c.integer);
        EXPECT_EQ(c.v.toReal(), c.real);
        EXPECT_EQ(c.v.toBool(), c.boolean);
    }
    // NaN has no integer value but still reads back as a NaN real.
    EXPECT_EQ(Value(nan).toInteger(), std::nullopt);
    EXPECT_TRUE(std::isnan(*Value(nan).toReal()));
    // intValue and stringValue return the given fallback when the conversion fails.
    EXPECT_EQ(Value("5").intValue(9), 9);
    EXPECT_EQ(Value(5).toString(), std::nullopt);
    EXPECT_EQ(Value(5).stringValue("none"), "none");
}

TEST(Value, EqualityComparesKindAndContents) {
    // Dictionaries compare equal whatever their insertion order, but arrays compare element by
    // element in order. The kinds must match, so 1, 1.0 and true all differ, as do empty data and
    // an empty array, or "" and null.
    const Value a = Value::Dictionary{{"list", Value::Array{1, 2.5, "s", nullptr}}, {"data", Value::Data{1, 2, 3}}};
    const Value b = Value::Dictionary{{"data", Value::Data{1, 2, 3}}, {"list", Value::Array{1, 2.5, "s", nullptr}}};
    EXPECT_EQ(a, b);
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(Value::Array{1, 2}), Value(Value::Array{2, 1}));
    EXPECT_NE(Value(Value::Data{}), Value(Value::Array{}));
    EXPECT_NE(Value(""), Value());
}

TEST(Value, LookupsNeverThrow) {
    const Value v = Value::Dictionary{{"name", "Synth"}, {"list", Value::Array{10, 20}}};
    // A missing key, an index out of range, a lookup into a scalar, and indexing a dictionary by
    // number all give null. Chains of lookups therefore need no checks in between.
    EXPECT_EQ(v["name"], Value("Synth"));
    EXPECT_TRUE(v["missing"].isNull());
    EXPECT_EQ(v["list"][1], Value(20));
    EXPECT_TRUE(v["list"][2].isNull());
    EXPECT_TRUE(v["name"]["deeper"].isNull());
    EXPECT_TRUE(v[0].isNull());
    EXPECT_TRUE(v.contains("list"));
    EXPECT_FALSE(v["list"].contains("list"));
    // size counts the entries of dictionaries and arrays and the bytes of data. Scalars have size
    // 0.
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v["list"].size(), 2u);
    EXPECT_EQ(Value(Value::Data(20)).size(), 20u);
    EXPECT_EQ(Value(3).size(), 0u);
}

}  // namespace
