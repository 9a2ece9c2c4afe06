// A take under way when the application is killed is found at the next start and put
// into the library, in the running binary.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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
// the take holds `bytes` and has run for `minimum`, and starts it again: the take comes
// back playable.
void recordKillAndRecover(const std::string& formatName, const std::string& ext, std::uintmax_t bytes,
                          std::chrono::milliseconds minimum) {
    sbtest::AppProcess app;
    ASSERT_TRUE(app.isReady()) << app.output();
    const fs::path tmp = app.homeDir() / "tmp";
    const fs::path root = app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage";

    ASSERT_TRUE(app.send("tap-label Record external input").value("ok", false)) << app.output();
    app.send("idle");
    if (formatName != "WAVE") {
        // Without a sound device the recorder says there is no input; the format is chosen all the same.
        app.send("tap-label OK");
        app.send("idle");
        ASSERT_TRUE(app.send("tap-label Settings").value("ok", false)) << app.send("tree").dump();
        app.send("idle");
        // The format control shows the format's name as its one segment.
        const auto tree = app.send("tree");
        std::optional<nlohmann::json> control;
        std::function<void(const nlohmann::json&)> look = [&](const nlohmann::json& n) {
            if (n.is_object() && n.value("class", "") == "SegmentedControl" && n.contains("segments") &&
                n["segments"] == nlohmann::json{"WAVE"})
                control = n;
            if (n.is_object() || n.is_array())
                for (const auto& child : n) look(child);
        };
        look(tree);
        ASSERT_TRUE(control) << tree.dump();
        const auto& f = (*control)["frame"];
        const double x = f[0].get<double>() + f[2].get<double>() / 2, y = f[1].get<double>() + f[3].get<double>() / 2;
        ASSERT_TRUE(app.send("tap " + std::to_string(x) + " " + std::to_string(y)).value("ok", false));
        app.send("idle");
        ASSERT_TRUE(app.send("tap-label " + formatName).value("ok", false)) << app.send("tree").dump();
        app.send("idle");
        ASSERT_TRUE(app.send("tap-label ‹ Recorder").value("ok", false)) << app.send("tree").dump();
        app.send("idle");
    }
    ASSERT_TRUE(app.send("tap-label RECORD").value("ok", false)) << app.send("tree").dump();
    // The engine runs in real time (on the null backend without a sound device): wait
    // until the take has audio in it.
    std::optional<fs::path> take;
    std::optional<std::chrono::steady_clock::time_point> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        take = takeIn(tmp);
        if (take && !seen) seen = std::chrono::steady_clock::now();
        std::error_code ec;
        if (take && fs::file_size(*take, ec) > bytes && std::chrono::steady_clock::now() - *seen > minimum) break;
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

TEST(RecordingRecovery, WaveTakeOfAKilledRunIsRecoveredAtTheNextStart) {
    recordKillAndRecover("WAVE", ".wav", 44100 * 4, std::chrono::milliseconds(0));
}

// Without a sound device the take is silence, which AAC packs into a few bytes: the
// take runs for three fragments of about a second.
TEST(RecordingRecovery, M4ATakeOfAKilledRunIsRecoveredAtTheNextStart) {
    recordKillAndRecover("M4A AAC", ".m4a", 2000, std::chrono::milliseconds(3500));
}

}  // namespace
