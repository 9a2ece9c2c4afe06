/*
 * Exercises the striped progress bar's phase animation, its fade on stop, the rounding of its fill
 * width and its drawing. The phase is stepped by one timer made on the first start, and a second
 * start reuses it. Stop resets the fill to full and dims the bar. Start brightens it again without
 * touching the fill.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/ProgressBar.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

class ProgressBarTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        rootView().setBackgroundColor(Color::black());
        bar = std::make_shared<ProgressBar>(Rect{15, 67, 250, 12});
        rootView().addSubview(bar);
    }
    std::shared_ptr<ProgressBar> bar;
};

}  // namespace

TEST_F(ProgressBarTest, PhaseStepsDownwardEverySixHundredthsWhileRunning) {
    EXPECT_EQ(bar->phase(), 0);
    EXPECT_EQ(bar->progress(), 1.0);
    bar->start();
    auto timer = bar->timer();
    bar->start();
    EXPECT_EQ(bar->timer(), timer);  // one timer only
    std::vector<double> phases;
    for (int i = 0; i < 13; ++i) {
        ui::advance(0.06);
        phases.push_back(bar->phase());
    }
    // Starting from phase 0 with a step every 0.06 s, the first tick wraps to 11 and the phase
    // then counts down to 0 before wrapping again, a cycle of twelve.
    const std::vector<double> expected{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11};
    EXPECT_EQ(phases, expected);
    EXPECT_DOUBLE_EQ(bar->alpha(), 1.0);
}

TEST_F(ProgressBarTest, StopShowsTheBarFullAndDimmed) {
    bar->start();
    bar->setProgress(0.3);
    bar->stop();
    EXPECT_FALSE(bar->isRunning());
    EXPECT_EQ(bar->progress(), 1.0);
    // The dimming is animated: part way at 0.15 s, settled at 0.2 by 0.35 s.
    ui::advance(0.15);
    double mid = bar->presentationAlpha();
    EXPECT_GT(mid, 0.2);
    EXPECT_LT(mid, 1.0);
    ui::advance(0.2);
    EXPECT_DOUBLE_EQ(bar->presentationAlpha(), 0.2);
    double phase = bar->phase();
    ui::advance(1);
    // The phase does not move while the bar is stopped.
    EXPECT_EQ(bar->phase(), phase);
    bar->start();
    ui::advance(0.35);
    EXPECT_DOUBLE_EQ(bar->presentationAlpha(), 1.0);
    EXPECT_EQ(bar->progress(), 1.0);  // start leaves the fill as it was
}

TEST_F(ProgressBarTest, FillWidthIsRoundedAndKeptWithinTheBar) {
    // The fill is progress times the 250-point width, rounded and clamped: 0.123 gives 30.75 and
    // so 31, 0.002 gives 0.5 and so 1, 1.7 gives 425 and so 250, and NaN counts as 0.
    const std::pair<double, double> cases[] = {{0.5, 125}, {0.123, 31}, {0.002, 1}, {0, 0},
                                               {1.7, 250}, {-1, 0},     {NAN, 0}};
    for (auto [p, w] : cases) {
        bar->setProgress(p);
        EXPECT_EQ(bar->filledWidth(), w) << p;
    }
}

TEST_F(ProgressBarTest, DrawsTheTextureOverTheFilledPartOnTheTrough) {
    bar->setProgress(0.4);  // 100 points
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-progress-bar", sbtest::testPicturesDir()));
    // The trough is grey 0.25; the texture is blue.
    EXPECT_TRUE(ui::pixelNear(img, {15 + 150, 73}, Color::whiteLevel(0.25)));
    for (double x : {20.5, 60.5, 110.5}) {
        Color c = img.pixelAt({x, 73});
        EXPECT_GT(c.b, c.r + 0.2) << x;
    }
    // The 100-point fill spans x 15 to 115 in the window, so x 116 is already trough.
    EXPECT_TRUE(ui::pixelNear(img, {15 + 101, 73}, Color::whiteLevel(0.25)));
    // A step of the phase moves the stripes by one point.
    Color before = img.pixelAt({40.5, 72.5});
    Image shifted;
    // From phase 0 the first step wraps to 11, and ten more bring it down to 1.
    for (int i = 0; i < 11; ++i) bar->updatePhase();  // phase 1
    shifted = picture();
    EXPECT_TRUE(shifted.pixelAt({41.5, 72.5}).near(before, 0.02));
}
