/*
 * Runs the built application as a separate process through the AppProcess helper. Some tests run
 * it to exit, for headless screenshots and the command line. Others keep it running and drive it
 * over its automation socket with one-line commands answered in JSON. The tests check screenshot
 * sizes, the usage exit code, tapping and state commands, and the fall back to headless when there
 * is no display. They also check that a second start passes its file on to the running instance.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/desktop/HostOptions.h"
#include "platform/graphics/Image.h"
#include "support/AppProcess.h"
#include "support/TempSandbox.h"

using nlohmann::json;
using sbtest::AppProcess;

namespace {

// Any node of the tree that shows the text.
bool showsText(const json& node, const std::string& text) {
    // Depth-first: an object matches on its own text field before its children are searched, and
    // arrays are walked as well.
    if (node.is_object() && node.value("text", "") == text) return true;
    if (node.is_object() || node.is_array())
        for (const auto& child : node)
            if (showsText(child, text)) return true;
    return false;
}

}  // namespace

TEST(AppProcess, ScreenshotRendersTheFirstScreenWithoutADisplay) {
    struct Case {
        std::vector<std::string> extra;
        int width, height;
    } cases[] = {{{}, 2048, 1536}, {{"--phone"}, 780, 1688}};
    // Each case gets a fresh temporary folder as the application's home, so nothing carries over
    // between runs; the phone flag changes the expected pixel size.
    for (const auto& c : cases) {
        sbtest::TempDir dir;
        auto png = dir.path() / "first.png";
        std::vector<std::string> args{"--screenshot", png.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto run = AppProcess::runToExit(args, {"SONABINDER_HOME=" + dir.path().string()});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        auto img = sb::Image::loadPng(png);
        ASSERT_TRUE(img) << run.output;
        EXPECT_EQ(img->pixelWidth(), c.width);
        EXPECT_EQ(img->pixelHeight(), c.height);
    }
}

TEST(AppProcess, BadCommandLineExitsWithUsage) {
    auto run = AppProcess::runToExit({"--no-such-option"});
    // An unknown option exits with code 2 and prints a usage text.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("Usage:"), std::string::npos);
}

TEST(AppProcess, AutomationSocketDrivesTheRunningApplication) {
    AppProcess app;
    ASSERT_TRUE(app.isReady()) << app.output();

    json tree = app.send("tree");
    ASSERT_TRUE(tree.value("ok", false)) << tree.dump();
    EXPECT_TRUE(showsText(tree, "Library"));

    EXPECT_TRUE(app.send("tap-label Library").value("ok", false));
    EXPECT_FALSE(app.send("tap-label No Such Thing").value("ok", true));

    auto shot = app.folder() / "shot.png";
    json answer = app.send("screenshot " + shot.string());
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    auto img = sb::Image::loadPng(shot);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixelWidth(), 2048);

    EXPECT_EQ(app.send("state background"), (json{{"ok", true}, {"state", "background"}}));
    EXPECT_EQ(app.quit(), 0) << app.output();
    // Quitting removes the automation socket.
    EXPECT_FALSE(std::filesystem::exists(app.socketPath()));
}

TEST(AppProcess, WithoutADisplayTheWindowModeFallsBackToHeadless) {
    AppProcess app({}, /*headless=*/false);
    ASSERT_TRUE(app.isReady()) << app.output();
    EXPECT_TRUE(showsText(app.send("tree"), "Library"));
    EXPECT_EQ(app.quit(), 0);
    EXPECT_NE(app.output().find("running headless"), std::string::npos) << app.output();
}

TEST(AppProcess, ASecondStartHandsItsPathToTheRunningInstance) {
    AppProcess app;
    ASSERT_TRUE(app.isReady()) << app.output();
    sbtest::TempDir work;
    std::ofstream(work.path() / "take 1.wav") << "RIFF";

    // The second process starts in the work folder with the running instance's environment, so the
    // relative name resolves there.
    auto second = AppProcess::runToExit({"take 1.wav"}, app.environment(), work.path());
    ASSERT_EQ(second.exitCode, 0) << second.output;

    std::string expected = sb::desktop::fileURL(work.path() / "take 1.wav");
    json urls;
    // The hand-off reaches the main loop shortly after the second process has its answer.
    for (int i = 0; i < 500; ++i) {
        urls = app.send("last-urls")["urls"];
        if (!urls.empty()) break;
        // Each idle round gives the main loop time to deliver the hand-off; 500 rounds bound the
        // wait.
        app.send("idle");
    }
    ASSERT_EQ(urls.size(), 1u) << urls.dump();
    // The URL is built from the absolute path, not from the relative name that was passed.
    EXPECT_EQ(urls[0]["url"], expected);
    EXPECT_EQ(app.quit(), 0);
}
