/*
 * Tests ActivityIndicatorView and ProgressView on the UiTest window and its manual clock. The
 * spinner's spoke advances with ui::advance, a second startAnimating adds no timer, and stopping
 * freezes the spoke, hides the view and leaves no pending work on the loop. The progress bar
 * clamps its value to 1 and fills that share of its width in the tint colour over the track
 * colour.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ProgressView.h"

using namespace sb;

using ActivityIndicatorTest = UiTest;

TEST_F(ActivityIndicatorTest, SpinsOnTheRunLoopClockAndHidesWhenStopped) {
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    spinner->setCenter({160, 160});
    rootView().addSubview(spinner);
    // A 37-point spinner centred at 160 has its origin at 160 - 18.5 = 141.5.
    EXPECT_EQ(spinner->frame(), Rect(141.5, 141.5, 37, 37));
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    spinner->startAnimating();  // one timer only
    EXPECT_FALSE(spinner->isHidden());
    // The extra millionth of a second moves just past the quarter-second mark, so the step due
    // there has fired.
    ui::advance(0.25 + 1e-6);
    EXPECT_EQ(spinner->currentSpoke(), 3);
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    ui::advance(1);
    EXPECT_EQ(spinner->currentSpoke(), 3);
    EXPECT_FALSE(mainLoop.loop().hasPendingWork());
}

TEST_F(ActivityIndicatorTest, StoppedIndicatorCanStayVisible) {
    auto spinner = std::make_shared<ActivityIndicatorView>();
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_EQ(spinner->bounds().size, Size(20, 20));
}

using ProgressViewTest = UiTest;

TEST_F(ProgressViewTest, FillsItsShareOfTheWidth) {
    auto bar = std::make_shared<ProgressView>(Rect{10, 10, 200, 4});
    bar->setProgressTintColor(Color::red());
    bar->setTrackTintColor(Color::blue());
    // A value above 1 is stored as 1.
    bar->setProgress(1.7);
    EXPECT_DOUBLE_EQ(bar->progress(), 1.0);
    bar->setProgress(0.25);
    rootView().addSubview(bar);
    Image img = picture();
    // Progress 0.25 of a 200-wide bar starting at x 10 fills up to about x 60, so x 40 is fill and
    // x 80 is track.
    EXPECT_TRUE(ui::pixelNear(img, {40, 12}, Color::red()));
    EXPECT_TRUE(ui::pixelNear(img, {80, 12}, Color::blue()));
}
