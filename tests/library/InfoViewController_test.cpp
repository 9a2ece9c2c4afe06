/*
 * Tests the About screen and its Settings pages: the text and bar-width helpers, the background
 * sum of library disk usage, and what happens when the screen is closed or left while that sum
 * runs. It also covers the feedback, share, manual and web links sent through manual mail and
 * browser fakes, and the settings toggles. A held usage counter blocks on a condition variable
 * until the test releases it, so each test decides when the background sum ends and can then check
 * whether it saw cancellation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ToggleButton.h"
#include "library/InfoViewController.h"
#include "audio/AudioSettingsViewController.h"
#include "library/SettingsViewController.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Resources.h"
#include "platform/services/MailComposer.h"
#include "platform/services/WebPageOpener.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/Categories.h"
#include "shared/LibraryPaths.h"
#include "sonabinder/BuildConfig.h"
#include "support/AlertTexts.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;
using sb::files::Space;

// 2^30 bytes; the usage texts divide by this to get "GB".
constexpr std::uint64_t kGiB = 1073741824ull;

// A usage count the test lets go of when it wants, and which tells whether it was stopped.
struct HeldCounter {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool started = false;
    bool sawCancel = false;
    bool finished = false;
    std::uint64_t bytes = 0;

    // The returned counter runs on the background queue and reaches this struct through a captured
    // this. The struct must outlive the count, and release() ensures that by waiting for it to
    // finish.
    InfoViewController::UsageCounter counter() {
        return [this](const std::string&, const std::atomic<bool>& cancel) -> std::optional<std::uint64_t> {
            std::unique_lock lock(m);
            started = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
            // The cancel flag is read only after release, so it shows whether the screen cancelled
            // the sum while it was held.
            sawCancel = cancel.load();
            finished = true;
            cv.notify_all();
            // Returns the preset byte count whether or not cancel was seen; the screen must drop a
            // cancelled result itself.
            return bytes;
        };
    }
    void waitStarted() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started; });
    }
    // Lets the count end and waits until it has.
    void release() {
        std::unique_lock lock(m);
        released = true;
        cv.notify_all();
        // Returns only after the counter has set finished and left the lock, so the test's checks
        // of sawCancel see the final value.
        cv.wait(lock, [&] { return finished; });
    }
};

// The About screen at the root of its card's stack, in a visible window.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override {
        mail = std::make_shared<sb::ManualMailComposer>();
        opener = std::make_shared<sb::ManualWebPageOpener>();
        about = std::make_shared<InfoViewController>();
        about->setAudioEngine(&engine);
        about->setMailComposer(mail);
        about->setWebPageOpener(opener);
        // Fixed space: 10 GiB total and 4 GiB free, which yields the "Free: 4.00 of 10.00 GB" text
        // checked below.
        about->setSpaceReader([] { return sb::Result<Space>(Space{10 * kGiB, 4 * kGiB}); });
    }
    void TearDown() override {
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        ui::finishAnimations();
    }
    void show() {
        nav = Utils::makeNavCtrl2WithRoot(about);
        window = std::make_shared<sb::Window>(sb::Rect{0, 0, 420, 500});
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        // Running until idle lets the view load and start the usage sum before the test goes on.
        loop.runUntilIdle();
    }
    // The sum runs on a background queue and reports on the main loop.
    bool waitForUsage() {
        // The free label is created only when a sum result is shown, so its presence means the
        // result arrived.
        return loop.loop().runUntil([&] { return about->freeLabel != nullptr; }, 10);
    }
    static std::vector<std::string> alertTexts() { return sbtest::visibleAlertTexts(); }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    AudioEngine engine{std::make_shared<FilePlayer>()};
    std::shared_ptr<sb::ManualMailComposer> mail;
    std::shared_ptr<sb::ManualWebPageOpener> opener;
    std::shared_ptr<InfoViewController> about;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST(InfoViewControllerTexts, VersionShowsTheBuildNumberOnlyWhenItDiffers) {
    // The build number is added in parentheses only when it differs from the version.
    EXPECT_EQ(InfoViewController::versionText("0.1.0", "0.1.0"), "0.1.0");
    EXPECT_EQ(InfoViewController::versionText("0.1.0", "42"), "0.1.0 (42)");
}

TEST(InfoViewControllerTexts, UsageInGigabytesOfTwoToTheThirtiethBytes) {
    // 3221225472 is exactly 3 × 2^30, so it reads 3.00 GB.
    EXPECT_EQ(InfoViewController::usedText(3221225472ull), "Used: 3.00 GB");
    EXPECT_EQ(InfoViewController::usedText(0), "Used: 0.00 GB");
    EXPECT_EQ(InfoViewController::freeText(kGiB / 2, 100 * kGiB), "Free: 0.50 of 100.00 GB");
    EXPECT_EQ(InfoViewController::freeText(0, 0), "Free: 0.00 of 0.00 GB");
}

TEST(InfoViewControllerTexts, BarWidthsAreShareOfTheTrack) {
    const struct {
        std::uint64_t part, total;
        double width;
    } cases[] = {
        {1, 4, 95},        // a quarter of 380
        {0, 4, 0},         // nothing used
        {5, 0, 0},         // no total: nothing divides by it
        {8, 4, 380},       // never beyond the track
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.total));
        // The width is part/total of the track, clamped to the track. For example, 1/4 of 380 is
        // 95, 8/4 is clamped to 380, and a zero total gives 0.
        EXPECT_DOUBLE_EQ(InfoViewController::barWidth(380, c.part, c.total), c.width);
    }
}

// Files and links count as themselves; neither the link folder nor another link is followed.
TEST(InfoViewControllerUsage, SumsTheLibraryWithoutFollowingLinks) {
    sbtest::TempSandbox sandbox;
    sbtest::TempDir outside;
    const fs::path root = Utils::documentsURL();
    std::ofstream(root / "a.bin") << std::string(1000, 'a');
    fs::create_directories(root / "Loops");
    std::ofstream(root / "Loops" / "b.bin") << std::string(500, 'b');
    std::ofstream(outside.path() / "big.bin") << std::string(100000, 'x');
    fs::create_directory_symlink(outside.path(), root / "elsewhere");
    // The local documents folder is linked into the library; its 70000-byte file must not be
    // counted.
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    std::ofstream(Utils::localDocumentsURL() / "shared.bin") << std::string(70000, 's');

    std::uint64_t links = 0;
    for (const fs::path& l : {root / "elsewhere", Utils::localDocumentsLinkURL()}) {
        struct stat st {};
        ASSERT_EQ(lstat(l.c_str(), &st), 0);
        // Each link counts as its own size as reported by lstat, not the size of what it points
        // to.
        links += static_cast<std::uint64_t>(st.st_size);
    }
    std::atomic<bool> cancel{false};
    // 1000 + 500 for the two regular files plus the two link sizes; the 100000-byte file outside
    // is not counted.
    EXPECT_EQ(InfoViewController::libraryUsage(root.string(), cancel), 1500 + links);
    cancel = true;
    // A cancel flag that is already set makes the sum return nullopt instead of a partial total.
    EXPECT_EQ(InfoViewController::libraryUsage(root.string(), cancel), std::nullopt);
}

TEST_F(AboutTest, LayoutTitleAndUsageOfTheLibrary) {
    HeldCounter held;
    held.bytes = 3221225472ull;
    about->setUsageCounter(held.counter());
    show();
    ASSERT_TRUE(about->isViewLoaded());
    EXPECT_EQ(about->title(), "About");
    EXPECT_EQ(about->preferredContentSize(), sb::Size(420, 500));
    // The expected title follows the same rule as versionText, based on the build's configured
    // version and build number.
    if (std::string(sb::config::kBuildNumber) == sb::config::kVersion)
        EXPECT_EQ(about->titleLabel->text(), std::string("Sonabinder ") + sb::config::kVersion);
    else
        EXPECT_EQ(about->titleLabel->text(), std::string("Sonabinder ") + sb::config::kVersion + " (" +
                                                 sb::config::kBuildNumber + ")");
    for (auto* text : {"Users Manual >", "More apps >", "DISK USAGE", "Did you like this app?", "Yes, I like it!",
                       "Report a problem", "Settings"})
        EXPECT_TRUE(ui::findView(text)) << text;
    // The placeholder stays until the held counter is released.
    EXPECT_EQ(about->usageLabel->text(), "Calculating usage...");

    held.release();
    ASSERT_TRUE(waitForUsage());
    EXPECT_EQ(about->usageLabel->text(), "Used: 3.00 GB");
    EXPECT_EQ(about->freeLabel->text(), "Free: 4.00 of 10.00 GB");
    const sb::Rect track = about->usageTrack->frame();
    // 3 GiB used of 10 GiB total is 0.3 of the track width; bars are 5 high and start at the
    // track's left edge.
    EXPECT_EQ(about->usedBar->frame(), sb::Rect(track.minX(), track.minY(), track.size.width * 0.3, 5));
    EXPECT_EQ(about->freeBar->frame(),
              sb::Rect(track.minX() + track.size.width * 0.3, track.minY(), track.size.width * 0.4, 5));
    // The used bar in the label's blue, the free one in green.
    auto picture = ui::render(*about->view());
    // Five points in falls inside the used bar (0.3 of the width), and the middle falls inside the
    // free bar (0.3 to 0.7). Near the right end lies the bare track.
    EXPECT_TRUE(ui::pixelNear(picture, {track.minX() + 5, track.midY()}, sb::Color::rgba(0.3, 0.3, 0.7)));
    EXPECT_TRUE(ui::pixelNear(picture, {track.minX() + track.size.width * 0.5, track.midY()},
                              sb::Color::rgba(0.3, 0.7, 0.3)));
    EXPECT_TRUE(ui::pixelNear(picture, {track.maxX() - 5, track.midY()}, sb::Color::whiteLevel(0.3)));
}

TEST_F(AboutTest, ClosingTheScreenMidSumAddsNothingAndDoesNotCrash) {
    HeldCounter held;
    held.bytes = 5 * kGiB;
    about->setUsageCounter(held.counter());
    show();
    held.waitStarted();
    std::weak_ptr<InfoViewController> weak = about;
    // The root view is held here so its subviews can still be counted after the controller is
    // gone.
    std::shared_ptr<sb::View> rootView = about->view();
    const size_t subviews = rootView->subviews().size();

    // The card goes away while the sum runs; the screen goes with it.
    window->setRootViewController(std::make_shared<sb::ViewController>());
    // With the window's root replaced and both pointers reset, nothing else holds the controller
    // while the sum is blocked.
    nav.reset();
    about.reset();
    held.release();
    // Twenty runs of 0.05 give the finished sum a second of loop time to report back, so a late
    // result would be seen.
    for (int i = 0; i < 20; ++i) loop.runFor(0.05);
    EXPECT_TRUE(held.sawCancel);
    // The background sum must not keep the controller alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rootView->subviews().size(), subviews);
}

TEST_F(AboutTest, LeavingMidSumDropsTheResultAndComingBackSumsAgain) {
    HeldCounter first;
    first.bytes = 5 * kGiB;
    about->setUsageCounter(first.counter());
    show();
    first.waitStarted();
    const size_t subviews = about->view()->subviews().size();

    ASSERT_TRUE(ui::tapLabel("Settings"));
    ui::finishAnimations();
    ASSERT_EQ(nav->topViewController()->className(), "SettingsViewController");
    // Released only after Settings is on top, so the sum ends while the About screen is covered.
    first.release();
    for (int i = 0; i < 20; ++i) loop.runFor(0.05);
    EXPECT_TRUE(first.sawCancel);
    // A dropped sum adds none of its three views and leaves the placeholder text.
    EXPECT_EQ(about->view()->subviews().size(), subviews) << "no bars and no label for a dropped sum";
    EXPECT_EQ(about->usageLabel->text(), "Calculating usage...");

    // Back on the About screen the sum runs again and this time shows.
    about->setUsageCounter([](const std::string&, const std::atomic<bool>&) { return std::optional<std::uint64_t>(kGiB); });
    nav->popViewControllerAnimated(false);
    ui::finishAnimations();
    ASSERT_TRUE(waitForUsage());
    EXPECT_EQ(about->usageLabel->text(), "Used: 1.00 GB");
    // Three more views than before: the label and the two bars.
    EXPECT_EQ(about->view()->subviews().size(), subviews + 3);
}

TEST_F(AboutTest, YesLeadsToReviewAndTellingFriends) {
    show();
    // Before the answer the lower button reports a problem to the support address.
    ASSERT_TRUE(ui::tapLabel("Report a problem"));
    ASSERT_EQ(mail->drafts().size(), 1u);
    EXPECT_EQ(mail->drafts()[0].recipient, sb::config::kSupportMail);
    EXPECT_EQ(mail->drafts()[0].subject, "Sonabinder");
    // The problem report goes to the support address with the app name as subject, an empty body
    // and no attachment.
    EXPECT_EQ(mail->drafts()[0].body, "");
    EXPECT_TRUE(mail->drafts()[0].attachment.empty());

    ASSERT_TRUE(ui::tapLabel("Yes, I like it!"));
    ui::finishAnimations();
    // Yes turns both buttons into the review and share actions and recolors them.
    EXPECT_EQ(about->didYouLikeLabel->text(), "Thanks! :-)");
    EXPECT_EQ(about->likeButton->currentTitle(), "Rate/review on the AppStore");
    EXPECT_EQ(about->likeButton->offColor(), sb::Color::rgba(0.45, 0.45, 0.35));
    EXPECT_EQ(about->otherButton->currentTitle(), "Tell your friends");
    EXPECT_EQ(about->otherButton->offColor(), sb::Color::rgba(0.35, 0.35, 0.45));

    ASSERT_TRUE(ui::tapLabel("Rate/review on the AppStore"));
    EXPECT_EQ(opener->openedPages(), std::vector<std::string>{sb::config::kReviewUrl});

    ASSERT_TRUE(ui::tapLabel("Tell your friends"));
    auto sheets = ui::alerts();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]["title"], "Tell your friends about this app");
    EXPECT_EQ(sheets[0]["buttons"], (std::vector<std::string>{"By E-mail", "On Twitter", "On Facebook", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("By E-mail"));
    loop.runFor(1);
    ASSERT_EQ(mail->drafts().size(), 2u);
    // The e-mail share puts the message and the store link two line breaks apart and leaves the
    // recipient empty.
    EXPECT_EQ(mail->drafts()[1].body, InfoViewController::shareAppMsg() + "\n\n" + sb::config::kStoreUrl);
    EXPECT_EQ(mail->drafts()[1].recipient, "");
    EXPECT_EQ(mail->drafts()[1].subject, "Sonabinder");

    // The other entries open the web's sharing pages with the text and the link.
    const std::string both = urlEncodeUsingEncoding(InfoViewController::shareAppMsg() + "\n" + sb::config::kStoreUrl);
    for (auto* entry : {"On Twitter", "On Facebook", "Cancel"}) {
        ASSERT_TRUE(ui::tapLabel("Tell your friends"));
        ASSERT_TRUE(ui::pressAlertButton(entry));
        loop.runFor(1);
    }
    ASSERT_EQ(opener->openedPages().size(), 3u);
    EXPECT_EQ(opener->openedPages()[1], "https://twitter.com/intent/tweet?text=" + both);
    // rfind from position 0 checks only that the page starts with the share address for the store
    // link.
    EXPECT_EQ(opener->openedPages()[2].rfind("https://www.facebook.com/sharer/sharer.php?u=" +
                                                 urlEncodeUsingEncoding(sb::config::kStoreUrl),
                                             0),
              0u);
    EXPECT_EQ(mail->drafts().size(), 2u) << "Cancel does nothing";
}

TEST_F(AboutTest, MailThatCannotBeSentSaysSo) {
    show();
    // Mail is marked unsupported after the screen is shown, so the check happens when the button
    // is pressed.
    mail->setSupported(false);
    ASSERT_TRUE(ui::tapLabel("Report a problem"));
    EXPECT_EQ(alertTexts(),
              std::vector<std::string>{"Not supported|You need to activate an email account in the Mail app"});
    EXPECT_TRUE(mail->drafts().empty());
    for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);

    mail->setSupported(true);
    ASSERT_TRUE(ui::tapLabel("Report a problem"));
    // A send that fails shows the error's own text as the alert message.
    ASSERT_TRUE(mail->finish(sb::makeError("The mail program failed (exit status 1).")));
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"Could not send email|The mail program failed (exit status 1)."});
}

TEST_F(AboutTest, ManualAndMoreAppsOpenInTheBrowser) {
    show();
    ASSERT_TRUE(ui::tapLabel("Users Manual >"));
    ASSERT_TRUE(ui::tapLabel("More apps >"));
    // The manual is a bundled HTML file; the test fails early if the resources lack it.
    const fs::path help = sb::resourcesDir() / "help" / "help.html";
    ASSERT_TRUE(fs::is_regular_file(help));
    EXPECT_EQ(opener->openedPages(),
              (std::vector<std::string>{"file://" + sb::percentEscapePath(help.string()),
                                        std::string(sb::config::kMakerHost) + "/apps_www/tobrenix_apps.html?Sonabinder"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "nothing is pushed";

    // Without a browser the reason shows.
    opener->setBrowserAvailable(false);
    ASSERT_TRUE(ui::tapLabel("More apps >"));
    auto texts = alertTexts();
    ASSERT_EQ(texts.size(), 1u);
    // With no browser only the alert's title is fixed to "Sorry"; the message after the separator
    // is not checked.
    EXPECT_EQ(texts[0].rfind("Sorry|", 0), 0u) << texts[0];
}

TEST_F(AboutTest, SettingsRowTogglesAutoPreviewNext) {
    // Set before showing, so the toggle must start out selected and read "ON".
    engine.setAutoPlayNext(true);
    show();
    ASSERT_TRUE(ui::tapLabel("Settings"));
    ui::finishAnimations();
    auto* settings = dynamic_cast<SettingsViewController*>(nav->topViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->title(), "Settings");
    EXPECT_EQ(settings->preferredContentSize(), sb::Size(420, 500));
    EXPECT_TRUE(ui::findView("Auto-preview next"));
    EXPECT_TRUE(ui::findView("Automatically play next file when using the preview-play button."));
    // The panel stands in the middle of the view.
    const sb::Rect panel = settings->container->frame();
    const sb::Rect bounds = settings->view()->bounds();
    EXPECT_EQ(panel.size, sb::Size(260, 150));
    EXPECT_NEAR(panel.midX(), bounds.midX(), 0.5);
    // The 260×150 panel is centered in the view to within half a point.
    EXPECT_NEAR(panel.midY(), bounds.midY(), 0.5);

    sb::Button& toggle = *settings->autoPlayButton;
    EXPECT_EQ(toggle.accessibilityLabel(), "Auto-preview next toggle");
    EXPECT_TRUE(toggle.isSelected());
    EXPECT_EQ(toggle.currentTitle(), "ON");
    ASSERT_TRUE(ui::tapLabel("Auto-preview next toggle"));
    EXPECT_FALSE(toggle.isSelected());
    EXPECT_EQ(toggle.currentTitle(), "OFF");
    // Each tap flips both the button's title and the engine's auto-play-next setting.
    EXPECT_FALSE(engine.autoPlayNext());
    ASSERT_TRUE(ui::tapLabel("Auto-preview next toggle"));
    EXPECT_TRUE(engine.autoPlayNext());
}

TEST_F(AboutTest, AudioSettingsRowPushesTheAudioSettings) {
    show();
    ASSERT_TRUE(ui::tapLabel("Settings"));
    ui::finishAnimations();
    auto* settings = dynamic_cast<SettingsViewController*>(nav->topViewController());
    ASSERT_TRUE(settings);
    // Below the auto-preview row, across the panel.
    EXPECT_EQ(settings->audioSettingsButton->frame(), sb::Rect(0, 70, 260, 40));

    ASSERT_TRUE(ui::tapLabel("Audio Settings"));
    ui::finishAnimations();
    auto* audio = dynamic_cast<AudioSettingsViewController*>(nav->topViewController());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->title(), "Audio Settings");
    // The audio settings page takes the same 420×500 content size as the About and Settings pages.
    EXPECT_EQ(audio->preferredContentSize(), sb::Size(420, 500));
}

}  // namespace
