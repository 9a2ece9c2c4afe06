/*
 * Builds tab bars in two styles, horizontal or vertical. The tests check how buttons are made from
 * titles and images, where each button and the selection indicator are laid out, how the indicator
 * animates, and when the delegate hears of a change. Style 0 draws a thin strip along one edge of
 * the selected tab. Style 1 draws a round ring inside it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/TabBar.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

struct Recorder : TabBarDelegate {
    // Each call's new and previous index, in order.
    std::vector<std::pair<int, int>> changes;
    // The bar's selectedIndex as read inside the callback, showing it was already updated.
    int selectedWhenTold = -1;
    void tabBarDidChangeTab(TabBar& bar, int tab, int fromTab) override {
        changes.emplace_back(tab, fromTab);
        selectedWhenTold = bar.selectedIndex();
    }
};

class TabBarTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        rootView().setBackgroundColor(Color::black());
    }
    // Adds a bar to the root view and titles it T0, T1 and so on, one button per title.
    std::shared_ptr<TabBar> addBar(const Rect& frame, int style, bool vertical, int tabs) {
        auto bar = std::make_shared<TabBar>(frame, style, vertical);
        rootView().addSubview(bar);
        std::vector<std::string> titles;
        for (int i = 0; i < tabs; ++i) titles.push_back("T" + std::to_string(i));
        bar->setTitles(titles);
        return bar;
    }
};

}  // namespace

TEST_F(TabBarTest, ButtonsComeFromTheLongerListAndAreKeptWhileTheCountStays) {
    auto bar = addBar({0, 0, 320, 40}, 0, false, 0);
    bar->setTitles({"FADE", "NUDGE", "SNAP"});
    // Two images against three titles: the longer list sets the button count, and the button
    // without an image shows only its title.
    bar->setImages({"trim_fade", "trim_nudge"});
    ASSERT_EQ(bar->buttons().size(), 3u);
    EXPECT_TRUE(bar->buttons()[0]->currentImage());
    EXPECT_TRUE(bar->buttons()[1]->currentImage());
    EXPECT_FALSE(bar->buttons()[2]->currentImage());
    // Each button's tag is its index.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bar->buttons()[size_t(i)]->tag(), i);

    auto first = bar->buttons()[0];
    // Same count: the buttons are reused and only retitled.
    bar->setTitles({"A", "B", "C"});
    EXPECT_EQ(bar->buttons()[0], first);
    EXPECT_EQ(first->currentTitle(), "A");

    // A different count rebuilds every button and takes the old ones out of the bar.
    bar->setTitles({"A", "B", "C", "D"});
    EXPECT_EQ(bar->buttons().size(), 4u);
    EXPECT_NE(bar->buttons()[0], first);
    EXPECT_EQ(first->superview(), nullptr);
}

TEST_F(TabBarTest, BarIndicatorStandsUnderTheSelectedTab) {
    auto bar = addBar({0, 100, 320, 40}, 0, false, 3);
    bar->layoutIfNeeded();
    // Each button is 320 / 3 = 106.67 points wide, floored to 106, so tab 1 starts at x 106.
    EXPECT_EQ(bar->buttons()[1]->frame(), Rect(106, 0, 106, 40));
    // A 2-point strip along the bottom edge under tab 0, which is selected at first.
    EXPECT_EQ(bar->indicatorView().frame(), Rect(0, 38, 106, 2));
    EXPECT_TRUE(bar->buttons()[0]->isSelected());

    bar->setSelectedIndex(2);
    // The model frame jumps at once; only the presentation animates, settling by 0.175 s.
    EXPECT_EQ(bar->indicatorView().frame(), Rect(212, 38, 106, 2));  // model value at once
    EXPECT_TRUE(bar->buttons()[2]->isSelected());
    EXPECT_FALSE(bar->buttons()[0]->isSelected());
    ui::advance(0.075);
    double midX = bar->indicatorView().presentationFrame().x();
    EXPECT_GT(midX, 0);
    EXPECT_LT(midX, 212);
    ui::advance(0.1);
    EXPECT_EQ(bar->indicatorView().presentationFrame().x(), 212);

    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-tabbar-bar", sbtest::testPicturesDir()));
    // In window coordinates the strip spans y 138 to 140: orange under tab 2, black under tab 0
    // and just above the strip.
    EXPECT_TRUE(ui::pixelNear(img, {265, 139}, Color::orange()));
    EXPECT_TRUE(ui::pixelNear(img, {100, 139}, Color::black()));
    EXPECT_TRUE(ui::pixelNear(img, {265, 137}, Color::black()));
}

TEST_F(TabBarTest, VerticalAndRingLayouts) {
    struct Case {
        int style;
        bool vertical;
        Rect frame;
        Rect button1;
        Rect indicator;  // with tab 1 selected
    };
    // Vertical style 0 floors 200 / 3 to 66-point rows and runs the strip 2 points wide down the
    // left edge. Style 1 uses a square as wide as the bar's short side, centred in the button: 100
    // + (100 - 40) / 2 = 130 across, and 66 + (66 - 40) / 2 = 79 down.
    const Case cases[] = {
        {0, true, {0, 0, 60, 200}, {0, 66, 60, 66}, {0, 66, 2, 66}},
        {1, false, {0, 0, 300, 40}, {100, 0, 100, 40}, {130, 0, 40, 40}},
        {1, true, {0, 0, 40, 200}, {0, 66, 40, 66}, {0, 79, 40, 40}},  // floor(66 + 13)
    };
    for (const auto& c : cases) {
        auto bar = addBar(c.frame, c.style, c.vertical, 3);
        bar->setSelectedIndex(1);
        bar->layoutIfNeeded();
        ui::finishAnimations();
        EXPECT_EQ(bar->buttons()[1]->frame(), c.button1);
        EXPECT_EQ(bar->indicatorView().frame(), c.indicator);
        bar->removeFromSuperview();
    }
    auto ring = addBar({0, 0, 300, 40}, 1, false, 3);
    ring->setSelectedIndex(1);
    ring->layoutIfNeeded();
    ui::finishAnimations();
    // A radius of half the 40-point side makes the indicator a circle.
    EXPECT_DOUBLE_EQ(ring->indicatorView().layer().cornerRadius, 20);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-tabbar-ring", sbtest::testPicturesDir()));
    EXPECT_TRUE(ui::pixelNear(img, {150, 0.5}, Color::orange(), 0.1));    // top of the ring
    EXPECT_TRUE(ui::pixelNear(img, {130.5, 20}, Color::orange(), 0.1));  // its left side
    // Inside the square's corner but outside the circle, the pixel stays black.
    EXPECT_TRUE(ui::pixelNear(img, {131, 1}, Color::black()));           // outside the round corner
}

TEST_F(TabBarTest, TappingAnotherTabTellsTheDelegateOnce) {
    auto bar = addBar({0, 0, 300, 40}, 0, false, 3);
    auto rec = std::make_shared<Recorder>();
    bar->setDelegate(rec);
    ASSERT_TRUE(ui::tap(*bar->buttons()[0]));
    // Tapping the tab already selected sends nothing.
    EXPECT_TRUE(rec->changes.empty());
    ASSERT_TRUE(ui::tap(*bar->buttons()[2]));
    ASSERT_EQ(rec->changes.size(), 1u);
    // Pairs are (new tab, previous tab).
    EXPECT_EQ(rec->changes[0], std::make_pair(2, 0));
    EXPECT_EQ(rec->selectedWhenTold, 2);
    bar->setSelectedIndex(1);  // set by code: not told
    EXPECT_EQ(rec->changes.size(), 1u);
}

TEST_F(TabBarTest, BarWithoutTabsLaysOutWithoutNaN) {
    for (int style : {0, 1}) {
        auto bar = addBar({0, 0, 300, 40}, style, false, 0);
        // The selection points past an empty bar, and the layout must still give a finite
        // indicator frame with no tabs to share the width.
        bar->setSelectedIndex(2);
        bar->layoutIfNeeded();
        ui::finishAnimations();
        Rect f = bar->indicatorView().frame();
        EXPECT_TRUE(std::isfinite(f.x()) && std::isfinite(f.y()) && std::isfinite(f.width()) &&
                    std::isfinite(f.height()));
        EXPECT_TRUE(bar->buttons().empty());
        // Rendering runs the drawing path with the empty bar too.
        picture();
    }
}
