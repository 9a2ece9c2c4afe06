/*
 * Checks how freeName picks an unused path by putting a counter such as (1) before the extension,
 * and how placeUnderFreeName moves an item there without replacing anything. Cases build files,
 * dangling links and dot-names in a temporary folder, then compare the chosen path. The move cases
 * pass a callback that hears each name just before its move and may create that name itself,
 * imitating another program taking it. That drives the retry and give-up paths in a fixed order.
 */
#include "shared/FreeName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "support/TempSandbox.h"

namespace fs = std::filesystem;

TEST(FreeName, CountsUpUntilANameIsFree) {
    sbtest::TempDir dir;
    // take.wav and take(1).wav are both taken, so the counter for take.wav must go on to 2.
    for (const char* taken : {"take.wav", "take(1).wav", "notes", ".hidden", "dir.d"}) std::ofstream(dir.path() / taken);
    // A link to a path that does not exist; freeName treats its name as free, as the last row
    // expects.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.txt");
    // SeparateExtension keeps a dot even with no extension (notes becomes notes(1).), while
    // JoinedExtension does not. Under JoinedExtension, .hidden gets its counter at the end. dir.d
    // splits at its dot, so the counter goes before .d.
    struct Case {
        const char* wanted;
        FreeNameForm form;
        const char* want;
    } cases[] = {
        {"new.wav", FreeNameForm::SeparateExtension, "new.wav"},
        {"take.wav", FreeNameForm::SeparateExtension, "take(2).wav"},
        {"take.wav", FreeNameForm::JoinedExtension, "take(2).wav"},
        {"notes", FreeNameForm::SeparateExtension, "notes(1)."},
        {"notes", FreeNameForm::JoinedExtension, "notes(1)"},
        {".hidden", FreeNameForm::JoinedExtension, ".hidden(1)"},
        {"dir.d", FreeNameForm::SeparateExtension, "dir(1).d"},
        {"dangling.txt", FreeNameForm::SeparateExtension, "dangling.txt"},  // the test follows links
    };
    // Streaming the wanted name identifies which row failed.
    for (const auto& c : cases) EXPECT_EQ(freeName(dir.path() / c.wanted, c.form), dir.path() / c.want) << c.wanted;
}

TEST(FreeName, ANameAtTheFileSystemsLimitGivesUpTheEndOfItsStemToTheCounter) {
    sbtest::TempDir dir;
    // With the four-character .wav, the name is 255 characters, so appending the three-character
    // (1) would overflow. Three stem characters give way instead: 248 + 3 + 4 = 255.
    const std::string stem(251, 's');
    std::ofstream(dir.path() / (stem + ".wav")) << "x";
    const fs::path free = freeName(dir.path() / (stem + ".wav"), FreeNameForm::SeparateExtension);
    EXPECT_EQ(free, dir.path() / (std::string(248, 's') + "(1).wav"));
    std::ofstream(free) << "made";  // a name too long would fail here
    EXPECT_TRUE(fs::exists(free));
}

TEST(PlaceUnderFreeName, MovesWithoutReplacingAndCountsOnWhenANameIsTakenMeanwhile) {
    // In the "taken between check and move" row, x.wav is a file and x(1).wav a dangling link, so
    // x(2).wav is first heard. The callback then creates it, the move finds it taken, and the
    // counter goes on to x(3).wav. Unlike freeName, placing counts a dangling link as taken.
    struct Case {
        const char* label;
        const char* wanted;
        FreeNameForm form;
        std::vector<const char*> taken;    // files there before
        std::vector<const char*> dangling; // dangling links there before
        int arrivals;                      // names another program takes between the check and the move
        std::vector<const char*> tried;    // the names heard, in order
    } cases[] = {
        {"free", "x.wav", FreeNameForm::SeparateExtension, {}, {}, 0, {"x.wav"}},
        {"taken once", "x.wav", FreeNameForm::SeparateExtension, {"x.wav"}, {}, 0, {"x(1).wav"}},
        {"taken several times", "x.wav", FreeNameForm::JoinedExtension, {"x.wav", "x(1).wav"}, {"x(2).wav"}, 0,
         {"x(3).wav"}},
        {"taken between check and move", "x.wav", FreeNameForm::JoinedExtension, {"x.wav"}, {"x(1).wav"}, 1,
         {"x(2).wav", "x(3).wav"}},
        {"taken at each of two moves", "notes", FreeNameForm::SeparateExtension, {"notes"}, {}, 2,
         {"notes(1).", "notes(2).", "notes(3)."}},
        {"joined form, no extension", "notes", FreeNameForm::JoinedExtension, {}, {}, 1, {"notes", "notes(1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sbtest::TempDir dir;
        const fs::path item = dir.path() / "incoming" / "item";
        fs::create_directories(item.parent_path());
        std::ofstream(item) << "new";
        for (const char* t : c.taken) std::ofstream(dir.path() / t) << "theirs";
        for (const char* d : c.dangling) fs::create_symlink(dir.path() / "nowhere", dir.path() / d);
        std::vector<fs::path> tried;
        // The callback runs before each move; for the first arrivals calls it writes the name
        // itself, so that move finds it taken.
        auto placed = placeUnderFreeName(item, dir.path() / c.wanted, c.form, [&](const fs::path& p) {
            tried.push_back(p);
            if (int(tried.size()) <= c.arrivals) std::ofstream(p) << "theirs";
        });
        ASSERT_TRUE(placed.ok()) << placed.error().message;
        std::vector<fs::path> want;
        for (const char* t : c.tried) want.push_back(dir.path() / t);
        EXPECT_EQ(tried, want);
        // The item lands under the last name heard, the one whose move succeeded.
        EXPECT_EQ(*placed, want.back());
        EXPECT_EQ(sbtest::readBytes(*placed), "new");
        EXPECT_FALSE(fs::exists(item));
        // Existing files keep their content and dangling links stay links, so nothing was
        // overwritten.
        for (const char* t : c.taken) EXPECT_EQ(sbtest::readBytes(dir.path() / t), "theirs") << t;
        for (const char* d : c.dangling) EXPECT_TRUE(fs::is_symlink(dir.path() / d)) << d;
    }
}

TEST(PlaceUnderFreeName, GivesUpAfterItsAttemptsAndKeepsTheItem) {
    sbtest::TempDir dir;
    const fs::path item = dir.path() / "item";
    std::ofstream(item) << "new";
    // Every name is taken just before its move, so the attempts run out after
    // kFreeNamePlaceAttempts tries. The error is EEXIST and the item stays where it was, with its
    // content.
    int tries = 0;
    auto placed = placeUnderFreeName(item, dir.path() / "x.wav", FreeNameForm::SeparateExtension, [&](const fs::path& p) {
        ++tries;
        std::ofstream(p) << "theirs";  // every name is taken just before its move
    });
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().code, EEXIST);
    EXPECT_EQ(tries, kFreeNamePlaceAttempts);
    EXPECT_EQ(sbtest::readBytes(item), "new");
}

TEST(PlaceUnderFreeName, AFailureOtherThanATakenNameEndsAtOnce) {
    sbtest::TempDir dir;
    int tries = 0;
    auto placed = placeUnderFreeName(dir.path() / "missing", dir.path() / "x.wav", FreeNameForm::SeparateExtension,
                                     [&](const fs::path&) { ++tries; });
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().code, ENOENT);
    // A missing source ends with ENOENT after one try; only a taken name leads on to another
    // counter.
    EXPECT_EQ(tries, 1);
}
