/*
 * Tests ScrollView: drawing and hit-testing of content at the current offset, dragging with and
 * without bounce, routing the wheel to the scroll view under the point, animated offsets, paging,
 * a slider inside a scroll view, and scrollRectToVisible. The fixture puts a 200 by 300 scroll
 * view with 200 by 1000 content on the root view and attaches a delegate that logs its callbacks.
 * contentOffset gives the model value, while presentationBounds gives what is on screen during an
 * animation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Slider.h"

using namespace sb;

namespace {

// Logs delegate callbacks as short names; note drops a name equal to the previous one, so the many
// didScroll calls of one drag become a single "scroll".
struct RecordingScrollDelegate : ScrollViewDelegate {
    std::vector<std::string> calls;
    void note(const std::string& c) {
        if (calls.empty() || calls.back() != c) calls.push_back(c);  // runs of didScroll count once
    }
    void scrollViewDidScroll(ScrollView&) override { note("scroll"); }
    void scrollViewWillBeginDragging(ScrollView&) override { note("beginDrag"); }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        note(decelerate ? "endDrag+settle" : "endDrag");
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { note("settled"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { note("animationEnded"); }
};

}  // namespace

class ScrollViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        scroll = std::make_shared<ScrollView>(Rect{0, 0, 200, 300});
        scroll->setContentSize({200, 1000});
        scroll->setDelegate(delegate);
        rootView().addSubview(scroll);
    }
    std::shared_ptr<ScrollView> scroll;
    // Built at construction, before SetUp hands it to the scroll view.
    std::shared_ptr<RecordingScrollDelegate> delegate = std::make_shared<RecordingScrollDelegate>();
};

TEST_F(ScrollViewTest, SubviewsAreDrawnAtTheirContentPositionMinusTheOffsetAndClipped) {
    auto marker = std::make_shared<View>(Rect{20, 400, 50, 50});
    marker->setBackgroundColor(Color::red());
    scroll->addSubview(marker);
    scroll->setContentOffset({0, 380});
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "scrollview-offset"));
    EXPECT_TRUE(ui::pixelNear(img, {40, 40}, Color::red()));    // 400 - 380 = 20 down
    EXPECT_TRUE(ui::pixelNear(img, {40, 10}, Color::white()));
    // Touches follow: the marker is hit where it is drawn.
    EXPECT_EQ(window->hitTest({40, 40}), marker.get());
    // At offset 120 the marker's top is drawn at 280, so only 20 of its 50 points lie inside the
    // 300-point-tall view.
    scroll->setContentOffset({0, 120});
    img = picture();
    EXPECT_TRUE(ui::pixelNear(img, {40, 290}, Color::red()));   // 280 down, cut at the bottom edge
    EXPECT_TRUE(ui::pixelNear(img, {40, 310}, Color::white()));
}

TEST_F(ScrollViewTest, DragScrollsAndSpringsBackPastTheEnd) {
    ui::drag({100, 250}, {100, 150}, 0.2);
    // 100 less the first two 10-point steps: a pan begins once the finger went more than 10 points.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 80);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"beginDrag", "scroll", "endDrag"}));
    delegate->calls.clear();
    // Pulled down past the top: half the overshoot shows, then it springs back.
    ui::drag({100, 50}, {100, 290}, 0.2);
    // Pulled 240 points down at the top, the visible bounds go above zero and the view is still
    // moving back after the finger lifts.
    EXPECT_LT(scroll->presentationBounds().y(), 0);
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_TRUE(scroll->isDecelerating());
    // Runs the spring-back to its end, which adds a second "scroll" and then "settled".
    ui::finishAnimations();
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"beginDrag", "scroll", "endDrag+settle", "scroll", "settled"}));
}

TEST_F(ScrollViewTest, WithoutBouncingADragStopsAtTheEnds) {
    scroll->setBounces(false);
    // From 650, a 200-point drag would reach 850; without bounce it stops at the last offset, 1000
    // − 300 = 700, and nothing is left to decelerate.
    scroll->setContentOffset({0, 650});
    ui::drag({100, 250}, {100, 50}, 0.2);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 700);
    EXPECT_FALSE(scroll->isDecelerating());
}

TEST_F(ScrollViewTest, WheelScrollsTheScrollViewUnderThePointWithinItsRange) {
    auto inner = std::make_shared<ScrollView>(Rect{0, 0, 200, 100});  // scrolls sideways only
    inner->setContentSize({600, 100});
    scroll->addSubview(inner);
    EXPECT_TRUE(ScrollView::handleWheel(*window, {50, 50}, 0, 120));  // vertical: the outer one
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 120);
    EXPECT_DOUBLE_EQ(inner->contentOffset().x, 0);
    scroll->setContentOffset({0, 0});
    // A 500-point sideways wheel goes to the inner view, whose last offset is 600 − 200 = 400.
    EXPECT_TRUE(ScrollView::handleWheel(*window, {50, 50}, 500, 0));
    EXPECT_DOUBLE_EQ(inner->contentOffset().x, 400);  // clamped at the end
    // The inner view is already at its end and the outer one cannot scroll sideways, so nothing
    // takes the wheel.
    EXPECT_FALSE(ScrollView::handleWheel(*window, {50, 50}, 10, 0));
    scroll->setContentInset({0, 0, 60, 0});
    // 1000 + 60 − 300 = 760: the 60-point bottom inset raises the largest offset.
    EXPECT_TRUE(scroll->scrollByWheel(0, 5000));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 760);  // the bottom inset adds room
    scroll->setScrollEnabled(false);
    EXPECT_FALSE(scroll->scrollByWheel(0, -100));
}

TEST_F(ScrollViewTest, AnimatedOffsetIsSetAtOnceAndMovesOnScreen) {
    scroll->setContentOffset({0, 300}, true);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 300);
    EXPECT_DOUBLE_EQ(scroll->presentationBounds().y(), 0);
    // Halfway through, the on-screen offset lies between start and end while the model already
    // reads 300.
    ui::advance(ScrollView::kScrollAnimationDuration / 2);
    double mid = scroll->presentationBounds().y();
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 300);
    ui::finishAnimations();
    EXPECT_DOUBLE_EQ(scroll->presentationBounds().y(), 300);
    // An animated offset change reports "scroll" and "animationEnded", with no drag calls.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"scroll", "animationEnded"}));
}

TEST_F(ScrollViewTest, PagingSnapsToTheNearestPageOrTheFlickedOne) {
    // The content is four 200-point pages across a 200-wide view.
    scroll->setContentSize({800, 300});
    scroll->setPagingEnabled(true);
    ui::drag({180, 150}, {60, 150}, 0.5);  // 110 of 200 points, slowly
    ui::finishAnimations();
    // 110 points is more than half a page, so the view settles on the next page.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 200);
    ui::drag({100, 150}, {60, 150}, 0.05, 2);  // short but fast
    ui::finishAnimations();
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 400);
    ui::drag({60, 150}, {130, 150}, 0.5);  // 60 points back, slowly: stays
    ui::finishAnimations();
    // Under half a page back, so it snaps to 400 again.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 400);
}

TEST_F(ScrollViewTest, SliderThumbDragDoesNotScroll) {
    scroll->setContentSize({800, 300});
    auto slider = std::make_shared<Slider>(Rect{10, 100, 180, 31});
    scroll->addSubview(slider);
    // The thumb's centre in window coordinates, where ui::drag works.
    Point thumb = slider->convertPointTo(slider->thumbRect().center(), nullptr);
    ui::drag(thumb, {thumb.x + 76, thumb.y}, 0.2);
    // The drag moves the thumb and sets its value; the scroll view never takes the pan.
    EXPECT_DOUBLE_EQ(slider->value(), 0.5);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 0);
    ui::drag({150, 250}, {50, 250}, 0.2);  // off the slider the view scrolls
    EXPECT_GT(scroll->contentOffset().x, 0);
}

struct VisibleCase {
    const char* name;
    double startOffset;
    Rect rect;
    double expectOffset;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.name; }

class ScrollRectToVisible : public ScrollViewTest, public ::testing::WithParamInterface<VisibleCase> {};

TEST_P(ScrollRectToVisible, MovesOnlyAsFarAsNeeded) {
    const VisibleCase& c = GetParam();
    scroll->setContentOffset({0, c.startOffset});
    // Not animated, so contentOffset holds the result at once.
    scroll->scrollRectToVisible(c.rect, false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, c.expectOffset);
}

// below_bottom_edge: the rect ends at 444, so the offset moves to 444 − 300 = 144.
// past_content_end_is_clamped: 990 + 44 − 300 = 734 is beyond the largest offset, 1000 − 300 =
// 700. taller_than_view_shows_top: the 500-tall rect cannot fit, so its top at 400 goes to the top
// of the view.
INSTANTIATE_TEST_SUITE_P(Cases, ScrollRectToVisible,
                         ::testing::Values(VisibleCase{"already_visible", 100, {0, 150, 10, 44}, 100},
                                           VisibleCase{"below_bottom_edge", 0, {0, 400, 10, 44}, 144},
                                           VisibleCase{"above_top_edge", 500, {0, 300, 10, 44}, 300},
                                           VisibleCase{"taller_than_view_shows_top", 0, {0, 400, 10, 500}, 400},
                                           VisibleCase{"past_content_end_is_clamped", 0, {0, 990, 10, 44}, 700}),
                         [](const auto& info) { return std::string(info.param.name); });
