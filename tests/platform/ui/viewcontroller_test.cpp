/*
 * Tests the order of view controller lifecycle and presentation calls. Recording controllers
 * append a "name.event" string to the shared gCalls list in each appearance callback, and tests
 * compare that list with the exact order expected. The fixture clears the list and makes a "home"
 * controller the window's root. Animated transitions finish only as ui::advance or
 * ui::runUntilIdle moves time and queued work forward, so tests check state both before and after.
 * Later tests cover custom transitions through a delegate, child controllers with trait overrides,
 * and bar button items.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"

using namespace sb;

namespace {

// This list is shared by every Recording instance. SetUp clears it, and tests clear it again to
// drop the calls made during setup.
std::vector<std::string> gCalls;

struct Recording : ViewController {
    explicit Recording(std::string n) : name(std::move(n)) {}
    std::string name;
    void viewDidLoad() override { gCalls.push_back(name + ".didLoad"); }
    void viewWillAppear(bool) override { gCalls.push_back(name + ".willAppear"); }
    void viewDidAppear(bool) override { gCalls.push_back(name + ".didAppear"); }
    void viewWillDisappear(bool) override { gCalls.push_back(name + ".willDisappear"); }
    void viewDidDisappear(bool) override { gCalls.push_back(name + ".didDisappear"); }
};

using Calls = std::vector<std::string>;

}  // namespace

class ViewControllerTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        gCalls.clear();
        home = std::make_shared<Recording>("home");
        // Setting the root on the fixture's window already sends home's load and appearance calls,
        // which the first test checks.
        window->setRootViewController(home);
    }
    std::shared_ptr<Recording> home;
};

TEST_F(ViewControllerTest, RootAppearsWhenSetOnAVisibleWindow) {
    EXPECT_EQ(gCalls, (Calls{"home.didLoad", "home.willAppear", "home.didAppear"}));
    EXPECT_EQ(home->view()->frame(), window->bounds());
}

TEST_F(ViewControllerTest, PresentAndDismissCallAppearanceInOrder) {
    gCalls.clear();
    auto dialog = std::make_shared<Recording>("dialog");
    bool presented = false, dismissed = false;
    home->present(dialog, true, [&] { presented = true; });
    // An animated presentation sends the will-calls at once. The matching did-calls wait until the
    // animation ends.
    EXPECT_EQ(gCalls, (Calls{"dialog.didLoad", "dialog.willAppear", "home.willDisappear"}));
    EXPECT_EQ(home->presentedViewController(), dialog.get());
    EXPECT_EQ(dialog->presentingViewController(), home.get());
    EXPECT_TRUE(dialog->isBeingPresented());
    // The completion has not run after 0.2 s but has after 0.4 s, so the transition ends somewhere
    // between the two.
    ui::advance(0.2);
    EXPECT_FALSE(presented);
    ui::advance(0.2);
    EXPECT_TRUE(presented);
    EXPECT_EQ(gCalls, (Calls{"dialog.didLoad", "dialog.willAppear", "home.willDisappear", "dialog.didAppear",
                             "home.didDisappear"}));
    EXPECT_TRUE(dialog->view()->window());

    gCalls.clear();
    dialog->dismiss(true, [&] { dismissed = true; });  // asks its presenter
    EXPECT_EQ(gCalls, (Calls{"dialog.willDisappear", "home.willAppear"}));
    ui::advance(0.4);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(gCalls, (Calls{"dialog.willDisappear", "home.willAppear", "dialog.didDisappear", "home.didAppear"}));
    EXPECT_EQ(home->presentedViewController(), nullptr);
    EXPECT_EQ(dialog->view()->window(), nullptr);
}

TEST_F(ViewControllerTest, UnanimatedPresentationIsImmediateAndItsCompletionFollows) {
    auto sheet = std::make_shared<Recording>("sheet");
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    sheet->setPreferredContentSize({200, 100});
    bool done = false;
    gCalls.clear();
    home->present(sheet, false, [&] { done = true; });
    // A sheet leaves its presenter on screen.
    EXPECT_EQ(gCalls, (Calls{"sheet.didLoad", "sheet.willAppear", "sheet.didAppear"}));
    // The 200 by 100 sheet is centred in a 320 by 480 window: 60 = (320 - 200) / 2 and 190 = (480
    // - 100) / 2.
    EXPECT_EQ(sheet->view()->frame(), Rect(60, 190, 200, 100));
    // Even without animation, the completion is not called inside present. It is queued, and
    // runUntilIdle runs it.
    EXPECT_FALSE(done);
    ui::runUntilIdle();
    EXPECT_TRUE(done);
    // A second presentation on a presenting controller is refused.
    home->present(std::make_shared<Recording>("other"), false);
    EXPECT_EQ(home->presentedViewController(), sheet.get());

    bool closed = false;
    home->dismiss(false, [&] { closed = true; });
    ui::runUntilIdle();
    EXPECT_TRUE(closed);
    bool nothing = false;
    home->dismiss(false, [&] { nothing = true; });  // nothing presented: the completion still runs
    ui::runUntilIdle();
    EXPECT_TRUE(nothing);
}

namespace {

// Fades the presented view in and out over its duration.
struct FadeAnimator : AnimatedTransitioning, TransitioningDelegate {
    // The delegate method that hands out this animator sets this flag, and the flag picks which
    // branch animateTransition takes.
    bool presenting = false;
    int runs = 0;
    double transitionDuration(TransitionContext&) override { return 0.5; }
    void animateTransition(TransitionContext& ctx) override {
        ++runs;
        // The completion lambdas capture the context by raw pointer, so the test relies on it
        // living until the 0.5 s animation ends.
        auto* c = &ctx;
        if (presenting) {
            auto v = ctx.toViewController()->view();
            v->setFrame({10, 10, 100, 100});
            v->setAlpha(0);
            ctx.containerView()->addSubview(v);
            // The transition completes only from the animation's completion, and only then can
            // present's own completion fire.
            View::animate(0.5, [v] { v->setAlpha(1); }, [c](bool) { c->completeTransition(true); });
        } else {
            auto v = ctx.fromViewController()->view();
            // On dismissal the animator fades the view out, removes it itself, and then completes.
            View::animate(0.5, [v] { v->setAlpha(0); }, [c, v](bool) {
                v->removeFromSuperview();
                c->completeTransition(true);
            });
        }
    }
    std::shared_ptr<AnimatedTransitioning> animationControllerForPresented(ViewController&, ViewController&,
                                                                           ViewController&) override {
        presenting = true;
        // This uses the aliasing constructor with an empty owner. The result points at this
        // animator without owning it, so the view controller holds no count on it.
        return std::shared_ptr<AnimatedTransitioning>(std::shared_ptr<AnimatedTransitioning>{}, this);
    }
    std::shared_ptr<AnimatedTransitioning> animationControllerForDismissed(ViewController&) override {
        presenting = false;
        return std::shared_ptr<AnimatedTransitioning>(std::shared_ptr<AnimatedTransitioning>{}, this);
    }
};

}  // namespace

TEST_F(ViewControllerTest, CustomPresentationUsesTheTransitioningDelegate) {
    auto animator = std::make_shared<FadeAnimator>();
    auto card = std::make_shared<Recording>("card");
    card->setModalPresentationStyle(ModalPresentationStyle::Custom);
    card->setTransitioningDelegate(animator);
    gCalls.clear();
    bool done = false;
    home->present(card, true, [&] { done = true; });
    EXPECT_EQ(animator->runs, 1);
    ui::advance(0.25);
    // Halfway through the 0.5 s fade, the alpha on screen is about 0.5. The next 0.3 s brings the
    // total to 0.55, past the end.
    EXPECT_NEAR(card->view()->presentationAlpha(), 0.5, 0.1);
    EXPECT_FALSE(done);
    ui::advance(0.3);
    EXPECT_TRUE(done);
    // The presenter stays on screen under a custom presentation.
    EXPECT_EQ(gCalls, (Calls{"card.didLoad", "card.willAppear", "card.didAppear"}));
    EXPECT_EQ(home->view()->window(), window.get());

    card->dismiss(true);
    ui::advance(0.6);
    // Dismissal runs the animator a second time, through its dismissed branch.
    EXPECT_EQ(animator->runs, 2);
    EXPECT_EQ(home->presentedViewController(), nullptr);
    EXPECT_EQ(card->view()->superview(), nullptr);
    // The delegate is held weakly.
    std::weak_ptr<FadeAnimator> weak = animator;
    animator.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ViewControllerTest, ChildrenGetParentLinksAndForwardedAppearance) {
    auto child = std::make_shared<Recording>("child");
    auto parent = std::make_shared<Recording>("parent");
    std::vector<ViewController*> moves;
    parent->addChildViewController(child);
    // Linking the controllers and nesting their views are separate steps here.
    parent->view()->addSubview(child->view());
    EXPECT_EQ(child->parentViewController(), parent.get());
    gCalls.clear();
    window->setRootViewController(parent);
    // Replacing the root makes home disappear first. After that, each of the parent's appearance
    // calls is followed by the child's, which shows they are forwarded.
    EXPECT_EQ(gCalls, (Calls{"home.willDisappear", "home.didDisappear", "parent.willAppear",
                             "child.willAppear", "parent.didAppear", "child.didAppear"}));
    TraitCollection compact;
    compact.horizontalSizeClass = UserInterfaceSizeClass::Compact;
    // The override applies to the child only. The parent keeps the window's regular class.
    parent->setOverrideTraitCollection(compact, child.get());
    EXPECT_EQ(child->traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Compact);
    EXPECT_EQ(parent->traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Regular);
    child->removeFromParentViewController();
    EXPECT_EQ(child->parentViewController(), nullptr);
}

TEST_F(ViewControllerTest, NavigationItemAndBarButtonItems) {
    int pressed = 0;
    auto done = std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done,
                                                [&](BarButtonItem&) { ++pressed; });
    home->navigationItem().setLeftBarButtonItem(done);
    home->setTitle("Library");
    EXPECT_EQ(home->navigationItem().title, "Library");
    EXPECT_EQ(home->navigationItem().leftBarButtonItem()->title(), "Done");
    done->trigger();
    done->setEnabled(false);
    // Only the first trigger counts: once the item is disabled, trigger skips the action, so
    // pressed stays at 1.
    done->trigger();
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(BarButtonItem::flexibleSpace()->isSpace());
    EXPECT_EQ(BarButtonItem::fixedSpace(8)->width(), 8);
}
