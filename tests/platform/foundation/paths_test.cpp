/*
 * Table tests for the path string helpers in sb: reading and removing the extension and the last
 * component, appending components and extensions, and standardizing. The expected values follow a
 * few rules. A trailing slash is ignored. A leading dot alone does not start an extension. "/" is
 * its own last component and its own parent, and an empty path stays empty.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Paths.h"

namespace {

TEST(Paths, ComponentAndExtensionTable) {
    struct Case {
        const char* path;
        const char* extension;
        const char* withoutExtension;
        const char* last;
        const char* parent;
        const char* base;
    };
    // Only a dot in the last component counts, so "/lib.d/file" has no extension. "odd." loses its
    // trailing dot but reports an empty extension.
    const Case cases[] = {
        {"/lib/take.wav", "wav", "/lib/take", "take.wav", "/lib", "take"},
        {"/lib/notes", "", "/lib/notes", "notes", "/lib", "notes"},
        {"/lib/archive.tar.gz", "gz", "/lib/archive.tar", "archive.tar.gz", "/lib", "archive.tar"},
        {"/lib/.profile", "", "/lib/.profile", ".profile", "/lib", ".profile"},
        {"/lib/odd.", "", "/lib/odd", "odd.", "/lib", "odd"},
        {"/lib.d/file", "", "/lib.d/file", "file", "/lib.d", "file"},
        {"/lib/folder/", "", "/lib/folder", "folder", "/lib", "folder"},
        {"take.wav", "wav", "take", "take.wav", "", "take"},
        {"/top", "", "/top", "top", "/", "top"},
        {"/", "", "/", "/", "/", "/"},
        {"", "", "", "", "", ""},
        {"..", "", "..", "..", "", ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sb::pathExtension(c.path), c.extension);
        EXPECT_EQ(sb::deletingPathExtension(c.path), c.withoutExtension);
        EXPECT_EQ(sb::lastPathComponent(c.path), c.last);
        EXPECT_EQ(sb::deletingLastPathComponent(c.path), c.parent);
        EXPECT_EQ(sb::baseNameWithoutExtension(c.path), c.base);
    }
}

TEST(Paths, Appending) {
    EXPECT_EQ(sb::appendingPathComponent("/lib", "take.wav"), "/lib/take.wav");
    // Slashes where the two parts join become one, and a trailing slash on the added component is
    // dropped.
    EXPECT_EQ(sb::appendingPathComponent("/lib/", "/sub/"), "/lib/sub");
    EXPECT_EQ(sb::appendingPathComponent("/", "lib"), "/lib");
    EXPECT_EQ(sb::appendingPathComponent("", "lib"), "lib");
    EXPECT_EQ(sb::appendingPathComponent("/lib", ""), "/lib");
    EXPECT_EQ(sb::appendingPathExtension("/lib/take", "wav"), "/lib/take.wav");
    EXPECT_EQ(sb::appendingPathExtension("/lib/take", ""), "/lib/take");
}

TEST(Paths, StandardizingTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // ".." above the root stays at "/", but a relative path keeps it. A relative path that cancels
    // out entirely becomes ".". Spaces in components are left as they are.
    const Case cases[] = {
        {"/a//b/./../c/", "/a/c"},
        {"/lib/File Provider Storage/iTunes File Sharing/", "/lib/File Provider Storage/iTunes File Sharing"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"a/../..", ".."},
        {"./a/./b", "a/b"},
        {"a/..", "."},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sb::standardizingPath(c.in), c.out);
    }
}

}  // namespace
