/*
 * Tests MySlider, a vertical fader with a value label strip on top: the label's text in each mode,
 * keeping the value within min..max, the drawn track, fill, handle and brackets, the handle's
 * place for an empty range, dragging by distance over height times sensitivity, and the highlight
 * while dragging. The fixture puts a 40 x 220 fader at (100, 100) over 0..1 at 0.5 and counts
 * value-changed events, which only a drag sends.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/MySlider.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

class MySliderTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // 40 x 220: 200 points below the label strip.
        fader = std::make_shared<MySlider>(Rect{100, 100, 40, 220});
        fader->setMinValue(0);
        fader->setMaxValue(1);
        fader->setValue(0.5);
        fader->addAction(ControlEventValueChanged, [this](Control&) { ++changes; });
        rootView().addSubview(fader);
    }
    std::shared_ptr<MySlider> fader;
    int changes = 0;
};

}  // namespace

TEST_F(MySliderTest, LabelShowsTheValueInItsMode) {
    struct Case {
        int mode;
        int decimals;
        double value;
        const char* text;
    };
    // Mode 3 shows decibels, 20 × log10 of the value, so 0.5 gives -6.0 dB and 0 gives -inf; mode
    // 1 shows the value times 100 as percent, mode 2 hertz, and mode 0 the bare number with the
    // set decimals.
    const Case cases[] = {
        {3, 1, 0.0, "-inf dB"}, {3, 1, 1.0, "0.0 dB"},   {3, 1, 0.5, "-6.0 dB"},
        {1, 1, 0.5, "50.0 %"},  {1, 0, 0.25, "25 %"},    {2, 1, 440, "440.0 Hz"},
        {0, 2, 0.5, "0.50"},
    };
    for (const auto& c : cases) {
        auto f = std::make_shared<MySlider>(Rect{0, 0, 40, 220});
        f->setMinValue(0);
        f->setMaxValue(1000);
        f->setMode(c.mode);
        f->setDecimals(c.decimals);
        f->setValue(c.value);
        EXPECT_EQ(f->valLabel().text(), c.text) << c.mode << " " << c.value;
    }
    // Mode 0 after mode 3 keeps the postfix.
    fader->setMode(3);
    fader->setMode(0);
    // The dB postfix left by mode 3 stays on the mode 0 text.
    EXPECT_EQ(fader->valLabel().text(), "0.5 dB");
}

TEST_F(MySliderTest, ValueIsKeptWithinTheRange) {
    // NaN goes to the minimum and infinity to the maximum.
    const std::pair<double, double> cases[] = {{-1, 0}, {2, 1}, {0.25, 0.25}, {NAN, 0}, {INFINITY, 1}};
    for (auto [in, out] : cases) {
        fader->setValue(in);
        EXPECT_EQ(fader->value(), out) << in;
    }
    EXPECT_EQ(changes, 0);  // setting the value sends nothing
}

TEST_F(MySliderTest, DrawsTrackFillHandleAndBrackets) {
    fader->setMode(3);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-fader", sbtest::testPicturesDir()));
    // Handle at floor(184 * 0.5 + 8) = 100 below the label strip.
    EXPECT_EQ(fader->handleY(), 120);
    const double x0 = 100, y0 = 120;  // the drawing's origin in the window
    // The handle line is grey 0.7 across the middle, while x0 + 2.5 lies outside it on black.
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 20, y0 + 100}, Color::whiteLevel(0.7)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 5, y0 + 100}, Color::whiteLevel(0.7)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 2.5, y0 + 100}, Color::black()));
    // Ticks every 8 points up from a - 6 = 194: filled below the handle, track above.
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 20, y0 + 193.5}, Color::whiteLevel(0.6)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 20, y0 + 185.5}, Color::whiteLevel(0.6)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 20, y0 + 189.5}, Color::black()));
    // Above the handle the ticks are track grey 0.3; 69.5 falls in a gap between two of them.
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 20, y0 + 65.5}, Color::whiteLevel(0.3)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 16.5, y0 + 9.5}, Color::whiteLevel(0.3)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 20, y0 + 69.5}, Color::black()));
    // Corner brackets.
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 1, y0 + 5}, Color::whiteLevel(0.3)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 20, y0 + 1}, Color::whiteLevel(0.3)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 1, y0 + 195}, Color::whiteLevel(0.3)));
    EXPECT_TRUE(ui::pixelNear(img, {x0 + 1, y0 + 15}, Color::black()));

    fader->setEnabled(false);
    // Disabled, the handle is drawn dimmer, about grey 0.49.
    EXPECT_TRUE(ui::pixelNear(picture(), {x0 + 20, y0 + 100}, Color::whiteLevel(0.49)));
}

TEST_F(MySliderTest, EmptyRangeDrawsTheHandleAtTheBottomInsteadOfNaN) {
    for (auto [lo, hi] : {std::pair{0.0, 0.0}, std::pair{1.0, 0.0}}) {
        fader->setMinValue(lo);
        fader->setMaxValue(hi);
        fader->setValue(0.5);
        EXPECT_TRUE(std::isfinite(fader->handleY()));
        // With min at or over max there is no span to divide by, so the handle goes to the bottom:
        // the 20-point strip plus 192.
        EXPECT_EQ(fader->handleY(), 20 + 192);  // a - 8
        EXPECT_TRUE(ui::pixelNear(picture(), {120, 120 + 192}, Color::whiteLevel(0.7)));
    }
}

TEST_F(MySliderTest, DraggingMovesTheValueByTheDistanceOverTheHeight) {
    // 20 points up on a 220-point view over the range 0..1.
    ui::drag({120, 200}, {120, 180}, 0.2);
    // 20 / 220 ≈ 0.0909 is added to 0.5; the divisor is the whole view's height, not the 200-point
    // drawing.
    EXPECT_NEAR(fader->value(), 0.5 + 20.0 / 220, 1e-9);
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(fader->isDragging());
    EXPECT_FALSE(fader->valLabel().isHighlighted());

    fader->setSensitivity(2);
    fader->setValue(0.5);
    ui::drag({120, 200}, {120, 244}, 0.2);
    // 44 points down with sensitivity 2 take 2 × 44 / 220 = 0.4 off, ending at 0.1.
    EXPECT_NEAR(fader->value(), 0.5 - 2 * 44.0 / 220, 1e-9);

    ui::drag({120, 300}, {120, 20}, 0.2);  // stops at the top of the range
    EXPECT_EQ(fader->value(), 1);
}

TEST_F(MySliderTest, HandleAndLabelLightUpWhileDragging) {
    // Touches are sent one at a time so the state can be read while the finger is still down.
    window->touchBegan({120, 200});
    window->touchMoved({120, 185});
    window->touchMoved({120, 180});
    EXPECT_TRUE(fader->isDragging());
    EXPECT_TRUE(fader->valLabel().isHighlighted());
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-fader-dragging", sbtest::testPicturesDir()));
    EXPECT_TRUE(ui::pixelNear(img, {120, fader->handleY() + 100}, Color::white()));
    // A pixel just inside the left edge below the label strip reads grey 0.5 while dragging.
    EXPECT_TRUE(ui::pixelNear(img, {101, 125}, Color::whiteLevel(0.5)));
    window->touchEnded({120, 180});
    EXPECT_FALSE(fader->isHighlighted());
    EXPECT_FALSE(fader->valLabel().isHighlighted());
    // After the release the handle is back to grey 0.7.
    EXPECT_TRUE(ui::pixelNear(picture(), {120, fader->handleY() + 100}, Color::whiteLevel(0.7)));
}
