#pragma once
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace sb {

class View;

// Options of View::animate and View::transition (combine with |).
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionAllowUserInteraction = 1u << 0,
    AnimationOptionBeginFromCurrentState = 1u << 1,
    // A block nested in another takes the outer timing unless told otherwise.
    AnimationOptionOverrideInheritedDuration = 1u << 2,
    AnimationOptionOverrideInheritedCurve = 1u << 3,
    // Timing curve (one of): ease in-out is the default.
    AnimationOptionCurveEaseInOut = 0,
    AnimationOptionCurveEaseIn = 1u << 4,
    AnimationOptionCurveEaseOut = 2u << 4,
    AnimationOptionCurveLinear = 3u << 4,
    // Transition kind (one of), for View::transition.
    AnimationOptionTransitionNone = 0,
    AnimationOptionTransitionFlipFromLeft = 1u << 8,
    AnimationOptionTransitionFlipFromRight = 2u << 8,
    AnimationOptionTransitionFlipFromTop = 3u << 8,
    AnimationOptionTransitionFlipFromBottom = 4u << 8,
    AnimationOptionTransitionCrossDissolve = 5u << 8,
};
inline AnimationOptions operator|(AnimationOptions a, AnimationOptions b) {
    return static_cast<AnimationOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum class AnimatableProperty { Center, Bounds, Alpha, Transform, BackgroundColor };
using AnimationValue = std::variant<Point, Rect, double, AffineTransform, Color>;

// Timing of one animation block: every property change recorded inside the block
// shares it, and its completion runs once when it ends.
struct AnimationGroup {
    double start = 0;  // run-loop clock time the movement begins (after the delay)
    double duration = 0;
    unsigned curve = AnimationOptionCurveEaseInOut;
    bool spring = false;
    double damping = 1.0;
    double initialVelocity = 0.0;
    std::function<void(bool)> completion;
    std::vector<std::weak_ptr<View>> views;
    bool finished = false;

    // Fraction of the way from the start value to the end value at time t (may overshoot for springs).
    double progress(double t) const;
};

// A property on its way: the presentation value moves from `from` to the model value `to`.
struct PropertyAnimation {
    AnimatableProperty property;
    AnimationValue from;
    AnimationValue to;
    std::shared_ptr<AnimationGroup> group;
};

// A timed visual change of a whole view: the old picture flips or dissolves into the new content.
struct ViewTransition {
    Image before;
    unsigned kind = AnimationOptionTransitionNone;
    std::shared_ptr<AnimationGroup> group;
};

// Runs the view animations on timers of RunLoop::main() at 60 Hz. The end state of
// every animation is exact: the model value is set at once, only the presentation moves.
class Animator {
public:
    static Animator& shared();

    // Animation blocks (View::animate uses these). A block with a duration of 0 and no
    // delay applies its changes at once.
    void runBlock(double duration, double delay, unsigned options, bool spring, double damping, double velocity,
                  const std::function<void()>& animations, std::function<void(bool)> completion);
    void runTransition(const std::shared_ptr<View>& view, double duration, unsigned options,
                       const std::function<void()>& animations, std::function<void(bool)> completion);
    // Changes made in fn are not animated, even inside an animation block.
    void performWithoutAnimation(const std::function<void()>& fn);

    // The group a property change made now belongs to, or null outside animation blocks.
    std::shared_ptr<AnimationGroup> currentGroup() const;
    void track(const std::shared_ptr<AnimationGroup>& group, const std::shared_ptr<View>& view);

    // Ends every running animation at its end state and runs the completions (tests).
    void finishAll();
    bool isAnimating() const { return !running_.empty(); }
    size_t runningCount() const { return running_.size(); }
    double now() const;

    static AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double p);

private:
    Animator() = default;
    void start(const std::shared_ptr<AnimationGroup>& group);
    void tick();
    void finish(const std::shared_ptr<AnimationGroup>& group, bool finished);
    void markWindowsDirty();

    std::vector<std::shared_ptr<AnimationGroup>> blocks_;  // nested animation blocks, innermost last
    int suppressed_ = 0;
    std::vector<std::shared_ptr<AnimationGroup>> running_;
    std::shared_ptr<Timer> timer_;
};

}  // namespace sb
