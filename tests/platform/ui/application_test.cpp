/*
 * Tests the shared Application, the general Pasteboard and the UI driver helpers. The lifecycle
 * test records both delegate calls and notifications through state changes and checks their exact
 * order. The URL test routes schemes to an external opener or to registered handlers, with file
 * URLs kept to openFileURL. The driver test finds and taps views by visible text and reads the
 * window tree as JSON. Each test resets the shared state it changed: the delegate, the opener or a
 * registered scheme.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Pasteboard.h"

using namespace sb;

namespace {

// Logs each callback name in order, so the test can compare the whole sequence at once.
struct RecordingDelegate : ApplicationDelegate {
    std::vector<std::string> calls;
    bool didFinishLaunching(Application&, const LaunchOptions&) override {
        calls.push_back("launch");
        return true;
    }
    void didBecomeActive(Application&) override { calls.push_back("active"); }
    void willResignActive(Application&) override { calls.push_back("resign"); }
    void didEnterBackground(Application&) override { calls.push_back("background"); }
    void willEnterForeground(Application&) override { calls.push_back("foreground"); }
    void willTerminate(Application&) override { calls.push_back("terminate"); }
    bool openURL(Application&, const std::string& url, const URLOptions&) override {
        calls.push_back("open " + url);
        return true;
    }
};

}  // namespace

TEST(ApplicationTest, LifeCycleRunsThroughInactiveWithNotifications) {
    auto& app = Application::shared();
    auto d = std::make_shared<RecordingDelegate>();
    app.setDelegate(d);
    std::vector<std::string> posted;
    // The address of token identifies the observer, so the single removeObserver call below drops
    // all four registrations.
    int token = 0;
    for (const char* n : {Application::DidBecomeActiveNotification, Application::WillResignActiveNotification,
                          Application::DidEnterBackgroundNotification, Application::WillEnterForegroundNotification})
        NotificationCenter::defaultCenter().addObserver(&token, n, nullptr,
                                                        [&](const Notification& note) { posted.push_back(note.name); });
    app.launch();
    app.setState(Application::State::Background);
    app.setState(Application::State::Active);
    EXPECT_TRUE(app.handleOpenURL("sonabinder.show:///a"));
    app.terminate();
    // The observer is removed before posted, which its lambda captures, goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(&token);
    EXPECT_EQ(d->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground", "active",
                                                  "open sonabinder.show:///a", "resign", "terminate"}));
    // Six notifications are posted: active at launch, then resign and background, then foreground
    // and active, then resign at terminate; the third is therefore DidEnterBackground.
    EXPECT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[2], Application::DidEnterBackgroundNotification);
    // Application is shared across tests, so the delegate must not outlive this one.
    app.setDelegate(nullptr);
}

TEST(ApplicationTest, OpensUrlsBySchemeWithoutAShell) {
    auto& app = Application::shared();
    std::vector<std::string> external;
    app.setExternalOpener([&](const std::string& u) {
        external.push_back(u);
        return true;
    });
    // Cleared so that openedURLs().back() can only come from this test.
    app.clearOpenedURLs();
    // The URL reaches the external opener unchanged, space included; the uppercase MAILTO scheme
    // is accepted as well.
    EXPECT_TRUE(app.openURL("https://www.example.com/a b"));
    EXPECT_TRUE(app.openURL("MAILTO:someone@example.com"));
    EXPECT_FALSE(app.openURL("twitter://post?message=hi"));
    EXPECT_TRUE(app.canOpenURL("http://x"));
    EXPECT_FALSE(app.canOpenURL("fb://profile"));
    EXPECT_FALSE(app.canOpenURL("no scheme"));
    std::string handled;
    app.registerScheme("fb", [&](const std::string& u) {
        handled = u;
        return true;
    });
    EXPECT_TRUE(app.canOpenURL("fb://profile"));
    EXPECT_TRUE(app.openURL("fb://profile"));
    app.unregisterScheme("fb");
    EXPECT_EQ(handled, "fb://profile");
    EXPECT_EQ(external, (std::vector<std::string>{"https://www.example.com/a b", "MAILTO:someone@example.com"}));
    // An unhandled URL returns false but is still recorded in openedURLs.
    EXPECT_EQ(app.openedURLs().back(), "twitter://post?message=hi");
    // File URLs open only through the share action's own call.
    external.clear();
    EXPECT_FALSE(app.openURL("file:///tmp/x.desktop"));
    EXPECT_FALSE(app.canOpenURL("file:///tmp/x.desktop"));
    EXPECT_FALSE(app.openFileURL("https://www.example.com/"));
    EXPECT_TRUE(app.openFileURL("file:///tmp/x.wav"));
    EXPECT_EQ(external, (std::vector<std::string>{"file:///tmp/x.wav"}));
    // Resets the opener to an empty function so that later tests do not call a lambda whose
    // captures are gone.
    app.setExternalOpener({});
}

TEST(PasteboardTest, ItemsOfTypesAndChangeCount) {
    Pasteboard& pb = Pasteboard::general();
    int before = pb.changeCount();
    // Two items: the first holds audio and text, the second a PNG; one setItems call raises
    // changeCount by exactly 1.
    pb.setItems({{{"public.audio", {1, 2, 3}}, {"public.utf8-plain-text", {'h', 'i'}}}, {{"public.png", {9}}}});
    EXPECT_EQ(pb.changeCount(), before + 1);
    EXPECT_EQ(pb.numberOfItems(), 2u);
    EXPECT_EQ(pb.data("public.png"), (Pasteboard::Bytes{9}));
    EXPECT_EQ(pb.string(), "hi");
    // No item has this type, so the result tests false.
    EXPECT_FALSE(pb.data("public.mp3"));
    pb.setString("text");
    // setString replaces every item, so only the text type is left.
    EXPECT_EQ(pb.types(), (std::vector<std::string>{"public.utf8-plain-text"}));
    // With false, a missing named pasteboard is not created and null is returned; the next call
    // creates a separate one.
    EXPECT_EQ(Pasteboard::named("Other", false), nullptr);
    EXPECT_NE(Pasteboard::named("Other"), &pb);
}

using DriverTest = UiTest;

TEST_F(DriverTest, FindsTapsAndDumpsTheTree) {
    auto label = std::make_shared<Label>(Rect{10, 10, 100, 20});
    label->setText("Files");
    auto hiddenButton = std::make_shared<Button>(Rect{10, 40, 100, 40});
    hiddenButton->setTitle("Go");
    hiddenButton->setHidden(true);
    auto button = std::make_shared<Button>(Rect{10, 100, 100, 40});
    button->setTitle("Go");
    button->setSelected(true);
    int taps = 0;
    button->addAction(ControlEventTouchUpInside, [&](Control&) { ++taps; });
    for (auto v : std::vector<std::shared_ptr<View>>{label, hiddenButton, button}) rootView().addSubview(v);

    EXPECT_EQ(ui::findView("Files"), label.get());
    // The hidden "Go" button is skipped, so the visible button is found.
    EXPECT_EQ(ui::findView("Go"), button.get());
    EXPECT_EQ(ui::findView("Nothing"), nullptr);
    EXPECT_TRUE(ui::tapLabel("Go"));
    EXPECT_EQ(taps, 1);
    button->setEnabled(false);
    // A disabled button is not tapped, and tapLabel reports false.
    EXPECT_FALSE(ui::tapLabel("Go"));

    nlohmann::json t = ui::tree();
    ASSERT_EQ(t["windows"].size(), 1u);
    std::string dump = t.dump();
    EXPECT_NE(dump.find("\"text\":\"Files\""), std::string::npos);
    const auto& rootJson = t["windows"][0]["children"][0];
    EXPECT_EQ(rootJson["frame"], nlohmann::json({0, 0, 320, 480}));
    bool sawButton = false;
    for (const auto& c : rootJson["children"])
        if (c["class"] == "Button") {
            sawButton = true;
            EXPECT_EQ(c["frame"], nlohmann::json({10, 100, 100, 40}));
            EXPECT_EQ(c["label"], "Go");
            EXPECT_EQ(c["enabled"], false);
            EXPECT_EQ(c["selected"], true);
        }
    EXPECT_TRUE(sawButton);
    // Only the label and the visible button appear; hidden views are left out of the tree.
    EXPECT_EQ(rootJson["children"].size(), 2u);  // the hidden button is left out
}
