#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/DesktopFileChooser.h"
#include "support/TempSandbox.h"

extern char** environ;

using namespace sb;
namespace fs = std::filesystem;

// A program of its own: GTK stays on its display, and GLib keeps the data folders it
// first saw, for the rest of the process.

namespace {

struct Answer {
    int calls = 0;
    std::optional<FileChooser::Paths> paths;
    FileChooser::Completion completion() {
        return [this](std::optional<FileChooser::Paths> p) {
            ++calls;
            paths = std::move(p);
        };
    }
};

}  // namespace

namespace {

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t pos = 0; pos <= dirs.size();) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        pos = end + 1;
    }
    return std::nullopt;
}

// GTK's own chooser on an Xvfb display, set up the way the application does it:
// the desktop clipboard first, then the chooser on the same GTK.
class DesktopChooserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto xvfb = findProgram("Xvfb");
        if (!xvfb) {
            skip_ = "Xvfb is needed for the desktop chooser test (scripts/install-deps.sh)";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            fail_ = "no pipe for Xvfb";
            return;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{*xvfb, "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "800x600x24"};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&xvfbPid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) xvfbPid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string display;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
        ::close(fds[0]);
        if (xvfbPid_ <= 0 || display.empty()) {
            fail_ = "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        // GTK's chooser must use its own dialog here, not a portal of the machine.
        ::unsetenv("GTK_USE_PORTAL");
        // GTK's dialog keeps its settings in memory, not in the user's dconf.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        auto clipboard = GtkSystemClipboard::open();
        if (!clipboard) {
            fail_ = "GTK could not open the Xvfb display: " + clipboard.error().message;
            return;
        }
        clipboard_ = std::move(*clipboard);
    }
    static void TearDownTestSuite() {
        clipboard_.reset();
        if (xvfbPid_ > 0) {
            ::kill(xvfbPid_, SIGTERM);
            ::waitpid(xvfbPid_, nullptr, 0);
        }
    }
    void SetUp() override {
        if (!fail_.empty()) FAIL() << fail_;
        if (!clipboard_) GTEST_SKIP() << skip_;
        auto opened = DesktopFileChooser::open(0);
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        chooser = std::move(*opened);
    }

    // Steps GTK and our loop until the answer came.
    void waitFor(const Answer& a) {
        for (int i = 0; i < 500 && a.calls == 0; ++i) {
            GtkSystemClipboard::step();
            RunLoop::main().runUntilIdle();
            ::usleep(10000);
        }
    }

    std::unique_ptr<DesktopFileChooser> chooser;
    static inline pid_t xvfbPid_ = -1;
    static inline std::string skip_, fail_;
    static inline std::unique_ptr<GtkSystemClipboard> clipboard_;
};

}  // namespace

TEST_F(DesktopChooserTest, CancellingTheDialogAnswersCancelled) {
    Answer a;
    ASSERT_TRUE(chooser->choose(FileChooser::Mode::Folder, "Pick Folder", a.completion()).ok());
    ASSERT_EQ(chooser->openDialogs(), 1u);
    ASSERT_TRUE(chooser->respondToOldest(std::nullopt));
    waitFor(a);
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.paths.has_value());
    EXPECT_EQ(chooser->openDialogs(), 0u);
}

TEST_F(DesktopChooserTest, AChosenFileComesBackAsItsPath) {
    sbtest::TempDir dir;
    const fs::path one = dir.path() / "one.wav", two = dir.path() / "two words.wav";
    std::ofstream(one) << "1";
    std::ofstream(two) << "2";
    Answer a;
    ASSERT_TRUE(chooser->choose(FileChooser::Mode::Files, "Pick File(s)", a.completion()).ok());
    ASSERT_TRUE(chooser->respondToOldest(FileChooser::Paths{two.string()}));
    waitFor(a);
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.paths, FileChooser::Paths{two.string()});
}
