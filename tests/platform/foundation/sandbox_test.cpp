/*
 * Checks that every sandbox path hangs off one home folder, how that home folder is picked from
 * environment variables, and how a failure to create the folder layout is reported. TempSandbox
 * points the home at a temporary folder for the life of each test. EnvGuard puts back any variable
 * a test changes, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;

// Restores one environment variable when the test ends.
class EnvGuard {
public:
    // Records whether the variable existed at all, because an unset variable and one set to an
    // empty string must be put back differently. Only the pointer to the name is kept, so the name
    // passed in must outlive the guard.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v, had_ = true;
    }
    // Puts the saved value back with overwrite on, or removes the variable if it was unset when
    // the guard was made.
    ~EnvGuard() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(Sandbox, LayoutUnderTheHomeFolder) {
    sbtest::TempSandbox box;
    const fs::path h = box.path();
    // With the home folder inside the temporary sandbox, each derived folder is compared as a
    // fixed relative path under it.
    EXPECT_EQ(sb::sandbox::homeDir(), h);
    EXPECT_EQ(sb::sandbox::appGroupContainer(), h / "AppGroup" / "group.com.tobrenix.sonabinder");
    EXPECT_EQ(sb::sandbox::libraryRoot(), h / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage");
    EXPECT_EQ(sb::sandbox::documentsDir(), h / "Documents");
    EXPECT_EQ(sb::sandbox::libraryDir(), h / "Library");
    EXPECT_EQ(sb::sandbox::preferencesDir(), h / "Library" / "Preferences");
    EXPECT_EQ(sb::sandbox::cachesDir(), h / "Library" / "Caches");
    EXPECT_EQ(sb::sandbox::tmpDir(), h / "tmp");

    // ensureLayout returns true only once the whole layout exists on disk.
    ASSERT_TRUE(sb::sandbox::ensureLayout());
    for (const auto& dir : {sb::sandbox::libraryRoot(), sb::sandbox::documentsDir(), sb::sandbox::preferencesDir(),
                            sb::sandbox::cachesDir(), sb::sandbox::tmpDir()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    // A second call over the existing layout must also succeed, so folders that are already there
    // do not count as a failure.
    EXPECT_TRUE(sb::sandbox::ensureLayout());
}

// With SONABINDER_HOME unset, an absolute XDG_DATA_HOME is used with "sonabinder" appended. A
// relative one is ignored and HOME/.local/share is used instead. An empty SONABINDER_HOME counts
// as unset.
TEST(Sandbox, HomeFallsBackToXdgThenToTheUserHome) {
    EnvGuard home("SONABINDER_HOME"), xdg("XDG_DATA_HOME"), user("HOME");
    unsetenv("SONABINDER_HOME");
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(sb::sandbox::homeDir(), fs::path("/xdg/data/sonabinder"));
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(sb::sandbox::homeDir(), fs::path("/home/someone/.local/share/sonabinder"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(sb::sandbox::homeDir(), fs::path("/home/someone/.local/share/sonabinder"));
    setenv("SONABINDER_HOME", "", 1);
    EXPECT_EQ(sb::sandbox::homeDir(), fs::path("/home/someone/.local/share/sonabinder"));
}

TEST(Sandbox, EnsureLayoutReportsFailure) {
    sbtest::TempSandbox box;
    // A plain file named Library blocks the creation of Library/Preferences. The log line expected
    // below quotes the full path and the system error text for that case.
    std::ofstream(box.path() / "Library") << "a file where a folder belongs";
    sb::LogCapture log;
    EXPECT_FALSE(sb::sandbox::ensureLayout());
    EXPECT_TRUE(log.contains("Could not create the folder \"" + (box.path() / "Library" / "Preferences").string() +
                             "\": Not a directory."));
    // The folder under AppGroup still exists after the failure under Library, so one failed branch
    // does not leave the whole layout missing.
    EXPECT_TRUE(fs::is_directory(sb::sandbox::libraryRoot()));
}

}  // namespace
