/*
 * Checks that a file watcher reports each kind of change to one watched path through the main
 * loop, and stays quiet for other files, plain reads and anything after it is destroyed. The
 * fixture owns a manual main loop and a temporary folder, and builds the watcher on a fixed file
 * inside that folder. It counts callback invocations in `calls`, and the tests compare that count
 * before and after each change.
 */
#include "platform/foundation/FileWatcher.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;

// Opens in binary mode, which truncates, so every call replaces the whole file content.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class FileWatcherTest : public ::testing::Test {
protected:
    // Waits in real time for the watcher thread's report to reach the main loop.
    bool waitForCall(int atLeast) { return loop.loop().runUntil([&] { return calls >= atLeast; }, 5); }
    // Pumps the loop for 0.2 s with a predicate that never holds, so it always runs the full time
    // and delivers any reports still in flight.
    void settle() { loop.loop().runUntil([] { return false; }, 0.2); }
    std::unique_ptr<sb::FileWatcher> watch() {
        return sb::FileWatcher::watch(file.string(), [this] { ++calls; });
    }

    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
    fs::path file = dir.path() / "same.wav";
    int calls = 0;
};

TEST_F(FileWatcherTest, ReportsTheFileRewrittenReplacedTouchedOrGone) {
    write(file, "five seconds");
    auto w = watch();
    ASSERT_TRUE(w);
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"rewritten in place", [&] { write(file, "two"); }},
        {"replaced by a rename", [&] {
             write(dir.path() / "other.wav", "other");
             fs::rename(dir.path() / "other.wav", file);
         }},
        {"touched", [&] { ASSERT_EQ(::utimes(file.c_str(), nullptr), 0); }},
        {"made anew after removal", [&] {
             fs::remove(file);
             write(file, "new");
         }},
        {"removed", [&] { fs::remove(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Draining first keeps a late report from the previous case from satisfying this case's
        // before + 1.
        settle();
        const int before = calls;
        c.change();
        EXPECT_TRUE(waitForCall(before + 1));
    }
}

TEST_F(FileWatcherTest, OtherFilesAndReadingAreNotReportedNorAnythingAfterTheEnd) {
    write(file, "x");
    auto w = watch();
    write(dir.path() / "sibling.wav", "y");
    std::ifstream(file).get();
    settle();
    EXPECT_EQ(calls, 0);

    // The write happens while the watcher still exists, so this checks that a report pending at
    // destruction is dropped.
    write(file, "late");
    w.reset();
    settle();
    EXPECT_EQ(calls, 0);
}

TEST_F(FileWatcherTest, RefusesAFileInAFolderThatIsNotThere) {
    // A path whose folder does not exist, and an empty path, both yield a null watcher rather than
    // one that never fires.
    EXPECT_FALSE(sb::FileWatcher::watch((dir.path() / "missing" / "a.wav").string(), [] {}));
    EXPECT_FALSE(sb::FileWatcher::watch("", [] {}));
}

}  // namespace
