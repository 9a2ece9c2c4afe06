/*
 * Draws a 200 x 100 GradientOverlay, which reports itself not opaque, over the white background
 * and reads the darkening at the centre, halfway out, at the radius and in a corner.
 */
#include <gtest/gtest.h>

#include "controls/GradientOverlay.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

using GradientOverlayTest = UiTest;

TEST_F(GradientOverlayTest, ShadesFromTheCentreOutToTheSmallerSide) {
    auto overlay = std::make_shared<GradientOverlay>(Rect{0, 0, 200, 100});
    EXPECT_FALSE(overlay->isOpaque());
    rootView().addSubview(overlay);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-gradient-overlay", sbtest::testPicturesDir()));
    // Black at alpha 0.1 in the centre, 0.25 halfway to the radius of 100, 0.4 at it and beyond.
    EXPECT_TRUE(ui::pixelNear(img, {100, 50}, Color::whiteLevel(0.9), 0.015));
    // (100, 0.5) lies 49.5 from the centre (100, 50), about half the radius.
    EXPECT_TRUE(ui::pixelNear(img, {100, 0.5}, Color::whiteLevel(0.75), 0.015));
    EXPECT_TRUE(ui::pixelNear(img, {199.5, 50}, Color::whiteLevel(0.6), 0.015));
    EXPECT_TRUE(ui::pixelNear(img, {0.5, 0.5}, Color::whiteLevel(0.6), 0.015));
}
