#include <gtest/gtest.h>

#include "platform/desktop/PointerInput.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/ManualMainLoop.h"

using namespace sb;
using desktop::LayoutFit;
using desktop::PointerInput;

namespace {

TEST(LayoutFit, ShrinksWindowsSmallerThanTheLayoutAndLeavesLargerOnesAlone) {
    const Size tablet{1024, 768}, phone{390, 844};
    struct Case {
        Size window, layout;
        double scale;
        Size points;
    } cases[] = {
        {{1024, 768}, tablet, 1, {1024, 768}},
        {{1920, 1080}, tablet, 1, {1920, 1080}},
        {{1024, 600}, tablet, 600.0 / 768, {1024 * 768 / 600.0, 768}},
        {{1366, 700}, tablet, 700.0 / 768, {1366 * 768 / 700.0, 768}},
        {{800, 600}, tablet, 800.0 / 1024, {1024, 600 * 1024 / 800.0}},
        // Below the readable floor the layout gets less room instead.
        {{500, 400}, tablet, 0.6, {500 / 0.6, 400 / 0.6}},
        {{390, 700}, phone, 700.0 / 844, {390 * 844 / 700.0, 844}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width << "x" << c.window.height);
        LayoutFit fit = LayoutFit::forWindow(c.window, c.layout);
        EXPECT_NEAR(fit.scale, c.scale, 1e-9);
        EXPECT_NEAR(fit.points.width, c.points.width, 1e-6);
        EXPECT_NEAR(fit.points.height, c.points.height, 1e-6);
        // The layout always gets at least its own size while the scale stays readable.
        if (fit.scale > LayoutFit::kMinimumScale) {
            EXPECT_GE(fit.points.width + 1e-9, c.layout.width);
            EXPECT_GE(fit.points.height + 1e-9, c.layout.height);
        }
    }
    EXPECT_EQ(LayoutFit::minimumWindow(tablet), (Size{615, 461}));
}

TEST(LayoutFit, ANewWindowOpensInsideTheUsableArea) {
    const Size tablet{1024, 768};
    struct Case {
        Rect usable, frame;
    } cases[] = {
        {{0, 0, 1920, 1080}, {448, 156, 1024, 768}},
        {{0, 0, 1366, 700}, {171, 0, 1024, 700}},
        {{0, 27, 1366, 673}, {171, 27, 1024, 673}},  // a panel along the top
        {{0, 0, 800, 600}, {0, 0, 800, 600}},
        {{1920, 0, 800, 600}, {1920, 0, 800, 600}},  // the second display
        // Smaller than the readable minimum: the window keeps its corner in the area.
        {{0, 0, 500, 400}, {0, 0, 615, 461}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.usable.width() << "x" << c.usable.height());
        Rect f = LayoutFit::openingFrame(tablet, c.usable);
        EXPECT_EQ(f, c.frame);
        if (c.usable.width() >= 615 && c.usable.height() >= 461) {
            EXPECT_TRUE(c.usable.contains(f));
        }
    }
}

class PointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen::main().configureTablet(1);
        window = std::make_shared<Window>();
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window.reset();
        Screen::main().configureTablet();
    }
    std::shared_ptr<Button> addButton(Rect frame, int& taps) {
        auto b = std::make_shared<Button>(frame);
        b->addAction(ControlEventTouchUpInside, [&taps](Control&) { ++taps; });
        root->view()->addSubview(b);
        window->layoutIfNeeded();
        return b;
    }

    sbtest::ManualMainLoop loop;
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
    PointerInput pointer;
};

TEST_F(PointerTest, ARightClickIsALongPressAtOnceAndTouchesNothingWithoutOne) {
    int taps = 0;
    auto row = addButton({100, 100, 200, 44}, taps);
    std::vector<GestureRecognizer::State> states;
    row->addGestureRecognizer(std::make_shared<LongPressGestureRecognizer>(
        [&](GestureRecognizer& g) { states.push_back(g.state()); }));

    pointer.buttonDown(PointerInput::Button::Right, 1, {150, 120});
    EXPECT_EQ(states, std::vector{GestureRecognizer::State::Began});  // no hold, no clock advance
    pointer.buttonUp(PointerInput::Button::Right, {150, 120});
    EXPECT_EQ(states.back(), GestureRecognizer::State::Ended);
    EXPECT_EQ(taps, 0);

    // A plain button has no long press: the right-click neither taps nor holds it.
    int plainTaps = 0;
    addButton({100, 300, 200, 44}, plainTaps);
    pointer.buttonDown(PointerInput::Button::Right, 1, {150, 320});
    pointer.buttonUp(PointerInput::Button::Right, {150, 320});
    EXPECT_EQ(plainTaps, 0);
    // The left button still taps it.
    pointer.buttonDown(PointerInput::Button::Left, 1, {150, 320});
    pointer.buttonUp(PointerInput::Button::Left, {150, 320});
    EXPECT_EQ(plainTaps, 1);
}

TEST_F(PointerTest, ADoubleClickActsOnceWhereTheFirstClickReplacedTheViewAndTwiceWhereItDidNot) {
    // A button that navigates: its tap puts another button in its place.
    int firstTaps = 0, nextTaps = 0;
    std::shared_ptr<Button> next;
    auto first = addButton({100, 100, 200, 44}, firstTaps);
    first->addAction(ControlEventTouchUpInside, [&](Control&) {
        first->removeFromSuperview();
        next = addButton({100, 100, 200, 44}, nextTaps);
    });
    pointer.buttonDown(PointerInput::Button::Left, 1, {150, 120});
    pointer.buttonUp(PointerInput::Button::Left, {150, 120});
    pointer.buttonDown(PointerInput::Button::Left, 2, {150, 120});
    pointer.buttonUp(PointerInput::Button::Left, {150, 120});
    EXPECT_EQ(firstTaps, 1);
    EXPECT_EQ(nextTaps, 0);

    // A button that stays gets both presses (a stepper counts twice).
    int stayTaps = 0;
    addButton({100, 300, 200, 44}, stayTaps);
    for (int clicks : {1, 2}) {
        pointer.buttonDown(PointerInput::Button::Left, clicks, {150, 320});
        pointer.buttonUp(PointerInput::Button::Left, {150, 320});
    }
    EXPECT_EQ(stayTaps, 2);
}

TEST_F(PointerTest, PointsAreMappedThroughTheContentScale) {
    int taps = 0;
    addButton({200, 200, 100, 100}, taps);
    pointer.setContentScale(0.5);
    // Window point (125, 125) is screen point (250, 250), inside the button.
    pointer.buttonDown(PointerInput::Button::Left, 1, {125, 125});
    pointer.buttonUp(PointerInput::Button::Left, {125, 125});
    EXPECT_EQ(taps, 1);
    // Window point (250, 250) is screen point (500, 500), outside it.
    pointer.buttonDown(PointerInput::Button::Left, 1, {250, 250});
    pointer.buttonUp(PointerInput::Button::Left, {250, 250});
    EXPECT_EQ(taps, 1);
}

TEST_F(PointerTest, ARestingPointerShowsTheHelpTextOfIconButtonsOnly) {
    int taps = 0;
    auto icon = addButton({100, 100, 44, 44}, taps);
    icon->setAccessibilityLabel("Record");
    auto titled = addButton({300, 100, 120, 44}, taps);
    titled->setTitle("Done");
    titled->setAccessibilityLabel("Done");

    pointer.moved({120, 120}, false);
    loop.runFor(0.5);
    EXPECT_FALSE(pointer.tip());
    loop.runFor(0.5);
    auto tip = pointer.tip();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, "Record");
    EXPECT_GT(tip->frame.y(), 120);  // below the pointer

    // Drawn by the host over the screen: a light box where the tip stands.
    Image picture = Image::draw(Screen::main().bounds().size, 1, [&](Context& ctx) {
        ctx.setFillColor(Color::black());
        ctx.fillRect(Screen::main().bounds());
        PointerInput::drawTip(ctx, *tip);
    });
    EXPECT_TRUE(picture.pixelAt({tip->frame.x() + 3, tip->frame.maxY() - 3}).near(Color::whiteLevel(0.95), 0.05));

    // Moving starts the wait again; a button showing its label as its title has no tip.
    pointer.moved({350, 120}, false);
    loop.runFor(1.0);
    EXPECT_FALSE(pointer.tip());
    // Leaving the window or pressing hides it.
    pointer.moved({121, 121}, false);
    loop.runFor(1.0);
    EXPECT_TRUE(pointer.tip());
    pointer.left();
    EXPECT_FALSE(pointer.tip());
}

}  // namespace
