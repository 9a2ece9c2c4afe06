/*
 * Renders a ToggleButton in a root view and checks its pixels: the background when off, on and
 * with a custom on colour, the border while pressed, dimming when disabled, and the indicator dot.
 * SetUp places the button at (20, 20), 100 wide and 40 high, so each sampled point below is in
 * window coordinates offset by that origin. shot() takes the picture and saves it under a name for
 * later inspection.
 */
#include <gtest/gtest.h>

#include "controls/ToggleButton.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

class ToggleButtonTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        button = std::make_shared<ToggleButton>(Rect{20, 20, 100, 40});
        button->setTitle("REC");
        rootView().addSubview(button);
    }
    // A failed save is only an EXPECT failure, so the test goes on with the captured image either
    // way.
    Image shot(const std::string& name) {
        Image img = picture();
        EXPECT_TRUE(ui::savePicture(img, name, sbtest::testPicturesDir()));
        return img;
    }
    std::shared_ptr<ToggleButton> button;
};

}  // namespace

TEST_F(ToggleButtonTest, BackgroundSaysWhetherItIsSelected) {
    Image off = shot("controls-toggle-off");
    EXPECT_TRUE(ui::pixelNear(off, {25, 25}, Color::gray()));
    // 20.5 is the middle of the pixel column on the button's left edge, where a border would be
    // drawn; grey there means the background runs right to the edge.
    EXPECT_TRUE(ui::pixelNear(off, {20.5, 30}, Color::gray()));  // no border by default
    button->setSelected(true);
    Image on = shot("controls-toggle-on");
    EXPECT_TRUE(ui::pixelNear(on, {25, 25}, Color::whiteLevel(0.3)));
    // The button is already selected, so a new on colour has to show straight away without
    // toggling it.
    button->setOnColor(Color::red());
    EXPECT_TRUE(ui::pixelNear(picture(), {25, 25}, Color::red()));
    // The title is drawn in black.
    bool ink = false;
    // Scans x 40–99 and y 30–49 inside the button for any near-black pixel and stops at the first
    // one, so the exact position of the title is not fixed by the test.
    for (int x = 40; x < 100 && !ink; ++x)
        for (int y = 30; y < 50 && !ink; ++y) ink = picture().pixel(x, y).near(Color::black(), 0.1);
    EXPECT_TRUE(ink);
}

TEST_F(ToggleButtonTest, PressShowsTheDarkBorderAndReleaseRestoresTheOwnBorder) {
    window->touchBegan({70, 40});
    EXPECT_TRUE(button->isHighlighted());
    Image pressed = shot("controls-toggle-pressed");
    EXPECT_TRUE(ui::pixelNear(pressed, {20.5, 40}, Color::whiteLevel(0.1)));
    window->touchEnded({70, 40});
    EXPECT_TRUE(ui::pixelNear(picture(), {20.5, 40}, Color::gray()));
    // Press and release over the button only highlight it; selection stays as it was.
    EXPECT_FALSE(button->isSelected());  // the owner decides about selection

    // Once an own border colour is set, a press still shows the dark border and the release must
    // return to blue, not to the default grey.
    button->setBorderColor(Color::blue());
    EXPECT_TRUE(ui::pixelNear(picture(), {20.5, 40}, Color::blue()));
    window->touchBegan({70, 40});
    EXPECT_TRUE(ui::pixelNear(picture(), {20.5, 40}, Color::whiteLevel(0.1)));
    window->touchEnded({70, 40});
    EXPECT_TRUE(ui::pixelNear(picture(), {20.5, 40}, Color::blue()));
}

TEST_F(ToggleButtonTest, DisabledButtonIsDimmed) {
    button->setEnabled(false);
    // Over white, 0.3 × 0.5 + 0.7 × 1 gives the 0.85 sampled below.
    EXPECT_DOUBLE_EQ(button->alpha(), 0.3);
    Image dim = shot("controls-toggle-disabled");
    // Grey 0.5 at alpha 0.3 over white.
    EXPECT_TRUE(ui::pixelNear(dim, {25, 25}, Color::whiteLevel(0.85)));
    button->setEnabled(true);
    EXPECT_DOUBLE_EQ(button->alpha(), 1.0);
}

TEST_F(ToggleButtonTest, IndicatorDotIsMadeOnceWithAFixedColour) {
    button->setIndicatorDot(true);
    View* dot = button->dotView();
    ASSERT_NE(dot, nullptr);
    // A second call with true must reuse the dot rather than add another subview.
    button->setIndicatorDot(true);
    EXPECT_EQ(button->dotView(), dot);
    EXPECT_EQ(dot->frame(), Rect(90, 3, 7, 7));
    Image img = shot("controls-toggle-dot");
    EXPECT_EQ(button->subviews().size(), 3u);  // image view, title label and one dot
    const Color red{1, 0.2, 0.2, 1};
    // 20 + 90 + 3.5 = 113.5 and 20 + 3 + 3.5 = 26.5: the button origin plus the dot frame origin
    // plus half its width of 7.
    EXPECT_TRUE(ui::pixelNear(img, {113.5, 26.5}, red));  // the dot's centre in the window
    // 20 + 90 + 0.5 and 20 + 3 + 0.5 are the dot frame's top-left pixel; it still shows the grey
    // background, within 0.15, so the dot is not painted into its corners.
    EXPECT_TRUE(ui::pixelNear(img, {110.5, 23.5}, Color::gray(), 0.15));  // its cut corner

    // The new off colour repaints the background but leaves the dot's colour as it was.
    button->setOffColor(Color::blue());
    EXPECT_TRUE(ui::pixelNear(picture(), {113.5, 26.5}, red));

    button->setIndicatorDot(false);
    EXPECT_EQ(button->dotView(), nullptr);
    // Once the dot is removed, the same point shows the new blue off background.
    EXPECT_TRUE(ui::pixelNear(picture(), {113.5, 26.5}, Color::blue()));
}
