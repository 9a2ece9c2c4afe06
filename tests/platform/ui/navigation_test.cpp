/*
 * Tests how a NavigationController drives its stack: which appearance callbacks its children get,
 * and in what order, with and without animation. They also cover how push, pop, pop-to-root and
 * setViewControllers change the stack and the parent links, and how the navigation bar and toolbar
 * lay out and draw the top controller's items. Each RecordingController writes "name.event"
 * strings into the one shared calls list, and tests compare that list as a whole sequence.
 * showStack makes a one-controller stack the window's root and then clears the list, so each
 * expectation sees only what the step under test produced.
 */
#include <gtest/gtest.h>

#include "RecordingController.h"
#include "UiFixture.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SplitViewController.h"

using namespace sb;

namespace {

using Calls = RecordingController::Calls;

// True only when the view has been loaded and is attached to a window; isViewLoaded is checked
// first so view() is only asked for once a view exists.
bool inTree(const std::shared_ptr<ViewController>& vc) { return vc->isViewLoaded() && vc->view()->window(); }

}  // namespace

class NavigationTest : public UiTest {
protected:
    // Every controller made here writes into the fixture's calls, so callbacks from different
    // controllers interleave in one list.
    std::shared_ptr<RecordingController> make(const std::string& name) {
        return std::make_shared<RecordingController>(name, calls);
    }
    // A navigation controller with root "a" as the window's root.
    void showStack() {
        a = make("a");
        nav = std::make_shared<NavigationController>(a);
        window->setRootViewController(nav);
        ui::runUntilIdle();
        // Drops the root's own load and appear callbacks so the test starts from an empty record.
        calls.clear();
    }
    Calls calls;
    std::shared_ptr<RecordingController> a;
    std::shared_ptr<NavigationController> nav;
};

// Runs each order test twice, once with animation off and once on, from the false and true that
// Bool() supplies.
class NavigationOrderTest : public NavigationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NavigationOrderTest, PushAndPopCallAppearanceInPlatformOrder) {
    bool animated = GetParam();
    showStack();
    auto b = make("b");
    nav->pushViewController(b, animated);
    // begun holds the calls that fire as soon as an animated push starts; ended adds the two
    // did-callbacks that come when the transition finishes, while without animation all five
    // arrive during the push itself.
    Calls begun{"b.didLoad", "a.willDisappear", "b.willAppear"};
    Calls ended = begun;
    ended.insert(ended.end(), {"a.didDisappear", "b.didAppear"});
    EXPECT_EQ(nav->topViewController(), b.get());
    EXPECT_EQ(b->navigationController(), nav.get());
    if (animated) {
        EXPECT_EQ(calls, begun);
        EXPECT_TRUE(nav->isTransitioning());
        // Midway through the slide the new view is drawn partly off to the right, so its
        // presentation x offset lies strictly between 0 and the 320-point width.
        ui::advance(0.15);
        double tx = b->view()->presentationTransform().tx;
        EXPECT_GT(tx, 0);
        EXPECT_LT(tx, 320);
        // 0.15 + 0.3 = 0.45 seconds in all, past the end of the transition.
        ui::advance(0.3);
    }
    EXPECT_EQ(calls, ended);
    EXPECT_FALSE(nav->isTransitioning());
    // 44 + 436 = 480: the pushed view fills the space below the 44-point bar, and its model
    // transform is back to identity once the slide ends.
    EXPECT_EQ(b->view()->frame(), Rect(0, 44, 320, 436));
    EXPECT_TRUE(b->view()->transform().isIdentity());
    // The covered controller's view leaves the window while b is on top.
    EXPECT_FALSE(inTree(a));

    calls.clear();
    auto popped = nav->popViewControllerAnimated(animated);
    EXPECT_EQ(popped, b);
    if (animated) {
        EXPECT_EQ(calls, (Calls{"b.willDisappear", "a.willAppear"}));
        ui::advance(0.4);
    }
    EXPECT_EQ(calls, (Calls{"b.willDisappear", "a.willAppear", "b.didDisappear", "a.didAppear"}));
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_FALSE(inTree(b));
    EXPECT_TRUE(inTree(a));
    EXPECT_EQ(nav->popViewControllerAnimated(animated), nullptr);  // the root stays
}

INSTANTIATE_TEST_SUITE_P(AnimatedOrNot, NavigationOrderTest, ::testing::Bool());

// Pushes onto a stack that has not been put in any window yet.
TEST_F(NavigationTest, AStackOffScreenCallsNothingUntilItAppears) {
    a = make("a");
    nav = std::make_shared<NavigationController>(a);
    nav->pushViewController(make("b"), true);
    auto c = make("c");
    nav->pushViewController(c, true);
    // Animated pushes onto an off-screen stack load no views and fire no callbacks.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    window->setRootViewController(nav);
    // Only the top loads and appears, with the stack.
    EXPECT_EQ(calls, (Calls{"c.didLoad", "c.willAppear", "c.didAppear"}));
    EXPECT_FALSE(a->isViewLoaded());
}

TEST_F(NavigationTest, PopToRootAndSetViewControllers) {
    showStack();
    auto b = make("b"), c = make("c");
    // Replaces the stack without animation while a is shown: only the new top c loads and appears,
    // and b, in the middle, gets nothing.
    nav->setViewControllers({a, b, c}, false);
    EXPECT_EQ(calls, (Calls{"c.didLoad", "a.willDisappear", "c.willAppear", "a.didDisappear", "c.didAppear"}));
    calls.clear();

    auto popped = nav->popToRootViewControllerAnimated(true);
    // The popped controllers come back in stack order, lowest first.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{b, c}));
    ui::advance(0.4);
    // The controller in the middle was never on screen: it hears nothing.
    EXPECT_EQ(calls, (Calls{"c.willDisappear", "a.willAppear", "c.didDisappear", "a.didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(c->parentViewController(), nullptr);

    // A controller taken from another stack leaves it.
    auto d = make("d");
    // d starts as the root of another stack, so setViewControllers has to take it away from there.
    auto other = std::make_shared<NavigationController>(d);
    calls.clear();
    nav->setViewControllers({a, d}, false);
    EXPECT_EQ(d->navigationController(), nav.get());
    EXPECT_TRUE(other->viewControllers().empty());
    EXPECT_EQ(calls, (Calls{"d.didLoad", "a.willDisappear", "d.willAppear", "a.didDisappear", "d.didAppear"}));
    EXPECT_TRUE(nav->popToViewController(d.get(), false).empty());  // already the top
}

TEST_F(NavigationTest, BarShowsTitleBackButtonAndItems) {
    showStack();
    a->setTitle("Library");
    auto b = make("b");
    b->setTitle("Folder");
    // Counts the Edit item's handler runs; the lambda captures the counter by reference.
    int edits = 0;
    auto edit = std::make_shared<BarButtonItem>("Edit", BarButtonItem::Style::Plain,
                                                [&](BarButtonItem&) { ++edits; });
    b->navigationItem().setRightBarButtonItem(edit);
    nav->pushViewController(b, false);
    window->layoutIfNeeded();
    NavigationBar& bar = nav->navigationBar();
    EXPECT_EQ(bar.titleLabel().text(), "Folder");
    ASSERT_NE(bar.backButton(), nullptr);
    // The back button carries the previous controller's title, Library, after a leading sign.
    EXPECT_EQ(bar.backButton()->currentTitle(), "\u2039 Library");
    // Right items sit against the bar's right edge, inset by the bar's margin.
    EXPECT_EQ(edit->displayView()->frame().maxX(), 320 - NavigationBar::kMargin);

    EXPECT_TRUE(ui::tapLabel("Edit"));
    EXPECT_EQ(edits, 1);
    // The new title is what the tap below searches for; being disabled keeps the handler from
    // running.
    edit->setTitle("Done");
    edit->setEnabled(false);
    EXPECT_FALSE(ui::tapLabel("Done"));  // disabled buttons are not found
    EXPECT_EQ(edits, 1);
    b->setTitle("Renamed");
    window->layoutIfNeeded();
    // A title change on the top controller reaches the bar's label after the next layout pass.
    EXPECT_EQ(bar.titleLabel().text(), "Renamed");

    // A left item takes the back button's place.
    b->navigationItem().setLeftBarButtonItem(std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Cancel));
    window->layoutIfNeeded();
    EXPECT_EQ(bar.backButton(), nullptr);
    // Clearing the left items brings the back button back, which the tap below relies on.
    b->navigationItem().leftBarButtonItems.clear();
    window->layoutIfNeeded();

    // Tapping back pops with animation; after 0.4 seconds the root is on top and, having nothing
    // below it, shows no back button.
    EXPECT_TRUE(ui::tapLabel("\u2039 Library"));
    ui::advance(0.4);
    EXPECT_EQ(nav->topViewController(), a.get());
    window->layoutIfNeeded();
    EXPECT_EQ(bar.backButton(), nullptr);
    EXPECT_EQ(bar.titleLabel().text(), "Library");
}

TEST_F(NavigationTest, TitleViewFillsTheSpaceBetweenTheItems) {
    showStack();
    auto titleButton = Button::create(Button::Type::Custom, {0, 0, 10, 10});
    // Flexible width and height let the bar stretch this title view into the free space, unlike
    // fixedTitle below.
    titleButton->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    auto fixedTitle = std::make_shared<View>(Rect{0, 0, 100, 30});
    auto info = std::make_shared<BarButtonItem>(std::make_shared<View>(Rect{0, 0, 30, 22}));
    a->navigationItem().setLeftBarButtonItem(info);
    a->navigationItem().titleView = titleButton;
    window->layoutIfNeeded();
    // From after the left item (8 + 30 + 8) to the right margin.
    EXPECT_EQ(titleButton->frame(), Rect(46, 0, 320 - 46 - 8, 44));
    EXPECT_TRUE(nav->navigationBar().titleLabel().isHidden());
    a->navigationItem().titleView = fixedTitle;
    window->layoutIfNeeded();
    // A fixed-size title view keeps its size and is centred: (320 − 100) / 2 = 110 across and (44
    // − 30) / 2 = 7 down; the title view it replaced is taken out of the bar.
    EXPECT_EQ(fixedTitle->frame(), Rect(110, 7, 100, 30));
    EXPECT_EQ(titleButton->superview(), nullptr);
}

TEST_F(NavigationTest, RenderedBarShowsItsColourAndTitle) {
    showStack();
    a->view()->setBackgroundColor(Color::white());
    a->setTitle("Library");
    NavigationBar& bar = nav->navigationBar();
    // Opaque black style with a dark tint, so pixels near both ends of the bar should show the
    // tint.
    bar.setBarStyle(BarStyle::Black);
    bar.setBarTintColor(Color::whiteLevel(0.15));
    bar.setTranslucent(false);
    bar.setTitleTextAttributes({Font::named("Play", 18), Color::white()});
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "navigation-bar"));
    EXPECT_TRUE(ui::pixelNear(img, {4, 20}, Color::whiteLevel(0.15)));
    EXPECT_TRUE(ui::pixelNear(img, {316, 20}, Color::whiteLevel(0.15)));
    EXPECT_TRUE(ui::pixelNear(img, {160, 100}, Color::white()));  // the content below the bar
    Rect title = bar.titleLabel().frame();
    // The title label is centred to within a point of x 160.
    EXPECT_LT(std::abs(title.midX() - 160), 1.0);
    // Counts near-white pixels inside the title's width between y 10 and 34, sampling each pixel's
    // centre; more than 20 means glyphs were drawn, not only an empty label.
    int white = 0;
    for (double x = title.minX(); x < title.maxX(); ++x)
        for (double y = 10; y < 34; ++y)
            if (img.pixelAt({x + 0.5, y + 0.5}).near(Color::white(), 0.1)) ++white;
    EXPECT_GT(white, 20);  // the title's glyphs

    // An appearance wins over the bar's own colour.
    NavigationBarAppearance look;
    look.backgroundColor = Color::rgba(0.2, 0.3, 0.5);
    bar.setStandardAppearance(look);
    // Setting a standard appearance redraws the bar with the appearance's background colour.
    EXPECT_TRUE(ui::pixelNear(picture(), {4, 20}, Color::rgba(0.2, 0.3, 0.5)));
}

TEST_F(NavigationTest, ToolbarLaysOutSpacesAndShowsTheTopsItems) {
    showStack();
    // Each custom item wraps a 46 by 42 view, so the item widths used in the layout below are
    // known.
    auto custom = [] { return std::make_shared<BarButtonItem>(std::make_shared<View>(Rect{0, 0, 46, 42})); };
    auto rec = custom(), paste = custom(), add = custom();
    int refreshed = 0;
    auto refresh = std::make_shared<BarButtonItem>("Refresh", BarButtonItem::Style::Plain,
                                                   [&](BarButtonItem&) { ++refreshed; });
    a->setToolbarItems({rec, BarButtonItem::fixedSpace(8), paste, BarButtonItem::flexibleSpace(), refresh,
                        BarButtonItem::flexibleSpace(), add});
    nav->setToolbarHidden(false);
    window->layoutIfNeeded();
    // 480 − 88: the content view loses the navigation bar's 44 points at the top and the toolbar's
    // 44 at the bottom.
    EXPECT_EQ(a->view()->frame(), Rect(0, 44, 320, 480 - 88));
    Toolbar& tb = nav->toolbar();
    // The toolbar sits on the window's bottom edge at 480 − 44 = 436.
    EXPECT_EQ(tb.frame(), Rect(0, 436, 320, 44));
    // 8 points in from the left edge, and (44 − 42) / 2 = 1 down to centre the view vertically.
    EXPECT_EQ(rec->displayView()->frame(), Rect(8, 1, 46, 42));
    // 8 + 46 + 8 = 62: the end of rec plus the 8-point fixed space.
    EXPECT_EQ(paste->displayView()->frame().x(), 62);
    // 320 − 8: the last item keeps the same 8-point margin on the right.
    EXPECT_EQ(add->displayView()->frame().maxX(), 312);
    // The text item sits in the middle of the room the two flexible spaces share.
    Rect r = refresh->displayView()->frame();
    // The flexible room runs from the end of paste at 62 + 46 = 108 to the start of add at 312 −
    // 46 = 266, and the gaps on either side of refresh must agree to within a point.
    EXPECT_NEAR(r.x() - 108, 266 - r.maxX(), 1.0);
    EXPECT_TRUE(ui::tapLabel("Refresh"));
    EXPECT_EQ(refreshed, 1);

    // A pushed controller brings its own (empty) set.
    nav->pushViewController(make("b"), false);
    // The toolbar takes b's items, which are none, and detaches the views of a's items.
    EXPECT_TRUE(tb.items().empty());
    EXPECT_EQ(rec->displayView()->superview(), nullptr);
    // Item widths win over the views' own.
    auto wide = custom();
    wide->setWidth(60);
    // An explicit item width of 60 overrides the 46-point width of the item's view.
    tb.setItems({wide});
    tb.layoutIfNeeded();
    EXPECT_EQ(wide->displayView()->frame().width(), 60);
}

TEST_F(NavigationTest, ControllersFindTheirContainers) {
    a = make("a");
    nav = std::make_shared<NavigationController>(a);
    auto split = std::make_shared<SplitViewController>();
    auto detail = make("detail");
    // The split's children are nav, holding a, and a second navigation controller wrapping detail;
    // both a and detail, one level further down, report the split.
    split->setViewControllers({nav, std::make_shared<NavigationController>(detail)});
    EXPECT_EQ(a->navigationController(), nav.get());
    EXPECT_EQ(a->splitViewController(), split.get());
    EXPECT_EQ(detail->splitViewController(), split.get());
    // The split itself has no navigation controller above it.
    EXPECT_EQ(split->navigationController(), nullptr);
    EXPECT_EQ(nav->visibleViewController(), a.get());
}

// Uses plain controllers and no window, so the sizes come from the controllers alone.
TEST(NavigationSizeTest, PreferredSizeFollowsTheTopControllerWithRoomForTheBar) {
    auto root = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(root);
    // With nothing preferred the navigation controller reports zero, not the bar's height.
    EXPECT_EQ(nav->preferredContentSize(), Size(0, 0));
    root->setPreferredContentSize({300, 160});
    // The bar's height is added to the top controller's preferred height, while the width passes
    // through unchanged.
    EXPECT_EQ(nav->preferredContentSize(), Size(300, 160 + NavigationBar::kHeight));
    nav->setNavigationBarHidden(true);
    // A hidden bar adds nothing.
    EXPECT_EQ(nav->preferredContentSize(), Size(300, 160));
    nav->setPreferredContentSize({200, 100});
    // A size set on the navigation controller itself overrides the one derived from its top.
    EXPECT_EQ(nav->preferredContentSize(), Size(200, 100));
}
