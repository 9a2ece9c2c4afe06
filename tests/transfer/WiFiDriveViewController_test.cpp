#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "controls/Dialogs.h"
#include "controls/MyAnimator.h"
#include "controls/MyNavigationController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"
#include "transfer/MyWebUploader.h"
#include "transfer/WiFiDriveViewController.h"

using namespace sb;

TEST(WiFiDriveAddressText, FirstMatchingCaseWins) {
    struct Case {
        bool running;
        std::optional<std::string> ip, announced;
        const char* text;
    };
    for (const Case& c : {Case{false, "http://10.0.0.2/", "http://pad.local/", "Not running"},
                          Case{true, std::nullopt, "http://pad.local/", "No local network"},
                          Case{true, "http://10.0.0.2/", "http://pad.local/", "http://10.0.0.2/\nor\nhttp://pad.local/"},
                          Case{true, "http://10.0.0.2:8080/", std::nullopt, "http://10.0.0.2:8080/"}}) {
        // Order matters: "Not running" wins over any address; no IP gives "No local network"; an
        // IP and a name join with "\nor\n"; an IP alone is shown as is, port included.
        EXPECT_EQ(WiFiDriveViewController::addressText(c.running, c.ip, c.announced), c.text);
    }
}

namespace {

// The application delegate's part: every server state change becomes the notification.
struct NotifyingDelegate : WebServerDelegate {
    void webServerDidStart(WebServer& s) override { NotificationCenter::defaultCenter().post(WifiChangedNotification, &s); }
    void webServerDidCompleteAnnouncement(WebServer& s) override {
        NotificationCenter::defaultCenter().post(WifiChangedNotification, &s);
    }
    void webServerDidStop(WebServer& s) override { NotificationCenter::defaultCenter().post(WifiChangedNotification, &s); }
};

}  // namespace

class WiFiDriveScreenTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(sandbox::ensureLayout());
        // Every uploader here serves the temporary sandbox's library root.
        uploader = std::make_shared<MyWebUploader>(sandbox::libraryRoot());
        uploader->setBindAddress("127.0.0.1");
        uploader->setAnnouncementEnabled(false);
        uploader->setDelegate(delegate);
    }
    void TearDown() override {
        // Released before UiTest::TearDown, along with the notification sender it drives.
        uploader.reset();
        UiTest::TearDown();
    }
    std::shared_ptr<WiFiDriveViewController> open() {
        auto vc = std::make_shared<WiFiDriveViewController>();
        vc->setWebUploader(uploader);
        // Port 80 is never tried in tests: the preferred port is one already taken.
        vc->setPreferredPort(blocker ? blocker->port() : 0);
        // Presented without animation and then settled, so views and frames are final when open()
        // returns.
        root->present(vc, false);
        ui::finishAnimations();
        return vc;
    }
    std::string text(const WiFiDriveViewController& vc) { return vc.serverLabel->text(); }
    // ASSERT inside a helper stops only this helper, so the calling test continues after a
    // timeout.
    void waitFor(const std::function<bool()>& pred) { ASSERT_TRUE(sb::RunLoop::main().runUntil(pred, 10)); }

    sbtest::TempSandbox sandbox_;
    std::shared_ptr<NotifyingDelegate> delegate = std::make_shared<NotifyingDelegate>();
    std::shared_ptr<MyWebUploader> uploader;
    std::shared_ptr<MyWebUploader> blocker;
};

TEST_F(WiFiDriveScreenTest, BuildsItsViewsAsLaidOut) {
    auto vc = open();
    EXPECT_EQ(vc->title(), "WiFi Drive");
    EXPECT_EQ(vc->preferredContentSize(), Size(300, 220));
    ASSERT_TRUE(vc->navigationItem().leftBarButtonItem());
    EXPECT_EQ(vc->navigationItem().leftBarButtonItem()->systemItem(), BarButtonItem::SystemItem::Done);

    Rect b = vc->view()->bounds();
    EXPECT_EQ(vc->view()->backgroundColor(), Color::whiteLevel(0.18));
    EXPECT_FALSE(vc->onOff->isOn());
    // The switch's center x is the view width minus 45.5, rounded, at y 60.
    EXPECT_EQ(vc->onOff->center(), Point(std::round(b.width() - 25.5 - 20), 60));
    // The address label fills the whole width from y 120 down to the bottom.
    EXPECT_EQ(vc->serverLabel->frame(), Rect(0, 120, b.width(), b.height() - 120));
    EXPECT_EQ(vc->serverLabel->font().size(), 16);
    EXPECT_EQ(text(*vc), "Not running");
    View* explanation = ui::findView(
        "Enable transfers between Sonabinder and computers on your local network via web browser, while Sonabinder "
        "is running in the foreground.");
    ASSERT_NE(explanation, nullptr);
    EXPECT_EQ(explanation->frame(), Rect(20, 20, 210, 81));
}

TEST_F(WiFiDriveScreenTest, SwitchStartsOnAFreePortAndTheTextFollowsTheServer) {
    blocker = std::make_shared<MyWebUploader>(sandbox::libraryRoot());
    blocker->setBindAddress("127.0.0.1");
    blocker->setAnnouncementEnabled(false);
    // Port 0 lets the blocker take any free port, which open() then passes as the preferred port,
    // so the uploader must find another one.
    ASSERT_TRUE(blocker->start(0, ""));
    auto vc = open();

    ASSERT_TRUE(ui::tap(*vc->onOff));
    EXPECT_TRUE(uploader->isRunning());
    EXPECT_NE(uploader->port(), blocker->port());
    const std::string url = "http://127.0.0.1:" + std::to_string(uploader->port()) + "/";
    // The label changes only when the notification arrives, so the test polls for it.
    waitFor([&] { return text(*vc) == url; });

    ASSERT_TRUE(ui::tap(*vc->onOff));
    EXPECT_FALSE(uploader->isRunning());
    waitFor([&] { return text(*vc) == "Not running"; });
}

TEST_F(WiFiDriveScreenTest, ClosingLeavesTheServerRunningAndReopeningShowsIt) {
    auto vc = open();
    ASSERT_TRUE(ui::tap(*vc->onOff));
    waitFor([&] { return text(*vc) != "Not running"; });
    // Tapping Done dismisses the screen; releasing it afterwards must not stop the server.
    vc->navigationItem().leftBarButtonItem()->trigger();
    ui::finishAnimations();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    vc.reset();
    EXPECT_TRUE(uploader->isRunning());

    auto again = open();
    EXPECT_TRUE(again->onOff->isOn());
    // A new screen reads the running server's state at once: switch on, label equal to its URL.
    EXPECT_EQ(text(*again), *uploader->serverURL());
}

TEST_F(WiFiDriveScreenTest, WhenNoPortOpensTheSwitchTurnsBackOff) {
    uploader->setBindAddress("192.0.2.1");  // not this machine: every bind fails, nothing is sent
    auto vc = open();
    int notes = 0;
    // Counts notifications so the test can show a failed start posts none.
    NotificationCenter::defaultCenter().addObserver(this, WifiChangedNotification, nullptr,
                                                    [&](const Notification&) { ++notes; });
    ASSERT_TRUE(ui::tap(*vc->onOff));
    ui::runUntilIdle();
    EXPECT_FALSE(vc->onOff->isOn());
    EXPECT_FALSE(uploader->isRunning());
    EXPECT_EQ(text(*vc), "Not running");
    EXPECT_EQ(notes, 0);
    // Removed before notes goes out of scope, since the lambda holds a reference to it.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// The explanation keeps clear of the switch at every window width: the screen opened as
// the library opens it, rendered, and its text's right-most pixel found.
TEST_F(WiFiDriveScreenTest, TheTextKeepsClearOfTheSwitchAtAnyWidth) {
    const std::string explanationText =
        "Enable transfers between Sonabinder and computers on your local network via web browser, while Sonabinder "
        "is running in the foreground.";
    const Color background = Color::whiteLevel(0.18);
    for (double width : {1366.0, 1024.0, 700.0, 320.0, 300.0, 280.0}) {
        // Each width gets its own screen configuration and window frame before the screen is
        // built.
        Screen::main().configure({width, 700}, 1.0, UserInterfaceIdiom::Pad);
        window->setFrame({0, 0, width, 700});
        auto vc = std::make_shared<WiFiDriveViewController>();
        vc->setWebUploader(uploader);
        auto nav = Utils::makeNavCtrl2WithRoot(vc);
        // Presented inside a navigation controller with its animator, the way the library presents
        // it, so layout matches that path.
        MyAnimator::animatorForViewController(nav);
        root->present(nav, false);
        ui::finishAnimations();

        View* explanation = ui::findView(explanationText);
        ASSERT_NE(explanation, nullptr) << width;
        const Rect text = explanation->frame();
        const Rect toggle = vc->onOff->frame();
        // The frame alone must leave at least 8 points before the switch and start 20 points in.
        EXPECT_LE(text.maxX(), toggle.minX() - 8) << "at width " << width;
        EXPECT_EQ(text.minX(), 20) << width;

        const Image picture = ui::render(*vc->view());
        double rightmost = 0;
        for (double y = text.minY(); y < text.maxY(); y += 1)
            for (double x = text.minX(); x < std::floor(toggle.minX()) - 1; x += 1)
                if (!picture.pixelAt({x + 0.5, y + 0.5}).near(background, 0.05)) rightmost = std::max(rightmost, x);
        // More than 100 points of drawn text proves the render is not blank.
        EXPECT_GT(rightmost, text.minX() + 100) << "no text drawn at width " << width;
        EXPECT_LT(rightmost, toggle.minX() - 4) << "the text reaches the switch at width " << width;
        // Every line shows: the last one ("foreground.") is above the address box.
        for (double x = text.minX(); x < text.maxX(); x += 1)
            for (double y = text.maxY(); y < vc->serverLabel->frame().minY(); y += 1)
                EXPECT_TRUE(picture.pixelAt({x + 0.5, y + 0.5}).near(background, 0.05)) << "at width " << width;

        // Dismissed without animation so the next width starts with nothing presented.
        root->dismiss(false);
        ui::finishAnimations();
    }
}
