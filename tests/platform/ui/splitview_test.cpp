/*
 * Tests a split view controller in a 1024×768 tablet window, with a library navigation stack in
 * the primary column and a document stack in the secondary column. Each RecordingController
 * appends its appearance calls to a shared list; SetUp clears that list after the first layout, so
 * tests see only the calls they cause. SplitDelegate records every collapse and expand question,
 * can override the column kept on top when collapsing, and can run code while expanding. Narrowing
 * the window to 500 points collapses the split view and widening it to 1024 expands it again. The
 * tests check frames, which stack holds which controller, what is on screen and the order of
 * appearance calls.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "RecordingController.h"
#include "UiFixture.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SplitViewController.h"

using namespace sb;

namespace {

using Calls = RecordingController::Calls;
using Stack = std::vector<std::shared_ptr<ViewController>>;

struct SplitDelegate : SplitViewControllerDelegate {
    Calls asked;
    std::optional<SplitColumn> topColumn;  // none: take the proposed column
    std::function<void(SplitViewController&)> onExpand;
    SplitDisplayMode displayModeForExpandingToProposedDisplayMode(SplitViewController& svc,
                                                                 SplitDisplayMode proposed) override {
        // Only OneBesideSecondary is told apart; every other proposed mode is recorded as
        // "expand:other".
        asked.push_back(proposed == SplitDisplayMode::OneBesideSecondary ? "expand:beside" : "expand:other");
        // onExpand runs inside the delegate question, before the split view lays out its expanded
        // columns.
        if (onExpand) onExpand(svc);
        // Returning Automatic leaves the expanded mode to the split view's own choice.
        return SplitDisplayMode::Automatic;
    }
    SplitColumn topColumnForCollapsingToProposedTopColumn(SplitViewController&, SplitColumn proposed) override {
        asked.push_back(proposed == SplitColumn::Primary ? "collapse:primary" : "collapse:secondary");
        return topColumn.value_or(proposed);
    }
    unsigned splitViewControllerSupportedInterfaceOrientations(SplitViewController&) override {
        // The split view reports this mask as its own supported orientations, as the first test
        // checks.
        return InterfaceOrientationMaskLandscape;
    }
};

// isViewLoaded is checked first, so a controller whose view was never loaded counts as off screen.
bool onScreen(const std::shared_ptr<ViewController>& vc) { return vc->isViewLoaded() && vc->view()->window(); }

}  // namespace

// A tablet window with a split view: the library stack beside the document stack.
class SplitViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Screen::main().configureTablet();
        window->setSize({1024, 768});
        lib = std::make_shared<RecordingController>("lib", calls);
        doc = std::make_shared<RecordingController>("doc", calls);
        libNav = std::make_shared<NavigationController>(lib);
        docNav = std::make_shared<NavigationController>(doc);
        delegate = std::make_shared<SplitDelegate>();
        split = std::make_shared<SplitViewController>();
        split->setDelegate(delegate);
        split->setPresentsWithGesture(false);
        split->setPreferredDisplayMode(SplitDisplayMode::OneBesideSecondary);
        split->setViewControllers({libNav, docNav});
        window->setRootViewController(split);
        window->layoutIfNeeded();
        // Clearing the list here keeps the appearance calls of the first layout out of every
        // test's expectations.
        calls.clear();
    }
    void setWidth(double w) {
        window->setSize({w, 768});
        window->layoutIfNeeded();
    }
    Calls calls;
    std::shared_ptr<RecordingController> lib, doc;
    std::shared_ptr<NavigationController> libNav, docNav;
    std::shared_ptr<SplitDelegate> delegate;
    std::shared_ptr<SplitViewController> split;
};

TEST_F(SplitViewTest, ColumnsStandSideBySideAndFollowTheDisplayMode) {
    EXPECT_FALSE(split->isCollapsed());
    // The primary column is 320 points wide by default, and the secondary column takes the
    // remaining 1024 - 320 = 704.
    EXPECT_EQ(libNav->view()->frame(), Rect(0, 0, 320, 768));
    EXPECT_EQ(docNav->view()->frame(), Rect(320, 0, 704, 768));
    EXPECT_TRUE(onScreen(lib) && onScreen(doc));
    EXPECT_EQ(split->supportedInterfaceOrientations(), unsigned(InterfaceOrientationMaskLandscape));

    // The library widens its column on a wide split view: 40 % of 1024, kept under the maximum.
    split->setMaximumPrimaryColumnWidth(400);
    // 40 % of 1024 is 409.6, so the 400-point maximum decides the width.
    EXPECT_EQ(libNav->view()->frame(), Rect(0, 0, 400, 768));
    split->setMaximumPrimaryColumnWidth(350);
    // Lowering the maximum to 350 caps the width again, below the 40 % share.
    EXPECT_EQ(split->primaryColumnWidth(), 350);

    View::animate(0.35, [&] { split->setPreferredDisplayMode(SplitDisplayMode::PrimaryHidden); });
    // The preferred PrimaryHidden resolves to the display mode SecondaryOnly.
    EXPECT_EQ(split->displayMode(), SplitDisplayMode::SecondaryOnly);
    // The primary stack disappears at once, with both calls sent before the animation has run.
    EXPECT_EQ(calls, (Calls{"lib.willDisappear", "lib.didDisappear"}));
    // The model frame takes its full width immediately; only the presentation frame moves during
    // the animation.
    EXPECT_EQ(docNav->view()->frame(), Rect(0, 0, 1024, 768));
    ui::advance(0.15);
    double x = docNav->view()->presentationFrame().x();  // on its way from 350 to 0
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 350);
    ui::advance(0.3);
    // After 0.45 s of a 0.35 s animation, the primary column sits just off the left edge, at minus
    // its width of 350.
    EXPECT_EQ(libNav->view()->presentationFrame(), Rect(-350, 0, 350, 768));

    calls.clear();
    split->setPreferredDisplayMode(SplitDisplayMode::OneOverSecondary);
    // OneOverSecondary shows the primary column on top of the secondary column: the secondary
    // keeps the full width at x 0 while the primary overlays its left 350 points.
    EXPECT_EQ(calls, (Calls{"lib.willAppear", "lib.didAppear"}));
    EXPECT_EQ(libNav->view()->frame(), Rect(0, 0, 350, 768));
    EXPECT_EQ(docNav->view()->frame(), Rect(0, 0, 1024, 768));
}

TEST_F(SplitViewTest, CollapsesAndExpandsWithTheWindowAndAsksTheDelegate) {
    // A 500-point window collapses the split view, and the delegate is asked with the primary
    // column proposed because no detail has been shown.
    setWidth(500);
    EXPECT_TRUE(split->isCollapsed());
    EXPECT_EQ(delegate->asked, (Calls{"collapse:primary"}));
    EXPECT_EQ(calls, (Calls{"doc.willDisappear", "doc.didDisappear"}));
    EXPECT_FALSE(onScreen(doc));
    EXPECT_EQ(libNav->view()->frame(), Rect(0, 0, 500, 768));
    // The collapsed primary controller now sees a compact horizontal size class.
    EXPECT_EQ(lib->traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Compact);

    calls.clear();
    setWidth(1024);
    EXPECT_FALSE(split->isCollapsed());
    // The expand question proposes OneBesideSecondary, which is the preferred mode set in SetUp.
    EXPECT_EQ(delegate->asked, (Calls{"collapse:primary", "expand:beside"}));
    EXPECT_EQ(calls, (Calls{"doc.willAppear", "doc.didAppear"}));
    EXPECT_EQ(docNav->view()->frame(), Rect(320, 0, 704, 768));
}

TEST_F(SplitViewTest, ADetailShownWhileCollapsedGoesOnThePrimaryStackAndBackOnExpanding) {
    setWidth(500);
    auto detail = std::make_shared<RecordingController>("detail", calls);
    // While collapsed, the detail is pushed onto the primary stack; advancing 0.4 s lets the push
    // finish.
    split->showDetailViewController(detail);
    ui::advance(0.4);
    EXPECT_EQ(libNav->topViewController(), detail.get());
    EXPECT_TRUE(onScreen(detail));
    setWidth(1024);
    // On expanding, the detail leaves the primary stack and becomes the whole secondary stack, so
    // doc is no longer in it.
    EXPECT_EQ(libNav->viewControllers(), (Stack{lib}));
    EXPECT_EQ(docNav->viewControllers(), (Stack{detail}));
    EXPECT_TRUE(onScreen(detail));
}

class SplitCollapseTest : public SplitViewTest,
                          public ::testing::WithParamInterface<std::optional<SplitColumn>> {};

TEST_P(SplitCollapseTest, CollapsingAfterShowDetailMovesTheSecondaryStackWhenItStaysOnTop) {
    // The parameter is either nullopt, which keeps the proposed column, or a forced Primary.
    delegate->topColumn = GetParam();
    auto detail = std::make_shared<RecordingController>("detail", calls);
    split->showDetailViewController(detail);
    // While expanded, showDetailViewController replaces the secondary stack with the detail.
    EXPECT_EQ(docNav->viewControllers(), (Stack{detail}));
    setWidth(500);
    // Once a detail has been shown, the secondary column is proposed to stay on top.
    EXPECT_EQ(delegate->asked, (Calls{"collapse:secondary"}));
    // With nullopt the delegate keeps the proposed secondary column, so the stack moves; a forced
    // Primary leaves the detail in the hidden secondary stack.
    bool moved = GetParam() != SplitColumn::Primary;
    EXPECT_EQ(libNav->viewControllers(), moved ? (Stack{lib, detail}) : (Stack{lib}));
    EXPECT_EQ(onScreen(detail), moved);
    // When the stack moves, the secondary stack is left empty.
    EXPECT_EQ(docNav->viewControllers().empty(), moved);
    setWidth(1024);
    // Expanding puts both stacks back, whichever column was kept on top.
    EXPECT_EQ(libNav->viewControllers(), (Stack{lib}));
    EXPECT_EQ(docNav->viewControllers(), (Stack{detail}));
    EXPECT_TRUE(onScreen(detail));
}

// The name generator labels nullopt as "Proposed" and the forced column as "Primary".
INSTANTIATE_TEST_SUITE_P(TopColumn, SplitCollapseTest,
                         ::testing::Values(std::nullopt, std::optional(SplitColumn::Primary)),
                         [](const auto& info) { return info.param ? "Primary" : "Proposed"; });

TEST_F(SplitViewTest, TheDelegateCanTakeTheDocumentBackWhenExpanding) {
    // The library pushes the document stack's root onto its own stack in a compact window...
    setWidth(500);
    // Pushing doc onto the library stack takes it out of the document stack, which leaves that
    // stack empty.
    libNav->pushViewController(doc, false);
    EXPECT_TRUE(docNav->viewControllers().empty());
    EXPECT_TRUE(onScreen(doc));
    // ...and its delegate puts it back when the window widens.
    delegate->onExpand = [&](SplitViewController&) {
        if (libNav->topViewController() == doc.get()) libNav->popViewControllerAnimated(false);
        // doc is only reinstalled when it is not already on top, so a repeated expansion does not
        // set it twice.
        if (docNav->topViewController() != doc.get()) docNav->setViewControllers({doc}, false);
    };
    calls.clear();
    setWidth(1024);
    EXPECT_EQ(libNav->viewControllers(), (Stack{lib}));
    EXPECT_EQ(docNav->viewControllers(), (Stack{doc}));
    EXPECT_EQ(doc->navigationController(), docNav.get());
    EXPECT_EQ(docNav->view()->frame(), Rect(320, 0, 704, 768));
    EXPECT_TRUE(onScreen(doc) && onScreen(lib));
    // The pop makes doc disappear from the library stack while lib appears, with the calls
    // interleaved; doc's appearance in the secondary column follows only after that.
    EXPECT_EQ(calls, (Calls{"doc.willDisappear", "lib.willAppear", "doc.didDisappear", "lib.didAppear",
                            "doc.willAppear", "doc.didAppear"}));
}
