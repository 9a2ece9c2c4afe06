// A take under way when the application is killed is found at the next start and put
// into the library, in the running binary.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/AppProcess.h"
#include "support/AudioFixtures.h"

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> takeIn(const fs::path& tmp) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec))
        if (e.path().filename().string().rfind("recording-", 0) == 0) return e.path();
    return std::nullopt;
}

// Records in the format named by the recorder's settings, kills the application once
// the take holds `bytes`, and starts it again: the take comes back playable.
void recordKillAndRecover(const std::string& formatName, const std::string& ext, std::uintmax_t bytes) {
    sbtest::AppProcess app;
    ASSERT_TRUE(app.isReady()) << app.output();
    const fs::path tmp = app.homeDir() / "tmp";
    const fs::path root = app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage";

    ASSERT_TRUE(app.send("tap-label Record external input").value("ok", false)) << app.output();
    app.send("idle");
    if (formatName != "WAVE") {
        ASSERT_TRUE(app.send("tap-label Settings").value("ok", false)) << app.send("tree").dump();
        app.send("idle");
        ASSERT_TRUE(app.send("tap-label WAVE").value("ok", false)) << app.send("tree").dump();
        app.send("idle");
        ASSERT_TRUE(app.send("tap-label " + formatName).value("ok", false)) << app.send("tree").dump();
        app.send("idle");
        ASSERT_TRUE(app.send("tap-label Recorder").value("ok", false)) << app.send("tree").dump();
        app.send("idle");
    }
    ASSERT_TRUE(app.send("tap-label RECORD").value("ok", false)) << app.send("tree").dump();
    // The engine runs in real time (on the null backend without a sound device): wait
    // until the take has audio in it.
    std::optional<fs::path> take;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        take = takeIn(tmp);
        std::error_code ec;
        if (take && fs::file_size(*take, ec) > bytes) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(take) << app.output();
    ASSERT_EQ(take->extension(), ext);
    ASSERT_GT(fs::file_size(*take), bytes) << app.output();

    ASSERT_EQ(kill(app.pid(), SIGKILL), 0);
    app.waitForExit(10);
    ASSERT_TRUE(fs::exists(*take));

    // The next start moves the take into the library root, then draws its first screen.
    const fs::path picture = app.folder() / "after.png";
    auto next = sbtest::AppProcess::runToExit({"--headless", "--screenshot", picture.string()}, app.environment());
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_NE(next.output.find("Found unfinished recording: " + take->string()), std::string::npos) << next.output;
    EXPECT_FALSE(fs::exists(*take));
    std::optional<fs::path> recovered;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename().string().rfind("Recovered ", 0) == 0) recovered = e.path();
    ASSERT_TRUE(recovered) << next.output;
    EXPECT_EQ(recovered->extension(), ext);
    // Written up to the kill, and readable as it is.
    auto audio = sbtest::readFile(*recovered);
    ASSERT_TRUE(audio);
    EXPECT_GT(audio->frames(), 44100 / 2);
}

TEST(RecordingRecovery, WaveTakeOfAKilledRunIsRecoveredAtTheNextStart) { recordKillAndRecover("WAVE", ".wav", 44100 * 4); }

// AAC at 128 kb/s: 16 KB a second, cut into fragments of about a second.
TEST(RecordingRecovery, M4ATakeOfAKilledRunIsRecoveredAtTheNextStart) {
    recordKillAndRecover("M4A AAC", ".m4a", 16000 * 5 / 2);
}

}  // namespace
