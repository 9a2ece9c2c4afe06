/*
 * Checks which changes in a watched folder reach a DirectoryWatcher's delegate on the main loop,
 * and which don't. Counter only counts calls, and each test compares that count with a value taken
 * before the change. Events arrive from the watcher thread, so the fixture runs the manual loop in
 * real time: waitForCall stops as soon as the count is reached, while settle always runs for 0.2 s
 * to drain whatever is in flight. The tests cover entry and content changes, in-progress writes
 * and subfolders, the entries-only mode, merging, invalidate, refusals and a destroyed delegate.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "library/DirectoryWatcher.h"
#include "library/LibraryTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;

struct Counter : DirectoryWatcherDelegate {
    int calls = 0;
    void directoryDidChange(DirectoryWatcher&) override { ++calls; }
};

class DirectoryWatcherTest : public ::testing::Test {
protected:
    // Waits (in real time) for events of the watcher thread to reach the main loop.
    bool waitForCall(int atLeast) { return loop.loop().runUntil([&] { return counter->calls >= atLeast; }, 5); }
    // The predicate is never true, so this always runs the full 0.2 s and lets late events land
    // before a count is read.
    void settle() { loop.loop().runUntil([] { return false; }, 0.2); }

    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(DirectoryWatcherTest, ReportsAddedRemovedAndRenamedEntries) {
    auto w = DirectoryWatcher::watchFolderWithPath(dir.path().string(), counter);
    ASSERT_TRUE(w);
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"added", [&] { writeFile(dir.path() / "a.wav", "a"); }},
        {"renamed", [&] { fs::rename(dir.path() / "a.wav", dir.path() / "b.wav"); }},
        {"folder added", [&] { fs::create_directory(dir.path() / "sub"); }},
        {"removed", [&] { fs::remove(dir.path() / "b.wav"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = counter->calls;
        c.change();
        // Each change needs at least one more call than before. Merged or extra calls still pass.
        EXPECT_TRUE(waitForCall(before + 1));
    }
}

// `cp other.wav tone.wav` onto a shown file keeps its entry: the folder changes all the same.
TEST_F(DirectoryWatcherTest, FileWrittenAndClosedOrTouchedIsReported) {
    writeFile(dir.path() / "tone.wav", "a long old take");
    auto w = DirectoryWatcher::watchFolderWithPath(dir.path().string(), counter);
    ASSERT_TRUE(w);
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"rewritten in place", [&] { writeFile(dir.path() / "tone.wav", "short"); }},
        {"appended to", [&] { appendFile(dir.path() / "tone.wav", " and more"); }},
        {"touched", [&] { setMTime(dir.path() / "tone.wav", 1600000000); }},
        {"mode changed", [&] { fs::permissions(dir.path() / "tone.wav", fs::perms::owner_read); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drains events from the previous case first, so before isn't taken while an earlier call
        // is still on its way.
        settle();
        const int before = counter->calls;
        c.change();
        EXPECT_TRUE(waitForCall(before + 1));
    }
}

// A file being written is reported once, when it is closed, not at every write; what
// happens deeper, in subfolders, is not reported at all.
TEST_F(DirectoryWatcherTest, WritesUnderWayAndDeeperEntriesAreNotReported) {
    fs::create_directory(dir.path() / "sub");
    writeFile(dir.path() / "sub/inner.wav", "x");
    auto w = DirectoryWatcher::watchFolderWithPath(dir.path().string(), counter);
    // The watcher isn't asserted here; the zero count below shows that a rewrite inside a
    // subfolder doesn't reach it.
    writeFile(dir.path() / "sub/inner.wav", "rewritten deeper");
    appendFile(dir.path() / "sub/inner.wav", "y");
    settle();
    EXPECT_EQ(counter->calls, 0);
    {
        // Opening the stream creates the file, which is the first reported call. The writes that
        // follow keep it open.
        std::ofstream growing(dir.path() / "upload.wav", std::ios::binary);
        ASSERT_TRUE(waitForCall(1)) << "created";
        settle();
        const int created = counter->calls;
        for (int i = 0; i < 20; ++i) {
            growing << std::string(4096, 'u') << std::flush;
            loop.loop().runUntil([] { return false; }, 0.01);
        }
        settle();
        // Twenty flushed writes spaced 10 ms apart add no calls while the file stays open.
        EXPECT_EQ(counter->calls, created);
    }
    // Leaving the block closes the stream, and that close is the second call.
    EXPECT_TRUE(waitForCall(2)) << "closed";
}

// Watchers that only care about entries hear nothing of files written or touched.
TEST_F(DirectoryWatcherTest, EntriesOnlyIgnoresFilesWrittenAndTouched) {
    writeFile(dir.path() / "a.wav", "a");
    auto w = DirectoryWatcher::watchFolderWithPath(dir.path().string(), counter, {},
                                                   DirectoryWatcher::Events::entriesOnly);
    ASSERT_TRUE(w);
    writeFile(dir.path() / "a.wav", "rewritten");
    setMTime(dir.path() / "a.wav", 1600000000);
    settle();
    EXPECT_EQ(counter->calls, 0);
    writeFile(dir.path() / "b.wav", "b");
    EXPECT_TRUE(waitForCall(1));
}

TEST_F(DirectoryWatcherTest, EventsCloseTogetherAreMergedAndNoneComeAfterInvalidate) {
    auto w = DirectoryWatcher::watchFolderWithPath(dir.path().string(), counter);
    for (int i = 0; i < 50; ++i) writeFile(dir.path() / ("f" + std::to_string(i)), "x");
    ASSERT_TRUE(waitForCall(1));
    settle();
    // Fifty creations in a burst must give fewer than fifty calls, which shows that nearby events
    // are merged.
    EXPECT_LT(counter->calls, 50);

    const int before = counter->calls;
    writeFile(dir.path() / "late", "x");
    // invalidate right after a change must swallow the event already under way, and no call may
    // follow.
    w->invalidate();
    EXPECT_FALSE(w->isWatching());
    settle();
    EXPECT_EQ(counter->calls, before);
}

TEST_F(DirectoryWatcherTest, RefusesWhatCannotBeWatched) {
    // Refused in turn: a missing path, an empty path, an expired delegate, and a path that is a
    // regular file.
    EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath((dir.path() / "missing").string(), counter));
    EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath("", counter));
    EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath(dir.path().string(), std::weak_ptr<Counter>()));
    writeFile(dir.path() / "file", "x");
    EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath((dir.path() / "file").string(), counter));
}

TEST_F(DirectoryWatcherTest, DestroyedDelegateIsNotCalled) {
    auto w = DirectoryWatcher::watchFolderWithPath(dir.path().string(), counter);
    std::weak_ptr<Counter> weak = counter;
    // Dropping the only strong reference must free the delegate, so the watcher holds it weakly.
    // The write afterwards must not call into it.
    counter.reset();
    writeFile(dir.path() / "a", "a");
    settle();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
