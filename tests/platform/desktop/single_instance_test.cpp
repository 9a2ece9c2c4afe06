/*
 * Tests SingleInstance in three parts. The runtime folder is made under the SONABINDER_RUNTIME_DIR
 * variable with mode 0700, and a symlink or a plain file in its place is refused. Within one
 * folder the first claim becomes Primary with a 0600 socket, and later claims become Secondary and
 * hand URL batches over that socket. Those batches reach the primary's listen callback only while
 * the main loop runs. Further tests show that the lock leaves with the primary, that a leftover
 * socket file is replaced, and that an oversized hand-off is dropped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/UnixSocket.h"
#include "platform/foundation/RunLoop.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

using sb::desktop::SingleInstance;
namespace fs = std::filesystem;

namespace {

// lstat reports a symlink's own mode rather than its target's; if the call fails, st stays zeroed
// and the result is 0.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// A runtime folder of its own for the test's lifetime.
class RuntimeDir {
public:
    // The old value is saved so the destructor can restore it or unset the variable.
    RuntimeDir() {
        if (const char* old = std::getenv("SONABINDER_RUNTIME_DIR")) old_ = old;
        setenv("SONABINDER_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    ~RuntimeDir() {
        if (old_) setenv("SONABINDER_RUNTIME_DIR", old_->c_str(), 1);
        else unsetenv("SONABINDER_RUNTIME_DIR");
    }
    const fs::path& base() const { return dir_.path(); }

private:
    // Members are destroyed after the destructor body runs, so the variable is restored before the
    // temporary folder goes away.
    sbtest::TempDir dir_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(SingleInstance, RuntimeFolderIsPrivateAndRefusesLinksAndFiles) {
    RuntimeDir run;
    auto folder = SingleInstance::runtimeFolder();
    ASSERT_TRUE(folder) << folder.error().message;
    // The folder is "sonabinder" inside the directory the variable names.
    EXPECT_EQ(*folder, run.base() / "sonabinder");
    EXPECT_EQ(modeOf(*folder), 0700u);

    // Left open to others by someone (the user): tightened.
    chmod(folder->c_str(), 0755);
    // Calling runtimeFolder again tightens the 0755 folder back to 0700.
    ASSERT_TRUE(SingleInstance::runtimeFolder());
    EXPECT_EQ(modeOf(*folder), 0700u);

    fs::remove(*folder);
    fs::create_directory(run.base() / "elsewhere");
    // A symlink is refused even when it points at a real directory.
    fs::create_directory_symlink(run.base() / "elsewhere", *folder);
    EXPECT_FALSE(SingleInstance::runtimeFolder());

    fs::remove(*folder);
    std::ofstream(*folder) << "not a folder";
    EXPECT_FALSE(SingleInstance::runtimeFolder());
}

TEST(SingleInstance, SecondClaimHandsItsURLsToThePrimary) {
    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
    auto primary = SingleInstance::claim(dir.path());
    ASSERT_TRUE(primary) << primary.error().message;
    ASSERT_EQ((*primary)->role(), SingleInstance::Role::Primary);
    EXPECT_EQ(modeOf((*primary)->socketPath()), 0600u);

    std::vector<std::vector<std::string>> batches;
    ASSERT_TRUE((*primary)->listen([&](std::vector<std::string> urls) { batches.push_back(std::move(urls)); }));

    auto secondary = SingleInstance::claim(dir.path());
    ASSERT_TRUE(secondary);
    ASSERT_EQ((*secondary)->role(), SingleInstance::Role::Secondary);
    ASSERT_TRUE((*secondary)->handOff({"file:///tmp/a%20b.wav", "sonabinder.show:///x"}));
    // An empty hand-off only asks the primary to come forward.
    ASSERT_TRUE((*secondary)->handOff({}));
    // A URL containing a newline makes handOff fail, and nothing from it is delivered: batches
    // ends with only the two earlier hand-offs.
    EXPECT_FALSE((*secondary)->handOff({"file:///a\nsonabindercmd://addFromPaste"}));

    // Hand-offs are delivered only while the main loop runs.
    ASSERT_TRUE(loop.loop().runUntil([&] { return batches.size() == 2; }, 10));
    EXPECT_EQ(batches[0], (std::vector<std::string>{"file:///tmp/a%20b.wav", "sonabinder.show:///x"}));
    EXPECT_TRUE(batches[1].empty());
}

TEST(SingleInstance, TheLockGoesWithThePrimaryAndALeftoverSocketIsReplaced) {
    sbtest::TempDir dir;
    {
        // When first goes out of scope it gives up the primary role, so a later claim can take it.
        auto first = SingleInstance::claim(dir.path());
        ASSERT_TRUE(first && (*first)->role() == SingleInstance::Role::Primary);
    }
    // A socket file left behind by a process that died: bound, then closed.
    ASSERT_TRUE(sb::desktop::UnixSocket::listenAt(dir.path() / "instance.sock"));
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "instance.sock"));
    auto next = SingleInstance::claim(dir.path());
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ((*next)->role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, AnOversizedHandOffIsDroppedWithoutAnAnswer) {
    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
    auto primary = SingleInstance::claim(dir.path());
    ASSERT_TRUE(primary);
    int delivered = 0;
    ASSERT_TRUE((*primary)->listen([&](std::vector<std::string>) { ++delivered; }));

    auto conn = sb::desktop::UnixSocket::connectTo((*primary)->socketPath());
    ASSERT_TRUE(conn);
    // The line is 10 bytes over kMaxLine; shutdownWrite marks the end of the client's input.
    ASSERT_TRUE(conn->writeAll(std::string(SingleInstance::kMaxLine + 10, 'a') + "\n"));
    conn->shutdownWrite();
    // A 64-byte limit is enough for a short answer such as "ok".
    sb::desktop::LineReader reader(conn->fd(), 64);
    std::string answer;
    // Closed without an "ok" (end of stream, or a reset since the rest went unread).
    EXPECT_NE(reader.next(answer, -1, 10), sb::desktop::LineReader::Outcome::Line);

    // The primary still serves the next one.
    auto secondary = SingleInstance::claim(dir.path());
    ASSERT_TRUE((*secondary)->handOff({"sonabinder://"}));
    ASSERT_TRUE(loop.loop().runUntil([&] { return delivered == 1; }, 10));
    // Draining the loop shows that the oversized line produced no second delivery.
    loop.runUntilIdle();
    EXPECT_EQ(delivered, 1);
}
