/*
 * Tests modal presentation on a tablet-sized window: how each ModalPresentationStyle places the
 * presented view and whether the presenter gets disappear callbacks. They also cover a popover
 * from a bar item that closes on an outside tap, dismissing a chain of presentations from its
 * bottom, and a custom transition run by a delegate. SetUp configures the main screen as a tablet,
 * sizes the window to 1024 by 768, makes a recording "home" controller the root and then clears
 * the calls. Completion counters and flags are read before and after ui::advance to show when the
 * present and dismiss callbacks run.
 */
#include <gtest/gtest.h>

#include "RecordingController.h"
#include "UiFixture.h"
#include "platform/ui/NavigationController.h"

using namespace sb;

namespace {

using Calls = RecordingController::Calls;

// One row of the style table: the window width to use, the frame the presented view must end with,
// and whether the presenter's view goes away and so gets disappear and appear callbacks.
struct StyleCase {
    const char* name;
    ModalPresentationStyle style;
    double windowWidth;
    Rect frame;
    bool presenterDisappears;
};

}  // namespace

// A tablet window whose root controller records its callbacks.
class PresentationTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Screen::main().configureTablet();
        window->setSize({1024, 768});
        home = std::make_shared<RecordingController>("home", calls);
        window->setRootViewController(home);
        calls.clear();
    }
    std::shared_ptr<RecordingController> make(const std::string& name) {
        return std::make_shared<RecordingController>(name, calls);
    }
    Calls calls;
    std::shared_ptr<RecordingController> home;
};

class PresentationStyleTest : public PresentationTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(PresentationStyleTest, StylesPlaceTheViewAndHideThePresenterOnlyWhenFullScreen) {
    const StyleCase& c = GetParam();
    // The width changes per case; at the compact 500-point width, sheet and popover fall back to
    // covering the window.
    window->setSize({c.windowWidth, 768});
    auto source = std::make_shared<View>(Rect{100, 100, 40, 30});
    home->view()->addSubview(source);
    auto p = make("p");
    p->setModalPresentationStyle(c.style);
    p->setPreferredContentSize({300, 200});
    // Every case sets a popover source, and the Popover case places the view from it.
    p->setPopoverSource(source, source->bounds());
    int presented = 0;
    home->present(p, true, [&] { ++presented; });
    // The presented controller's willAppear comes before the presenter's willDisappear.
    Calls begun{"p.didLoad", "p.willAppear"};
    if (c.presenterDisappears) begun.push_back("home.willDisappear");
    EXPECT_EQ(calls, begun);
    // The completion has not run at 0.2 seconds and has run by 0.4, once the transition has
    // finished.
    ui::advance(0.2);
    EXPECT_EQ(presented, 0);
    ui::advance(0.2);
    EXPECT_EQ(presented, 1);
    Calls ended = begun;
    ended.push_back("p.didAppear");
    if (c.presenterDisappears) ended.push_back("home.didDisappear");
    EXPECT_EQ(calls, ended);
    // Compared with the row's frame; FormSheet, for example, centres 300 by 200 in 1024 by 768 at
    // (362, 284).
    EXPECT_EQ(p->view()->frame(), c.frame);
    // The presented view lies above the presenter's.
    EXPECT_TRUE(p->view()->isDescendantOf(window->subviews().back().get()));

    calls.clear();
    int dismissed = 0;
    p->dismiss(true, [&] { ++dismissed; });
    ui::advance(0.4);
    EXPECT_EQ(dismissed, 1);
    // On dismissal the leaving controller's will-call comes first, then the presenter's, and the
    // did-calls follow in the same order; the presenter's calls appear only when it had
    // disappeared.
    Calls back{"p.willDisappear"};
    if (c.presenterDisappears) back.push_back("home.willAppear");
    back.push_back("p.didDisappear");
    if (c.presenterDisappears) back.push_back("home.didAppear");
    EXPECT_EQ(calls, back);
    EXPECT_EQ(p->view()->window(), nullptr);
}

// Popover: the source's bottom is at 100 + 30 = 130, and a 10-point gap gives y 140. At a
// 500-point width both the sheet and the popover cover the whole window and hide the presenter.
// The lambda turns each case's name into the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Styles, PresentationStyleTest,
    ::testing::Values(StyleCase{"FullScreen", ModalPresentationStyle::FullScreen, 1024, {0, 0, 1024, 768}, true},
                      StyleCase{"OverFullScreen", ModalPresentationStyle::OverFullScreen, 1024, {0, 0, 1024, 768}, false},
                      // The sheet takes the preferred content size, centred.
                      StyleCase{"FormSheet", ModalPresentationStyle::FormSheet, 1024, {362, 284, 300, 200}, false},
                      // Below the source, kept 10 points from the edge.
                      StyleCase{"Popover", ModalPresentationStyle::Popover, 1024, {10, 140, 300, 200}, false},
                      StyleCase{"CompactFormSheet", ModalPresentationStyle::FormSheet, 500, {0, 0, 500, 768}, true},
                      StyleCase{"CompactPopover", ModalPresentationStyle::Popover, 500, {0, 0, 500, 768}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A null action means tapping Share itself does nothing here; the popover is presented directly
// instead.
TEST_F(PresentationTest, PopoverFromABarItemClosesOnATapOutside) {
    auto share = std::make_shared<BarButtonItem>("Share", BarButtonItem::Style::Plain, nullptr);
    auto top = make("top");
    top->navigationItem().setRightBarButtonItem(share);
    auto nav = std::make_shared<NavigationController>(top);
    window->setRootViewController(nav);
    window->layoutIfNeeded();
    auto menu = make("menu");
    menu->setModalPresentationStyle(ModalPresentationStyle::Popover);
    menu->setPreferredContentSize({200, 100});
    menu->setPopoverBarButtonItem(share);
    top->present(menu, false);
    // The item's rect converted out of its own view, for comparison with the popover's frame.
    Rect item = share->displayView()->convertRectTo(share->displayView()->bounds(), nullptr);
    Rect f = menu->view()->frame();
    EXPECT_EQ(f.y(), item.maxY() + 10);
    EXPECT_EQ(f.maxX(), 1024 - 10);  // pushed back inside the window
    EXPECT_TRUE(ui::tap(Point{f.midX(), f.midY()}));  // inside: stays
    EXPECT_EQ(nav->presentedViewController(), menu.get());
    // A tap well outside the popover dismisses it with animation.
    EXPECT_TRUE(ui::tap(Point{300, 600}));
    ui::advance(0.4);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(menu->view()->window(), nullptr);
}

TEST_F(PresentationTest, NestedPresentationsCloseTogetherFromThePresenter) {
    auto sheet = make("sheet");
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    // Presented without animation, so the sheet's callbacks all land before the picker's
    // presentation starts.
    home->present(sheet, false);
    auto picker = make("picker");
    // The picker covers the sheet, so the sheet's disappear calls interleave with the picker's
    // appear calls.
    sheet->present(picker, true);
    ui::advance(0.4);
    EXPECT_EQ(sheet->presentedViewController(), picker.get());
    EXPECT_EQ(picker->presentingViewController(), sheet.get());
    EXPECT_EQ(calls, (Calls{"sheet.didLoad", "sheet.willAppear", "sheet.didAppear", "picker.didLoad",
                            "picker.willAppear", "sheet.willDisappear", "picker.didAppear", "sheet.didDisappear"}));

    calls.clear();
    bool done = false;
    // Dismissing from home takes down the whole chain: the topmost picker goes at once, with no
    // animation, while the sheet animates away.
    home->dismiss(true, [&] { done = true; });
    EXPECT_EQ(calls, (Calls{"picker.willDisappear", "picker.didDisappear"}));
    EXPECT_EQ(picker->view()->window(), nullptr);
    // The completion waits for the sheet's animated dismissal.
    EXPECT_FALSE(done);
    ui::advance(0.4);
    EXPECT_TRUE(done);
    EXPECT_EQ(home->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->view()->window(), nullptr);
}

namespace {

// Moves the card in from below; records what the context offers.
struct CardAnimator : AnimatedTransitioning, TransitioningDelegate, std::enable_shared_from_this<CardAnimator> {
    // Set by whichever delegate method the presenter called, so animateTransition knows which way
    // to move.
    bool presenting = false;
    // Starts as a non-empty rect so a test can tell the context's empty frame on dismissal apart
    // from a value that was never written.
    Rect finalFrame{1, 1, 1, 1};
    // What the context handed over, kept for the test to compare.
    std::shared_ptr<View> fromView, toView, container;
    bool completed = false;
    std::shared_ptr<AnimatedTransitioning> animationControllerForPresented(ViewController&, ViewController&,
                                                                           ViewController&) override {
        presenting = true;
        // One object serves as both delegate and animator; shared_from_this requires it to be
        // owned by a shared_ptr, which the test's make_shared provides.
        return shared_from_this();
    }
    std::shared_ptr<AnimatedTransitioning> animationControllerForDismissed(ViewController&) override {
        presenting = false;
        return shared_from_this();
    }
    double transitionDuration(TransitionContext&) override { return 0.4; }
    void animateTransition(TransitionContext& ctx) override {
        // Kept so the completion callback, which runs after this method returns, can finish the
        // transition.
        auto* c = &ctx;
        fromView = ctx.fromView();
        toView = ctx.toView();
        container = ctx.containerView();
        auto moving = presenting ? toView : fromView;
        finalFrame = ctx.finalFrameForViewController(presenting ? *ctx.toViewController() : *ctx.fromViewController());
        if (presenting) {
            // Only when presenting does the card get a frame and join the container; on dismissal
            // it is already there.
            moving->setFrame({100, 100, 300, 200});
            container->addSubview(moving);
        }
        // The target offset: 0 brings the card to its frame when presenting, and 800 sends it down
        // when dismissing.
        double dy = presenting ? 0 : 800;
        // Starts the card 800 points down with no animation, so only the move up to 0 is animated.
        if (presenting) View::performWithoutAnimation([&] { moving->setTransform(AffineTransform::makeTranslation(0, 800)); });
        View::animate(0.4, [moving, dy] { moving->setTransform(AffineTransform::makeTranslation(0, dy)); },
                      [this, c, moving](bool) {
                          // On dismissal the card takes itself out of the container before
                          // reporting completion.
                          if (!presenting) moving->removeFromSuperview();
                          completed = true;
                          c->completeTransition(true);
                      });
    }
};

}  // namespace

TEST_F(PresentationTest, CustomTransitionGetsItsContextAndCompletesThePresentation) {
    auto animator = std::make_shared<CardAnimator>();
    auto card = make("card");
    card->setModalPresentationStyle(ModalPresentationStyle::Custom);
    card->setTransitioningDelegate(animator);
    bool presented = false;
    home->present(card, true, [&] { presented = true; });
    // animateTransition runs inside present itself, so the captured views can be checked right
    // away.
    EXPECT_EQ(animator->toView, card->view());
    EXPECT_EQ(animator->fromView, home->view());
    // For a custom presentation the presented controller's final frame is the whole window.
    EXPECT_EQ(animator->finalFrame, window->bounds());
    EXPECT_EQ(animator->container->window(), window.get());
    ui::advance(0.2);
    EXPECT_FALSE(presented);
    // The card still counts as being presented until the animator completes the transition.
    EXPECT_TRUE(card->isBeingPresented());
    // 0.2 + 0.25 = 0.45 seconds, past the 0.4-second animation.
    ui::advance(0.25);
    EXPECT_TRUE(animator->completed);
    EXPECT_TRUE(presented);
    EXPECT_FALSE(card->isBeingPresented());
    EXPECT_TRUE(home->view()->window());  // the presenter stays under the card
    EXPECT_EQ(calls, (Calls{"card.didLoad", "card.willAppear", "card.didAppear"}));

    bool dismissed = false;
    animator->completed = false;
    home->dismiss(true, [&] { dismissed = true; });
    EXPECT_EQ(animator->fromView, card->view());
    EXPECT_EQ(animator->finalFrame, Rect());  // the leaving view has no place
    ui::advance(0.45);
    EXPECT_TRUE(animator->completed && dismissed);
    // Once dismissal completes, the transition's container view is taken out of the view tree.
    EXPECT_EQ(animator->container->superview(), nullptr);
    EXPECT_EQ(home->presentedViewController(), nullptr);
}
