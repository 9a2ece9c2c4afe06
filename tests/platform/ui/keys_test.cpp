#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "UiFixture.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

using namespace sb;

namespace {

// Keys no input handles: they used to travel the responder chain to the window,
// which handed them to the first responder again until the stack overflowed.
const char* const kUnhandledKeys[] = {"Escape", "Tab", "Shift+Tab", "Ctrl+s", "Ctrl+z", "Alt+x", "F5"};

struct Input {
    const char* kind;
    std::function<std::shared_ptr<View>()> make;
    std::function<std::string(View&)> text;
};

const Input kInputs[] = {
    {"TextField",
     [] {
         auto f = std::make_shared<TextField>(Rect{10, 10, 200, 30});
         f->setPlaceholder("Field");
         return f;
     },
     [](View& v) { return static_cast<TextField&>(v).text(); }},
    {"TextView",
     [] {
         auto t = std::make_shared<TextView>(Rect{10, 10, 200, 100});
         t->setAccessibilityLabel("Field");
         return t;
     },
     [](View& v) { return static_cast<TextView&>(v).text(); }},
    {"SearchBar",
     [] {
         auto b = std::make_shared<SearchBar>(Rect{0, 10, 320, 44});
         b->setPlaceholder("Field");
         return b;
     },
     [](View& v) { return static_cast<SearchBar&>(v).text(); }},
};

}  // namespace

using KeysTest = UiTest;

TEST_F(KeysTest, KeysNobodyHandlesAreDroppedByEveryTextInput) {
    for (const auto& input : kInputs) {
        SCOPED_TRACE(input.kind);
        auto view = input.make();
        rootView().addSubview(view);
        ASSERT_TRUE(ui::typeInto("Field", "abc"));
        for (const char* key : kUnhandledKeys) {
            SCOPED_TRACE(key);
            EXPECT_FALSE(ui::pressKey(key));
            EXPECT_EQ(input.text(*view), "abc");
            EXPECT_NE(Responder::firstResponder(), nullptr) << "the input keeps the keyboard";
        }
        // Keys the input does handle still work after the dropped ones.
        EXPECT_TRUE(ui::pressKey("Backspace"));
        EXPECT_EQ(input.text(*view), "ab");
        if (auto* r = Responder::firstResponder()) r->resignFirstResponder();
        view->removeFromSuperview();
    }
}

TEST_F(KeysTest, EscapePressesTheFrontAlertsCancelButtonOnly) {
    std::string chosen;
    auto alert = AlertController::create("Name", "", AlertControllerStyle::Alert);
    alert->addTextField();
    alert->addAction(AlertAction::create("Cancel", AlertAction::Style::Cancel, [&](AlertAction&) { chosen = "Cancel"; }));
    alert->addAction(AlertAction::create("OK", AlertAction::Style::Default, [&](AlertAction&) { chosen = "OK"; }));
    root->present(alert, false);
    ui::finishAnimations();
    ASSERT_TRUE(alert->textFields().front()->isFirstResponder());
    ASSERT_TRUE(ui::typeText("x"));
    EXPECT_FALSE(ui::pressKey("Ctrl+Escape"));
    EXPECT_TRUE(ui::pressKey("Escape"));
    ui::finishAnimations();
    EXPECT_EQ(chosen, "Cancel");
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // Without a cancel button Escape does nothing.
    auto info = AlertController::create("Done", "", AlertControllerStyle::Alert);
    info->addAction(AlertAction::create("OK", AlertAction::Style::Default));
    root->present(info, false);
    ui::finishAnimations();
    EXPECT_FALSE(ui::pressKey("Escape"));
    EXPECT_EQ(ui::alerts().size(), 1u);
    EXPECT_TRUE(ui::pressAlertButton("OK"));
}

TEST_F(KeysTest, EscapeTriggersTheCancelItemOfThePresentedScreen) {
    int cancelled = 0;
    auto content = std::make_shared<ViewController>();
    content->navigationItem().setLeftBarButtonItem(std::make_shared<BarButtonItem>(
        BarButtonItem::SystemItem::Cancel, [&](BarButtonItem&) { ++cancelled; }));
    auto field = std::make_shared<TextField>(Rect{10, 80, 200, 30});
    field->setPlaceholder("Name");
    content->view()->addSubview(field);
    auto nav = std::make_shared<NavigationController>(content);
    root->present(nav, false);
    ui::finishAnimations();
    ASSERT_TRUE(ui::typeInto("Name", "abc"));
    EXPECT_TRUE(ui::pressKey("Escape"));
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(ui::pressKey("Tab"));
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(field->text(), "abc");

    // Nothing presented: Escape is nobody's.
    root->dismiss(false);
    ui::finishAnimations();
    EXPECT_FALSE(ui::pressKey("Escape"));
}

namespace {

struct ReturnCounter : TextFieldDelegate {
    int returns = 0;
    bool textFieldShouldReturn(TextField&) override {
        ++returns;
        return false;
    }
};

}  // namespace

// A field under an alert keeps the keyboard, yet no key reaches it while the alert is up,
// not even while the alert closes: Return pressed again must not submit the field anew.
TEST_F(KeysTest, KeysUnderAnAlertGoToTheAlertNeverToTheFieldBelow) {
    auto field = std::make_shared<TextField>(Rect{10, 10, 200, 30});
    field->setPlaceholder("Field");
    auto counter = std::make_shared<ReturnCounter>();
    field->setDelegate(counter);
    rootView().addSubview(field);
    ASSERT_TRUE(ui::typeInto("Field", "abc"));

    std::string chosen;
    auto choose = [&](const char* title) { return [&chosen, title](AlertAction&) { chosen = title; }; };
    auto oops = AlertController::create("Rename", "An item with that name already exists!", AlertControllerStyle::Alert);
    oops->addAction(AlertAction::create("OK", AlertAction::Style::Default, choose("OK")));
    root->present(oops, false);
    ui::finishAnimations();
    ASSERT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(ui::pressKey("Return")) << "the only button";
    EXPECT_FALSE(ui::pressKey("Return")) << "the alert is still closing";
    window->insertText("zz");
    EXPECT_FALSE(ui::pressKey("Backspace"));
    ui::finishAnimations();
    EXPECT_EQ(chosen, "OK");
    EXPECT_TRUE(ui::alerts().empty());
    EXPECT_EQ(counter->returns, 0);
    EXPECT_EQ(field->text(), "abc");

    // Several buttons: Return presses the preferred one, and nothing without one.
    auto ask = AlertController::create("Trash", "", AlertControllerStyle::Alert);
    ask->addAction(AlertAction::create("No", AlertAction::Style::Cancel, choose("No")));
    auto yes = AlertAction::create("Yes", AlertAction::Style::Default, choose("Yes"));
    ask->addAction(yes);
    root->present(ask, false);
    ui::finishAnimations();
    chosen.clear();
    EXPECT_FALSE(ui::pressKey("Return"));
    EXPECT_EQ(ui::alerts().size(), 1u);
    ask->setPreferredAction(yes);
    EXPECT_TRUE(ui::pressKey("Return"));
    ui::finishAnimations();
    EXPECT_EQ(chosen, "Yes");
    EXPECT_EQ(counter->returns, 0);

    // With the alert gone the field has its keys again.
    EXPECT_TRUE(ui::pressKey("Backspace"));
    EXPECT_EQ(field->text(), "ab");
}

namespace {

// A presented navigation stack whose screens all carry a Cancel item on the right,
// as a folder picker does, counting the presses.
struct LevelsWithCancel {
    int cancelled = 0;
    std::shared_ptr<NavigationController> nav;

    LevelsWithCancel(ViewController& presenter, int levels) {
        for (int i = 0; i < levels; ++i) {
            auto level = std::make_shared<ViewController>();
            level->setTitle("Level " + std::to_string(i));
            level->navigationItem().setRightBarButtonItem(
                std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Cancel, [this](BarButtonItem&) { ++cancelled; }));
            if (!nav) nav = std::make_shared<NavigationController>(level);
            else nav->pushViewController(level, false);
        }
        presenter.present(nav, false);
        ui::finishAnimations();
    }
};

}  // namespace

// Escape goes back one level at a time; only at the first level does it press Cancel.
TEST_F(KeysTest, EscapeGoesBackALevelBeforeItCancels) {
    LevelsWithCancel levels(*root, 3);
    for (std::size_t depth : {2u, 1u}) {
        EXPECT_TRUE(ui::pressKey("Escape"));
        ui::finishAnimations();
        EXPECT_EQ(levels.nav->viewControllers().size(), depth);
        EXPECT_EQ(levels.cancelled, 0);
    }
    EXPECT_TRUE(ui::pressKey("Escape"));
    EXPECT_EQ(levels.cancelled, 1);
    EXPECT_EQ(levels.nav->viewControllers().size(), 1u);
}

// An item that would throw work away is the user's to press: Escape leaves it, and
// then does nothing else either (no Done or Close behind it), until the item keeps work again.
TEST_F(KeysTest, EscapeNeverPressesAnItemThatDiscardsWork) {
    std::string pressed;
    auto content = std::make_shared<ViewController>();
    auto cancel = std::make_shared<BarButtonItem>("Cancel", BarButtonItem::Style::Plain,
                                                  [&](BarButtonItem&) { pressed = "Cancel"; });
    content->navigationItem().setLeftBarButtonItem(cancel);
    content->navigationItem().setRightBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done, [&](BarButtonItem&) { pressed = "Done"; }));
    auto nav = std::make_shared<NavigationController>(content);
    root->present(nav, false);
    ui::finishAnimations();

    cancel->setDiscardsWork(true);
    EXPECT_FALSE(ui::pressKey("Escape"));
    EXPECT_EQ(pressed, "");
    cancel->trigger();
    EXPECT_EQ(pressed, "Cancel") << "the item itself still works";

    pressed.clear();
    cancel->setDiscardsWork(false);
    EXPECT_TRUE(ui::pressKey("Escape"));
    EXPECT_EQ(pressed, "Cancel");
}

// A window shown over everything and made key (the progress box's) takes the keys:
// neither Escape nor Return reaches the screen or the field under it.
TEST_F(KeysTest, KeysNeverReachAScreenUnderTheKeyWindow) {
    int cancelled = 0;
    auto content = std::make_shared<ViewController>();
    content->navigationItem().setLeftBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Cancel, [&](BarButtonItem&) { ++cancelled; }));
    auto field = std::make_shared<TextField>(Rect{10, 80, 200, 30});
    field->setPlaceholder("Name");
    auto counter = std::make_shared<ReturnCounter>();
    field->setDelegate(counter);
    content->view()->addSubview(field);
    auto nav = std::make_shared<NavigationController>(content);
    root->present(nav, false);
    ui::finishAnimations();
    ASSERT_TRUE(ui::typeInto("Name", "abc"));

    auto overlay = std::make_shared<Window>(Rect{0, 0, 320, 480});
    overlay->setRootViewController(std::make_shared<ViewController>());
    overlay->setWindowLevel(Window::kLevelAlert);
    overlay->makeKeyAndVisible();
    ASSERT_TRUE(field->isFirstResponder());
    for (const char* key : {"Escape", "Return", "Backspace"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ui::pressKey(key));
    }
    overlay->insertText("zz");
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(counter->returns, 0);
    EXPECT_EQ(field->text(), "abc");

    // With the overlay gone the screen has its keys again.
    overlay->resignKeyWindow();
    overlay->setHidden(true);
    EXPECT_TRUE(ui::pressKey("Backspace"));
    EXPECT_EQ(field->text(), "ab");
    EXPECT_TRUE(ui::pressKey("Escape"));
    EXPECT_EQ(cancelled, 1);
}
