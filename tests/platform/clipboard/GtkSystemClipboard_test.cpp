#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/foundation/RunLoop.h"
#include "support/TempSandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sb::GtkSystemClipboard;
using sb::SystemClipboard;
using sbtest::readBytes;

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

// Starts a program with stdin and stdout from files or inherited; answers its pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& in = "", const std::string& out = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // xclip reports every request it serves; the test's output stays readable without it.
    if (out == "/dev/null") posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The 11 MB WAV: a 44-byte header and 16-bit stereo samples of a fixed pattern.
std::string bigWav() {
    const std::uint32_t dataBytes = 11 * 1024 * 1024;
    std::string s;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i)); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) s += static_cast<char>(v >> (8 * i)); };
    s += "RIFF";
    u32(36 + dataBytes);
    s += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    s += "data";
    u32(dataBytes);
    std::uint32_t x = 12345;
    for (std::uint32_t i = 0; i < dataBytes; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>(x >> 16);
    }
    return s;
}

// One X server for the test program, on a display it picks itself; GTK opens it once.
class GtkClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto xvfb = findProgram("Xvfb");
        xclip_ = findProgram("xclip").value_or("");
        if (!xvfb || xclip_.empty()) {
            skipReason_ = "Xvfb and xclip are needed for the desktop clipboard test (scripts/install-deps.sh)";
            return;
        }
        int fds[2];
        // Xvfb inherits the write end and names its display there once it is ready.
        if (::pipe(fds) != 0) {
            failReason_ = "no pipe for Xvfb";
            return;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        xvfbPid_ = spawn({*xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "320x240x24"},
                         "/dev/null");
        ::close(fds[1]);
        std::string display;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
        ::close(fds[0]);
        if (xvfbPid_ <= 0 || display.empty()) {
            failReason_ = "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        auto opened = GtkSystemClipboard::open();
        if (!opened) {
            failReason_ = "GTK could not open the Xvfb display: " + opened.error().message;
            return;
        }
        clipboard_ = std::move(*opened);
    }
    static void TearDownTestSuite() {
        clipboard_.reset();
        if (xvfbPid_ > 0) {
            ::kill(xvfbPid_, SIGTERM);
            ::waitpid(xvfbPid_, nullptr, 0);
        }
    }
    void SetUp() override {
        if (!failReason_.empty()) FAIL() << failReason_;
        if (!clipboard_) GTEST_SKIP() << skipReason_;
    }
    void TearDown() override {
        for (pid_t pid : helpers_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Runs xclip to its end while our loop serves the clipboard; answers its exit status.
    int runXclip(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
        std::vector<std::string> argv{xclip_, "-selection", "clipboard"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = spawn(argv, in, out);
        if (pid <= 0) return -1;
        int status = -1;
        bool ended = sb::RunLoop::main().runUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Leaves xclip offering a file's bytes as one type until the test ends.
    bool offerWithXclip(const std::string& type, const std::string& file) {
        pid_t pid = spawn({xclip_, "-quiet", "-selection", "clipboard", "-t", type, "-i", file}, file, "/dev/null");
        if (pid <= 0) return false;
        helpers_.push_back(pid);
        return sb::RunLoop::main().runUntil(
            [&] {
                if (clipboard_->ownsClipboard()) return false;
                auto types = clipboard_->types();
                return std::find(types.begin(), types.end(), type) != types.end();
            },
            30);
    }

    static inline std::unique_ptr<GtkSystemClipboard> clipboard_;
    static inline std::string xclip_, skipReason_, failReason_;
    static inline pid_t xvfbPid_ = -1;
    std::vector<pid_t> helpers_;
    sbtest::TempDir dir;
};

TEST_F(GtkClipboardTest, ALargeWavCopiedHereReadsBackThroughXclip) {
    const fs::path wav = dir.path() / "big take.wav";
    const std::string bytes = bigWav();
    std::ofstream(wav, std::ios::binary) << bytes;
    ASSERT_TRUE(clipboard_->copyFiles({wav.string()}));

    const fs::path out = dir.path() / "out.wav", uris = dir.path() / "uris.txt";
    ASSERT_EQ(runXclip({"-t", "audio/x-wav", "-o"}, "/dev/null", out.string()), 0);
    EXPECT_EQ(fs::file_size(out), bytes.size());
    EXPECT_TRUE(readBytes(out) == bytes) << "the bytes arrive unchanged";

    ASSERT_EQ(runXclip({"-t", "text/uri-list", "-o"}, "/dev/null", uris.string()), 0);
    EXPECT_EQ(readBytes(uris), SystemClipboard::uriList({wav.string()}));
    EXPECT_EQ(readBytes(wav), bytes) << "the copied file stays as it was";
}

TEST_F(GtkClipboardTest, ALargeWavOrAUriListOfferedByXclipPastesHere) {
    const fs::path wav = dir.path() / "offered.wav", pasteDir = dir.path() / "paste";
    fs::create_directories(pasteDir);
    const std::string bytes = bigWav();
    std::ofstream(wav, std::ios::binary) << bytes;

    ASSERT_TRUE(offerWithXclip("audio/x-wav", wav.string()));
    auto pasted = clipboard_->paste(pasteDir.string());
    ASSERT_TRUE(pasted) << pasted.error().message;
    ASSERT_EQ(pasted->size(), 1u);
    EXPECT_TRUE(pasted->front().temporary);
    EXPECT_EQ(fs::path(pasted->front().path).parent_path(), pasteDir);
    EXPECT_TRUE(readBytes(pasted->front().path) == bytes);

    const fs::path list = dir.path() / "list.txt";
    std::ofstream(list, std::ios::binary) << SystemClipboard::uriList({wav.string()});
    ASSERT_TRUE(offerWithXclip("text/uri-list", list.string()));
    pasted = clipboard_->paste(pasteDir.string());
    ASSERT_TRUE(pasted) << pasted.error().message;
    ASSERT_EQ(pasted->size(), 1u);
    EXPECT_EQ(pasted->front().path, wav.string());
    EXPECT_FALSE(pasted->front().temporary);
    EXPECT_TRUE(readBytes(pasted->front().path) == bytes);
}

TEST_F(GtkClipboardTest, TextFromAnotherApplicationIsNothingToPaste) {
    const fs::path text = dir.path() / "note.txt", pasteDir = dir.path() / "paste";
    fs::create_directories(pasteDir);
    std::ofstream(text) << "just words";
    ASSERT_TRUE(offerWithXclip("UTF8_STRING", text.string()));
    auto pasted = clipboard_->paste(pasteDir.string());
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().message, "The clipboard holds nothing that can be pasted.");
    EXPECT_TRUE(fs::is_empty(pasteDir));
}

}  // namespace
