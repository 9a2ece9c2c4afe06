/*
 * Tests AutomationCommands inside a UiTest fixture whose main loop the test steps itself, so
 * answers and timed touches are deterministic. The fixture places a Recorder view and a Record
 * button in the root view. start sends a line and keeps the answer in a shared slot that the reply
 * callback fills; now also runs the loop until idle. The tests cover rejection of malformed lines,
 * the view tree and label taps, timed holds and drags, text and keys for the first responder, idle
 * waits, application state steps, screenshots and host hooks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/desktop/AutomationCommands.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;
using desktop::AutomationCommands;
using nlohmann::json;

namespace {

// Records the touches, text and keys it gets.
class Recorder : public View {
public:
    using View::View;
    struct Event {
        Touch::Phase phase;
        Point at;
        double time;
    };
    std::vector<Event> touches;
    std::vector<std::string> text;
    std::vector<KeyEvent> keys;
    // Returning true lets the tests make it first responder, so typed text and keys reach it.
    bool canBecomeFirstResponder() const override { return true; }
    void touchesBegan(const Touch& t) override { touches.push_back({t.phase, t.windowLocation, t.timestamp}); }
    void touchesMoved(const Touch& t) override { touches.push_back({t.phase, t.windowLocation, t.timestamp}); }
    void touchesEnded(const Touch& t) override { touches.push_back({t.phase, t.windowLocation, t.timestamp}); }
    void insertText(const std::string& s) override { text.push_back(s); }
    // Reports every key as handled, which the key command echoes back in its answer.
    bool keyDown(const KeyEvent& e) override {
        keys.push_back(e);
        return true;
    }
};

// Logs each life-cycle callback by name so the order of steps can be compared.
class LifeCycleLog : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    void didBecomeActive(Application&) override { calls.push_back("didBecomeActive"); }
    void willResignActive(Application&) override { calls.push_back("willResignActive"); }
    void didEnterBackground(Application&) override { calls.push_back("didEnterBackground"); }
    void willEnterForeground(Application&) override { calls.push_back("willEnterForeground"); }
};

}  // namespace

class AutomationCommandsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The recorder covers the top-left 320 by 240 points and the button sits at 100,300, 120
        // by 44, so a tap at 160,322 lands on the button only.
        recorder = std::make_shared<Recorder>(Rect{0, 0, 320, 240});
        rootView().addSubview(recorder);
        button = std::make_shared<Button>(Rect{100, 300, 120, 44});
        button->setTitle("Record");
        button->addAction(ControlEventTouchUpInside, [this](Control&) { ++taps; });
        rootView().addSubview(button);
    }
    void TearDown() override {
        // Resigns any first responder a test set, so it does not carry into the next test.
        if (Responder::firstResponder()) Responder::firstResponder()->resignFirstResponder();
        UiTest::TearDown();
    }
    // The answer, if one came before the loop went idle.
    std::shared_ptr<std::optional<json>> start(const std::string& line) {
        // Shared so the reply callback can fill it after start has returned; it stays empty until
        // an answer comes.
        auto answer = std::make_shared<std::optional<json>>();
        commands.execute(line, [answer](json j) { *answer = std::move(j); });
        return answer;
    }
    json now(const std::string& line) {
        auto a = start(line);
        mainLoop.runUntilIdle();
        // An object with missing set to true marks a command that never answered, so the
        // comparisons fail visibly.
        return a->value_or(json{{"missing", true}});
    }

    AutomationCommands commands;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<Button> button;
    int taps = 0;
};

TEST_F(AutomationCommandsTest, MalformedCommandsAnswerAnErrorAndDoNothing) {
    // Each line is wrong in its own way. There are unknown verbs, missing, non-numeric or extra
    // arguments, hold durations of -1 and 601, and a drag without its duration. The rest are bare
    // verbs such as key, tap-label, screenshot, open-url and quit, which fail here.
    const char* lines[] = {"frobnicate", "tap",         "tap 1 x",      "tap 1 2 3",  "tap nan 1",
                           "hold 1 2 -1", "hold 1 2 601", "drag 1 2 3 4", "idle soon", "state sideways",
                           "key",         "tap-label",   "screenshot",   "open-url",   "quit"};
    for (const char* line : lines) {
        json a = now(line);
        EXPECT_EQ(a.value("ok", true), false) << line;
        EXPECT_FALSE(a.value("error", "").empty()) << line;
    }
    // None of the rejected lines may reach the views.
    EXPECT_TRUE(recorder->touches.empty());
    EXPECT_EQ(taps, 0);
}

TEST_F(AutomationCommandsTest, TreeShowsTheViewsAndTapLabelPressesTheFirstMatch) {
    json tree = now("tree");
    ASSERT_TRUE(tree.value("ok", false));
    EXPECT_NE(tree.dump().find("\"text\":\"Record\""), std::string::npos);

    // tap-label answers with the class of the view it pressed.
    EXPECT_EQ(now("tap-label Record"), (json{{"ok", true}, {"class", "Button"}}));
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(now("tap 160 322").value("ok", false));
    EXPECT_EQ(taps, 2);

    // A disabled button no longer matches its label, and a tap outside every view fails, so the
    // count stays at 2.
    button->setEnabled(false);
    EXPECT_FALSE(now("tap-label Record").value("ok", true));
    EXPECT_FALSE(now("tap 5000 5000").value("ok", true));
    EXPECT_EQ(taps, 2);
}

TEST_F(AutomationCommandsTest, HoldAndDragTakeTheirTimeOnTheMainLoopClock) {
    double t0 = mainLoop.now();
    // A half-second hold begins at once and ends only after the loop clock passes 0.5 s, so at 0.4
    // s there is one touch and no answer.
    auto hold = start("hold 50 60 0.5");
    mainLoop.runFor(0.4);
    EXPECT_FALSE(hold->has_value());
    ASSERT_EQ(recorder->touches.size(), 1u);
    mainLoop.runFor(0.1);
    ASSERT_TRUE(hold->has_value());
    EXPECT_TRUE((**hold)["ok"]);
    ASSERT_EQ(recorder->touches.size(), 2u);
    EXPECT_EQ(recorder->touches[1].phase, Touch::Phase::Ended);
    // The end comes exactly 0.5 after the start on the loop clock.
    EXPECT_DOUBLE_EQ(recorder->touches[1].time - t0, 0.5);

    recorder->touches.clear();
    auto drag = start("drag 10 10 110 210 0.5");
    mainLoop.runFor(0.5);
    ASSERT_TRUE(drag->has_value());
    EXPECT_TRUE((**drag)["ok"]);
    const auto& t = recorder->touches;
    // A drag yields at least Began, some Moved steps and Ended; the middle entry must be a move,
    // and the ends sit at the given points.
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t.front().phase, Touch::Phase::Began);
    EXPECT_EQ(t.front().at, (Point{10, 10}));
    EXPECT_EQ(t[t.size() / 2].phase, Touch::Phase::Moved);
    EXPECT_EQ(t.back().phase, Touch::Phase::Ended);
    EXPECT_EQ(t.back().at, (Point{110, 210}));
}

TEST_F(AutomationCommandsTest, TextAndKeysGoToTheFirstResponder) {
    // With no first responder, typing fails.
    EXPECT_FALSE(now("type hello").value("ok", true));
    ASSERT_TRUE(recorder->becomeFirstResponder());
    // Non-ASCII text arrives unchanged in a single insertText call.
    EXPECT_TRUE(now("type héllo wörld").value("ok", false));
    EXPECT_EQ(recorder->text, (std::vector<std::string>{"héllo wörld"}));

    EXPECT_EQ(now("key Ctrl+Shift+a"), (json{{"ok", true}, {"handled", true}}));
    now("key Return");
    now("key x");
    ASSERT_EQ(recorder->keys.size(), 3u);
    // Ctrl+Shift+a gives key a with control and shift set and no text; Return also has no text,
    // while a plain x carries the text x.
    EXPECT_EQ(recorder->keys[0].key, "a");
    EXPECT_TRUE(recorder->keys[0].control && recorder->keys[0].shift && !recorder->keys[0].alt);
    EXPECT_EQ(recorder->keys[0].text, "");
    EXPECT_EQ(recorder->keys[1].key, "Return");
    EXPECT_EQ(recorder->keys[1].text, "");
    EXPECT_EQ(recorder->keys[2].text, "x");
}

TEST_F(AutomationCommandsTest, IdleWaitsForAnimationsWithinItsTimeOut) {
    // With a one-second animation, idle has not answered at 0.9 s but has by 1.1 s.
    View::animate(1.0, [&] { recorder->setAlpha(0.5); });
    auto idle = start("idle");
    mainLoop.runFor(0.9);
    EXPECT_FALSE(idle->has_value());
    mainLoop.runFor(0.2);
    ASSERT_TRUE(idle->has_value());
    EXPECT_TRUE((**idle)["ok"]);

    View::animate(5.0, [&] { recorder->setAlpha(1); });
    // With a 0.5 s time-out against a 5 s animation, idle answers with ok false once the time-out
    // passes.
    auto busy = start("idle 0.5");
    mainLoop.runFor(0.6);
    ASSERT_TRUE(busy->has_value());
    EXPECT_FALSE((**busy)["ok"]);
}

TEST_F(AutomationCommandsTest, StateMovesTheApplicationStepByStep) {
    auto log = std::make_shared<LifeCycleLog>();
    Application& app = Application::shared();
    // Starting from Active, background goes through resign then enter background, and foreground
    // goes back through enter foreground then become active, as the logged calls show.
    app.setState(Application::State::Active);
    app.setDelegate(log);
    EXPECT_EQ(now("state background"), (json{{"ok", true}, {"state", "background"}}));
    EXPECT_EQ(now("state foreground"), (json{{"ok", true}, {"state", "active"}}));
    EXPECT_EQ(now("state inactive"), (json{{"ok", true}, {"state", "inactive"}}));
    // The delegate is cleared before the comparison, and the state is reset to Active afterwards
    // so other tests start from it.
    app.setDelegate(nullptr);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"willResignActive", "didEnterBackground", "willEnterForeground",
                                                    "didBecomeActive", "willResignActive"}));
    app.setState(Application::State::Active);
}

TEST_F(AutomationCommandsTest, ScreenshotWritesTheScreenAtTheScale) {
    sbtest::TempDir dir;
    rootView().setBackgroundColor(Color::red());
    // Scale 2 turns the 320 by 480 point root view into a 640 by 960 pixel image.
    commands.screenshotScale = 2;
    auto path = dir.path() / "screen.png";
    json a = now("screenshot " + path.string());
    ASSERT_TRUE(a.value("ok", false)) << a.dump();
    auto img = Image::loadPng(path);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixelWidth(), 640);
    EXPECT_EQ(img->pixelHeight(), 960);
    // Pixel 600,900 is point 300,450, outside both the recorder and the button, so it shows the
    // red background.
    EXPECT_TRUE(img->pixel(600, 900).near(Color::red(), 0.02));
    // Writing into a folder that does not exist makes the command fail.
    EXPECT_FALSE(now("screenshot " + (dir.path() / "missing" / "x.png").string()).value("ok", true));
}

TEST_F(AutomationCommandsTest, HostHooksAndAddedCommandsPlugIn) {
    std::vector<std::string> opened;
    commands.openURL = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    int quits = 0;
    commands.quit = [&] { ++quits; };
    // An added command receives the rest of the line exactly as typed, double space included.
    commands.add("ping", [](const std::string& args, AutomationCommands::Reply reply) {
        reply(AutomationCommands::success({{"echo", args}}));
    });

    EXPECT_EQ(now("open-url sonabinder.show:///a b"), (json{{"ok", true}, {"handled", true}}));
    EXPECT_EQ(opened, (std::vector<std::string>{"sonabinder.show:///a b"}));
    EXPECT_EQ(now("ping a  b"), (json{{"ok", true}, {"echo", "a  b"}}));

    // Alert buttons come before views of the same title.
    std::vector<std::string> pressed;
    // The hook claims only Delete, so Record still falls through to the view search.
    commands.pressAlertButton = [&](const std::string& title) {
        if (title != "Delete") return false;
        pressed.push_back(title);
        return true;
    };
    auto del = std::make_shared<Button>(Rect{0, 400, 100, 40});
    del->setTitle("Delete");
    rootView().addSubview(del);
    EXPECT_EQ(now("tap-label Delete"), (json{{"ok", true}, {"class", "AlertButton"}}));
    EXPECT_EQ(now("tap-label Record"), (json{{"ok", true}, {"class", "Button"}}));
    EXPECT_EQ(pressed, std::vector<std::string>{"Delete"});

    // The answer goes out before the host quits.
    auto quit = start("quit");
    // The answer is already there before the loop runs, and the quit hook fires only once the loop
    // does.
    EXPECT_TRUE(quit->has_value());
    EXPECT_EQ(quits, 0);
    mainLoop.runUntilIdle();
    EXPECT_EQ(quits, 1);
}
