/*
 * Checks that DesktopHost::resizeScreen resizes each screen-covering window and its root view to
 * the new size and leaves a smaller window's frame alone. It also checks that the root controller
 * and its child hear of a change in horizontal size class through traitCollectionDidChange. The
 * controllers log the class they had before each change, so the log shows each transition.
 */
#include <gtest/gtest.h>

#include "platform/desktop/DesktopHost.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/ManualMainLoop.h"

using namespace sb;

namespace {

class TraitLog : public ViewController {
public:
    std::vector<UserInterfaceSizeClass> previous;
    // Logs the class of the previous traits, not the new one.
    void traitCollectionDidChange(const TraitCollection& p) override { previous.push_back(p.horizontalSizeClass); }
};

}  // namespace

TEST(DesktopHostResize, WindowsFollowTheScreenAndControllersHearOfWidthClassChanges) {
    sbtest::ManualMainLoop loop;
    Screen::main().configureTablet(2);
    auto window = std::make_shared<Window>();
    auto root = std::make_shared<TraitLog>();
    auto child = std::make_shared<TraitLog>();
    root->addChildViewController(child);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto panel = std::make_shared<Window>(Rect{10, 10, 200, 100});

    desktop::DesktopHost::resizeScreen({900, 700}, 2);
    EXPECT_EQ(window->frame(), (Rect{0, 0, 900, 700}));
    EXPECT_EQ(root->view()->frame(), (Rect{0, 0, 900, 700}));
    EXPECT_EQ(Screen::main().scale(), 2);
    // A width of 900 still counts as regular, so no change is reported.
    EXPECT_TRUE(root->previous.empty());  // still regular

    // A width of 500 switches the class to compact, so both controllers log the regular class they
    // left.
    desktop::DesktopHost::resizeScreen({500, 700}, 2);
    EXPECT_EQ(Screen::main().traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Compact);
    EXPECT_EQ(root->previous, std::vector{UserInterfaceSizeClass::Regular});
    EXPECT_EQ(child->previous, std::vector{UserInterfaceSizeClass::Regular});
    // A window that does not cover the screen keeps its frame.
    EXPECT_EQ(panel->frame(), (Rect{10, 10, 200, 100}));

    desktop::DesktopHost::resizeScreen({1024, 768}, 2);
    EXPECT_EQ(root->previous.back(), UserInterfaceSizeClass::Compact);
    // Resets the global screen state so later tests start from the defaults.
    Screen::main().setHorizontalSizeClass(std::nullopt);
    Screen::main().configureTablet();
}
