/*
 * Tests the JSON layer: parsing text into Value trees, and rejecting malformed or too deeply
 * nested input with a message. It also covers converting dates and binary data on output, and
 * standard base64 encoding and decoding.
 */
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using sb::Json;
using sb::Value;

TEST(Json, ParsesADocumentIntoValues) {
    const char* text = R"([
        {"name": "Synth", "type": "auri", "size": 3, "gain": 0.5, "big": 18446744073709551615,
         "on": true, "icon": null, "tags": ["a", "b"]}
    ])";
    auto v = Json::parseValue(text);
    ASSERT_TRUE(v.ok()) << v.error().message;
    const Value& item = (*v)[0];
    EXPECT_EQ(item["name"], Value("Synth"));
    EXPECT_EQ(item["size"], Value(3));
    EXPECT_EQ(item["gain"], Value(0.5));
    // The largest unsigned 64-bit integer does not stay an integer; it comes back as Real.
    EXPECT_EQ(item["big"].type(), Value::Type::Real);
    EXPECT_EQ(item["on"], Value(true));
    // A key with a null value counts as present, which sets it apart from a missing key.
    EXPECT_TRUE(item.contains("icon"));
    EXPECT_TRUE(item["icon"].isNull());
    EXPECT_EQ(item["tags"], Value(Value::Array{"a", "b"}));
}

TEST(Json, InvalidTextGivesAnError) {
    const char* cases[] = {"", "   ", "{", "[1,]", "{\"a\":1} x", "nul", "\"\\u12\"", "// c\n1", "{'a': 1}",
                           "[1 2]", "\"\xff\""};
    for (const char* text : cases) {
        auto r = Json::parse(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST(Json, NestingIsBounded) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Exactly kMaxDepth levels parse; 100000 levels fail with a message about the depth.
    EXPECT_TRUE(Json::parse(nested(Json::kMaxDepth)).ok());
    auto deep = Json::parse(nested(100000));
    ASSERT_FALSE(deep.ok());
    EXPECT_NE(deep.error().message.find("deeply"), std::string::npos);
}

TEST(Json, DatesBecomeSecondsAndDataBase64) {
    const Value v = Value::Dictionary{
        {"when", sb::Date(std::chrono::milliseconds(1700000000500))},
        {"blob", Value::Data{'f', 'o', 'o', 'b'}},
        {"list", Value::Array{1, 2.5, "x", nullptr, false}},
    };
    const auto j = Json::fromValue(v);
    // Dates become seconds with a fraction: 500 ms past the whole seconds gives .5.
    EXPECT_DOUBLE_EQ(j["when"].get<double>(), 1700000000.5);
    EXPECT_EQ(j["blob"], "Zm9vYg==");
    auto back = Json::parseValue(Json::dump(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)["list"], v["list"]);
    // Data comes back as a base64 string rather than Data, since parsing cannot tell the two
    // apart.
    EXPECT_EQ((*back)["blob"], Value("Zm9vYg=="));
}

TEST(Json, DumpReplacesInvalidUtf8) {
    const std::string out = Json::dump(Value(Value::Array{std::string("a\xff" "b")}));
    EXPECT_TRUE(Json::parse(out).ok()) << out;
}

TEST(Json, Base64FollowsRfc4648) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(Json::base64Encode(bytes), encoded);
        EXPECT_EQ(Json::base64Decode(encoded), bytes) << encoded;
    }
    // Line breaks inside the input are skipped; a bad character, a lone symbol, data after padding
    // or extra padding all give nullopt.
    EXPECT_EQ(Json::base64Decode("Zm9v\nYg"), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}));
    for (const char* bad : {"Zm9v!", "Z", "Zg==Zg==", "Zg==="}) EXPECT_EQ(Json::base64Decode(bad), std::nullopt) << bad;
}

}  // namespace
