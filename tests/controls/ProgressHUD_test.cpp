/*
 * Tests the modal progress box. Showing puts it centred in a full-window overlay at alert level
 * that becomes key. Closing hands key status back and takes the box out of that window. The box is
 * 99 points tall without its button and 155 with it, and a message can grow it further. The tests
 * cover the button's visibility and titles, the one-second minimum before dismiss closes, the
 * auto-dismiss, Return and Escape, release, the shared instance and the controller's orientations,
 * with animations driven by ui::advance or ui::finishAnimations.
 */
#include <gtest/gtest.h>

#include "controls/ProgressHUD.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

class ProgressHUDTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // 280 by 155 is the width the bar and button fill and the full height the box reaches with
        // its button.
        hud = ProgressHUD::create({0, 0, 280, 155});
    }
    void TearDown() override {
        // Closes any box a test left up before the base teardown runs, and drops the last
        // reference only after it.
        if (hud) hud->dismissNow();
        UiTest::TearDown();
        hud.reset();
    }
    double boxHeight() const { return hud->modalBox().bounds().height(); }
    // The box's top edge in its superview, found from its centre and height; a grown message box
    // keeps this edge fixed.
    double boxTop() const { return hud->modalBox().center().y - boxHeight() / 2; }
    // True when key status is back on the fixture's application window.
    bool keyIsAppWindow() const { return Application::shared().keyWindow() == window.get(); }
    // Something to be the button's target, with a counter of presses.
    struct Worker {
        int cancels = 0;
    };

    std::shared_ptr<ProgressHUD> hud;
};

}  // namespace

TEST_F(ProgressHUDTest, ShowPutsTheBoxCentredInADimmingAlertWindowThatIsKey) {
    bool earlierWorkRan = false;
    RunLoop::main().post([&] { earlierWorkRan = true; });
    hud->showWithMessage("Zipping");
    EXPECT_TRUE(earlierWorkRan);  // the show returns after one turn of the loop

    auto& overlay = *hud->bgWindow();
    EXPECT_TRUE(hud->isShowing());
    // While shown, the box lives in the overlay window.
    EXPECT_EQ(hud->window(), &overlay);
    EXPECT_EQ(overlay.windowLevel(), Window::kLevelAlert);
    EXPECT_TRUE(overlay.isKeyWindow());
    EXPECT_EQ(overlay.frame(), window->bounds());
    // Centred in the overlay, which covers the application window's bounds.
    EXPECT_EQ(hud->center(), Point(160, 240));
    EXPECT_EQ(hud->label().text(), "Zipping");
    EXPECT_TRUE(hud->cancelButton().isHidden());
    // With the button hidden, the box ends 15 points below where the button sits: 40 + 44 + 15 =
    // 99.
    EXPECT_EQ(boxHeight(), 99);
    EXPECT_TRUE(hud->progressBar().isRunning());

    // Grows in over 0.2 s from a scale of 0.8 while the window fades in.
    EXPECT_EQ(overlay.presentationAlpha(), 0);
    ui::advance(0.1);
    EXPECT_GT(overlay.presentationAlpha(), 0.1);
    EXPECT_LT(overlay.presentationAlpha(), 0.9);
    double sx = hud->modalBox().presentationTransform().a;
    EXPECT_GT(sx, 0.8);
    EXPECT_LT(sx, 1.0);
    ui::advance(0.15);
    EXPECT_EQ(overlay.presentationAlpha(), 1);
    EXPECT_TRUE(hud->modalBox().presentationTransform().isIdentity());

    Image screen = ui::renderScreen();
    ASSERT_TRUE(ui::savePicture(screen, "controls-hud-running", sbtest::testPicturesDir()));
    // The white application window is dimmed by the backdrop; the box is darker still.
    Color dim = Color::white().interpolate(GradientOverlayWindow::kDimColor.withAlpha(1), 0.5);
    // The backdrop is white blended halfway toward the dim colour taken at full alpha.
    EXPECT_TRUE(ui::pixelNear(screen, {5, 5}, dim));
    // Inside the box, that dimmed white is taken a further 65% of the way to black.
    EXPECT_TRUE(ui::pixelNear(screen, {30, 240}, dim.interpolate(Color::black(), 0.65)))
        << screen.pixelAt({30, 240}).toString() << " " << dim.toString();
    // Bar trough on the box, button gone: below the 99-point box the backdrop shows.
    EXPECT_TRUE(ui::pixelNear(screen, {160, 264}, dim));
}

TEST_F(ProgressHUDTest, ButtonShowsOnlyWithALiveTargetAndAnAction) {
    auto worker = std::make_shared<Worker>();
    auto cancel = [w = worker.get()] { ++w->cancels; };
    struct Case {
        bool target;
        bool action;
        bool button;
    };
    // Only the first case has both a live target and an action; every other combination hides the
    // button.
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        hud->showWithMessage("Working", c.target ? worker : nullptr,
                             c.action ? ProgressHUD::Action(cancel) : nullptr);
        EXPECT_EQ(!hud->cancelButton().isHidden(), c.button);
        // With the button shown, the box is 96 + 44 + 15 = 155 points tall.
        EXPECT_EQ(boxHeight(), c.button ? 155 : 99);
        // The title stays "Cancel" even while the button is hidden.
        EXPECT_EQ(hud->cancelButton().currentTitle(), "Cancel");
    }

    hud->showWithMessage("Working", worker, cancel);
    ui::finishAnimations();
    EXPECT_EQ(hud->cancelButton().frame(), Rect(15, 96, 250, 44));
    ASSERT_TRUE(ui::savePicture(ui::renderScreen(), "controls-hud-cancel", sbtest::testPicturesDir()));
    ASSERT_TRUE(ui::tapLabel("Cancel"));
    EXPECT_EQ(worker->cancels, 1);
    EXPECT_TRUE(hud->isShowing());  // the action decides whether the box closes

    // A target that went away is not called.
    hud->showWithMessage("Working", worker, cancel);
    worker.reset();
    // With the worker released the press has no live target and must not run the action, whose
    // captured pointer no longer refers to a worker.
    hud->cancelPress();
}

TEST_F(ProgressHUDTest, AutoDismissMessageClosesAfterOneSecond) {
    hud->showWithMessage("Converting", std::make_shared<Worker>(), [] {});
    ui::advance(0.5);
    // Arrives half a second into a run that has a target and a visible button.
    hud->makeAutoDismissMessage("Converted");
    EXPECT_EQ(hud->label().text(), "Converted");
    EXPECT_TRUE(hud->cancelButton().isHidden());
    EXPECT_FALSE(hud->progressBar().isRunning());
    // The message drops the target too, so the earlier cancel action can no longer be reached.
    EXPECT_EQ(hud->target(), nullptr);
    EXPECT_EQ(boxHeight(), 99);
    ui::advance(0.99);
    EXPECT_TRUE(hud->isShowing());
    // Closes one second after makeAutoDismissMessage: still up at 0.99 s, gone at 1.01 s.
    ui::advance(0.02);
    EXPECT_FALSE(hud->isShowing());
    EXPECT_TRUE(keyIsAppWindow());
    // The overlay fades out within 0.25 s of the close.
    ui::advance(0.25);
    EXPECT_EQ(hud->bgWindow()->presentationAlpha(), 0);
    EXPECT_EQ(hud->window(), nullptr);  // out of its window while closed
    // The window stays listed but takes no touches.
    auto listed = Application::shared().windows();
    EXPECT_NE(std::find(listed.begin(), listed.end(), hud->bgWindow().get()), listed.end());
    // windowAt at the centre finds the application window, so the faded overlay lets touches
    // through.
    EXPECT_EQ(Application::shared().windowAt({160, 240}), window.get());
}

TEST_F(ProgressHUDTest, AShowCancelsAPendingClose) {
    // The pending close comes either from the auto-dismiss timer or from a dismiss waiting out the
    // one-second minimum.
    for (bool autoDismiss : {true, false}) {
        hud->showWithMessage("First");
        if (autoDismiss) hud->makeAutoDismissMessage("Done");
        else hud->dismiss();
        ui::advance(0.5);
        hud->showWithMessage("Second");
        // Three seconds outlasts both pending closes, so a box still up proves the new show
        // cancelled them.
        ui::advance(3);
        EXPECT_TRUE(hud->isShowing()) << autoDismiss;
        EXPECT_EQ(hud->label().text(), "Second");
        EXPECT_TRUE(hud->progressBar().isRunning());
        EXPECT_TRUE(hud->cancelButton().isEnabled());
    }
}

TEST_F(ProgressHUDTest, DismissKeepsTheBoxUpForOneSecondInAll) {
    struct Case {
        double after;   // seconds from the show to dismiss()
        double closes;  // seconds from dismiss() to the close
    };
    // Dismiss closes the box once it has been up one second. Dismissed at 0.3 s, it waits 0.7 s;
    // dismissed at once, it waits 1.0 s; after 2 s, it closes on the next turn of the loop.
    const Case cases[] = {{0.3, 0.7}, {0.0, 1.0}, {2.0, 0.0}};
    for (const auto& c : cases) {
        hud->showWithMessage("Reading", std::make_shared<Worker>(), [] {});
        ui::advance(c.after);
        hud->dismiss();
        // The button is disabled as soon as dismiss is called, before the close.
        EXPECT_FALSE(hud->cancelButton().isEnabled());
        if (c.closes > 0) {
            ui::advance(c.closes - 0.01);
            EXPECT_TRUE(hud->isShowing()) << c.after;
            ui::advance(0.02);
        } else {
            ui::runUntilIdle();  // the next turn of the loop
        }
        EXPECT_FALSE(hud->isShowing()) << c.after;
        // Lets the closing animations end, so each case starts from a closed box.
        ui::finishAnimations();
    }
}

TEST_F(ProgressHUDTest, DismissMessageGrowsTheBoxAndWaitsForOK) {
    hud->showWithMessage("Converting");
    ui::finishAnimations();
    EXPECT_EQ(boxHeight(), 99);
    double top = boxTop();
    // The hidden button already sits at y 40, inside the 99-point box.
    EXPECT_EQ(hud->cancelButton().frame().y(), 40);

    // Turns the button into OK and stops the bar. It also animates the box from 99 to 155 points
    // while the button slides from y 40 to 96 and fades in.
    hud->makeDismissMessage("Sorry\nCould not convert file");
    EXPECT_EQ(hud->cancelButton().currentTitle(), "OK");
    EXPECT_FALSE(hud->progressBar().isRunning());
    EXPECT_FALSE(hud->cancelButton().isHidden());
    // At 0.1 s the height and the button's position are between their ends, and the button is
    // still partly transparent.
    ui::advance(0.1);
    double midHeight = hud->modalBox().presentationBounds().height();
    EXPECT_GT(midHeight, 99);
    EXPECT_LT(midHeight, 155);
    double midButtonY = hud->cancelButton().presentationFrame().y();
    EXPECT_GT(midButtonY, 40);
    EXPECT_LT(midButtonY, 96);
    EXPECT_LT(hud->cancelButton().presentationAlpha(), 0.9);
    ui::advance(0.15);
    EXPECT_EQ(hud->modalBox().presentationBounds().height(), 155);
    EXPECT_EQ(boxTop(), top);  // grows at its bottom edge
    EXPECT_EQ(hud->cancelButton().presentationFrame().y(), 96);
    // The fade outlasts the growth: not done at 0.25 s, done by 0.45 s.
    EXPECT_LT(hud->cancelButton().presentationAlpha(), 1.0);  // still fading in
    ui::advance(0.2);
    EXPECT_EQ(hud->cancelButton().presentationAlpha(), 1.0);

    Image screen = ui::renderScreen();
    ASSERT_TRUE(ui::savePicture(screen, "controls-hud-dismiss-message", sbtest::testPicturesDir()));
    // The OK button: black face with its grey border, inside the grown box.
    Rect ok = hud->cancelButton().convertRectTo(hud->cancelButton().bounds(), nullptr);
    EXPECT_TRUE(ui::pixelNear(screen, {ok.x() + 5, ok.midY()}, Color::black()));
    // Half a point inside the left edge the button's grey 0.4 border shows; five points in, its
    // black face.
    EXPECT_TRUE(ui::pixelNear(screen, {ok.x() + 0.5, ok.midY()}, Color::whiteLevel(0.4)));

    // Unlike the auto-dismiss message, this one stays up until OK is pressed.
    ui::advance(5);
    EXPECT_TRUE(hud->isShowing());
    ASSERT_TRUE(ui::tapLabel("OK"));
    EXPECT_FALSE(hud->isShowing());
}

// A failure is read whole: the box grows for a long message, keeps it inside the window
// and its OK button where a tap reaches it.
TEST_F(ProgressHUDTest, TheBoxGrowsToShowALongMessageWholeWithinTheWindow) {
    const std::string manyLines = "Sorry\nCould not download:\nTrack 2.wav\nKick.wav\nSub";
    const std::string longLine =
        "Sorry\nCould not download Track 2.wav: the server answered with status 429 (too_many_requests).";
    std::string huge = "Sorry";
    for (int i = 0; i < 60; ++i) huge += "\nTake " + std::to_string(i) + ".wav";
    for (const auto& message : {manyLines, longLine, huge}) {
        hud->showWithMessage("Downloading");
        hud->makeDismissMessage(message);
        ui::finishAnimations();
        const Label& label = hud->label();
        // The height the message needs when word-wrapped at the label's width.
        const double needed = label.font().measure(message, label.bounds().width(), 0, LineBreakMode::WordWrap).height;
        const Rect box = hud->modalBox().convertRectTo(hud->modalBox().bounds(), nullptr);
        const Rect shown = label.convertRectTo(label.bounds(), nullptr);
        EXPECT_GE(box.minY(), 0) << message;
        EXPECT_LE(box.maxY(), window->bounds().height()) << message;
        EXPECT_GE(shown.minY(), box.minY());
        // The bar stays above the button however tall the label grows.
        EXPECT_LE(hud->progressBar().frame().y(), hud->cancelButton().frame().y());
        if (message != huge) {
            EXPECT_GE(label.bounds().height(), needed) << message;
        } else {
            // The sixty-line message is capped, so the label ends shorter than the text while the
            // box nearly fills the window.
            EXPECT_LT(label.bounds().height(), needed) << "no taller than the window";
            EXPECT_GT(box.height(), window->bounds().height() - 40);
        }
        // In every case the OK button must stay reachable by a tap and close the box.
        ASSERT_TRUE(ui::tap(hud->cancelButton())) << message;
        EXPECT_FALSE(hud->isShowing()) << message;
        ui::finishAnimations();
    }
    // A short message gives the box its usual size again.
    hud->showWithMessage("Converting");
    ui::finishAnimations();
    // The growth is not kept: the box is back to 99 points, the label to 55, and it is centred
    // again.
    EXPECT_EQ(boxHeight(), 99);
    EXPECT_EQ(hud->label().bounds().height(), 55);
    EXPECT_EQ(hud->center(), Point(160, 240));
}

TEST_F(ProgressHUDTest, ShowMessageOffersOKWithTheBarStopped) {
    hud->showMessage("Copied");
    EXPECT_EQ(hud->cancelButton().currentTitle(), "OK");
    EXPECT_FALSE(hud->cancelButton().isHidden());
    EXPECT_FALSE(hud->progressBar().isRunning());
    hud->cancelPress();
    EXPECT_FALSE(hud->isShowing());
}

// A message's OK takes Return and Escape as a one-button alert does; the Cancel of
// running work is never pressed by a key.
TEST_F(ProgressHUDTest, ReturnAndEscapePressAMessagesOKButNeverCancel) {
    auto worker = std::make_shared<Worker>();
    const struct {
        // "message" uses showMessage, "cancel" a run with a Cancel button, "running" a run without
        // a button, and "dismiss message" that run turned into a message.
        const char* how;  // "message", "dismiss message", "cancel", "running"
        const char* key;
        bool closes;
    } cases[] = {
        {"message", "Return", true},         {"message", "Escape", true},
        {"dismiss message", "Return", true}, {"dismiss message", "Escape", true},
        {"dismiss message", "Shift+Return", false},
        {"cancel", "Escape", false},         {"cancel", "Return", false},
        {"running", "Escape", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + c.key);
        const std::string how = c.how;
        if (how == "message") {
            hud->showMessage("Copied");
        } else if (how == "cancel") {
            hud->showWithMessage("Zipping", worker, [w = worker.get()] { ++w->cancels; });
        } else {
            hud->showWithMessage("'Drums'\nCalculating size...");
            if (how == "dismiss message") hud->makeDismissMessage("'Drums'\n1.0 MiB in 2 files");
        }
        ui::finishAnimations();
        // Keys go to the key window, so the overlay must hold key status.
        ASSERT_TRUE(hud->bgWindow()->isKeyWindow());
        // pressKey's result matches whether the key closed the box; Shift+Return does not count as
        // Return.
        EXPECT_EQ(ui::pressKey(c.key), c.closes);
        EXPECT_EQ(hud->isShowing(), !c.closes);
        // No key ever ran the cancel action.
        EXPECT_EQ(worker->cancels, 0);
        hud->dismissNow();
        ui::finishAnimations();
    }
}

TEST_F(ProgressHUDTest, KeyWindowIsHandedBackAfterTheClose) {
    hud->showWithMessage("One");
    EXPECT_EQ(hud->bgWindow()->oldKeyWindow().get(), window.get());
    // The overlay is already key at the second show, so recording the current key window here
    // would record the overlay itself.
    hud->showWithMessage("Two");  // never remembers itself
    EXPECT_EQ(hud->bgWindow()->oldKeyWindow().get(), window.get());
    hud->dismissNow();
    EXPECT_TRUE(keyIsAppWindow());

    // A window that took key status meanwhile keeps it.
    hud->showWithMessage("Three");
    auto alert = std::make_shared<Window>(Rect{0, 0, 320, 480});
    alert->setWindowLevel(Window::kLevelAlert + 1);
    // This window sits one level above the overlay and takes key status while the box is up.
    alert->makeKeyAndVisible();
    hud->dismissNow();
    EXPECT_TRUE(alert->isKeyWindow());
    // Gives key status back to the application window for the teardown.
    window->makeKey();
}

TEST_F(ProgressHUDTest, BarStandsFullAndDimAfterEveryClose) {
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Downloading");
    hud->progressBar().setProgress(0.4);
    hud->makeAutoDismissMessage("Done");
    ui::advance(1.5);
    // After the close the bar is full again and dimmed to 0.2, whatever progress it held.
    EXPECT_EQ(hud->progressBar().progress(), 1.0);
    EXPECT_DOUBLE_EQ(hud->progressBar().presentationAlpha(), 0.2);
    hud->showWithMessage("Again");
    ui::advance(0.3);
    // The next show keeps the fill at the whole 250 points and brightens the bar within 0.3 s.
    EXPECT_EQ(hud->progressBar().filledWidth(), 250);
    EXPECT_DOUBLE_EQ(hud->progressBar().presentationAlpha(), 1.0);
}

TEST_F(ProgressHUDTest, AClosedBoxGoesWithItsOwner) {
    LogCapture log;
    std::weak_ptr<ProgressHUD> weakBox = hud;
    // The overlay window already exists before the first show.
    std::weak_ptr<GradientOverlayWindow> weakWindow = hud->bgWindow();
    hud->showWithMessage("Busy");
    hud->dismissNow();
    ui::finishAnimations();
    // With the box closed and the test's reference gone, nothing else may keep the box or its
    // overlay alive.
    hud.reset();
    EXPECT_TRUE(weakBox.expired());
    EXPECT_TRUE(weakWindow.expired());
    EXPECT_TRUE(log.contains("deallocating GradientOverlayWindow"));
}

TEST_F(ProgressHUDTest, SharedInstanceIsMadeOnce) {
    auto& shared = ProgressHUD::instance();
    // Every call returns the same pointer.
    EXPECT_EQ(ProgressHUD::instance(), shared);
    // The shared box has the same 280 by 155 size as the fixture's.
    EXPECT_EQ(shared->bounds(), Rect(0, 0, 280, 155));
    shared->showWithMessage("Shared");
    EXPECT_TRUE(shared->bgWindow()->isKeyWindow());
    shared->dismissNow();
    ui::finishAnimations();
    EXPECT_TRUE(keyIsAppWindow());
}

TEST_F(ProgressHUDTest, ControllerAllowsPortraitOnlyOnAPhone) {
    hud->showWithMessage("Turning");
    auto& vc = *hud->viewController();
    EXPECT_TRUE(vc.shouldAutorotate());
    EXPECT_EQ(vc.supportedInterfaceOrientations(), unsigned(InterfaceOrientationMaskAll));
    // The mask is worked out on each call, so switching the screen to a phone changes the answer
    // from a controller that already exists.
    Screen::main().configurePhone();
    EXPECT_EQ(vc.supportedInterfaceOrientations(),
              unsigned(InterfaceOrientationMaskPortrait | InterfaceOrientationMaskPortraitUpsideDown));
}
