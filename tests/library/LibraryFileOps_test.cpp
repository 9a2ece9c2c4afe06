#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "library/LibraryFileOps.h"
#include "library/LibraryTestSupport.h"
#include "shared/LibraryPaths.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ops = LibraryFileOps;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each refusal is the alert's text and leaves the disk as it was.
TEST(LibraryFileOps, RefusalsSayWhyAndChangeNothing) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "Drums/Loops");
    writeFile(root / "Kick.wav", "kick");
    writeFile(root / "Drums/Kick.wav", "other");
    writeFile(root / "Kick.zip", "PK");
    writeFile(root / "notes.txt", "keep");

    auto renamed = ops::renameItem(*file((root / "Kick.wav").string()), root.string(), "notes.txt");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message, "An item with that name already exists!");

    const struct {
        fs::path from, into;
        const char* message;
    } moves[] = {
        {root / "Drums", root / "Drums/Loops", "'Drums' can't be moved into itself!"},
        {root / "Drums", root / "Drums", "'Drums' can't be moved into itself!"},
        {root / "Kick.wav", root / "Drums", "'Kick.wav' already exists at destination folder!"},
    };
    for (const auto& m : moves) {
        auto moved = ops::moveItemInto(m.from.string(), m.into.string());
        ASSERT_FALSE(moved) << m.from << " -> " << m.into;
        EXPECT_EQ(moved.error().message, m.message);
    }

    auto archive = ops::zipTarget(*file((root / "Kick.wav").string()), root.string());
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().message, "'Kick.zip' already exists in this folder. Remove it and try again.");

    auto created = ops::createEmptyFile((root / "notes.txt").string());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message.rfind("Could not create 'notes.txt': ", 0), 0u) << created.error().message;

    EXPECT_EQ(readFile(root / "Kick.wav"), "kick");
    EXPECT_EQ(readFile(root / "Drums/Kick.wav"), "other");
    EXPECT_EQ(readFile(root / "notes.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(root / "Drums/Loops"));
}

}  // namespace
