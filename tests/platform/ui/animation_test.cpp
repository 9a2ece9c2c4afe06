/*
 * Tests how View animations treat model and presentation values: setters inside an animation block
 * change the model value at once, while the presentation value moves toward it only as ui::advance
 * moves the test clock. Each test drives time in steps and checks the presentation values and
 * completion callbacks in between, down to exact final values. The fixture gives every test the
 * same black 100×100 view at the origin, so each animation starts from known values.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"

using namespace sb;

// A fresh view v is added to rootView in SetUp, so frame, center and colour start from the same
// values in every test.
class AnimationTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        v = std::make_shared<View>(Rect{0, 0, 100, 100});
        v->setBackgroundColor(Color::black());
        rootView().addSubview(v);
    }
    std::shared_ptr<View> v;
};

TEST_F(AnimationTest, ModelIsFinalAtOncePresentationMovesAndEndIsExact) {
    int completions = 0;
    bool finishedFlag = false;
    View::animate(
        1.0, 0, AnimationOptionCurveLinear,
        [&] {
            v->setFrame({100, 50, 100, 100});
            v->setAlpha(0.2);
            v->setBackgroundColor(Color::white());
        },
        [&](bool finished) {
            ++completions;
            finishedFlag = finished;
        });
    EXPECT_EQ(v->frame(), Rect(100, 50, 100, 100));
    EXPECT_EQ(v->alpha(), 0.2);
    // The presentation stays at the start until the clock moves.
    EXPECT_EQ(v->presentationFrame(), Rect(0, 0, 100, 100));

    // Halfway through a linear second: x goes 0→100, so 50; alpha 1→0.2 gives 1 − 0.8·0.5 = 0.6;
    // red goes black 0→white 1, so 0.5.
    ui::advance(0.5);
    EXPECT_NEAR(v->presentationFrame().x(), 50, 1.0);
    EXPECT_NEAR(v->presentationAlpha(), 0.6, 0.02);
    EXPECT_NEAR(v->presentationBackgroundColor()->r, 0.5, 0.02);
    EXPECT_EQ(completions, 0);

    // The clock is now at 1.1 s, past the end, so the completion has run exactly once with
    // finished true.
    ui::advance(0.6);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finishedFlag);
    EXPECT_FALSE(v->hasAnimations());
    EXPECT_EQ(v->presentationFrame(), Rect(100, 50, 100, 100));
    EXPECT_EQ(v->presentationAlpha(), 0.2);
    EXPECT_EQ(*v->presentationBackgroundColor(), Color::white());
}

TEST_F(AnimationTest, EaseInOutIsSlowAtTheEndsAndDelayHoldsTheStart) {
    // The delay is 0.5 s, so at 0.4 s the center is still at 50; the 1 s ease‑in‑out move then
    // runs from 0.5 s to 1.5 s.
    View::animate(1.0, 0.5, AnimationOptionCurveEaseInOut, [&] { v->setCenter({150, 50}); });
    ui::advance(0.4);
    EXPECT_EQ(v->presentationCenter().x, 50);
    ui::advance(0.2);  // 0.1 s into the movement
    double early = v->presentationCenter().x - 50;
    EXPECT_GT(early, 0);
    // A linear move of 100 points in 1 s would cover 10 points after 0.1 s; easing in must cover
    // less.
    EXPECT_LT(early, 10);  // linear would be 10
    ui::advance(0.4);  // halfway
    EXPECT_NEAR(v->presentationCenter().x, 100, 0.5);
    ui::advance(1);
    EXPECT_EQ(v->presentationCenter(), (Point{150, 50}));
}

TEST_F(AnimationTest, SpringOvershootsWithLowDampingAndEndsExactly) {
    View::animateWithSpring(0.4, 0, 0.3, 0, AnimationOptionNone,
                            [&] { v->setTransform(AffineTransform::makeScale(2, 2)); });
    double maxScale = 1;
    // 24 frames of 1/60 s add up to the 0.4 s duration; the largest scale seen must pass 2.05 to
    // show an overshoot.
    for (int i = 0; i < 24; ++i) {
        ui::advance(1.0 / 60);
        maxScale = std::max(maxScale, v->presentationTransform().a);
    }
    EXPECT_GT(maxScale, 2.05);
    ui::advance(0.1);
    EXPECT_EQ(v->presentationTransform(), AffineTransform::makeScale(2, 2));
}

TEST_F(AnimationTest, ZeroDurationAppliesAtOnceAndCompletesOnTheNextTurn) {
    bool done = false;
    // With zero duration no animation is registered, but the completion is held for the run loop.
    View::animate(0, [&] { v->setAlpha(0.5); }, [&](bool) { done = true; });
    EXPECT_FALSE(v->hasAnimations());
    EXPECT_EQ(v->presentationAlpha(), 0.5);
    EXPECT_FALSE(done);
    ui::runUntilIdle();
    EXPECT_TRUE(done);
}

TEST_F(AnimationTest, NestedBlocksTakeTheOuterTimingAndFinishAllEndsEverything) {
    int completions = 0;
    View::animate(
        2.0, 0, AnimationOptionCurveLinear,
        [&] {
            v->setAlpha(0);
            // The inner 0.1 s block inherits the outer 2 s linear timing: center x goes 50→0, so
            // it reads 25 after 1 s.
            View::animate(0.1, [&] { v->setCenter({0, 0}); }, [&](bool) { ++completions; });
            View::performWithoutAnimation([&] { v->setBackgroundColor(Color::red()); });
        },
        [&](bool) { ++completions; });
    EXPECT_EQ(*v->presentationBackgroundColor(), Color::red());
    ui::advance(1.0);
    EXPECT_NEAR(v->presentationCenter().x, 25, 0.5);  // halfway over the outer 2 s
    // finishAll jumps to the end and runs both the outer and inner completions.
    Animator::shared().finishAll();
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(Animator::shared().isAnimating());
    EXPECT_EQ(v->presentationCenter(), (Point{0, 0}));
}

TEST_F(AnimationTest, NewAnimationStartsFromTheCurrentPresentation) {
    View::animate(1.0, 0, AnimationOptionCurveLinear, [&] { v->setAlpha(0); });
    ui::advance(0.5);
    // The new animation starts from the presentation value of 0.5, so halfway to 1 it reads 0.75.
    View::animate(1.0, 0, AnimationOptionCurveLinear, [&] { v->setAlpha(1); });
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 0.02);
    ui::advance(0.5);
    EXPECT_NEAR(v->presentationAlpha(), 0.75, 0.02);
    v->setAlpha(0.3);  // a plain set ends the movement there
    EXPECT_EQ(v->presentationAlpha(), 0.3);
}

TEST_F(AnimationTest, FlipShowsTheOldFaceFirstThenTheNew) {
    bool done = false;
    View::transition(v, 0.4, AnimationOptionTransitionFlipFromRight,
                     [&] { v->setBackgroundColor(Color::red()); }, [&](bool) { done = true; });
    EXPECT_EQ(*v->backgroundColor(), Color::red());
    ui::advance(0.1);
    Image early = picture();
    EXPECT_TRUE(ui::pixelNear(early, {50, 50}, Color::black()));
    // A quarter of the way through, the face still shows the old black colour at the center, and
    // the edge at x=2 shows white because the view has narrowed.
    EXPECT_TRUE(ui::pixelNear(early, {2, 50}, Color::white()));  // narrowed while turning
    ui::advance(0.2);
    EXPECT_TRUE(ui::pixelNear(picture(), {50, 50}, Color::red()));
    ui::advance(0.2);
    EXPECT_TRUE(done);
    EXPECT_TRUE(ui::pixelNear(picture(), {2, 50}, Color::red()));
}

TEST_F(AnimationTest, AnimationsTickAgainAfterTheLoopDroppedItsTimers) {
    View::animate(1.0, [&] { v->setAlpha(0.5); });
    Animator::shared().finishAll();
    View::animate(1.0, [&] { v->setAlpha(0.1); });
    // Discards the pending timers for the 0.1 animation; the next animation must still schedule
    // its own ticks and finish within 1.1 s.
    RunLoop::main().discardPending();
    bool done = false;
    View::animate(1.0, [&] { v->setCenter({10, 10}); }, [&](bool) { done = true; });
    ui::advance(1.1);
    EXPECT_TRUE(done);
    EXPECT_FALSE(v->hasAnimations());
}
