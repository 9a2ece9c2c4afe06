#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/AppProcess.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;

// `sonabinder /path/to/song.wav` while the application runs: the second process hands
// the path to the running one, which takes the file into the library root.
TEST(HandOver, PathGivenToASecondStartArrivesInTheRunningLibrary) {
    sbtest::AppProcess app;
    ASSERT_TRUE(app.isReady()) << app.output();
    sbtest::TempDir outside;
    const fs::path song = outside.path() / "song.wav";
    std::ofstream(song) << "RIFF";
    const fs::path root = app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage";
    std::ofstream(root / "song.wav") << "already here";

    auto second = sbtest::AppProcess::runToExit({song.string()}, app.environment());
    EXPECT_EQ(second.exitCode, 0) << second.output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(root / "song(1).wav") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(root / "song(1).wav")) << app.output();
    EXPECT_TRUE(fs::exists(song));
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
