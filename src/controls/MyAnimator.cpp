/*
 * Presents and dismisses small dialogs as an animated card over a backdrop. Because the dialog
 * holds its animator only weakly, each animator keeps itself in a static list. The delegate calls
 * set presenting_ or dismissing_, animateTransition chooses present or dismiss from that flag, and
 * animationEnded drops the animator from the list once a dismissal has ended.
 */
#include "controls/MyAnimator.h"

#include <algorithm>
#include <vector>

#include "platform/ui/View.h"

using namespace sb;

namespace {

// The self-references: an animator stays here from creation to the end of its dismissal.
std::vector<std::shared_ptr<MyAnimator>>& live() {
    static std::vector<std::shared_ptr<MyAnimator>> animators;
    return animators;
}

}  // namespace

std::shared_ptr<MyAnimator> MyAnimator::animatorForViewController(const std::shared_ptr<ViewController>& vc) {
    // Animators whose dialog is gone (never presented, or lost with its window) are let go;
    // a running transition holds its dialog, so none of those is dropped.
    std::erase_if(live(), [](const std::shared_ptr<MyAnimator>& a) { return a->controller_.expired(); });
    auto animator = std::make_shared<MyAnimator>(Passkey{});
    animator->controller_ = vc;
    if (vc) {
        vc->setTransitioningDelegate(animator);
        vc->setModalPresentationStyle(ModalPresentationStyle::Custom);
    }
    live().push_back(animator);
    return animator;
}

std::shared_ptr<AnimatedTransitioning> MyAnimator::animationControllerForPresented(ViewController&, ViewController&,
                                                                                   ViewController&) {
    // animateTransition reads this flag to choose present or dismiss.
    presenting_ = true;
    return shared_from_this();
}

std::shared_ptr<AnimatedTransitioning> MyAnimator::animationControllerForDismissed(ViewController&) {
    presenting_ = false;
    dismissing_ = true;
    return shared_from_this();
}

void MyAnimator::animateTransition(TransitionContext& ctx) {
    if (presenting_) present(ctx);
    else dismiss(ctx);
}

void MyAnimator::present(TransitionContext& ctx) {
    auto container = ctx.containerView();
    auto from = ctx.fromViewController();
    auto to = ctx.toViewController();
    // The holder is made once per presentation and reused; dismiss removes and resets it.
    if (!holder_) {
        holder_ = std::make_shared<MyContainer>(container->bounds());
        holder_->setBackgroundColor(Color::clear());
        holder_->setVerticalPosition(verticalPosition_);
        holder_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        container->addSubview(holder_);
    }
    // The card starts from and returns to the presenting view's transform, so a rotated presenter
    // gives a rotated card; with no loaded view the transform is the identity.
    savedTransform_ = from && from->isViewLoaded() ? from->view()->transform() : AffineTransform::identity();

    auto card = to->view();
    auto holder = holder_;
    TransitionContext* context = &ctx;  // lives until completeTransition
    // This set-up runs without animation, so the card starts invisible at 60 per cent size rather
    // than animating from its old frame.
    View::performWithoutAnimation([&] {
        card->setTransform(AffineTransform::identity());
        card->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                  AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
        Size s = to->preferredContentSize();
        card->setFrame({0, 0, s.width, s.height});
        card->setClipsToBounds(true);
        card->setCornerRadius(kCardCornerRadius);
        card->setAlpha(0);
        // MyContainer's addSubview sizes and places the card at once at the holder's vertical
        // position.
        holder->addSubview(card);
        card->setTransform(savedTransform_.scaled(0.6, 0.6));
    });
    // The fade and the backdrop take half of kDuration (0.2 s); the spring scale takes the full
    // 0.4 s.
    View::animate(kDuration / 2, [&] {
        card->setAlpha(1);
        holder->setBackgroundColor(kBackdropColor);
    });
    AffineTransform target = savedTransform_;
    // Only the spring's completion reports the transition done; ctx is captured by pointer because
    // this lambda runs after the call has returned.
    View::animateWithSpring(
        kDuration, 0, 0.6, 0, AnimationOptionNone, [&] { card->setTransform(target); },
        [context](bool) { context->completeTransition(true); });
}

void MyAnimator::dismiss(TransitionContext& ctx) {
    auto card = ctx.fromViewController()->view();
    auto holder = holder_;
    TransitionContext* context = &ctx;
    // Held weakly so the completion does not keep the animator alive after it has released itself.
    std::weak_ptr<MyAnimator> weak = weak_from_this();
    View::animateWithSpring(
        kDuration, 0, 1.0, 0, AnimationOptionNone,
        [&] {
            card->setAlpha(0);
            card->setTransform(card->transform().scaled(0.8, 0.8));
            if (holder) holder->setBackgroundColor(Color::clear());
        },
        [card, holder, context, weak](bool) {
            card->removeFromSuperview();
            if (holder) holder->removeFromSuperview();
            if (auto self = weak.lock()) self->holder_.reset();
            context->completeTransition(true);
        });
}

void MyAnimator::animationEnded(bool completed) {
    // Only the end of a dismissal releases the animator; a finished presentation keeps it for the
    // later dismissal.
    if (dismissing_) {
        dismissing_ = false;
        release();
    }
}

void MyAnimator::release() {
    auto self = shared_from_this();  // keep this alive to the end of the call
    std::erase(live(), self);
}
