/*
 * Checks how sb::musicFolder and sb::xdgUserDir find the user's music folder, with HOME,
 * XDG_CONFIG_HOME and PATH pointed at temporary folders through ScopedEnv so the real account
 * stays untouched. Without a configuration the answer is Music in the home folder; once
 * user-dirs.dirs names a folder, both functions return it. With no xdg-user-dir program to be
 * found, xdgUserDir gives no answer while musicFolder still falls back to Music in the home
 * folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/services/UserDirs.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

// Sets environment variables for the test's life.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        // Records the earlier value, or that there was none, before overwriting it, so the
        // destructor can restore or unset it.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // Restores in reverse order, so a variable set twice ends with the value it had before the
        // first set.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(UserDirsTest, MusicFolderIsTheUsersConfiguredOneElseMusicInHome) {
    sbtest::TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
    // Without a configuration xdg-user-dir answers the home folder itself: not a music folder.
    EXPECT_EQ(sb::musicFolder(), home.path() / "Music");

    // The configured case needs the real program to read the file, so it is skipped where the
    // program is missing; the fallback check above runs either way.
    if (!sbtest::toolAvailable("xdg-user-dir")) GTEST_SKIP() << "xdg-user-dir is not installed";
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/My Songs\"\n";
    EXPECT_EQ(sb::xdgUserDir("MUSIC"), home.path() / "My Songs");
    EXPECT_EQ(sb::musicFolder(), home.path() / "My Songs");
}

TEST(UserDirsTest, WithoutTheProgramThereIsNoAnswer) {
    sbtest::TempDir empty;
    ScopedEnv env;
    // A PATH holding only an empty folder means no program can be found at all.
    env.set("PATH", empty.path().string());
    env.set("HOME", empty.path().string());
    EXPECT_EQ(sb::xdgUserDir("MUSIC"), std::nullopt);
    EXPECT_EQ(sb::musicFolder(), empty.path() / "Music");
}
