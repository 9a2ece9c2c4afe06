/*
 * Tests the folder menu that drops down from a navigation controller's bar and lists each level of
 * its stack. The fixture puts a stack of plain titled screens in a window, opens the menu through
 * the static showMenuForNavigationController call, and finds it again among the navigation view's
 * direct subviews. The tests check the menu's frames, which row is checked, popping to a picked
 * row, closing by a tap outside the rows, and the indentation image. They also check the library
 * title's tap and long-press gestures. Animations are finished by hand, and the manual main loop
 * is run for the steps that take time.
 */
#include <gtest/gtest.h>

#include "controls/MyNavigationController.h"
#include "library/FolderMenuView.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "library/MasterViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;

class FolderMenuTest : public ::testing::Test {
protected:
    // Finishing animations before dropping the window and controller lets any slide still running
    // end while its views exist. Tests that loop over cases call this themselves between rounds,
    // so each round starts with no window.
    void TearDown() override {
        ui::finishAnimations();
        window.reset();
        nav.reset();
    }
    // A stack of plain screens with the titles, on screen.
    void showStack(const std::vector<std::string>& titles) {
        std::vector<std::shared_ptr<sb::ViewController>> stack;
        for (const auto& t : titles) {
            stack.push_back(std::make_shared<sb::ViewController>());
            stack.back()->setTitle(t);
        }
        // The first screen only seeds the controller; the unanimated setViewControllers call then
        // puts the whole stack in place, with the last title on top.
        nav = std::make_shared<MyNavigationController>(stack.front());
        nav->setViewControllers(stack, false);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        // Settles the appearance animations so that frames and subviews are final before a test
        // reads them.
        ui::finishAnimations();
    }
    // The open menu in the navigation controller's view, or none.
    FolderMenuView* openMenu() const {
        // Only direct subviews of the navigation view are searched, so a menu placed anywhere else
        // reads as none.
        for (const auto& v : nav->view()->subviews())
            if (auto* m = dynamic_cast<FolderMenuView*>(v.get())) return m;
        return nullptr;
    }
    std::vector<int> visibleRows(FolderMenuView& menu) const {
        std::vector<int> rows;
        for (auto ip : menu.table()->indexPathsForVisibleRows()) rows.push_back(ip.row);
        return rows;
    }

    sbtest::ManualMainLoop loop;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST_F(FolderMenuTest, ListsTheLevelsWithTheCurrentOneCheckedAndPopsToTheChosenOne) {
    showStack({"Library", "Drums", "Loops"});
    auto menu = FolderMenuView::showMenuForNavigationController(*nav);
    ASSERT_TRUE(menu);
    ui::finishAnimations();
    ASSERT_EQ(openMenu(), menu.get());
    EXPECT_EQ(menu->folders(), (std::vector<std::string>{"Library", "Drums", "Loops"}));

    // With three levels at 38 points each, the menu is the bar's height plus 114 points. The table
    // sits just below the bar, and the button strip covers the bar exactly.
    const double w = nav->view()->bounds().width(), bar = nav->navigationBar().frame().maxY();
    EXPECT_EQ(menu->frame(), (sb::Rect{0, 0, w, bar + 3 * 38}));
    EXPECT_EQ(menu->table()->frame(), (sb::Rect{0, bar, w, 3 * 38}));
    EXPECT_EQ(menu->button()->frame(), (sb::Rect{0, 0, w, bar}));
    EXPECT_FALSE(nav->navigationBar().isUserInteractionEnabled());
    EXPECT_EQ(menu->dimView()->alpha(), 1.0);

    EXPECT_EQ(ui::visibleCellTexts(*menu->table()), (std::vector<std::string>{"Library", "Drums", "Loops"}));
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        auto cell = menu->table()->cellForRow(sb::IndexPath::forRow(row, 0));
        ASSERT_TRUE(cell);
        // The last title is the current screen, so only row 2 gets the checkmark and the dimmer
        // 0.6 white. The indentation image of row r is (r + 1) * 8 points wide, for example 24 for
        // row 2.
        const bool current = row == 2;
        EXPECT_EQ(cell->accessoryType(), current ? sb::TableViewCellAccessoryType::Checkmark
                                                 : sb::TableViewCellAccessoryType::None);
        EXPECT_EQ(cell->textLabel().textColor(), sb::Color::whiteLevel(current ? 0.6 : 0.8));
        EXPECT_EQ(cell->imageView().image().size(), (sb::Size{(row + 1) * 8.0, 38}));
    }

    // Picking a row takes the menu away first; the pop happens only after animations finish and
    // the loop has run, so the stack still holds three screens right after the pick.
    ASSERT_TRUE(ui::pickRow(*menu->table(), sb::IndexPath::forRow(1, 0)));
    EXPECT_EQ(nav->viewControllers().size(), 3u) << "the menu goes first";
    ui::finishAnimations();
    loop.runFor(1.0);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->title(), "Drums");
    EXPECT_FALSE(openMenu());
    EXPECT_FALSE(menu->dimView());
    EXPECT_TRUE(nav->navigationBar().isUserInteractionEnabled());
}

TEST_F(FolderMenuTest, TheDimViewAndTheStripCloseItWithoutMoving) {
    // Both points are in window coordinates: (200, 600) lies on the dim view below the rows, and
    // (200, 20) lies on the strip over the bar. Neither tap pops a screen.
    const struct {
        const char* what;
        sb::Point at;  // in window points
    } taps[] = {
        {"dim view", {200, 600}},
        {"strip over the bar", {200, 20}},
    };
    for (const auto& t : taps) {
        SCOPED_TRACE(t.what);
        showStack({"Library", "Drums"});
        auto menu = FolderMenuView::showMenuForNavigationController(*nav);
        ASSERT_TRUE(menu);
        ui::finishAnimations();
        ASSERT_TRUE(ui::tap(t.at));
        // The menu slides away, so it is still a subview after 0.2 s and is gone only after the
        // rest of the time and the finished animations.
        loop.runFor(0.2);
        EXPECT_TRUE(openMenu()) << "it slides away first";
        loop.runFor(0.3);
        ui::finishAnimations();
        EXPECT_FALSE(openMenu());
        EXPECT_EQ(nav->viewControllers().size(), 2u);
        EXPECT_TRUE(nav->navigationBar().isUserInteractionEnabled());
        TearDown();
    }
}

TEST_F(FolderMenuTest, SevenLevelsShowFiveRowsScrolledToTheCurrentOne) {
    showStack({"Library", "a", "b", "c", "d", "e", "f"});
    auto menu = FolderMenuView::showMenuForNavigationController(*nav);
    ASSERT_TRUE(menu);
    loop.runFor(1.0);
    ui::finishAnimations();
    // Seven levels are more than the menu shows at once: the table is 5 * 38 = 190 points high and
    // is scrolled so that row 6, the current one, is the last visible row and row 0 is out of
    // view.
    EXPECT_EQ(menu->table()->frame().height(), 5 * 38);
    auto rows = visibleRows(*menu);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), 6);
    EXPECT_NE(rows.front(), 0);
}

TEST_F(FolderMenuTest, OneScreenOpensNothing) {
    showStack({"Library"});
    // A stack of one has no level to go back to, so no menu is returned and none is added.
    EXPECT_FALSE(FolderMenuView::showMenuForNavigationController(*nav));
    EXPECT_FALSE(openMenu());
}

TEST(FolderMenuImage, TheElbowStepsRightWithEachLevel) {
    for (int row : {0, 3}) {
        SCOPED_TRACE(row);
        const sb::Image image = FolderMenuView::indentationImage(row);
        // For row 3 the image is 32 points wide. The vertical stroke at x = 24.5 reaches y = 10,
        // the horizontal one runs to x = 31.5 at y = 19.5, and the pixel at y = 30 under the elbow
        // is clear; the half-point offsets sample pixel centres.
        const double w = (row + 1) * 8.0;
        ASSERT_EQ(image.size(), (sb::Size{w, 38}));
        const sb::Color line = sb::Color::whiteLevel(0.4);
        EXPECT_TRUE(ui::pixelNear(image, {w - 8 + 0.5, 10}, line)) << "down";
        EXPECT_TRUE(ui::pixelNear(image, {w - 0.5, 19.5}, line)) << "and right";
        EXPECT_EQ(image.pixelAt({w - 8 + 0.5, 30}).a, 0) << "nothing below the elbow";
        EXPECT_EQ(image.pixelAt({0.5, 0.5}).a, 0);
    }
}

// The library screen's title opens the menu of its own stack.
TEST(LibraryTitle, ATapOpensTheFolderMenuOfTheStack) {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "Drums");
    ShownLibrary shown;
    ASSERT_TRUE(shown.show(root, loop));
    // ShownLibrary puts the library root screen in a navigation controller inside a window; the
    // binding names those three parts.
    auto& [screen, nav, window] = shown;
    auto menuIn = [&]() -> FolderMenuView* {
        for (const auto& v : nav->view()->subviews())
            if (auto* m = dynamic_cast<FolderMenuView*>(v.get())) return m;
        return nullptr;
    };

    ASSERT_TRUE(ui::tap(*screen->navigationItem().titleView));
    EXPECT_FALSE(menuIn()) << "a stack of one screen has no menu";

    auto drums = screen->enterFolder((root / "Drums").string(), false);
    ui::finishAnimations();
    // Laying out gives the new title view its frame, so the tap lands on it.
    window->layoutIfNeeded();
    ASSERT_TRUE(ui::tap(*drums->navigationItem().titleView));
    ui::finishAnimations();
    auto* menu = menuIn();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->folders(), (std::vector<std::string>{"Library", "Drums"}));
    // Row 0 is the library root, so picking it pops back to the first screen.
    ASSERT_TRUE(ui::pickRow(*menu->table(), sb::IndexPath::forRow(0, 0)));
    ui::finishAnimations();
    loop.runFor(1.0);
    EXPECT_EQ(nav->topViewController(), screen.get());
    ui::finishAnimations();

    // Holding the title is the other gesture: it enters "..", and its release opens no menu.
    // On the root screen it leads nowhere.
    window->layoutIfNeeded();
    auto* title = screen->navigationItem().titleView.get();
    // The title's centre is converted to window coordinates, a null view meaning the window, and
    // held there long enough to count as a press and hold rather than a tap.
    ui::longPress(title->convertPointTo(title->bounds().center(), nullptr), 5.5);
    ui::finishAnimations();
    EXPECT_EQ(nav->topViewController(), screen.get());
    EXPECT_FALSE(menuIn());

    drums = screen->enterFolder((root / "Drums").string(), false);
    ui::finishAnimations();
    window->layoutIfNeeded();
    title = drums->navigationItem().titleView.get();
    ui::longPress(title->convertPointTo(title->bounds().center(), nullptr), 5.5);
    ui::finishAnimations();
    // On the Drums screen, holding the title pushes a screen titled "..".
    EXPECT_EQ(nav->topViewController()->title(), "..");
    EXPECT_FALSE(menuIn());
}

}  // namespace
