#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/Application.h"

using namespace sb;

namespace {

// Remembers the key window it found when it was made key, as an overlay does.
struct OverlayWindow : Window {
    using Window::Window;
    Window* oldKeyWindow = nullptr;
    void makeKeyAndVisible() override {
        oldKeyWindow = Application::shared().keyWindow();
        setWindowLevel(kLevelAlert);
        Window::makeKeyAndVisible();
    }
};

struct TraitWatcher : ViewController {
    std::vector<UserInterfaceSizeClass> previous;
    void traitCollectionDidChange(const TraitCollection& p) override { previous.push_back(p.horizontalSizeClass); }
};

}  // namespace

using WindowTest = UiTest;

TEST_F(WindowTest, KeyStatusGoesBackToTheWindowThatHadItBefore) {
    auto& app = Application::shared();
    ASSERT_EQ(app.keyWindow(), window.get());
    auto overlay = std::make_shared<OverlayWindow>(Rect{0, 0, 320, 480});
    overlay->setRootViewController(std::make_shared<ViewController>());
    overlay->makeKeyAndVisible();
    EXPECT_EQ(overlay->oldKeyWindow, window.get());
    EXPECT_TRUE(overlay->isKeyWindow());
    EXPECT_EQ(app.windows().back(), overlay.get());  // drawn last: alert level

    overlay->resignKeyWindow();
    EXPECT_TRUE(window->isKeyWindow());
    overlay->resignKeyWindow();  // not key: nothing happens
    EXPECT_TRUE(window->isKeyWindow());

    // Hiding the key window hands key status back too, skipping windows no longer shown.
    auto other = std::make_shared<Window>(Rect{0, 0, 320, 480});
    other->makeKeyAndVisible();
    overlay->makeKeyAndVisible();
    other->setHidden(true);
    overlay->setHidden(true);
    EXPECT_TRUE(window->isKeyWindow());
    // A key window that goes away hands key status back as well.
    overlay->makeKeyAndVisible();
    overlay.reset();
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(WindowTest, AllWindowsRenderInLevelOrder) {
    auto alertLevel = std::make_shared<Window>(Rect{100, 100, 50, 50});
    alertLevel->setWindowLevel(Window::kLevelAlert);
    alertLevel->setBackgroundColor(Color::green());
    alertLevel->makeKeyAndVisible();
    auto later = std::make_shared<Window>(Rect{0, 0, 320, 480});
    later->setBackgroundColor(Color::red());
    later->makeKeyAndVisible();
    auto hidden = std::make_shared<Window>(Rect{0, 0, 320, 480});
    hidden->setBackgroundColor(Color::blue());
    Image img = ui::renderScreen();
    EXPECT_TRUE(ui::pixelNear(img, {120, 120}, Color::green()));  // above the later, normal window
    EXPECT_TRUE(ui::pixelNear(img, {20, 20}, Color::red()));
    // The alert-level window dimmed to nothing takes no touches.
    alertLevel->setAlpha(0);
    EXPECT_EQ(Application::shared().windowAt({120, 120}), later.get());
    window->makeKey();
}

TEST_F(WindowTest, ResizingRecomputesTheTraitsOfTheControllers) {
    auto watcher = std::make_shared<TraitWatcher>();
    window->setRootViewController(watcher);
    EXPECT_EQ(watcher->traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Regular);
    window->setSize({1024, 768});
    EXPECT_TRUE(watcher->previous.empty());  // still regular
    window->setSize({400, 768});
    EXPECT_EQ(watcher->traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Compact);
    EXPECT_EQ(watcher->previous, (std::vector{UserInterfaceSizeClass::Regular}));
    EXPECT_EQ(watcher->view()->frame(), Rect(0, 0, 400, 768));
    TraitCollection phone = Window::traitsForSize({667, 375});
    EXPECT_EQ(phone.horizontalSizeClass, UserInterfaceSizeClass::Regular);  // a tablet's window that wide
    Screen::main().configurePhone();
    EXPECT_EQ(Window::traitsForSize({667, 375}).horizontalSizeClass, UserInterfaceSizeClass::Compact);
    EXPECT_EQ(Window::traitsForSize({667, 375}).verticalSizeClass, UserInterfaceSizeClass::Compact);
}
