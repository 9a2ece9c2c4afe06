/*
 * Tests a segmented control with three titles placed in the fixture's root view. The tests cover
 * user taps, selection set from code, momentary mode, disabled segments, inserting and removing
 * segments, and how the selected title is drawn. The fixture records the selected index in a
 * vector on every value-changed action, so each test checks which changes fired, and in what
 * order, by comparing that vector. Taps go through tapSegment, which converts a segment's rect out
 * of the control before tapping its centre.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/SegmentedControl.h"

using namespace sb;

class SegmentedControlTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        control = std::make_shared<SegmentedControl>(std::vector<std::string>{"16", "24", "32"},
                                                     Rect{30, 100, 260, 30});
        control->setTintColor(Color::blue());
        rootView().addSubview(control);
        // The action reads the index after the change has happened, so changes holds the new
        // indices, never the old ones.
        control->addAction(ControlEventValueChanged,
                           [&](Control&) { changes.push_back(control->selectedSegmentIndex()); });
    }
    // rectForSegment is in the control's own coordinates, so it is converted with a null target
    // view before its centre is handed to ui::tap.
    void tapSegment(int i) { ui::tap(control->convertRectTo(control->rectForSegment(i), nullptr).center()); }
    std::shared_ptr<SegmentedControl> control;
    std::vector<int> changes;
};

TEST_F(SegmentedControlTest, TapSelectsAnotherSegmentOnce) {
    // A freshly made control starts with no segment selected.
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    tapSegment(1);
    tapSegment(1);  // already selected: nothing
    tapSegment(2);
    control->setSelectedSegmentIndex(0);  // from code: nothing
    // Only the two taps that changed the selection reach the action; the repeated tap and the
    // change from code add nothing.
    EXPECT_EQ(changes, (std::vector<int>{1, 2}));
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    // The view tree reports the index set from code and the titles in their order.
    EXPECT_EQ(ui::tree(*control)["selectedSegment"], 0);
    EXPECT_EQ(ui::tree(*control)["segments"], (nlohmann::json{"16", "24", "32"}));
}

TEST_F(SegmentedControlTest, MomentarySendsEveryTapAndShowsNoSelection) {
    control->setMomentary(true);
    tapSegment(0);
    tapSegment(0);
    EXPECT_EQ(changes, (std::vector<int>{0, 0}));
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "segmented-momentary"));
    // (35, 105) is 5 points inside the control's top-left corner at (30, 100), so it falls in
    // segment 0.
    EXPECT_TRUE(ui::pixelNear(img, {35, 105}, Color::white()));  // segment 0 not filled
    // The index from the last tap stays and is drawn once momentary mode is off.
    control->setMomentary(false);
    img = picture();
    EXPECT_TRUE(ui::pixelNear(img, {35, 105}, Color::blue()));  // now shown selected
}

TEST_F(SegmentedControlTest, DisabledSegmentsIgnoreTapsAndEditsKeepTheSelection) {
    // Only segment 2 is disabled; the other segments still take taps.
    control->setEnabled(false, 2);
    tapSegment(2);
    EXPECT_TRUE(changes.empty());
    control->setSelectedSegmentIndex(1);
    // Inserting "8" at 0 shifts the selected "24" from index 1 to 2, so the selection follows its
    // segment.
    control->insertSegment("8", 0);
    EXPECT_EQ(control->selectedSegmentIndex(), 2);
    EXPECT_EQ(control->titleForSegment(2), "24");
    // Removing the selected segment clears the selection instead of moving it to a neighbour.
    control->removeSegment(2);
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    // Segment 0 is fixed at 100 points, and the remaining 260 - 100 = 160 points are split between
    // the other two, 80 each, so segment 1 starts at x 100.
    control->setWidth(100, 0);
    EXPECT_EQ(control->rectForSegment(1), Rect(100, 0, 80, 30));
}

// A white tint on a dark panel: the selected title shows in the panel's colour,
// so it stays readable on the white fill.
TEST_F(SegmentedControlTest, SelectedTitleTakesTheColourBehindTheControl) {
    const Color panel = Color::whiteLevel(0.2);
    auto box = std::make_shared<View>(Rect{0, 200, 320, 60});
    box->setBackgroundColor(panel);
    rootView().addSubview(box);
    auto dark = std::make_shared<SegmentedControl>(std::vector<std::string>{"Stereo", "Mono"}, Rect{30, 15, 260, 30});
    dark->setTintColor(Color::white());
    box->addSubview(dark);
    dark->setSelectedSegmentIndex(0);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "segmented-selected-on-dark"));
    // The inset keeps the sample inside the segment and away from its border and rounded ends.
    const Rect seg = dark->convertRectTo(dark->rectForSegment(0), nullptr).inset(6, 4);
    int titleInk = 0, fill = 0;
    for (double y = seg.y(); y < seg.maxY(); y += 1)
        for (double x = seg.x(); x < seg.maxX(); x += 1) {
            // The wider tolerance also counts the antialiased edges of the title glyphs near the
            // panel colour.
            if (ui::pixelNear(img, {x, y}, panel, 0.15)) ++titleInk;
            if (ui::pixelNear(img, {x, y}, Color::white())) ++fill;
        }
    EXPECT_GT(titleInk, 15);
    // The white fill must outnumber the title ink, so the segment reads as filled with dark text
    // on it.
    EXPECT_GT(fill, titleInk);
}
