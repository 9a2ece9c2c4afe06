#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/AppProcess.h"
#include "support/WindowFrames.h"
#include "support/XvfbSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Under a window manager that publishes the frame only after the window is mapped, the
// first window's whole frame (title bar and borders too) ends inside the screen and stays
// there, on the small screens of old laptops and projectors.
TEST(WindowFrame, TheFirstWindowsWholeFrameIsInsideTheScreenUnderAWindowManager) {
    const struct {
        int width, height;
    } screens[] = {{800, 600}, {1024, 768}};
    for (const auto& s : screens) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        SCOPED_TRACE(size);
        std::string skip, failure;
        auto xvfb = sbtest::XvfbSession::start(skip, failure, false, size + "x24");
        if (!xvfb && failure.empty()) GTEST_SKIP() << skip;
        ASSERT_TRUE(xvfb) << failure;
        if (!xvfb->startWindowManager(skip, failure) && failure.empty()) GTEST_SKIP() << skip;
        ASSERT_TRUE(failure.empty()) << failure;

        sbtest::AppProcess app({}, /*headless=*/false, 30, {std::string("DISPLAY=") + std::getenv("DISPLAY")});
        ASSERT_TRUE(app.isReady()) << app.output();
        // The frame as it is once it has been inside for half a second (the manager and
        // the window done placing it), or as it was last seen.
        std::optional<sbtest::ManagedWindow> frame;
        int insideFor = 0;  // polls in a row that found the frame inside
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && insideFor < 25) {
            frame = sbtest::managedWindow("Sonabinder");
            insideFor = frame && frame->framed && frame->insideOf(s.width, s.height) ? insideFor + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(frame) << "the window manager never listed the window\n" << app.output();
        EXPECT_TRUE(frame->framed);
        EXPECT_TRUE(frame->insideOf(s.width, s.height))
            << "frame " << frame->width << "x" << frame->height << " at " << frame->x << "," << frame->y;
        // It still uses the screen: no smaller than it needs to be.
        EXPECT_GE(frame->width, s.width - 4);
        EXPECT_GE(frame->height, s.height - 4);
        EXPECT_EQ(app.quit(), 0) << app.output();
    }
}

}  // namespace
