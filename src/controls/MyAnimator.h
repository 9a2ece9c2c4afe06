#pragma once
#include <memory>

#include "controls/MyContainer.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/AnimatedTransitioning.h"
#include "platform/ui/ViewController.h"

// Presents small dialogs as a rounded card over a dimmed backdrop, and animates
// both the presentation and the dismissal.
//
//   auto animator = MyAnimator::animatorForViewController(dialog);
//   animator->setVerticalPosition(0.2);  // dialogs with a text field
//   presenter->present(dialog, true);
//
// The dialog holds the animator weakly; the animator keeps itself alive from its
// creation until its dismissal is done (or until the dialog goes away unpresented).
class MyAnimator : public sb::AnimatedTransitioning,
                   public sb::TransitioningDelegate,
                   public std::enable_shared_from_this<MyAnimator> {
    struct Passkey {};

public:
    explicit MyAnimator(Passkey) {}

    // A new animator as the controller's transitioning delegate, with the custom style.
    static std::shared_ptr<MyAnimator> animatorForViewController(const std::shared_ptr<sb::ViewController>& vc);

    double verticalPosition() const { return verticalPosition_; }
    // For the next presentation's holder view.
    void setVerticalPosition(double vp) { verticalPosition_ = vp; }
    bool isPresenting() const { return presenting_; }
    // The holder of the current presentation, if any.
    std::shared_ptr<MyContainer> holder() const { return holder_; }

    std::shared_ptr<sb::AnimatedTransitioning> animationControllerForPresented(sb::ViewController& presented,
                                                                               sb::ViewController& presenting,
                                                                               sb::ViewController& source) override;
    std::shared_ptr<sb::AnimatedTransitioning> animationControllerForDismissed(sb::ViewController& dismissed) override;

    double transitionDuration(sb::TransitionContext& ctx) override { return kDuration; }
    void animateTransition(sb::TransitionContext& ctx) override;
    void animationEnded(bool completed) override;

    static constexpr double kDuration = 0.4;
    static constexpr double kCardCornerRadius = 8;
    static constexpr sb::Color kBackdropColor{0.04, 0.04, 0.06, 0.5};

private:
    void present(sb::TransitionContext& ctx);
    void dismiss(sb::TransitionContext& ctx);
    void release();

    double verticalPosition_ = 0.5;
    bool presenting_ = false;
    bool dismissing_ = false;
    sb::AffineTransform savedTransform_;
    std::shared_ptr<MyContainer> holder_;
    std::weak_ptr<sb::ViewController> controller_;
};
