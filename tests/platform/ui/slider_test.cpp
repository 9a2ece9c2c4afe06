/*
 * Tests a slider with range 0 to 2, starting at 0.5, in a 228-point frame. The tests cover
 * dragging the thumb, continuous versus release-only reports, clamping from code and the drawn
 * track. Every value-changed action appends the slider's value to a list, which the tests compare
 * with the reports they expect.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/Slider.h"

using namespace sb;

class SliderTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // 228 points wide: the thumb (28) travels 200 points.
        slider = std::make_shared<Slider>(Rect{40, 100, 228, 31});
        slider->setMinimumValue(0);
        slider->setMaximumValue(2);
        slider->setValue(0.5);
        rootView().addSubview(slider);
        slider->addAction(ControlEventValueChanged, [&](Control&) { values.push_back(slider->value()); });
    }
    // The thumb centre is converted with a null target view, so drags start from the point where
    // the thumb is drawn.
    Point thumb() const { return slider->convertPointTo(slider->thumbRect().center(), nullptr); }
    std::shared_ptr<Slider> slider;
    std::vector<double> values;
};

TEST_F(SliderTest, DraggingTheThumbFollowsTheFingerAndReportsEveryMove) {
    Point t = thumb();
    // The value 0.5 is a quarter of the range 2; a quarter of the 200-point travel is 50, plus the
    // frame's x of 40 and half the thumb's 28 gives 104.
    EXPECT_DOUBLE_EQ(t.x, 40 + 50 + 14);
    ui::drag(t, {t.x + 50, t.y}, 0.1, 5);
    EXPECT_DOUBLE_EQ(slider->value(), 1.0);  // 50 of 200 points is a quarter of the range 2
    ASSERT_EQ(values.size(), 5u);
    // Five equal steps of 10 points each; the first step adds 10 / 200 × 2 = 0.1 to 0.5.
    EXPECT_DOUBLE_EQ(values.front(), 0.6);
    // Far past the end it stops at the maximum.
    values.clear();
    ui::drag(thumb(), {400, t.y}, 0.1, 4);
    EXPECT_DOUBLE_EQ(slider->value(), 2.0);
}

TEST_F(SliderTest, NonContinuousReportsOnceOnRelease) {
    slider->setContinuous(false);
    Point t = thumb();
    // A 100-point move to the left would reach 0.5 - 1.0 = -0.5, so the value clamps at the
    // minimum 0.
    ui::drag(t, {t.x - 100, t.y}, 0.1, 5);
    EXPECT_DOUBLE_EQ(slider->value(), 0.0);
    // A single report at release carries the final value.
    EXPECT_EQ(values, (std::vector<double>{0.0}));
}

TEST_F(SliderTest, TouchOnTheTrackAwayFromTheThumbAndCodeChangesSendNothing) {
    // The thumb centre is at x 104, so a touch at x 250 lands on the track away from the thumb and
    // moves nothing.
    ui::drag({250, 115}, {260, 115}, 0.1, 3);
    slider->setValue(5);  // clamped
    EXPECT_DOUBLE_EQ(slider->value(), 2.0);
    // Lowering the maximum below the current value pulls the value down with it, and this also
    // sends no event.
    slider->setMaximumValue(1);
    EXPECT_DOUBLE_EQ(slider->value(), 1.0);
    EXPECT_TRUE(values.empty());
}

TEST_F(SliderTest, PictureShowsTheFilledTrackLeftOfTheThumb) {
    slider->setMinimumTrackTintColor(Color::red());
    slider->setMaximumTrackTintColor(Color::blue());
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "slider"));
    // The thumb spans x 90 to 118, so x 60 lies on the filled part of the track and x 200 on the
    // unfilled part.
    EXPECT_TRUE(ui::pixelNear(img, {60, 115.5}, Color::red()));
    EXPECT_TRUE(ui::pixelNear(img, {200, 115.5}, Color::blue()));
    EXPECT_TRUE(ui::pixelNear(img, thumb(), Color::white()));
}
