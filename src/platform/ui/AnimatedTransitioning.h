#pragma once
#include <functional>
#include <memory>

#include "platform/graphics/Geometry.h"

namespace sb {

class View;
class ViewController;

// What a custom presentation or dismissal animator works with.
class TransitionContext {
public:
    virtual ~TransitionContext() = default;
    // The view the transition happens in: it covers the window above the presenting controller.
    virtual std::shared_ptr<View> containerView() const = 0;
    // "from" is the controller on screen before, "to" the one after.
    virtual std::shared_ptr<ViewController> fromViewController() const = 0;
    virtual std::shared_ptr<ViewController> toViewController() const = 0;
    // Their views (loaded on demand).
    virtual std::shared_ptr<View> fromView() const { return nullptr; }
    virtual std::shared_ptr<View> toView() const { return nullptr; }
    // Where a controller's view stands when the transition is over, in the container's
    // coordinates: the container's bounds for the controller being presented, the
    // current frame for the presenter coming back, an empty rectangle for one leaving.
    virtual Rect finalFrameForViewController(const ViewController& vc) const { return {}; }
    virtual bool isAnimated() const = 0;
    // The animator calls this exactly once when its animation has finished.
    virtual void completeTransition(bool didComplete) = 0;
    virtual bool transitionWasCancelled() const { return false; }
};

// Animates a presentation or a dismissal.
class AnimatedTransitioning {
public:
    virtual ~AnimatedTransitioning() = default;
    virtual double transitionDuration(TransitionContext& ctx) = 0;
    virtual void animateTransition(TransitionContext& ctx) = 0;
    // After completeTransition, whether or not it completed.
    virtual void animationEnded(bool completed) {}
};

// Gives the animators for a controller presented with the custom style. A controller
// holds its transitioning delegate weakly; an animator that must outlive the call
// keeps itself alive (e.g. by a self-reference it drops when the dismissal is done).
class TransitioningDelegate {
public:
    virtual ~TransitioningDelegate() = default;
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForPresented(
        ViewController& presented, ViewController& presenting, ViewController& source) {
        return nullptr;
    }
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForDismissed(ViewController& dismissed) {
        return nullptr;
    }
};

}  // namespace sb
