#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "library/LibraryFileOps.h"
#include "library/LibraryTestSupport.h"
#include "shared/LibraryPaths.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ops = LibraryFileOps;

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

    EXPECT_EQ(sbtest::readBytes(root / "Kick.wav"), "kick");
    EXPECT_EQ(sbtest::readBytes(root / "Drums/Kick.wav"), "other");
    EXPECT_EQ(sbtest::readBytes(root / "notes.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(root / "Drums/Loops"));
}

// A note is only ever a regular file: a name taken by anything else is passed over.
TEST(LibraryFileOps, TheNoteIsTheFirstNameThatIsFreeOrARegularFile) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    const struct {
        const char* setup;  // what stands at take.txt, take(1).txt: '-' none, 'f' file, 'd' folder, 'l' link
        const char* note;
    } cases[] = {
        {"--", "take.txt"},   {"f-", "take.txt"},     {"d-", "take(1).txt"},
        {"df", "take(1).txt"}, {"dd", "take(2).txt"}, {"l-", "take(1).txt"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        writeFile(root / "take.wav", "wav");
        const fs::path names[] = {root / "take.txt", root / "take(1).txt"};
        for (int i = 0; i < 2; ++i) {
            if (c.setup[i] == 'f') writeFile(names[i], "note");
            if (c.setup[i] == 'd') fs::create_directory(names[i]);
            if (c.setup[i] == 'l') fs::create_symlink(root / "take.wav", names[i]);
        }
        EXPECT_EQ(ops::noteFile((root / "take.wav").string()), (root / c.note).string()) << c.setup;
    }
}

}  // namespace

// The bar moves by the bytes packed: one large file moves it on its way, never back.
TEST(LibraryFileOps, ZipProgressMovesByBytesWithinOneLargeFile) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "Take");
    writeFile(root / "Take/big.wav", std::string(3 << 20, 'x'));
    writeFile(root / "Take/small.wav", "s");
    std::vector<float> told;
    auto zipped = ops::writeZip((root / "Take").string(), (root / "Take.zip").string(), root.string(),
                                [&](float f) { told.push_back(f); });
    ASSERT_TRUE(zipped) << zipped.error().message;
    ASSERT_GE(told.size(), 10u);
    EXPECT_EQ(told.front(), 0.0f);
    EXPECT_EQ(told.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_GT(std::count_if(told.begin(), told.end(), [](float f) { return f > 0.1f && f < 0.9f; }), 5)
        << "the large file alone moves the bar";
}
