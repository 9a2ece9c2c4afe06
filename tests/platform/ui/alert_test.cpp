/*
 * Tests the alert family on a 1024 x 768 tablet window: AlertController with actions and text
 * fields, and AlertView and ActionSheet with delegates, tags, button indexes and per-button
 * closures. Showing and closing are animated, so tests step the manual clock with ui::advance and
 * press buttons through the ui driver. Action handlers, button closures and didDismiss run only
 * after the close animation ends, while AlertView's clicked and willDismiss calls come at the
 * press. AlertRecorder and SheetRecorder turn delegate calls into strings such as "clicked tag 5
 * #1" so whole sequences can be compared.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"

using namespace sb;

namespace {

using Calls = std::vector<std::string>;

struct AlertRecorder : AlertViewDelegate {
    Calls calls;
    void alertViewClickedButtonAtIndex(AlertView& a, int i) override { note("clicked", a, i); }
    void alertViewWillDismissWithButtonIndex(AlertView& a, int i) override { note("willDismiss", a, i); }
    void alertViewDidDismissWithButtonIndex(AlertView& a, int i) override { note("didDismiss", a, i); }
    void note(const std::string& what, AlertView& a, int i) {
        // Logs the tag and index, so an alert with no tag set shows tag 0.
        calls.push_back(what + " tag " + std::to_string(a.tag()) + " #" + std::to_string(i));
    }
};

struct SheetRecorder : ActionSheetDelegate {
    Calls calls;
    void actionSheetClickedButtonAtIndex(ActionSheet& s, int i) override { note("clicked", s, i); }
    void actionSheetDidDismissWithButtonIndex(ActionSheet& s, int i) override { note("didDismiss", s, i); }
    void note(const std::string& what, ActionSheet& s, int i) {
        // Logs the title at the index, which reads the same whatever order the buttons are
        // displayed in.
        calls.push_back(what + " tag " + std::to_string(s.tag()) + " " + s.buttonTitleAtIndex(i));
    }
};

}  // namespace

class AlertTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Replaces UiTest's 320 x 480 window with a 1024 x 768 tablet one.
        Screen::main().configureTablet();
        window->setSize({1024, 768});
    }
};

TEST_F(AlertTest, AlertControllerClosesThenRunsTheChosenHandler) {
    Calls log;
    auto alert = AlertController::create("Old Trash", "You have items in the Trash", AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("Cancel", AlertAction::Style::Cancel, [&](AlertAction&) { log.push_back("no"); }));
    alert->addAction(AlertAction::create("OK", AlertAction::Style::Destructive, [&](AlertAction&) { log.push_back("yes"); }));
    root->present(alert, true);
    // 0.3 covers the presentation animation; later advances of the same length cover dismissal.
    ui::advance(0.3);

    auto listed = ui::alerts();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "Old Trash");
    EXPECT_EQ(listed[0]["message"], "You have items in the Trash");
    EXPECT_EQ(listed[0]["buttons"], (nlohmann::json{"Cancel", "OK"}));
    // The driver's tree lists the same alert data under "alerts".
    EXPECT_EQ(ui::tree()["alerts"], listed);
    // Two buttons side by side, cancel on the left, on a card in the middle of the window.
    Rect cancel = alert->buttonForAction(0)->convertRectTo(alert->buttonForAction(0)->bounds(), nullptr);
    Rect ok = alert->buttonForAction(1)->convertRectTo(alert->buttonForAction(1)->bounds(), nullptr);
    EXPECT_EQ(cancel.y(), ok.y());
    EXPECT_LT(cancel.x(), ok.x());
    // The midpoint of the two-button row is 512, the middle of the 1024-wide window, within a
    // point.
    EXPECT_NEAR((cancel.minX() + ok.maxX()) / 2, 512, 1);

    EXPECT_TRUE(ui::tapLabel("OK"));
    EXPECT_TRUE(log.empty());  // still fading out
    // The alert leaves the visible list at the tap, before its handler has run.
    EXPECT_TRUE(Application::shared().visibleAlerts().empty());
    EXPECT_FALSE(alert->pressAction(0));  // one choice only
    ui::advance(0.3);
    EXPECT_EQ(log, (Calls{"yes"}));
    // After the fade the presenter has no presented controller and the alert's view has left the
    // window.
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(alert->view()->window(), nullptr);
}

TEST_F(AlertTest, AlertCardIsDrawnDarkOverADimmedWindow) {
    rootView().setBackgroundColor(Color::white());
    auto alert = AlertController::create("Sorry", "Could not import audio", AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("OK", AlertAction::Style::Default));
    root->present(alert, false);
    Image img = ui::renderScreen();
    ASSERT_TRUE(ui::savePicture(img, "alert-card"));
    EXPECT_TRUE(ui::pixelNear(img, {20, 20}, Color::whiteLevel(0.6), 0.02));  // white under 40 % black
    Rect card = alert->buttonForAction(0)->superview()->frame();
    EXPECT_EQ(card.width(), AlertController::kAlertWidth);
    // Four points inside the card's left edge is card rather than dimming: a dark grey near level
    // 0.16.
    EXPECT_TRUE(ui::pixelNear(img, {card.minX() + 4, card.midY()}, Color::whiteLevel(0.16), 0.03));
}

TEST_F(AlertTest, AlertViewTellsItsDelegateTheTagAndButtonIndex) {
    auto delegate = std::make_shared<AlertRecorder>();
    // Only this weak pointer outlives the block, so the alert keeps itself alive while shown and
    // is released after dismissal, as the expired checks show.
    std::weak_ptr<AlertView> weak;
    {
        auto alert = AlertView::create("Edit value", "", delegate, "Cancel", {"Set"});
        alert->setTag(5);
        // Cancel takes index 0, other buttons follow from 1, and an added button gets the next
        // index, 2.
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
        EXPECT_EQ(alert->addButtonWithTitle("Reset"), 2);
        alert->show();
        weak = alert;
    }
    ui::advance(0.3);
    ASSERT_FALSE(weak.expired());  // alive while shown
    EXPECT_TRUE(weak.lock()->isVisible());
    EXPECT_EQ(ui::alerts()[0]["buttons"], (nlohmann::json{"Cancel", "Set", "Reset"}));
    EXPECT_TRUE(ui::pressAlertButton("Set"));
    // The press reports clicked and willDismiss at once with its index; didDismiss waits for the
    // fade.
    EXPECT_EQ(delegate->calls, (Calls{"clicked tag 5 #1", "willDismiss tag 5 #1"}));
    ui::advance(0.3);
    EXPECT_EQ(delegate->calls, (Calls{"clicked tag 5 #1", "willDismiss tag 5 #1", "didDismiss tag 5 #1"}));
    EXPECT_TRUE(weak.expired());

    // Dismissing in code skips the clicked call.
    delegate->calls.clear();
    auto second = AlertView::create("Microphone access", "Please enable it", delegate, "OK");
    second->show();
    ui::advance(0.3);
    // Closing in code without animation gives both dismiss calls at once.
    second->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(delegate->calls, (Calls{"willDismiss tag 0 #0", "didDismiss tag 0 #0"}));
    EXPECT_FALSE(second->isVisible());
}

TEST_F(AlertTest, ActionSheetIndexesAndTheCancelButtonComesLast) {
    auto delegate = std::make_shared<SheetRecorder>();
    // With a destructive title, the indexes run destructive 0, the others from 1, and cancel last
    // at 3.
    auto sheet = ActionSheet::create("", delegate, "Cancel", "Delete", {"Files", "Folders"});
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);

    // The item menu's way: titles added in order, cancel added last.
    auto menu = ActionSheet::create("Kick.wav", delegate);
    menu->setTag(6);
    menu->addButtonWithTitle("Rename");
    // addButtonWithTitle returns the new index, so Cancel is 1 and Move to Trash 2.
    menu->setCancelButtonIndex(menu->addButtonWithTitle("Cancel"));
    menu->setDestructiveButtonIndex(menu->addButtonWithTitle("Move to Trash"));
    auto cell = std::make_shared<View>(Rect{600, 300, 300, 44});
    rootView().addSubview(cell);
    menu->showFromRect(cell->bounds(), cell, true);
    ui::advance(0.3);
    auto controller = menu->controller();
    ASSERT_TRUE(controller);
    // The destructive button at index 2 is displayed before Cancel at index 1, so Cancel shows
    // last.
    EXPECT_EQ(controller->displayOrder(), (std::vector<size_t>{0, 2, 1}));
    auto listed = ui::alerts();
    EXPECT_EQ(listed[0]["style"], "actionSheet");
    EXPECT_EQ(listed[0]["title"], "Kick.wav");
    // Beside its source in a regular-width window: just below the cell.
    window->layoutIfNeeded();
    Rect card = controller->buttonForAction(0)->superview()->frame();
    // The cell spans y 300 to 344, so the card starts 8 points below at 352, centred on the cell's
    // middle x of 600 + 150 = 750.
    EXPECT_EQ(card.y(), 344 + 8);
    EXPECT_NEAR(card.midX(), 750, 1);
    EXPECT_LT(controller->buttonForAction(2)->frame().y(), controller->buttonForAction(1)->frame().y());

    EXPECT_TRUE(ui::tapLabel("Move to Trash"));
    ui::advance(0.3);
    EXPECT_EQ(delegate->calls, (Calls{"clicked tag 6 Move to Trash", "didDismiss tag 6 Move to Trash"}));

    // A tap beside the sheet is its cancel button.
    delegate->calls.clear();
    menu->showFromRect(cell->bounds(), cell, false);
    // The point 100,700 lies well outside the card, to its left and below.
    EXPECT_TRUE(ui::tap(Point{100, 700}));
    ui::advance(0.3);
    EXPECT_EQ(delegate->calls, (Calls{"clicked tag 6 Cancel", "didDismiss tag 6 Cancel"}));
}

TEST_F(AlertTest, SheetsSitAtTheBottomOfACompactWindowAndWaitForADismissal) {
    // In a 375-wide window the sheet becomes a bottom card with 8-point margins, ending at 659 and
    // 359 wide.
    window->setSize({375, 667});
    auto delegate = std::make_shared<SheetRecorder>();
    auto sheet = ActionSheet::create("", delegate, "Cancel", "", {"Add Folder", "New Notes"});
    auto item = std::make_shared<BarButtonItem>("Add", BarButtonItem::Style::Plain, nullptr);
    sheet->showFromBarButtonItem(item, false);
    window->layoutIfNeeded();
    Rect card = sheet->controller()->buttonForAction(0)->superview()->frame();
    EXPECT_EQ(card.maxY(), 667 - 8);
    EXPECT_EQ(card.width(), 375 - 16);

    // A sheet asked for while the first fades out shows once it has gone.
    EXPECT_TRUE(ui::pressAlertButton("New Notes"));
    auto tools = ActionSheet::create("", delegate, "Cancel", "", {"Normalize"});
    tools->showInView(root->view());
    // While the first sheet is still closing, the second has a controller but nothing presenting
    // it yet.
    EXPECT_TRUE(tools->controller() && !tools->controller()->presentingViewController());
    ui::advance(0.5);
    // Advancing 0.5 finishes the first sheet's fade-out and lets the waiting sheet present.
    EXPECT_EQ(delegate->calls, (Calls{"clicked tag 0 New Notes", "didDismiss tag 0 New Notes"}));
    auto listed = ui::alerts();
    ASSERT_EQ(listed.size(), 1u);
    // Cancel comes last in the listed buttons.
    EXPECT_EQ(listed[0]["buttons"], (nlohmann::json{"Normalize", "Cancel"}));

    // Closing it in code reports the index given, without a click.
    delegate->calls.clear();
    tools->dismissWithClickedButtonIndex(tools->cancelButtonIndex(), false);
    // Without a click only didDismiss appears, with the index that was passed.
    EXPECT_EQ(delegate->calls, (Calls{"didDismiss tag 0 Cancel"}));
    EXPECT_TRUE(ui::alerts().empty());
}

TEST_F(AlertTest, AnAlertViewShowsAboveAnAlertLevelWindowAndHandsKeyStatusBack) {
    // An overlay at alert level is key before the alert shows.
    auto overlay = std::make_shared<Window>(Rect{0, 0, 1024, 768});
    overlay->setWindowLevel(Window::kLevelAlert);
    overlay->setRootViewController(std::make_shared<ViewController>());
    overlay->makeKeyAndVisible();
    auto alert = AlertView::create("Music import", "The song is not available on this device", nullptr, "OK");
    alert->show();
    ui::advance(0.3);
    // The alert gets its own window, placed last in the window list and made key, above the
    // alert-level overlay.
    Window* own = Application::shared().keyWindow();
    EXPECT_NE(own, overlay.get());
    EXPECT_EQ(Application::shared().windows().back(), own);
    EXPECT_EQ(alert->controller()->window(), own);
    EXPECT_TRUE(ui::tapLabel("OK"));
    ui::advance(0.3);
    // Key status returns to the overlay that held it, not to the fixture's window.
    EXPECT_TRUE(overlay->isKeyWindow());
    // The alert's window leaves the list only once the loop goes idle, hence runUntilIdle before
    // the check.
    ui::runUntilIdle();
    EXPECT_EQ(Application::shared().windows().back(), overlay.get());  // the alert's window has gone
    window->makeKey();
}

TEST_F(AlertTest, AlertTextFieldsCanBeTypedIntoAndReadByTheHandler) {
    std::string saved;
    auto alert = AlertController::create("Save setup", "", AlertControllerStyle::Alert);
    // The block configures the field, and its starting text is what ui::alerts lists below.
    alert->addTextField([](TextField& f) {
        f.setText("Setup 1");
        f.setClearButtonMode(TextFieldViewMode::Always);
    });
    alert->addAction(AlertAction::create("Cancel", AlertAction::Style::Cancel));
    // The handler reads the field through the alert when it runs, after typing has changed it.
    alert->addAction(AlertAction::create("Save", AlertAction::Style::Default,
                                         [&](AlertAction&) { saved = alert->textFields()[0]->text(); }));
    root->present(alert, true);
    ui::advance(0.3);
    TextField& field = *alert->textFields()[0];
    // Once presented, the first text field becomes first responder.
    EXPECT_TRUE(field.isFirstResponder());
    EXPECT_EQ(ui::alerts()[0]["textFields"], (nlohmann::json{"Setup 1"}));
    // The field stands between the title and the buttons.
    window->layoutIfNeeded();
    EXPECT_LT(field.frame().maxY(), alert->buttonForAction(0)->frame().minY());
    // Typing into a field index that does not exist fails.
    EXPECT_FALSE(ui::typeInAlertField(1, "x"));
    EXPECT_TRUE(ui::typeInAlertField(0, "Live set"));
    EXPECT_EQ(field.text(), "Live set");
    EXPECT_TRUE(ui::pressAlertButton("Save"));
    // Pressing a button resigns the field at once, before the handler runs.
    EXPECT_FALSE(field.isFirstResponder());
    ui::advance(0.3);
    EXPECT_EQ(saved, "Live set");
}

namespace {

// One parameter set: the style, and for each expected field its placeholder and whether it hides
// its text.
struct FieldCase {
    AlertView::Style style;
    std::vector<std::string> placeholders;
    std::vector<bool> secure;
};

struct ValueReader : AlertViewDelegate {
    std::string value;
    int index = -1;
    // Reads field 0 at didDismiss, so the value is what was typed before the press.
    void alertViewDidDismissWithButtonIndex(AlertView& a, int i) override {
        index = i;
        value = a.textFieldAtIndex(0)->text();
    }
};

}  // namespace

class AlertViewStyleTest : public AlertTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(AlertViewStyleTest, StylesMakeTheirFieldsWhichTheDelegateReads) {
    const FieldCase& c = GetParam();
    auto reader = std::make_shared<ValueReader>();
    auto alert = AlertView::create("Edit value", "", reader, "Cancel", {"Set"});
    alert->setAlertViewStyle(c.style);
    for (size_t i = 0; i < c.placeholders.size(); ++i) {
        ASSERT_NE(alert->textFieldAtIndex(int(i)), nullptr);
        EXPECT_EQ(alert->textFieldAtIndex(int(i))->placeholder(), c.placeholders[i]);
        EXPECT_EQ(alert->textFieldAtIndex(int(i))->isSecureTextEntry(), c.secure[i]);
    }
    // Asking for the index one past the last field gives nullptr.
    EXPECT_EQ(alert->textFieldAtIndex(int(c.placeholders.size())), nullptr);
    // This text is replaced by the typing below, so the delegate reads 2.25, not 0.5.
    alert->textFieldAtIndex(0)->setText("0.5");
    alert->show();
    ui::advance(0.3);
    EXPECT_EQ(ui::alerts()[0]["textFields"].size(), c.placeholders.size());
    EXPECT_TRUE(alert->textFieldAtIndex(0)->isFirstResponder());
    EXPECT_TRUE(ui::typeInAlertField(0, "2.25"));
    EXPECT_TRUE(ui::pressAlertButton("Set"));
    ui::advance(0.3);
    // Set is index 1, after Cancel at 0.
    EXPECT_EQ(reader->index, 1);
    EXPECT_EQ(reader->value, "2.25");
}

INSTANTIATE_TEST_SUITE_P(
    Styles, AlertViewStyleTest,
    ::testing::Values(FieldCase{AlertView::Style::PlainTextInput, {""}, {false}},
                      FieldCase{AlertView::Style::SecureTextInput, {""}, {true}},
                      FieldCase{AlertView::Style::LoginAndPasswordInput, {"Login", "Password"}, {false, true}}));

TEST_F(AlertTest, ButtonClosuresRunOnceTheAlertOrSheetHasGoneAndOnlyForThePressedButton) {
    Calls log;
    // note builds a closure that logs a fixed word into log, captured by reference.
    auto note = [&](std::string what) { return [&log, what] { log.push_back(what); }; };
    {
        // Created inside a block, so only being shown keeps the alert alive until the press.
        auto alert = AlertView::create("Unzip", "Extract?");
        alert->setCancelButtonIndex(alert->addButtonWithTitle("No", note("no")));
        alert->addButtonWithTitle("Yes", note("yes"));
        alert->onWillDismiss = [&](int i) { log.push_back("will #" + std::to_string(i)); };
        alert->onDidDismiss = [&](int i) { log.push_back("did #" + std::to_string(i)); };
        alert->show();
    }
    ui::advance(0.3);
    EXPECT_TRUE(ui::pressAlertButton("Yes"));
    EXPECT_EQ(log, (Calls{"will #1"})) << "the closure waits until the alert has gone";
    ui::advance(0.3);
    // After the fade come didDismiss and then the pressed button's closure; No's closure never
    // runs.
    EXPECT_EQ(log, (Calls{"will #1", "did #1", "yes"}));

    // A sheet's cancel button by a tap beside it; a sheet taken away runs nothing.
    log.clear();
    auto sheet = ActionSheet::create("Select All");
    sheet->addButtonWithTitle("Files", note("files"));
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel", note("cancel")));
    auto anchor = std::make_shared<View>(Rect{600, 300, 300, 44});
    rootView().addSubview(anchor);
    sheet->showFromRect(anchor->bounds(), anchor, false);
    EXPECT_TRUE(ui::tap(Point{100, 700}));
    ui::advance(0.3);
    // A tap outside the sheet runs the cancel button's closure, as pressing it would.
    EXPECT_EQ(log, (Calls{"cancel"}));
    log.clear();
    sheet->showFromRect(anchor->bounds(), anchor, false);
    // closeChoosing with no choice closes the sheet without any button, so no closure runs.
    sheet->controller()->closeChoosing(std::nullopt, false);
    ui::advance(0.3);
    EXPECT_TRUE(log.empty());
}

TEST_F(AlertTest, ALongMessageScrollsInsideTheWindowAndItsButtonsStayClickable) {
    std::string names;
    // 1500 lines of file names make the message far taller than any window used here.
    for (int i = 0; i < 1500; ++i) names += "\nFolder " + std::to_string(i / 50) + "/f" + std::to_string(i % 50) + ".txt";
    struct Case { Size window; size_t buttons; };
    // The cases cover one, two and three buttons, the last in a shorter 800 x 500 window.
    for (const Case& c : {Case{{1024, 768}, 1}, Case{{1024, 768}, 2}, Case{{800, 500}, 3}}) {
        SCOPED_TRACE(c.buttons);
        window->setSize(c.window);
        std::vector<std::string> log;
        auto alert = AlertController::create("Dropbox Upload", "The following files failed to upload:\n" + names,
                                             AlertControllerStyle::Alert);
        for (size_t i = 0; i < c.buttons; ++i) {
            std::string t = i == 0 ? "OK" : "Other " + std::to_string(i);
            alert->addAction(AlertAction::create(t, AlertAction::Style::Default, [&log, t](AlertAction&) { log.push_back(t); }));
        }
        root->present(alert, false);
        window->layoutIfNeeded();
        const Rect screen{{0, 0}, c.window};
        auto onScreen = [&](View& v) { return v.convertRectTo(v.bounds(), nullptr); };
        Rect card = onScreen(*alert->buttonForAction(0)->superview());
        // The card stays kWindowMargin inside the window at top and bottom.
        EXPECT_GE(card.minY(), AlertController::kWindowMargin);
        EXPECT_LE(card.maxY(), c.window.height - AlertController::kWindowMargin);
        // Every button lies wholly on screen, so each can be tapped.
        for (size_t i = 0; i < c.buttons; ++i) EXPECT_TRUE(screen.contains(onScreen(*alert->buttonForAction(i))));

        // The title shows at the top; the wheel brings the last name into the card.
        ScrollView& text = *alert->textScrollView();
        EXPECT_LT(text.frame().height(), text.contentSize().height);
        // An oversized wheel step stops at the end of the content, as the offset check shows.
        EXPECT_TRUE(text.scrollByWheel(0, 1e6));
        EXPECT_EQ(text.contentOffset().y, text.contentSize().height - text.frame().height());

        // Tapping the first button's centre in window coordinates runs only its handler.
        EXPECT_TRUE(ui::tap(onScreen(*alert->buttonForAction(0)).center()));
        ui::advance(0.3);
        EXPECT_EQ(log, (std::vector<std::string>{"OK"}));
        EXPECT_TRUE(ui::alerts().empty());
    }
}
