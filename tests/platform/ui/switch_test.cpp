/*
 * Tests a switch: tap and drag gestures driven from a table of cases, setting the state from code,
 * and its drawing. Each case starts the switch on or off, then either taps the thumb or drags it
 * by a distance. It then checks the resulting state, the state in the view tree, and how many
 * value-changed events were sent.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/Switch.h"

using namespace sb;

struct SwitchCase {
    const char* name;
    bool startOn;
    double dragBy;  // 0: a tap; else a drag of the thumb by that many points
    bool expectOn;
    int expectEvents;
};

// Lets gtest print the case's name instead of its raw bytes in failure messages.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchGestures : public UiTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchGestures, ValueChangedOnlyWhenTheUserChangesIt) {
    const SwitchCase& c = GetParam();
    auto sw = std::make_shared<Switch>(Rect{100, 100, 200, 200});
    // The natural size is kept even when the view tree is built from the frame given here.
    EXPECT_EQ(sw->frame(), Rect(100, 100, 51, 31));  // natural size whatever the frame
    sw->setOn(c.startOn);
    rootView().addSubview(sw);
    int events = 0;
    sw->addAction(ControlEventValueChanged, [&](Control&) { ++events; });
    // The thumb centre is converted with a null target view, so a tap or drag starts on the drawn
    // thumb.
    Point thumb = sw->convertPointTo(sw->thumbRect().center(), nullptr);
    if (c.dragBy == 0) ui::tap(thumb);
    else ui::drag(thumb, {thumb.x + c.dragBy, thumb.y}, 0.2);
    EXPECT_EQ(sw->isOn(), c.expectOn);
    EXPECT_EQ(ui::tree(*sw)["on"], c.expectOn);
    EXPECT_EQ(events, c.expectEvents);
}

// An 8-point drag is too short to cross over and falls back with no event; a rightward drag on a
// switch that is already on sends nothing.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchGestures,
                         ::testing::Values(SwitchCase{"tap_turns_on", false, 0, true, 1},
                                           SwitchCase{"tap_turns_off", true, 0, false, 1},
                                           SwitchCase{"drag_right_turns_on", false, 30, true, 1},
                                           SwitchCase{"drag_left_turns_off", true, -30, false, 1},
                                           SwitchCase{"drag_right_when_on_changes_nothing", true, 30, true, 0},
                                           SwitchCase{"short_drag_falls_back", false, 8, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

using SwitchTest = UiTest;

TEST_F(SwitchTest, SetOnFromCodeSendsNothing) {
    auto sw = std::make_shared<Switch>();
    int events = 0;
    sw->addAction(ControlEventValueChanged, [&](Control&) { ++events; });
    // Even an animated change from code sends no value-changed event.
    sw->setOn(true, true);
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(events, 0);
}

TEST_F(SwitchTest, PictureShowsThePillAndTheThumbOnItsSide) {
    auto off = std::make_shared<Switch>(Rect{20, 20, 0, 0});
    auto on = std::make_shared<Switch>(Rect{20, 80, 0, 0});
    on->setOn(true);
    rootView().setBackgroundColor(Color::black());
    rootView().addSubview(off);
    rootView().addSubview(on);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "switch-off-on"));
    // Off: light pill, white thumb on the left. On: green pill, thumb on the right.
    EXPECT_TRUE(ui::pixelNear(img, {20 + 15.5, 20 + 15.5}, Color::white()));
    // x 42 lies to the right of the off thumb, where the pill shows its off tint.
    EXPECT_TRUE(ui::pixelNear(img, {20 + 42, 20 + 15.5}, off->offTintColor()));
    EXPECT_TRUE(ui::pixelNear(img, {20 + 10, 80 + 15.5}, on->onTintColor()));
    // When on, the thumb centre moves to 51 - 15.5 = 35.5, and the left part of the pill shows the
    // on tint.
    EXPECT_TRUE(ui::pixelNear(img, {20 + 35.5, 80 + 15.5}, Color::white()));
    // The pixel at the pill's very corner stays the black background because the corner is
    // rounded.
    EXPECT_TRUE(ui::pixelNear(img, {20 + 1, 20 + 1}, Color::black()));  // rounded corner
}
