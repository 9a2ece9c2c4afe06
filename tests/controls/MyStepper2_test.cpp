/*
 * Drives a stepper with a maximum of 10 through the test window and the main run loop, and counts
 * its value-changed events in the fixture. One test holds the right arrow to check the auto-repeat
 * timing and the clamp at the top. One checks the value label with and without a delegate. One
 * checks that destroying a repeating stepper leaves nothing scheduled.
 */
#include <gtest/gtest.h>

#include "controls/MyStepper2.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

struct Names : MyStepperDelegate {
    std::string stepperTextForValue(MyStepper2&, double value) override {
        // Converts with int(), so 2.5 reads "Slot 2" and only an exact zero reads "Off".
        return value == 0 ? "Off" : "Slot " + std::to_string(int(value));
    }
};

class MyStepper2Test : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        rootView().setBackgroundColor(Color::black());
        stepper = std::make_shared<MyStepper2>(Rect{20, 20, 160, 40});
        stepper->setMaxValue(10);
        stepper->addAction(ControlEventValueChanged, [this](Control&) { ++changes; });
        rootView().addSubview(stepper);
    }
    std::shared_ptr<MyStepper2> stepper;
    int changes = 0;
};

}  // namespace

TEST_F(MyStepper2Test, HeldArrowRepeatsAfterFourTenthsEveryTenth) {
    // touchBegan takes window points, so a point inside the right button is converted with a null
    // destination view.
    Point right = stepper->rightButton().convertPointTo({15, 20}, nullptr);
    window->touchBegan(right);
    EXPECT_EQ(stepper->value(), 1);
    ui::advance(0.45);
    EXPECT_EQ(stepper->value(), 1);
    ui::advance(0.6);  // 1.05 s held: steps at 0.5, 0.6, ..., 1.0
    EXPECT_EQ(stepper->value(), 7);
    window->touchEnded(right);
    ui::advance(1);
    EXPECT_EQ(stepper->value(), 7);
    EXPECT_EQ(changes, 7);

    // Held into the top of the range: no further events.
    window->touchBegan(right);
    // From 7, three more repeats reach 10; the later ticks leave the value at the maximum, and the
    // count of 10 shows they send no event.
    ui::advance(2);
    window->touchEnded(right);
    EXPECT_EQ(stepper->value(), 10);
    EXPECT_EQ(changes, 10);
}

TEST_F(MyStepper2Test, LabelTextComesFromTheDelegate) {
    EXPECT_EQ(stepper->valLabel().text(), "0");
    stepper->setValue(2.5);
    EXPECT_EQ(stepper->valLabel().text(), "2.5");
    auto names = std::make_shared<Names>();
    stepper->setDelegate(names);
    EXPECT_EQ(stepper->valLabel().text(), "Slot 2");
    // setValue clamps to the minimum of 0, and the delegate is asked about the clamped value.
    stepper->setValue(-4);
    EXPECT_EQ(stepper->value(), 0);
    EXPECT_EQ(stepper->valLabel().text(), "Off");
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-stepper2", sbtest::testPicturesDir()));
    EXPECT_TRUE(ui::pixelNear(img, {100, 20.5}, Color::whiteLevel(0.4)));
}

TEST_F(MyStepper2Test, RepeatEndsWhenTheStepperIsDestroyed) {
    auto lone = std::make_shared<MyStepper2>(Rect{0, 0, 160, 40});
    lone->rightButton().sendActionsForControlEvents(ControlEventTouchDown);
    ui::advance(0.5);
    EXPECT_TRUE(lone->isRepeating());
    lone.reset();
    ui::finishAnimations();
    // The expectation reads a negative next due time as an empty main loop, so the repeat timer
    // must have gone with the stepper.
    EXPECT_LT(RunLoop::main().nextDueTime(), 0);
}
