// The About and Settings screens reached from the library's Info button, in the whole
// application and in the running binary.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/AppDelegate.h"
#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/MyNavigationController.h"
#include "document/WholeAppFixture.h"
#include "library/InfoViewController.h"
#include "library/ListPreview.h"
#include "library/MasterViewController.h"
#include "library/SettingsViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/MailComposer.h"
#include "platform/services/WebPageOpener.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "support/AppProcess.h"
#include "support/AudioFixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;
using nlohmann::json;

// Runs the whole application in-process through WholeAppTest and drives its screens with the
// testing Driver's taps and key presses.
class AboutInApp : public WholeAppTest<> {
protected:
    void launch() {
        // Composer and opener are set on the delegate before didFinishLaunching runs; the launch
        // must succeed, and settle() runs before any test looks at the screen.
        delegate->setMailComposer(std::make_shared<sb::ManualMailComposer>());
        delegate->setWebPageOpener(std::make_shared<sb::ManualWebPageOpener>());
        ASSERT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {}));
        settle();
    }
    // The card the Info button presents, when it shows.
    MyNavigationController* card() {
        // dynamic_cast yields null when nothing is presented or the presented controller is not a
        // MyNavigationController, so ASSERT_FALSE(card()) means no card is showing.
        return dynamic_cast<MyNavigationController*>(delegate->splitViewController()->presentedViewController());
    }
    // Info, Settings, the toggle, back and Done: the way a user turns the setting over.
    void toggleAutoPreview() {
        ASSERT_TRUE(ui::tapLabel("Info"));
        settle();
        ASSERT_TRUE(ui::tapLabel("Settings"));
        settle();
        ASSERT_TRUE(ui::tapLabel("Auto-preview next toggle"));
        // Pops back to the About page without animation, so only Done is left to close the card.
        card()->popViewControllerAnimated(false);
        settle();
        ASSERT_TRUE(ui::tapLabel("Done"));
        settle();
        // A closed card means the next toggle starts again from the Info button.
        ASSERT_FALSE(card());
    }
};

TEST_F(AboutInApp, InfoButtonPresentsTheAboutCardAndDoneClosesIt) {
    launch();
    ASSERT_FALSE(card());
    ASSERT_TRUE(ui::tapLabel("Info"));
    settle();
    // The card presents with the custom style, holds only the About page, and that page's title is
    // visible.
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->modalPresentationStyle(), sb::ModalPresentationStyle::Custom);
    ASSERT_EQ(card()->viewControllers().size(), 1u);
    EXPECT_EQ(card()->topViewController()->className(), "InfoViewController");
    EXPECT_TRUE(ui::findView("About"));
    ASSERT_TRUE(ui::tapLabel("Done"));
    settle();
    EXPECT_FALSE(card());
}

// Escape steps back the way the bar buttons do: Settings back to About, About closed.
TEST_F(AboutInApp, EscapeGoesBackALevelThenClosesTheCard) {
    launch();
    ASSERT_TRUE(ui::tapLabel("Info"));
    settle();
    ASSERT_TRUE(ui::tapLabel("Settings"));
    settle();
    ASSERT_TRUE(ui::tapLabel("Audio Settings"));
    settle();
    ASSERT_TRUE(card());
    // Info, Settings and Audio Settings are stacked, so the card holds three controllers.
    ASSERT_EQ(card()->viewControllers().size(), 3u);
    // Each Escape pops one level: after the first, Settings is on top, and after the second, the
    // About page is.
    for (const char* shown : {"SettingsViewController", "InfoViewController"}) {
        EXPECT_TRUE(ui::pressKey("Escape"));
        settle();
        ASSERT_TRUE(card());
        EXPECT_EQ(card()->topViewController()->className(), shown);
    }
    // A third Escape at the root closes the card instead of popping.
    EXPECT_TRUE(ui::pressKey("Escape"));
    settle();
    EXPECT_FALSE(card());
    // Nothing is presented: Escape is nobody's.
    EXPECT_FALSE(ui::pressKey("Escape"));
}

// The setting reaches the engine at once, is stored when the application goes to the
// background and decides whether the list preview moves on to the next file.
TEST_F(AboutInApp, AutoPreviewNextIsStoredAndTheListPreviewFollowsIt) {
    const fs::path dir = Utils::documentsURL();
    fs::create_directories(dir);
    // Two files, so that auto-preview has a next one to move on to from a.wav.
    sbtest::writeWav(dir / "a.wav", sbtest::sine(44100, 2, 44100), 16);
    sbtest::writeWav(dir / "b.wav", sbtest::sine(44100, 2, 44100), 16);
    launch();
    auto* library = delegate->masterViewController();
    // The library fills in after launch, so the test waits for the b.wav row before touching any
    // setting.
    ASSERT_TRUE(settleUntil([&] { return library->rowForItemWithPath((dir / "b.wav").string()) >= 0; }));
    ASSERT_TRUE(delegate->audioEngine().autoPlayNext()) << "on while nothing is stored";

    toggleAutoPreview();
    EXPECT_FALSE(delegate->audioEngine().autoPlayNext());
    // Going to the background is what writes the setting, so the stored value is read only after
    // that.
    sb::Application::shared().setState(sb::Application::State::Background);
    auto stored = sb::UserDefaults::standard().objectForKey(AppDelegate::kAutoPlayNextKey);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->boolValue(true));
    sb::Application::shared().setState(sb::Application::State::Active);

    auto previewEnds = [&] {
        // Starts a.wav's preview, then posts the player's finish notification as if the file had
        // played out. It returns the name of whatever plays next, or empty if nothing does, and
        // taps that item's button again to stop it so the next call starts from silence. A missing
        // button or failed tap returns a marker that matches neither expected result.
        auto* button = library->preview().buttonForRow(library->rowForItemWithPath((dir / "a.wav").string()));
        if (!button || !ui::tap(*button)) return std::string("<no preview>");
        sb::NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, delegate->filePlayer().get());
        auto item = library->preview().playingItem();
        std::string playing = item ? item->name() : "";
        if (item) ui::tap(*library->preview().buttonForRow(library->rowForItemWithPath(item->path)));
        return playing;
    };
    // With auto-preview off, nothing plays after a.wav ends.
    EXPECT_EQ(previewEnds(), "");

    toggleAutoPreview();
    EXPECT_TRUE(delegate->audioEngine().autoPlayNext());
    // With it on again, the preview moves on from a.wav to b.wav.
    EXPECT_EQ(previewEnds(), "b.wav");
    sb::Application::shared().setState(sb::Application::State::Background);
    EXPECT_TRUE(sb::UserDefaults::standard().objectForKey(AppDelegate::kAutoPlayNextKey)->boolValue(false));
    sb::Application::shared().setState(sb::Application::State::Active);
}

using sbtest::shows;

// Starts the real binary in phone layout and talks to it through AppProcess commands, reading the
// view tree as JSON after each idle.
TEST(AboutScreen, InfoOpensTheAboutCardAndDoneClosesItInTheRunningApplication) {
    sbtest::AppProcess app({"--phone"});
    ASSERT_TRUE(app.isReady()) << app.output();
    ASSERT_TRUE(app.send("tap-label Info").value("ok", false)) << app.send("tree").dump();
    app.send("idle");
    json tree = app.send("tree");
    EXPECT_TRUE(shows(tree, "About")) << tree.dump();
    EXPECT_TRUE(shows(tree, "DISK USAGE"));
    EXPECT_TRUE(shows(tree, "Yes, I like it!"));
    // The usage shows once the library is summed, off the main thread.
    for (int i = 0; i < 100 && !shows(tree, "Used: 0.00 GB"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        app.send("idle");
        tree = app.send("tree");
    }
    EXPECT_TRUE(shows(tree, "Used: 0.00 GB")) << tree.dump();

    ASSERT_TRUE(app.send("tap-label Done").value("ok", false));
    // The card goes away with its animation.
    for (int i = 0; i < 100 && shows(tree, "DISK USAGE"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.send("idle");
        tree = app.send("tree");
    }
    EXPECT_FALSE(shows(tree, "DISK USAGE"));
    // The library screen stays below the closed card, and quitting must exit with status 0.
    EXPECT_TRUE(shows(tree, "Library"));
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
