#include "document/WaveView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/ui/Screen.h"
#include "platform/ui/testing/Driver.h"
#include "support/AudioFixtures.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

using sb::Color;

namespace {

struct WaveViewTest : ::testing::Test {
    void SetUp() override { sb::Screen::main().configure({320, 480}, 1.0, sb::UserInterfaceIdiom::Pad); }
    void TearDown() override { sb::Screen::main().configureTablet(); }

    // One loud second (a 0.5 sine), then one silent second.
    std::filesystem::path loudThenSilent() {
        auto a = sbtest::sine(88200, 2, 44100, 441, 0.5f);
        std::fill(a.samples.begin() + 88200, a.samples.end(), 0.0f);
        const auto p = dir.path() / "half.wav";
        sbtest::writeWav(p, a, 32);
        return p;
    }
    bool waitIdle(WaveView& v) { return loop.loop().runUntil([&] { return !v.isLoading(); }, 20.0); }

    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
};

}  // namespace

TEST_F(WaveViewTest, BuildsFromTheScreenWidth) {
    WaveView v({0, 0, 300, 100});
    EXPECT_EQ(v.waveLen(), 300);
    EXPECT_TRUE(v.isOpaque());
    EXPECT_TRUE(v.clipsToBounds());
    EXPECT_TRUE(v.isExclusiveTouch());
    EXPECT_FALSE(v.isMultipleTouchEnabled());
    EXPECT_EQ(v.contentMode(), sb::ContentMode::Redraw);
}

// Peaks above and below the centre line in the darker colour, mean squares in the
// lighter one around it, the silent half a thin line, the rest the background.
TEST_F(WaveViewTest, DrawsTheLoadedFile) {
    auto v = std::make_shared<WaveView>(sb::Rect{0, 0, 300, 100});
    ASSERT_TRUE(v->loadURL(loudThenSilent()));
    v->layoutIfNeeded();
    EXPECT_TRUE(v->activity().isAnimating());
    EXPECT_EQ(v->activity().center(), (sb::Point{150, 50}));
    ASSERT_TRUE(waitIdle(*v));
    EXPECT_FALSE(v->activity().isAnimating());
    EXPECT_TRUE(v->activity().isHidden());
    auto pic = v->snapshot(1.0);
    EXPECT_TRUE(pic.pixel(10, 10).near(Color::whiteLevel(0.13)));
    EXPECT_TRUE(pic.pixel(10, 30).near(Color::rgba(0, 0.325, 0.52))) << pic.pixel(10, 30).toString();
    EXPECT_TRUE(pic.pixel(10, 70).near(Color::rgba(0, 0.325, 0.52)));
    EXPECT_TRUE(pic.pixel(10, 47).near(Color::rgba(0, 0.5, 0.8))) << pic.pixel(10, 47).toString();
    EXPECT_TRUE(pic.pixel(250, 30).near(Color::whiteLevel(0.13)));
    EXPECT_TRUE(pic.pixel(250, 45).near(Color::whiteLevel(0.13)));

    v->setTotalLength(2);
    v->setTrimMode(true);
    sb::testing::finishAnimations();
    pic = v->snapshot(1.0);
    EXPECT_TRUE(pic.pixel(10, 30).near(Color::rgba(0, 0.52, 0.325)));
    EXPECT_TRUE(pic.pixel(10, 47).near(Color::rgba(0, 0.8, 0.5)));

    v->deleted(*v->url());
    pic = v->snapshot(1.0);
    EXPECT_TRUE(pic.pixel(10, 30).near(Color::whiteLevel(0.13)));
}

TEST_F(WaveViewTest, SaysGoodbye) {
    sb::LogCapture log;
    { WaveView v({0, 0, 10, 10}); }
    EXPECT_TRUE(log.contains("DEALLOCATING WAVEVIEW"));
}

// A translucent white line one point wide, a point short of each edge, its centre
// on the half point of the column the fraction falls in.
TEST_F(WaveViewTest, CursorStandsAtItsFractionOfTheWidth) {
    WaveView v({0, 0, 301, 100});
    EXPECT_FALSE(v.cursorVisible());
    v.setCursorVisible(true);
    EXPECT_EQ(v.cursor().backgroundColor(), Color::whiteLevel(1, 0.5));
    const struct {
        double fraction, x;
    } cases[] = {
        {0, 0.5}, {0.5, 150.5}, {0.999, 300.5}, {1, 300.5}, {1.5, 300.5}, {-0.2, 0.5}, {std::nan(""), 0.5},
    };
    for (const auto& c : cases) {
        v.setCursorPos(c.fraction);
        EXPECT_EQ(v.cursor().center(), (sb::Point{c.x, 50})) << c.fraction;
        EXPECT_EQ(v.cursor().frame(), (sb::Rect{c.x - 0.5, 1, 1, 98})) << c.fraction;
        EXPECT_EQ(v.cursor().alpha(), 1);
    }
    // A taller, wider view keeps the cursor at the same fraction.
    v.setCursorPos(0.5);
    v.setFrame({0, 0, 601, 120});
    v.layoutSubviews();
    EXPECT_EQ(v.cursor().frame(), (sb::Rect{300, 1, 1, 118}));
    // Hiding puts it back to the start.
    v.setCursorVisible(false);
    EXPECT_EQ(v.cursorPos(), 0);
    EXPECT_EQ(v.cursor().center().x, 0.5);
}
