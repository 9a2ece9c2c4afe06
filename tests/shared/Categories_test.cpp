/*
 * Checks two helpers: percent-encoding of reserved, space and non-ASCII characters, and mapping a
 * set through a function, where equal results merge into one element.
 */
#include <gtest/gtest.h>

#include "shared/Categories.h"

namespace {

TEST(Categories, UrlEncodingEscapesEveryReservedCharacter) {
    EXPECT_EQ(urlEncodeUsingEncoding("a b/c%d"), "a%20b%2Fc%25d");
    EXPECT_EQ(urlEncodeUsingEncoding("Take07"), "Take07");
    EXPECT_EQ(urlEncodeUsingEncoding("!*'\"();:@&=+$,/?%#[] "),
              "%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20");
    // A non-ASCII character is escaped byte by byte, so é gives two escapes for its two UTF-8
    // bytes.
    EXPECT_EQ(urlEncodeUsingEncoding("é<>"), "%C3%A9%3C%3E");
}

TEST(Categories, MappingASetCollapsesEqualResults) {
    const std::set<std::string> paths = {"/a/x.wav", "/a/y.wav", "/b/z.wav"};
    // The first two characters of three paths give only two distinct prefixes, so the result set
    // has two elements.
    auto folders = setByMappingObjectsWithBlock(paths, [](const std::string& p) { return p.substr(0, 2); });
    EXPECT_EQ(folders, (std::set<std::string>{"/a", "/b"}));
}

}  // namespace
