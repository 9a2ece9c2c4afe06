/*
 * Tests how touches reach a button and the gesture recognizers around it. The fixture puts an 80
 * by 40 button at (100, 100) under the root view, and an EventLog records the name of each control
 * event the button sends, so tests can compare the exact order. Touches come either from raw
 * window touchBegan, touchMoved and touchEnded calls or from the ui::tap and ui::drag helpers.
 * ui::advance moves the test clock so that recognizers that depend on time can fire.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/ui/Button.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

using namespace sb;

namespace {

// Stores event names in the order the button runs its actions. Each watched event has its own
// action, so an event sent twice shows up twice.
struct EventLog {
    std::vector<std::string> events;
    void watch(Control& c) {
        struct Named {
            unsigned e;
            const char* name;
        } names[] = {{ControlEventTouchDown, "down"},          {ControlEventTouchUpInside, "upInside"},
                     {ControlEventTouchUpOutside, "upOutside"}, {ControlEventTouchDragExit, "exit"},
                     {ControlEventTouchCancel, "cancel"},       {ControlEventApplicationReserved, "app"}};
        // Each action captures the log through this and the name by value. The name points at a
        // string literal, so it stays valid.
        for (auto n : names) c.addAction(n.e, [this, name = n.name](Control&) { events.push_back(name); });
    }
};

}  // namespace

class TouchTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The frame covers x 100..180 and y 100..140, so (140, 120) is its centre, while (20, 20)
        // and (300, 400) lie outside it.
        button = std::make_shared<Button>(Rect{100, 100, 80, 40});
        button->setTitle("OK");
        rootView().addSubview(button);
        log.watch(*button);
    }
    std::shared_ptr<Button> button;
    EventLog log;
};

TEST_F(TouchTest, TapSendsTouchDownThenUpInside) {
    window->touchBegan({140, 120});
    EXPECT_TRUE(button->isHighlighted());
    window->touchEnded({140, 120});
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "upInside"}));
}

TEST_F(TouchTest, ReleaseFarOutsideIsUpOutside) {
    window->touchBegan({140, 120});
    // (300, 400) is far outside the frame, so the move unhighlights the button and sends exit
    // before the release sends upOutside.
    window->touchMoved({300, 400});
    EXPECT_FALSE(button->isHighlighted());
    window->touchEnded({300, 400});
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "exit", "upOutside"}));
}

TEST_F(TouchTest, DisabledOrCoveredButtonGetsNothing) {
    button->setEnabled(false);
    // The tap still returns true, but the disabled button sends no event to the log.
    EXPECT_TRUE(ui::tap(Point{140, 120}));
    EXPECT_TRUE(log.events.empty());
    button->setEnabled(true);
    // The cover spans the whole 320 by 480 area and is added after the button, so it sits above
    // the button and takes the tap.
    auto cover = std::make_shared<View>(Rect{0, 0, 320, 480});
    rootView().addSubview(cover);
    ui::tap(Point{140, 120});
    EXPECT_TRUE(log.events.empty());
    cover->setUserInteractionEnabled(false);  // touches pass through again
    ui::tap(Point{140, 120});
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "upInside"}));
}

TEST_F(TouchTest, ApplicationReservedEventsAreSentOnRequest) {
    // No touch is involved here: sending the reserved event directly still runs the action that
    // logs it.
    button->sendActionsForControlEvents(ControlEventApplicationReserved);
    EXPECT_EQ(log.events, (std::vector<std::string>{"app"}));
}

TEST_F(TouchTest, LongPressFiresAfterItsDurationAndCancelsTheButton) {
    auto press = std::make_shared<LongPressGestureRecognizer>();
    press->setMinimumPressDuration(1.0);
    std::vector<GestureRecognizer::State> states;
    press->addTarget([&](GestureRecognizer& g) { states.push_back(g.state()); });
    button->addGestureRecognizer(press);

    window->touchBegan({140, 120});
    // 0.99 s is just under the 1.0 s minimum, so nothing fires and the button stays highlighted.
    // The next 0.02 s crosses the minimum.
    ui::advance(0.99);
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(button->isHighlighted());
    ui::advance(0.02);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], GestureRecognizer::State::Began);
    EXPECT_FALSE(button->isHighlighted());
    // Once the recognizer has begun, the button's touch ends as cancel instead of upInside.
    window->touchEnded({140, 120});
    EXPECT_EQ(states.back(), GestureRecognizer::State::Ended);
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "cancel"}));

    // A short press is a plain tap and leaves the recognizer ready again.
    log.events.clear();
    states.clear();
    window->touchBegan({140, 120});
    ui::advance(0.5);
    window->touchEnded({140, 120});
    // Advancing 2 s after the release checks that the short press leaves nothing that fires later.
    ui::advance(2);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "upInside"}));
    EXPECT_EQ(press->state(), GestureRecognizer::State::Possible);
}

TEST_F(TouchTest, LongPressFailsWhenTheFingerMoves) {
    auto press = std::make_shared<LongPressGestureRecognizer>();
    int fired = 0;
    press->addTarget([&](GestureRecognizer&) { ++fired; });
    rootView().addGestureRecognizer(press);
    window->touchBegan({20, 20});
    // A 20-point move comes before any time passes, so the press fails and neither the 1 s wait
    // nor the release fires it.
    window->touchMoved({40, 20});
    ui::advance(1);
    window->touchEnded({40, 20});
    EXPECT_EQ(fired, 0);
}

TEST_F(TouchTest, TapRecognizersCountTapsAndLeaveButtonsAlone) {
    auto single = std::make_shared<TapGestureRecognizer>();
    auto twice = std::make_shared<TapGestureRecognizer>();
    twice->setNumberOfTapsRequired(2);
    int singles = 0, doubles = 0;
    single->addTarget([&](GestureRecognizer&) { ++singles; });
    twice->addTarget([&](GestureRecognizer&) { ++doubles; });
    // Only the single-tap recognizer is attached at first. The double-tap recognizer replaces it
    // after it is removed.
    rootView().addGestureRecognizer(single);

    ui::tap(Point{140, 120});  // on the button: the button takes it
    EXPECT_EQ(singles, 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "upInside"}));
    ui::tap(Point{20, 20});
    EXPECT_EQ(singles, 1);

    rootView().removeGestureRecognizer(single.get());
    rootView().addGestureRecognizer(twice);
    ui::tap(Point{20, 20});
    // The 0.5 s gap is too long to pair the first two taps. The second tap can still start a new
    // pair, which the tap after 0.1 s completes.
    ui::advance(0.5);  // too slow for a double tap
    ui::tap(Point{20, 20});
    EXPECT_EQ(doubles, 0);
    ui::advance(0.1);
    ui::tap(Point{20, 20});
    EXPECT_EQ(doubles, 1);
}

TEST_F(TouchTest, PanReportsStatesTranslationAndVelocity) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    std::vector<GestureRecognizer::State> states;
    Point lastTranslation;
    pan->addTarget([&](GestureRecognizer& g) {
        states.push_back(g.state());
        lastTranslation = static_cast<PanGestureRecognizer&>(g).translationInView(&rootView());
    });
    // The area covers y 200..400 across the full width, so a drag along y 300 from x 10 to x 110
    // stays inside it.
    auto area = std::make_shared<View>(Rect{0, 200, 320, 200});
    area->addGestureRecognizer(pan);
    rootView().addSubview(area);

    // The drag moves 100 points over 1.0 s in 10 steps, which is 10 points per 0.1 s step.
    ui::drag({10, 300}, {110, 300}, 1.0, 10);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), GestureRecognizer::State::Began);
    EXPECT_EQ(states[1], GestureRecognizer::State::Changed);
    EXPECT_EQ(states.back(), GestureRecognizer::State::Ended);
    // Translation is read in root view coordinates. The last callback, the Ended one, sees the
    // full 100-point x distance.
    EXPECT_NEAR(lastTranslation.x, 100, 1e-9);
    EXPECT_NEAR(pan->velocityInView(nullptr).x, 100, 1e-6);  // 10 points per 0.1 s
    EXPECT_EQ(pan->state(), GestureRecognizer::State::Possible);  // reset after the gesture
}
