#include "shared/FreeName.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempSandbox.h"

namespace fs = std::filesystem;

TEST(FreeName, CountsUpUntilANameIsFree) {
    sbtest::TempDir dir;
    for (const char* taken : {"take.wav", "take(1).wav", "notes", ".hidden", "dir.d"}) std::ofstream(dir.path() / taken);
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.txt");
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
    for (const auto& c : cases) EXPECT_EQ(freeName(dir.path() / c.wanted, c.form), dir.path() / c.want) << c.wanted;
}

TEST(FreeName, ANameAtTheFileSystemsLimitGivesUpTheEndOfItsStemToTheCounter) {
    sbtest::TempDir dir;
    const std::string stem(251, 's');
    std::ofstream(dir.path() / (stem + ".wav")) << "x";
    const fs::path free = freeName(dir.path() / (stem + ".wav"), FreeNameForm::SeparateExtension);
    EXPECT_EQ(free, dir.path() / (std::string(248, 's') + "(1).wav"));
    std::ofstream(free) << "made";  // a name too long would fail here
    EXPECT_TRUE(fs::exists(free));
}
