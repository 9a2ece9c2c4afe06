/*
 * Tests MyStepper1, a horizontal stepper with left and right arrow buttons around a value label:
 * rounding and clamping, how decimals set the drag sensitivity, the label from a prefix or a value
 * string block, the held-arrow repeat timing, the end of pending repeats, sideways dragging,
 * drawing, and the Edit value dialog opened by a double tap. The fixture puts a 200 x 40 stepper
 * at (20, 20) on black and counts value-changed, touch-up-inside and double-tap events separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "controls/MyStepper1.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

class MyStepper1Test : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        rootView().setBackgroundColor(Color::black());
        stepper = std::make_shared<MyStepper1>(Rect{20, 20, 200, 40});
        stepper->addAction(ControlEventValueChanged, [this](Control&) { ++changes; });
        stepper->addAction(ControlEventTouchUpInside, [this](Control&) { ++touchUps; });
        stepper->addAction(StepperDoubleTapEvent, [this](Control&) { ++doubleTaps; });
        rootView().addSubview(stepper);
    }
    std::shared_ptr<MyStepper1> stepper;
    int changes = 0;
    int touchUps = 0;
    int doubleTaps = 0;
};

}  // namespace

TEST_F(MyStepper1Test, ValueIsClampedAndRoundedToTheDecimals) {
    stepper->setDecimals(1);
    struct Case {
        double in, out;
    };
    // With one decimal 1.25 rounds up to 1.3 and 1.24 down to 1.2; the default range keeps values
    // within 0..100, NaN becomes 0, and 99.96 rounds to 100.
    const Case cases[] = {{1.25, 1.3}, {1.24, 1.2}, {-3, 0}, {250, 100}, {NAN, 0}, {99.96, 100}};
    for (const auto& c : cases) {
        stepper->setValue(c.in);
        EXPECT_DOUBLE_EQ(stepper->value(), c.out) << c.in;
    }
    EXPECT_EQ(changes, 0);
    // New decimals leave the stored value as it is.
    stepper->setValue(1.25);
    stepper->setDecimals(0);
    EXPECT_DOUBLE_EQ(stepper->value(), 1.3);
}

TEST_F(MyStepper1Test, DecimalsSetTheDragSensitivityUnlessTheOwnerSetsItAfter) {
    stepper->setDecimals(3);
    // setDecimals overwrites the sensitivity, so an owner's own value only holds when set after
    // it.
    EXPECT_EQ(stepper->dragSensitivity(), 5000);
    stepper->setDragSensitivity(40);
    EXPECT_EQ(stepper->dragSensitivity(), 40);
}

TEST_F(MyStepper1Test, LabelTextFromTheBlockOrThePrefixAndDecimals) {
    // The default value 0 with no decimals reads "0".
    EXPECT_EQ(stepper->valLabel().text(), "0");
    stepper->setMaxValue(300);
    stepper->setDecimals(1);
    stepper->setPrefix("\u2669= ");
    stepper->setValue(120);
    EXPECT_EQ(stepper->valLabel().text(), "\u2669= 120.0");
    stepper->setPrefix("100% %d ");  // shown as it is
    EXPECT_EQ(stepper->valLabel().text(), "100% %d 120.0");
    // The block is asked first; when it returns nullopt, as for 120, which is over 50, the prefix
    // form is shown.
    stepper->setValueStringBlock([](double v) -> std::optional<std::string> {
        if (v > 50) return std::nullopt;
        return "gain " + std::to_string(int(v));
    });
    EXPECT_EQ(stepper->valLabel().text(), "100% %d 120.0");  // the block gave nothing
    stepper->setValue(20);
    // At 20 the block's text replaces the prefix form entirely.
    EXPECT_EQ(stepper->valLabel().text(), "gain 20");
}

TEST_F(MyStepper1Test, HeldArrowStepsAtOnceThenRepeatsAfterADelay) {
    // A point inside the right button, in window coordinates, so the touch reaches that button.
    Point right = stepper->rightButton().convertPointTo({15, 20}, nullptr);
    window->touchBegan(right);
    // The press steps once at once, before any repeat.
    EXPECT_EQ(stepper->value(), 1);
    EXPECT_EQ(stepper->stepDirection(), 1);
    ui::advance(0.29);
    EXPECT_EQ(stepper->value(), 1);
    EXPECT_FALSE(stepper->isRepeating());
    // Repeating begins between 0.29 and 0.31 s after the press.
    ui::advance(0.02);
    EXPECT_TRUE(stepper->isRepeating());
    ui::advance(0.06);
    // The first repeat step comes 0.06 s after repeating starts, at 0.36 s.
    EXPECT_EQ(stepper->value(), 2);
    ui::advance(0.63);  // held for 1 s in all: steps at 0.36, 0.42, ..., 0.96
    EXPECT_EQ(stepper->value(), 12);
    // The first step plus 11 repeats make 12 steps, each sending one value-changed event.
    EXPECT_EQ(changes, 12);
    window->touchEnded(right);
    EXPECT_EQ(touchUps, 1);
    EXPECT_FALSE(stepper->isRepeating());
    ui::advance(1);
    // No repeat survives the release.
    EXPECT_EQ(stepper->value(), 12);

    // The left arrow at the range's end steps nowhere and says nothing.
    stepper->setValue(0);
    changes = 0;
    Point left = stepper->leftButton().convertPointTo({15, 20}, nullptr);
    window->touchBegan(left);
    ui::advance(0.5);
    window->touchEnded(left);
    EXPECT_EQ(stepper->value(), 0);
    EXPECT_EQ(changes, 0);
}

TEST_F(MyStepper1Test, PendingRepeatsEndWhenTheStepperGoesAway) {
    // A touch taken away by the system ends the hold without an event.
    Point right0 = stepper->rightButton().convertPointTo({15, 20}, nullptr);
    window->touchBegan(right0);
    ui::advance(0.4);
    window->touchCancelled();
    // The cancelled hold leaves the value where it was, sends no touch-up, and no later step
    // comes.
    double cancelledAt = stepper->value();
    ui::advance(1);
    EXPECT_EQ(stepper->value(), cancelledAt);
    EXPECT_EQ(touchUps, 0);

    // Taken off screen while held: no release will come.
    Point right = stepper->rightButton().convertPointTo({15, 20}, nullptr);
    window->touchBegan(right);
    ui::advance(0.4);
    double held = stepper->value();
    // Taking the stepper off screen stops the repeat even though the touch is still down.
    stepper->removeFromSuperview();
    ui::advance(1);
    EXPECT_EQ(stepper->value(), held);
    EXPECT_FALSE(stepper->isRepeating());
    // Ends the leftover touch so the next part starts with none.
    window->touchCancelled();

    // Destroyed with a start pending: nothing is left on the run loop.
    ui::finishAnimations();
    auto lone = std::make_shared<MyStepper1>(Rect{0, 0, 200, 40});
    // Sending TouchDown straight to the button steps once and schedules the repeat's start, which
    // gives the run loop a due time.
    lone->rightButton().sendActionsForControlEvents(ControlEventTouchDown);
    EXPECT_EQ(lone->value(), 1);
    EXPECT_GE(RunLoop::main().nextDueTime(), 0);
    lone.reset();
    // A negative nextDueTime means nothing is scheduled: destroying the stepper took its pending
    // start off the run loop.
    EXPECT_LT(RunLoop::main().nextDueTime(), 0);
    ui::advance(1);
}

TEST_F(MyStepper1Test, DraggingSidewaysChangesTheValueBySensitivity) {
    stepper->setDecimals(1);
    stepper->setDragSensitivity(100);
    stepper->setValue(10);
    ui::drag({120, 40}, {170, 40}, 0.2);
    // 50 points right at sensitivity 100 add 50 / 100 = 0.5.
    EXPECT_DOUBLE_EQ(stepper->value(), 10.5);
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(stepper->isDragging());
    EXPECT_FALSE(stepper->valLabel().isHighlighted());
    // The drag ends on the stepper, so touch-up-inside is sent.
    EXPECT_GE(touchUps, 1);

    // A drag that starts on a held arrow does not drag.
    changes = 0;
    Point right = stepper->rightButton().convertPointTo({15, 20}, nullptr);
    // Starting on the right arrow, the 80-point move left is ignored; only the press's step of 1
    // applies, taking 10.5 to 11.5 despite one decimal.
    ui::drag(right, right - Point{80, 0}, 0.2);
    EXPECT_DOUBLE_EQ(stepper->value(), 11.5);  // the one step of the press
    EXPECT_EQ(changes, 1);
}

TEST_F(MyStepper1Test, LabelIsYellowWhileDragging) {
    // Touches are sent one at a time to read the state mid-drag.
    window->touchBegan({120, 40});
    window->touchMoved({135, 40});
    window->touchMoved({140, 40});
    EXPECT_TRUE(stepper->isDragging());
    EXPECT_TRUE(stepper->valLabel().isHighlighted());
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-stepper-dragging", sbtest::testPicturesDir()));
    bool yellow = false;
    // Any pixel near yellow in the label area counts, so the check does not depend on where the
    // text lands.
    for (int x = 60; x < 180 && !yellow; ++x)
        for (int y = 25; y < 55 && !yellow; ++y) yellow = img.pixel(x, y).near(Color::yellow(), 0.1);
    EXPECT_TRUE(yellow);
    window->touchEnded({140, 40});
    EXPECT_FALSE(stepper->valLabel().isHighlighted());
}

TEST_F(MyStepper1Test, DrawsBorderArrowsAndValue) {
    stepper->setValue(42);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-stepper", sbtest::testPicturesDir()));
    // The border runs along the top and bottom edges of the band from 20 to 60, in grey 0.4.
    EXPECT_TRUE(ui::pixelNear(img, {120, 20.5}, Color::whiteLevel(0.4)));  // border
    EXPECT_TRUE(ui::pixelNear(img, {120, 59.5}, Color::whiteLevel(0.4)));
    // inkIn looks for any pixel with red over 0.5 in a range of columns, between y 22 and 57,
    // inside the border.
    auto inkIn = [&](double x0, double x1) {
        for (int x = int(x0); x < int(x1); ++x)
            for (int y = 22; y < 58; ++y)
                if (img.pixel(x, y).r > 0.5) return true;
        return false;
    };
    EXPECT_TRUE(inkIn(22, 48));    // left arrow
    EXPECT_TRUE(inkIn(192, 218));  // right arrow
    EXPECT_TRUE(inkIn(100, 140));  // "42"
    // Between the left arrow and the label nothing is drawn.
    EXPECT_FALSE(inkIn(52, 95));
}

TEST_F(MyStepper1Test, DoubleTapOpensTheEditValueDialog) {
    stepper->setDecimals(1);
    stepper->setValue(2.5);
    // Two taps 0.1 s apart make the double tap.
    auto doubleTap = [] {
        ui::tap(Point{120, 40});
        ui::advance(0.1);
        ui::tap(Point{120, 40});
    };
    auto closeAlert = [](const std::string& button) {
        EXPECT_TRUE(ui::pressAlertButton(button));
        ui::advance(1);
        EXPECT_TRUE(ui::alerts().empty());
    };
    struct Case {
        const char* typed;
        const char* button;
        double value;
        int events;
    };
    // "7.45" rounds to 7.5 with one decimal and sends one event; text without a number and Cancel
    // both leave 7.5 and send nothing.
    const Case cases[] = {{"7.45", "Set", 7.5, 1}, {"lots", "Set", 7.5, 0}, {"9", "Cancel", 7.5, 0}};
    for (const auto& c : cases) {
        int before = changes;
        doubleTap();
        auto shown = ui::alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["title"], "Edit value");
        EXPECT_EQ(shown[0]["buttons"], nlohmann::json({"Cancel", "Set"}));
        char preset[32];
        // The field is preset to the current value printed with %g, 2.5 the first time and 7.5
        // after.
        std::snprintf(preset, sizeof preset, "%g", stepper->value());
        EXPECT_EQ(shown[0]["textFields"], nlohmann::json({preset}));
        ui::advance(0.5);  // the alert fades in
        Image img = ui::renderScreen();
        if (c.events) {
            ASSERT_TRUE(ui::savePicture(img, "controls-stepper-edit-value", sbtest::testPicturesDir()));
        }
        ASSERT_TRUE(ui::typeInAlertField(0, c.typed));
        closeAlert(c.button);
        EXPECT_DOUBLE_EQ(stepper->value(), c.value) << c.typed;
        EXPECT_EQ(changes - before, c.events) << c.typed;
    }
    // All three double taps reached the owner, whatever the dialog's outcome.
    EXPECT_EQ(doubleTaps, 3);

    // Without the dialog's registration the owner still hears the double tap.
    stepper->removeAction(stepper->valuePopupAction());
    doubleTap();
    EXPECT_EQ(doubleTaps, 4);
    EXPECT_TRUE(ui::alerts().empty());
    // After a second a single tap does not pair with the earlier ones, so no double tap is
    // counted.
    ui::advance(1);
    ui::tap(Point{120, 40});
    EXPECT_EQ(doubleTaps, 4);
}

TEST_F(MyStepper1Test, EditedTextSetsAFiniteNumberFromItsStart) {
    stepper->setMinValue(-10);
    stepper->setDecimals(1);
    struct Case {
        const char* text;
        bool applied;
        double value;
    };
    // The number is read from the text's start, leading spaces allowed, so "0,5" gives 0, "2.25
    // dB" gives 2.3 and "0x10" gives 0; -50 is held at the minimum -10. Text with no leading
    // number, infinity, NaN and the overflowing 1e999 are refused and leave the 7 set by "+7".
    const Case cases[] = {
        {"0,5", true, 0},       {"  2.25 dB", true, 2.3}, {"-3", true, -3},   {"-50", true, -10},
        {".5", true, 0.5},      {"+7", true, 7},          {"abc", false, 7},  {"", false, 7},
        {"inf", false, 7},      {"nan", false, 7},        {"1e999", false, 7}, {"0x10", true, 0},
    };
    for (const auto& c : cases) {
        int before = changes;
        EXPECT_EQ(stepper->applyEditedText(c.text), c.applied) << c.text;
        EXPECT_DOUBLE_EQ(stepper->value(), c.value) << c.text;
        // Each accepted text sends exactly one value-changed event and each refused one sends
        // none.
        EXPECT_EQ(changes - before, c.applied ? 1 : 0) << c.text;
    }
}
