/*
 * Presents EditNameViewController over a bare window and root controller, then drives it with
 * taps, typing and keys through the testing driver. present() wires the completion block to record
 * each result and whether the dialog was already gone when it fired. The tests check what the
 * field shows, how the keep-extension checkbox moves the extension in and out of the field, how an
 * empty field blocks confirmation, which keys are taken, and how cancel reports and releases the
 * dialog.
 */
#include <gtest/gtest.h>

#include "controls/ToggleButton.h"
#include "library/EditNameViewController.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

namespace ui = sb::testing;

class EditNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        root = std::make_shared<sb::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Animations are finished before the window and root go, so no dismissal is left running
        // against freed views.
        ui::finishAnimations();
        window.reset();
        root.reset();
    }
    // Presents the dialog as the library does; focus and selection follow on the next pass.
    std::shared_ptr<EditNameViewController> present(const std::string& name, bool keepExtension) {
        auto dialog = std::make_shared<EditNameViewController>();
        dialog->setName(name);
        dialog->setTitle("Rename");
        dialog->setCompletionBlock([this](std::optional<std::string> n) {
            results.push_back(n);
            // Recorded when the completion fires. After OK the dialog is still shown; after cancel
            // it must already be gone.
            dialogGoneAtCompletion.push_back(root->presentedViewController() == nullptr);
        });
        if (keepExtension) dialog->showKeepExtension();
        EditNameViewController::presentFrom(*root, dialog);
        // Finishing the presentation animation gives the field its focus and selection before the
        // caller checks them.
        ui::finishAnimations();
        return dialog;
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::shared_ptr<sb::Window> window;
    std::shared_ptr<sb::ViewController> root;
    std::vector<std::optional<std::string>> results;
    std::vector<bool> dialogGoneAtCompletion;
};

TEST_F(EditNameTest, NamesFromTheFieldAndTheCheckbox) {
    const struct {
        std::string name;
        bool checkbox;
        std::string shown;   // the field when the dialog appears
        std::string typed;   // empty: keep the proposed text
        int checkboxTaps;
        std::string fieldBeforeOK;
        // With the box checked the extension is hidden from the field and added back on OK. Each
        // tap toggles it, and an odd number of taps moves it into the field. A typed extension
        // such as ".mp3" is kept and ".wav" still added. A name without an extension doesn't
        // change when tapped, and a slash becomes an underscore.
        std::string result;
    } cases[] = {
        {"Kick.wav", true, "Kick", "Snare", 0, "Snare", "Snare.wav"},
        {"Kick.wav", true, "Kick", "Snare", 1, "Snare.wav", "Snare.wav"},
        {"Kick.wav", true, "Kick", "Snare", 2, "Snare", "Snare.wav"},
        {"Kick.wav", true, "Kick", "Snare.mp3", 0, "Snare.mp3", "Snare.mp3.wav"},
        {"Kick.wav", true, "Kick", "Snare.mp3", 1, "Snare.mp3.wav", "Snare.mp3.wav"},
        {"Drums", true, "Drums", "", 1, "Drums", "Drums"},
        {"New Folder", false, "New Folder", "a/b", 0, "a/b", "a_b"},
        {"Kick.wav", true, "Kick", "a/b", 0, "a/b", "a_b.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " typed " + c.typed + " taps " + std::to_string(c.checkboxTaps));
        results.clear();
        auto dialog = present(c.name, c.checkbox);
        EXPECT_EQ(dialog->txtField()->text(), c.shown);
        EXPECT_TRUE(dialog->txtField()->isFirstResponder());
        EXPECT_EQ(dialog->txtField()->selectedRange().length, c.shown.size()) << "the whole text is selected";
        if (!c.typed.empty()) {
            // The whole proposed text is selected, so typing replaces it rather than appending.
            ASSERT_TRUE(ui::typeText(c.typed));
        }
        for (int i = 0; i < c.checkboxTaps; ++i) ASSERT_TRUE(ui::tap(*dialog->keepExtensionButton()));
        EXPECT_EQ(dialog->txtField()->text(), c.fieldBeforeOK);
        ASSERT_TRUE(ui::tap(*dialog->renameButton()));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], c.result);
        EXPECT_EQ(dialog->name(), c.result);
        // OK leaves the dialog presented, so the test dismisses it itself before the next case.
        EXPECT_TRUE(root->presentedViewController()) << "the caller dismisses after OK";
        root->dismiss(false);
        ui::finishAnimations();
    }
}

TEST_F(EditNameTest, CheckboxTitleFollowsItsState) {
    auto dialog = present("Kick.wav", true);
    auto* box = dialog->keepExtensionButton();
    ASSERT_TRUE(box);
    // Checked at first, shown as ☒. One tap shows ☐ and turns keepExtension off.
    EXPECT_EQ(box->currentTitle(), "\u2612 Keep extension");
    EXPECT_TRUE(ui::findView("\u2612 Keep extension"));
    ASSERT_TRUE(ui::tap(*box));
    EXPECT_EQ(box->currentTitle(), "\u2610 Keep extension");
    EXPECT_FALSE(dialog->keepExtension());
    EXPECT_EQ(dialog->renameButton()->currentTitle(), "OK");
}

TEST_F(EditNameTest, EmptyFieldDisablesOKAndTheReturnKey) {
    auto dialog = present("Kick.wav", true);
    ASSERT_TRUE(ui::pressKey("Backspace"));
    ASSERT_EQ(dialog->txtField()->text(), "");
    EXPECT_FALSE(dialog->renameButton()->isEnabled());
    // With the field empty, Return is accepted as a key but must report nothing.
    ASSERT_TRUE(ui::pressKey("Return"));
    EXPECT_TRUE(results.empty());

    ASSERT_TRUE(ui::typeText("Hat"));
    EXPECT_TRUE(dialog->renameButton()->isEnabled());
    ASSERT_TRUE(ui::pressKey("Return"));
    ASSERT_EQ(results.size(), 1u);
    // The field was empty, so "Hat" is the whole name and the kept ".wav" is added to it.
    EXPECT_EQ(results[0], "Hat.wav");
    EXPECT_TRUE(dialog->txtField()->isFirstResponder()) << "the field keeps the keyboard";

    // After a refusal the user confirms again: each confirmation reports the new text.
    ASSERT_TRUE(ui::typeText("s"));
    ASSERT_TRUE(ui::tap(*dialog->renameButton()));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], "Hats.wav");
}

TEST_F(EditNameTest, CancelReportsNilOnceAfterTheDialogHasGone) {
    sb::LogCapture log;
    {
        auto dialog = present("Kick.wav", true);
        ASSERT_TRUE(ui::tapLabel("Cancel"));
        // A second cancel during the fade-out must not give a second result.
        dialog->cancelPress();  // a second press while it fades out
    }
    ui::finishAnimations();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_TRUE(dialogGoneAtCompletion[0]);
    EXPECT_FALSE(root->presentedViewController());
    loop.runUntilIdle();
    // The log line shows the dialog was freed once the loop went idle, after the dismissal and its
    // completion.
    EXPECT_TRUE(log.contains("deallocating EditNameViewController")) << "nothing keeps the dialog after it has gone";
}

TEST_F(EditNameTest, EscapeCancelsAndOtherShortcutsAreDropped) {
    auto dialog = present("Kick.wav", true);
    // A short advance before the keys, so they are sent to a dialog that has finished appearing.
    ui::advance(0.1);
    for (const char* key : {"Tab", "Ctrl+s", "Ctrl+z"}) {
        SCOPED_TRACE(key);
        // Each of these shortcuts must be left unhandled and must neither close the dialog nor
        // report anything.
        EXPECT_FALSE(ui::pressKey(key));
        EXPECT_TRUE(root->presentedViewController());
    }
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(ui::pressKey("Escape"));
    ui::finishAnimations();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_FALSE(root->presentedViewController());
}

}  // namespace
