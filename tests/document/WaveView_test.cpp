#include "document/WaveView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/ui/Screen.h"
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

    v->setTrimMode(true);
    pic = v->snapshot(1.0);
    EXPECT_TRUE(pic.pixel(10, 30).near(Color::rgba(0, 0.52, 0.325)));
    EXPECT_TRUE(pic.pixel(10, 47).near(Color::rgba(0, 0.8, 0.5)));

    v->deleted(*v->url());
    pic = v->snapshot(1.0);
    EXPECT_TRUE(pic.pixel(10, 30).near(Color::whiteLevel(0.13)));
}

TEST_F(WaveViewTest, ZoomShowsItsOwnRecordAndTheMarker) {
    auto v = std::make_shared<WaveView>(sb::Rect{0, 0, 300, 100});
    v->loadURL(loudThenSilent());
    ASSERT_TRUE(waitIdle(*v));
    auto zoom = std::make_shared<Waveform>(v->waveLen());
    EXPECT_DOUBLE_EQ(v->readWaveformInto(*zoom, 1.5, 2.0), 22050.0 / 300);
    v->setZoom(zoom, 1.5, 2.0, 1.75);
    auto pic = v->snapshot(1.0);
    EXPECT_TRUE(pic.pixel(10, 30).near(Color::whiteLevel(0.13)));  // the silent part
    // The marker (alpha 0.5 over the background) in the middle column.
    EXPECT_TRUE(pic.pixel(150, 20).near(Color::whiteLevel(0.13).interpolate(Color::rgba(0.5, 0, 0.8), 0.5)))
        << pic.pixel(150, 20).toString();
    v->clearZoom();
    EXPECT_TRUE(v->snapshot(1.0).pixel(10, 30).near(Color::rgba(0, 0.325, 0.52)));
}

TEST_F(WaveViewTest, SaysGoodbye) {
    sb::LogCapture log;
    { WaveView v({0, 0, 10, 10}); }
    EXPECT_TRUE(log.contains("DEALLOCATING WAVEVIEW"));
}

TEST_F(WaveViewTest, CursorStandsAtItsFractionOfTheWidth) {
    WaveView v({0, 0, 301, 100});
    EXPECT_FALSE(v.cursorVisible());
    const struct {
        double fraction, position, x;
    } cases[] = {
        {0, 0, 0}, {0.5, 0.5, 150}, {1, 1, 300}, {1.5, 1, 300}, {-0.2, 0, 0}, {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        v.setCursorPosition(c.fraction);
        EXPECT_EQ(v.cursorPosition(), c.position) << c.fraction;
        EXPECT_EQ(v.cursor().frame().origin.x, c.x) << c.fraction;
        EXPECT_EQ(v.cursor().frame().size.height, 100);
    }
    // A wider view keeps the cursor at the same fraction.
    v.setCursorPosition(0.5);
    v.setFrame({0, 0, 601, 120});
    v.layoutSubviews();
    EXPECT_EQ(v.cursor().frame().origin.x, 300);
    EXPECT_EQ(v.cursor().frame().size.height, 120);
}
