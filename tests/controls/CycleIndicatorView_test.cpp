/*
 * Renders a 40 x 40 CycleIndicatorView with a red stroke 4 points wide on a white background and
 * samples pixels on the stroke's centre circle to see which angles each dot mode and position
 * paint. It also checks that positions are kept within 0..1, that a new line width moves the
 * stroke at the next picture, and that touches at the ring reach the view behind it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "controls/CycleIndicatorView.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

class CycleIndicatorTest : public UiTest {
protected:
    // Each test starts from the same red ring of width 4 added to the root view.
    void SetUp() override {
        UiTest::SetUp();
        ring = std::make_shared<CycleIndicatorView>(Rect{0, 0, 40, 40});
        ring->setColor(Color::red());
        ring->setLineWidth(4);
        rootView().addSubview(ring);
    }
    // Whether the ring is painted at an angle (radians from 3 o'clock, clockwise on screen).
    bool paintedAt(const Image& img, double angle) {
        double r = 18;  // 40 / 2 - 4 / 2
        Point p{20 + r * std::cos(angle), 20 + r * std::sin(angle)};
        return ui::pixelNear(img, p, Color::red(), 0.2);
    }
    std::shared_ptr<CycleIndicatorView> ring;
};

constexpr double kPi = std::numbers::pi;

}  // namespace

TEST_F(CycleIndicatorTest, DrawsTheArcOfItsModeFromThePosition) {
    struct Case {
        int mode;
        double pos;
        std::vector<double> painted;
        std::vector<double> clear;
    };
    // Mode 2 fills clockwise from 3 o'clock over pos × a full turn, so 0.25 covers 0 to pi/2,
    // sampled 0.2 radians inside each end. Modes 0 and 1 instead start their arc at pos × a full
    // turn: mode 0 at 0.5 paints only a short stretch after pi, and mode 1 at 0.75 reaches from
    // 1.5 pi toward 2 pi.
    const Case cases[] = {
        {2, 0.0, {}, {0.3, kPi / 2, kPi, 1.5 * kPi}},
        {2, 0.25, {0.2, kPi / 4, kPi / 2 - 0.2}, {kPi / 2 + 0.2, kPi, 1.5 * kPi, 2 * kPi - 0.2}},
        {2, 1.0, {0.2, kPi / 2, kPi, 1.5 * kPi, 2 * kPi - 0.2}, {}},
        {7, 0.5, {kPi / 2, kPi - 0.2}, {kPi + 0.2, 1.5 * kPi}},  // unknown modes draw like mode 2
        {0, 0.5, {kPi + 0.1, kPi + 0.15}, {kPi - 0.2, kPi + 0.45, 0.3}},
        {1, 0.75, {1.5 * kPi + 0.2, 2 * kPi - 0.2}, {1.5 * kPi - 0.2, kPi / 2, 0.3}},
    };
    for (const auto& c : cases) {
        ring->setDotMode(c.mode);
        ring->setDotPos(c.pos);
        Image img = picture();
        // The picture's name carries the mode and the position in hundredths, so mode 2 at 0.25 is
        // saved as controls-ring-mode2-25.
        std::string name = "controls-ring-mode" + std::to_string(c.mode) + "-" + std::to_string(int(c.pos * 100));
        ASSERT_TRUE(ui::savePicture(img, name, sbtest::testPicturesDir()));
        for (double a : c.painted) EXPECT_TRUE(paintedAt(img, a)) << name << " at " << a;
        // Angles that must stay clear are read at the same radius 18 and must show the white
        // background.
        for (double a : c.clear) EXPECT_TRUE(ui::pixelNear(img, {20 + 18 * std::cos(a), 20 + 18 * std::sin(a)},
                                                           Color::white()))
            << name << " at " << a;
    }
}

TEST_F(CycleIndicatorTest, PositionsOutsideTheRingAreKeptOnIt) {
    ring->setDotMode(2);
    // NaN and negative positions become 0 and anything over 1 becomes 1; at 1 mode 2 paints the
    // full circle, so pi and 1.5 pi are both red.
    ring->setDotPos(NAN);
    EXPECT_EQ(ring->dotPos(), 0);
    ring->setDotPos(-0.5);
    EXPECT_EQ(ring->dotPos(), 0);
    ring->setDotPos(3.0);
    EXPECT_EQ(ring->dotPos(), 1);
    Image img = picture();
    EXPECT_TRUE(paintedAt(img, kPi));
    EXPECT_TRUE(paintedAt(img, 1.5 * kPi));
}

TEST_F(CycleIndicatorTest, LineWidthTakesEffectAtTheNextRedrawAndTouchesPassThrough) {
    ring->setDotMode(2);
    ring->setDotPos(1);
    ring->setLineWidth(2);  // radius 19: the old stroke's inner edge at 16 is no longer painted
    Image img = picture();
    // With width 2 the stroke's centre lies at 40 / 2 - 2 / 2 = 19, so (39, 20) is red.
    EXPECT_TRUE(ui::pixelNear(img, {20 + 19, 20}, Color::red(), 0.2));
    EXPECT_TRUE(ui::pixelNear(img, {20 + 16.5, 20.5}, Color::white()));
    // A hit test at the ring's centre lands on the root view, so the ring takes no touches.
    EXPECT_EQ(rootView().hitTest({20, 20}), &rootView());
}
