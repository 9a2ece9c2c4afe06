#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/FadeView.h"
#include "document/WaveGeometry.h"
#include "document/WaveView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/AudioFixtures.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

using sb::Color;
namespace ui = sb::testing;

namespace {

struct Recorder : WaveViewDelegate {
    std::vector<std::string> calls;
    std::vector<double> fractions;
    void waveViewMovedCursor(WaveView&, double f) override {
        calls.push_back("moved");
        fractions.push_back(f);
    }
    void waveViewMovingCursor(WaveView&, bool m) override { calls.push_back(m ? "moving" : "still"); }
    void waveViewDidChangeSelection(WaveView&) override { calls.push_back("change"); }
    void waveViewDidSetSelectionHandle(WaveView&, int h) override { calls.push_back("set" + std::to_string(h)); }
    long count(const std::string& c) const { return std::count(calls.begin(), calls.end(), c); }
};

const Color kBackground = Color::whiteLevel(0.13);

// A 320 x 100 waveform view 100 points down a 320 x 480 window, on a manual clock.
// Touch helpers take the view's own coordinates; the handles' strip is y >= 55.
struct WaveTouchTest : ::testing::Test {
    void SetUp() override {
        sb::Screen::main().configure({320, 480}, 1.0, sb::UserInterfaceIdiom::Pad);
        window = std::make_shared<sb::Window>(sb::Rect{0, 0, 320, 480});
        root = std::make_shared<sb::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        wave = std::make_shared<WaveView>(sb::Rect{0, 100, 320, 100});
        root->view()->addSubview(wave);
        wave->setWaveDelegate(rec);
    }
    void TearDown() override {
        ui::finishAnimations();
        window.reset();
        root.reset();
        sb::Screen::main().configureTablet();
    }
    void trim(double total) {
        wave->setTotalLength(total);
        wave->setTrimMode(true);
        ui::finishAnimations();
    }
    void down(double x, double y = 80) { window->touchBegan({x, 100 + y}); }
    void move(double x, double y = 80) { window->touchMoved({x, 100 + y}); }
    void up(double x, double y = 80) { window->touchEnded({x, 100 + y}); }
    void wait(double s) { loop.runFor(s); }
    sb::Image picture() { return ui::render(*wave); }

    sbtest::ManualMainLoop loop{100};
    std::shared_ptr<sb::Window> window;
    std::shared_ptr<sb::ViewController> root;
    std::shared_ptr<WaveView> wave;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
};

}  // namespace

TEST(WaveGeometryTest, SnapsToTheNearestBeatAndLeavesTimesAloneWithoutOne) {
    const struct {
        double t, beat, snapped;
    } starts[] = {
        {1.24, 0.5, 1.0}, {1.25, 0.5, 1.5}, {0.2, 0.5, 0.0}, {1.3, 0, 1.3}, {1.3, -1, 1.3}, {1.3, NAN, 1.3},
    };
    for (const auto& c : starts) EXPECT_NEAR(WaveGeometry::snapToBeat(c.t, c.beat), c.snapped, 1e-12) << c.t;
    // The end keeps a whole number of beats from the start.
    EXPECT_NEAR(WaveGeometry::snapEndToBeats(2.8, 1.0, 0.5), 3.0, 1e-12);
    EXPECT_NEAR(WaveGeometry::snapEndToBeats(2.7, 1.0, 0.6), 2.8, 1e-12);
    EXPECT_EQ(WaveGeometry::snapEndToBeats(2.7, 1.0, 0), 2.7);
}

TEST(WaveGeometryTest, ZoomWindowOfA320PointView) {
    const struct {
        double total, window;
    } cases[] = {{0.64, 0.32}, {1, 0.32}, {16, 0.32}, {0.5, 0.25}, {100, 2}};
    for (const auto& c : cases) EXPECT_NEAR(WaveGeometry::zoomWindowLength(320, c.total), c.window, 1e-12) << c.total;
}

TEST(WaveGeometryTest, GridLinesRunFromTheStartAndNeverCrowd) {
    // 32 points per second, a beat of 0.5 s: a line every 16 points; from the start
    // at 1.1 s on, every line moves right by 0.1 s.
    auto xs = WaveGeometry::gridLines(100, 32, 0, 0.5, 1.1);
    ASSERT_EQ(xs.size(), 8u);
    EXPECT_NEAR(xs[2], 32, 1e-9);
    EXPECT_NEAR(xs[3], 48 + 3.2, 0.01);
    EXPECT_GE(xs.back(), 100);
    // Zoomed into [2.84, 3.16] at 1000 points per second: lines on the file's beats.
    xs = WaveGeometry::gridLines(320, 1000, 2.84, 0.1, 5);
    EXPECT_NE(std::find_if(xs.begin(), xs.end(), [](double x) { return std::abs(x - 60) < 0.01; }), xs.end());
    // Lines closer than a point, and beats of no length, draw nothing.
    EXPECT_TRUE(WaveGeometry::gridLines(320, 3.2, 0, 0.25, 0).empty());
    EXPECT_TRUE(WaveGeometry::gridLines(320, 32, 0, 0, 0).empty());
    EXPECT_TRUE(WaveGeometry::gridLines(320, 32, 0, -0.5, 0).empty());
    EXPECT_TRUE(WaveGeometry::gridLines(0, 32, 0, 0.5, 0).empty());
}

TEST_F(WaveTouchTest, TrimModeNeedsALength) {
    for (double total : {0.0, -1.0, double(NAN)}) {
        wave->setTotalLength(total);
        wave->setTrimMode(true);
        EXPECT_FALSE(wave->trimMode()) << total;
        EXPECT_EQ(wave->handle(0), nullptr);
    }
    ui::render(*wave);  // the overlay draws nothing and divides by nothing
}

TEST_F(WaveTouchTest, EnteringTrimModeGlidesTheHandlesOutFromTheMiddle) {
    wave->setTotalLength(10);
    wave->setTrimMode(true);
    EXPECT_EQ(wave->startPos(), 0);
    EXPECT_EQ(wave->endPos(), 10);
    auto* start = wave->handle(0);
    auto* end = wave->handle(1);
    ASSERT_TRUE(start && end);
    EXPECT_EQ(start->bounds().size, (sb::Size{45, 45}));
    EXPECT_EQ(start->layer().cornerRadius, 22.5);
    EXPECT_EQ(start->layer().borderColor, Color::whiteLevel(0.6));
    EXPECT_EQ(start->layer().shadowOpacity, 0.6);
    EXPECT_EQ(start->backgroundColor(), Color::whiteLevel(0.5, 0.4));
    EXPECT_NEAR(start->presentationCenter().x, 160.5, 0.01);
    wait(0.25);
    EXPECT_GT(start->presentationCenter().x, 1);
    EXPECT_LT(start->presentationCenter().x, 160);
    wait(0.3);
    EXPECT_EQ(start->presentationCenter(), (sb::Point{0.5, 75.5}));
    EXPECT_EQ(end->presentationCenter(), (sb::Point{320.5, 75.5}));
    EXPECT_EQ(wave->blacker(0)->frame(), (sb::Rect{0, 0, 0.5, 100}));

    // Leaving: the handles and shades fade out over 0.5 s, then are gone.
    std::weak_ptr<sb::View> startLeft = start->weak_from_this(), endLeft = end->weak_from_this();
    wave->setTrimMode(false);
    EXPECT_EQ(wave->handle(0), nullptr);
    EXPECT_TRUE(start->superview());
    wait(0.6);
    EXPECT_TRUE(startLeft.expired());
    EXPECT_TRUE(endLeft.expired());
}

TEST_F(WaveTouchTest, PhoneHandlesAreSmaller) {
    sb::Screen::main().configure({320, 480}, 1.0, sb::UserInterfaceIdiom::Phone);
    trim(10);
    EXPECT_EQ(wave->handle(1)->bounds().size, (sb::Size{35, 35}));
}

TEST_F(WaveTouchTest, TheNearerHandleIsTakenAndTheMidwayTouchTakesTheEnd) {
    trim(10);  // centres at 0.5 and 320.5
    const struct {
        double x;
        int handle;
    } cases[] = {{160.5, 1}, {160, 0}, {10, 0}, {300, 1}};
    for (const auto& c : cases) {
        rec->calls.clear();
        down(c.x);
        EXPECT_EQ(wave->dragHandle(), c.handle) << c.x;
        EXPECT_EQ(wave->handle(c.handle)->backgroundColor(), Color::whiteLevel(0.5, 0.7));
        up(c.x);
        EXPECT_EQ(wave->dragHandle(), -1);
        EXPECT_EQ(wave->handle(c.handle)->backgroundColor(), Color::whiteLevel(0.5, 0.4));
        EXPECT_EQ(rec->calls, (std::vector<std::string>{"change", "set" + std::to_string(c.handle)})) << c.x;
    }
    // Touching without moving takes the time at the handle's drawn centre.
    EXPECT_DOUBLE_EQ(wave->startPos(), 0.5 * 10 / 320);
    EXPECT_EQ(wave->endPos(), 10);
    // Above the strip the finger takes the cursor.
    down(160, 50);
    EXPECT_EQ(wave->dragHandle(), -1);
    EXPECT_TRUE(wave->moving());
    up(160, 50);
}

TEST_F(WaveTouchTest, SnappedHandlesLandOnBeats) {
    trim(10);  // 32 points per second
    wave->setTrimSnap(true);
    wave->setSnapTime(0.5);
    const struct {
        int handle;
        double start, to, expected;
    } cases[] = {
        {0, 0, 1.24, 1.0},
        {0, 0, 1.25, 1.5},
        {1, 1.0, 2.8, 3.0},
    };
    for (const auto& c : cases) {
        wave->setStartPos(c.start);
        wave->setEndPos(10);
        wave->updateHandlePositions();
        const double from = wave->handle(c.handle)->center().x;
        down(std::min(from, 319.5));  // the end handle's centre lies just outside
        move(c.to * 32);
        EXPECT_NEAR(c.handle == 0 ? wave->startPos() : wave->endPos(), c.expected, 1e-9) << c.to;
        up(c.to * 32);
    }
    EXPECT_EQ(wave->startPos(), 1.0);
    EXPECT_EQ(wave->handle(1)->center().x, 96.5);
}

TEST_F(WaveTouchTest, HandlesStayInOrderAndInsideTheFile) {
    trim(10);
    wave->setEndPos(5);
    wave->updateHandlePositions();
    down(0.5);
    move(250);
    EXPECT_EQ(wave->startPos(), 5);
    up(250);
    down(160.5);
    move(400);
    EXPECT_EQ(wave->endPos(), 10);
    up(400);
    // A cancelled touch still ends the handle's drag.
    rec->calls.clear();
    down(319.5);
    window->touchCancelled();
    EXPECT_EQ(rec->calls.back(), "set1");
    EXPECT_EQ(wave->dragHandle(), -1);
}

TEST_F(WaveTouchTest, DraggingTheCursorReportsFractionsAndHoldsOffThePlayer) {
    wave->setCursorVisible(true);
    down(100, 20);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"moving", "moved"}));
    EXPECT_DOUBLE_EQ(rec->fractions.back(), 100.0 / 320);
    EXPECT_EQ(wave->cursor().center(), (sb::Point{100.5, 50}));
    EXPECT_EQ(wave->cursor().backgroundColor(), Color::whiteLevel(1, 0.9));
    // The player's updates wait for the finger.
    wave->setCursorPos(0.9);
    EXPECT_EQ(wave->cursorPos(), 0.9);
    EXPECT_EQ(wave->cursor().center().x, 100.5);
    move(400, 20);
    EXPECT_DOUBLE_EQ(rec->fractions.back(), 1.25);
    EXPECT_EQ(wave->cursor().center().x, 319.5);
    up(400, 20);
    EXPECT_EQ(rec->calls.back(), "still");
    EXPECT_FALSE(wave->moving());
    wait(0.25);
    EXPECT_EQ(wave->cursor().backgroundColor(), Color::whiteLevel(1, 0.5));
    wave->setCursorPos(0.9);
    EXPECT_EQ(wave->cursor().center().x, 288.5);

    // In trim mode the cursor stays between the handles.
    trim(10);
    wave->setStartPos(2);
    wave->setEndPos(5);
    wave->updateHandlePositions();
    down(10, 20);
    EXPECT_EQ(wave->cursor().center().x, 64.5);
    EXPECT_DOUBLE_EQ(rec->fractions.back(), 64.5 / 320);
    move(300, 20);
    EXPECT_DOUBLE_EQ(rec->fractions.back(), 160.5 / 320);
    up(300, 20);
}

TEST_F(WaveTouchTest, AHandleHeldStillZoomsAndLiftingZoomsOut) {
    trim(100);
    down(319.5);
    EXPECT_EQ(wave->infoLabel().text(), "HOLD STILL TO ZOOM");
    EXPECT_EQ(wave->infoLabel().alpha(), 1);
    EXPECT_TRUE(wave->zoomingSoon());
    // Slow movement (5 points per second) lets the countdown run on...
    wait(0.5);
    move(318);
    wait(0.4);
    // ...a fast one (200 points per second) starts it again.
    move(298);
    wait(0.5);
    EXPECT_FALSE(wave->isZoomed());
    EXPECT_LT(wave->infoLabel().presentationAlpha(), 1);
    const double held = wave->endPos();
    EXPECT_NEAR(held, 299.0 * 100 / 320, 1e-9);
    const long changes = rec->count("change");
    wait(0.6);
    ASSERT_TRUE(wave->isZoomed());
    EXPECT_NEAR(wave->zoomEnd() - wave->zoomStart(), 2, 1e-9);
    EXPECT_NEAR(wave->zoomStart(), held - 1, 1e-9);
    EXPECT_EQ(wave->originalMark(), held);
    ASSERT_TRUE(wave->zoomWave());
    // The handle stays under the finger and now means the window's time there.
    const double cx = wave->handle(1)->center().x;
    EXPECT_NEAR(wave->endPos(), cx * 2 / 320 + wave->zoomStart(), 1e-9);
    EXPECT_EQ(rec->count("change"), changes + 1);
    EXPECT_TRUE(wave->animatingZoom());
    ui::finishAnimations();
    EXPECT_FALSE(wave->animatingZoom());
    ASSERT_TRUE(wave->zoomBox());
    EXPECT_EQ(wave->zoomBox()->alpha(), 0.4);
    // While zoomed the finger moves the handle by the window's scale.
    const double before = wave->endPos();
    move(288);
    EXPECT_NEAR(wave->endPos(), before - 10 * 2.0 / 320, 1e-9);

    up(288);
    EXPECT_EQ(rec->calls.back(), "set1");
    EXPECT_FALSE(wave->isZoomed());
    EXPECT_FALSE(wave->zoomWave());
    EXPECT_NEAR(wave->endPos(), before - 10 * 2.0 / 320, 1e-9);
    ui::finishAnimations();
    EXPECT_FALSE(wave->zoomBox());
}

TEST_F(WaveTouchTest, LiftingBeforeTheHoldEndsCancelsTheZoomAndTheStartZoomsFromZero) {
    trim(10);
    down(0.5);
    wait(0.9);
    up(0.5);
    wait(2);
    EXPECT_FALSE(wave->isZoomed());
    // Near the start the window begins at the file's start.
    down(0.5);
    wait(1.0);
    ASSERT_TRUE(wave->isZoomed());
    EXPECT_EQ(wave->zoomStart(), 0);
    EXPECT_NEAR(wave->zoomEnd(), 0.32, 1e-12);
    up(0.5);
}

TEST_F(WaveTouchTest, TheTimeAHoldGivesIsSnappedAndReported) {
    trim(10);
    wave->setTrimSnap(true);
    wave->setSnapTime(0.5);
    down(0.5);
    move(96);
    ASSERT_EQ(wave->startPos(), 3.0);
    const long changes = rec->count("change");
    wait(1.0);
    ASSERT_TRUE(wave->isZoomed());
    EXPECT_NEAR(wave->zoomStart(), 2.84, 1e-9);
    // The centre (96.5) in the window would mean 2.9365 s: snapped to the beat.
    EXPECT_EQ(wave->startPos(), 3.0);
    EXPECT_EQ(rec->count("change"), changes + 1);
    // The play cursor follows the window: 3.0 s is 160 points in; 9 s is outside it.
    wave->setCursorPos(0.3);
    EXPECT_EQ(wave->cursor().center().x, 160);
    EXPECT_EQ(wave->cursor().alpha(), 1);
    wave->setCursorPos(0.9);
    EXPECT_EQ(wave->cursor().alpha(), 0);
    up(96);
}

TEST_F(WaveTouchTest, TheZoomedViewDrawsTheWindowAndTheMarker) {
    sbtest::TempDir dir;
    // One loud second, then one silent second.
    auto a = sbtest::sine(88200, 2, 44100, 441, 0.5f);
    std::fill(a.samples.begin() + 88200, a.samples.end(), 0.0f);
    const auto path = dir.path() / "half.wav";
    sbtest::writeWav(path, a, 32);
    ASSERT_TRUE(wave->loadURL(path));
    ASSERT_TRUE(loop.loop().runUntil([&] { return !wave->isLoading(); }, 20.0));
    trim(2);  // 160 points per second
    down(0.5);
    move(240);  // 1.5 s
    wait(1.0);
    ASSERT_TRUE(wave->isZoomed());
    ui::finishAnimations();
    // The silent window, all left of the handle (which stays under the finger) in its shade.
    const auto shaded = [](Color c) { return c.interpolate(Color::black(), 0.6); };
    auto pic = picture();
    EXPECT_TRUE(pic.pixel(10, 40).near(shaded(kBackground))) << pic.pixel(10, 40).toString();
    // Where the handle stood: the middle of the window [1.34, 1.66].
    EXPECT_TRUE(pic.pixel(160, 40).near(shaded(kBackground.interpolate(Color::rgba(0.5, 0, 0.8), 0.5))))
        << pic.pixel(160, 40).toString();
    up(240);
    ui::finishAnimations();
    // Zoomed out: the loud start shows again, under the start shade.
    pic = picture();
    EXPECT_TRUE(pic.pixel(10, 40).near(shaded(Color::rgba(0, 0.52, 0.325))))
        << pic.pixel(10, 40).toString();
}

TEST_F(WaveTouchTest, FadeWedgesShadeOutsideTheRamps) {
    trim(10);  // 32 points per second
    wave->setFadeIn(2);   // ramp from 0.5 to 64.5
    wave->setFadeOut(1);  // ramp from 320.5 back to 288.5
    const Color wedge = kBackground.interpolate(Color::rgba(0, 0.25, 0.5), 0.4);
    auto pic = picture();
    const struct {
        int x, y;
        bool shaded;
    } probes[] = {
        {10, 5, true}, {50, 5, true}, {63, 3, false}, {20, 40, false}, {120, 5, false}, {310, 5, true}, {289, 5, false},
    };
    for (const auto& p : probes)
        EXPECT_TRUE(pic.pixel(p.x, p.y).near(p.shaded ? wedge : kBackground))
            << p.x << "," << p.y << " " << pic.pixel(p.x, p.y).toString();
    wave->setFadeIn(0);
    wave->setFadeOut(0);
    EXPECT_TRUE(picture().pixel(10, 5).near(kBackground));
}

TEST_F(WaveTouchTest, BeatGridFollowsTheStartHandle) {
    trim(10);
    wave->setSnapTime(0.5);
    const Color grid = kBackground.interpolate(Color::rgba(0.3, 0.5, 1.0), 0.5);
    EXPECT_TRUE(picture().pixel(176, 50).near(kBackground)) << "no grid without snapping";
    wave->setTrimSnap(true);
    auto pic = picture();
    EXPECT_TRUE(pic.pixel(176, 50).near(grid)) << pic.pixel(176, 50).toString();
    EXPECT_TRUE(pic.pixel(184, 50).near(kBackground));
    // From a start at 1.1 s on, the lines move right by 0.1 s (3.2 points).
    wave->setStartPos(1.1);
    wave->updateHandlePositions();
    pic = picture();
    EXPECT_TRUE(pic.pixel(179, 50).near(grid)) << pic.pixel(179, 50).toString();
    EXPECT_TRUE(pic.pixel(176, 50).near(kBackground));
    // A beat too short to draw leaves the view clean.
    wave->setSnapTime(0.01);
    EXPECT_TRUE(picture().pixel(179, 50).near(kBackground));
}
