/*
 * Drives the GTK clipboard against a real X server under Xvfb, with xclip acting as the other
 * application. The suite starts one X session and opens one GtkSystemClipboard, shared by all
 * tests. SetUp fails every test if the session started but GTK could not open it, and skips them
 * when no session was had. The tests move an 11 MB WAV in each direction to cover large transfers
 * and check that plain text is not pastable. They also check that an owner which stops answering
 * delays types() and readAll() by under ten seconds each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/foundation/RunLoop.h"
#include "support/TempSandbox.h"
#include "support/XvfbSession.h"

namespace {

namespace fs = std::filesystem;
using sb::GtkSystemClipboard;
using sb::SystemClipboard;
using sbtest::readBytes;

// The 11 MB WAV: a 44-byte header and 16-bit stereo samples of a fixed pattern.
std::string bigWav() {
    // Eleven mebibytes of sample data; the RIFF and data size fields below are derived from it.
    const std::uint32_t dataBytes = 11 * 1024 * 1024;
    std::string s;
    // Appends v little-endian, low byte first, as RIFF requires; u16 does the same with two bytes.
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i)); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) s += static_cast<char>(v >> (8 * i)); };
    s += "RIFF";
    // The RIFF chunk size counts everything after this field: the 36 remaining header bytes plus
    // the samples.
    u32(36 + dataBytes);
    s += "WAVEfmt ";
    // The fmt fields follow in order: chunk length 16, PCM format 1, two channels, 44100 frames
    // per second, byte rate 44100 × 4, block align 4 (two 16-bit samples), and 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    s += "data";
    u32(dataBytes);
    // A linear congruential step fills the samples deterministically, taking bits 16 to 23 of each
    // state as one byte, so any dropped or reordered chunk changes the result.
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
        // start reports through skipReason_ or failReason_ why no session exists; a null session
        // leaves clipboard_ null, which SetUp turns into a skip.
        x_ = sbtest::XvfbSession::start(skipReason_, failReason_);
        if (!x_) return;
        auto opened = GtkSystemClipboard::open();
        if (!opened) {
            failReason_ = "GTK could not open the Xvfb display: " + opened.error().message;
            return;
        }
        clipboard_ = std::move(*opened);
    }
    static void TearDownTestSuite() {
        // The clipboard is released before the X session whose display it was opened on.
        clipboard_.reset();
        x_.reset();
    }
    void SetUp() override {
        // A failure reason is checked before the skip, so a broken GTK setup shows up as failures
        // rather than silent skips.
        if (!failReason_.empty()) FAIL() << failReason_;
        if (!clipboard_) GTEST_SKIP() << skipReason_;
    }
    void TearDown() override {
        // Stops the xclip helpers a test left offering data, so the next test starts with no other
        // owner.
        if (x_) x_->stopHelpers();
    }

    int runXclip(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
        return x_->runXclip(args, in, out);
    }
    // Leaves xclip offering a file's bytes as one type until the test ends.
    bool offerWithXclip(const std::string& type, const std::string& file) {
        // The lambda tells offerWithXclip when the offer is visible: xclip, not this process, owns
        // the clipboard and our side lists the type.
        return x_->offerWithXclip(type, file, [&] {
            if (clipboard_->ownsClipboard()) return false;
            auto types = clipboard_->types();
            return std::find(types.begin(), types.end(), type) != types.end();
        });
    }

    // Suite-wide state shared by every test, so GTK opens the display only once.
    static inline std::unique_ptr<GtkSystemClipboard> clipboard_;
    static inline std::unique_ptr<sbtest::XvfbSession> x_;
    static inline std::string skipReason_, failReason_;
    // Each test gets its own temporary folder.
    sbtest::TempDir dir;
};

TEST_F(GtkClipboardTest, ALargeWavCopiedHereReadsBackThroughXclip) {
    const fs::path wav = dir.path() / "big take.wav";
    const std::string bytes = bigWav();
    std::ofstream(wav, std::ios::binary) << bytes;
    ASSERT_TRUE(clipboard_->copyFiles({wav.string()}));

    const fs::path out = dir.path() / "out.wav", uris = dir.path() / "uris.txt";
    // xclip takes its input from /dev/null and writes the requested type to out; the WAV type must
    // carry the file's bytes, not just its name.
    ASSERT_EQ(runXclip({"-t", "audio/x-wav", "-o"}, "/dev/null", out.string()), 0);
    EXPECT_EQ(fs::file_size(out), bytes.size());
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps gtest from printing megabytes of bytes on a
    // mismatch.
    EXPECT_TRUE(readBytes(out) == bytes) << "the bytes arrive unchanged";

    ASSERT_EQ(runXclip({"-t", "text/uri-list", "-o"}, "/dev/null", uris.string()), 0);
    // The URI list must equal what SystemClipboard::uriList builds for the same path.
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
    // Bytes from another program land in a new temporary file inside the paste folder.
    EXPECT_TRUE(pasted->front().temporary);
    EXPECT_EQ(fs::path(pasted->front().path).parent_path(), pasteDir);
    EXPECT_TRUE(readBytes(pasted->front().path) == bytes);

    const fs::path list = dir.path() / "list.txt";
    std::ofstream(list, std::ios::binary) << SystemClipboard::uriList({wav.string()});
    // This offer replaces the first one. A URI list names the existing file, so the paste points
    // at that file and marks it as not temporary.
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
    // Only text is offered, so paste fails and writes nothing into the folder.
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().message, "The clipboard holds nothing that can be pasted.");
    EXPECT_TRUE(fs::is_empty(pasteDir));
}

TEST_F(GtkClipboardTest, AnOwnerThatHangsHoldsUsOnlyBriefly) {
    const fs::path list = dir.path() / "list.txt", targets = dir.path() / "targets.txt";
    std::ofstream(list, std::ios::binary) << SystemClipboard::uriList({(dir.path() / "a.wav").string()});
    // Seen by another client only, so our side keeps no list of its types.
    ASSERT_TRUE(x_->offerWithXclip("text/uri-list", list.string(),
                                   [&] { return runXclip({"-t", "TARGETS", "-o"}, "/dev/null", targets.string()) == 0; }));
    // After the pause, xclip still owns the clipboard but does not answer, so each request below
    // can only end by giving up.
    x_->pauseHelpers();

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    // An unanswered owner yields an empty type list and a failed read, each within ten seconds.
    EXPECT_TRUE(clipboard_->types().empty());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "asking for the types";
    start = Clock::now();
    EXPECT_FALSE(clipboard_->readAll(SystemClipboard::kUriListType));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "reading the URI list";
}

}  // namespace
