/*
 * Runs a view controller's life: it loads the view lazily, tracks appearance state and passes it
 * on to children, manages child containment, resolves traits, and presents and dismisses other
 * controllers. present starts at the top of the parent chain and links presenter and presented
 * through presented_ and presenting_. It puts the presented view into a full-window container and
 * then runs a custom animator, the default slide, or no animation. In every case a settle closure
 * finishes the appearance callbacks and unlinks on dismissal. beingPresented_ and beingDismissed_
 * are set only while a transition is in flight.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace sb {

namespace {

// The full-window view a presented controller lives in, above its presenter.
class PresentationContainerView : public View {
public:
    using View::View;
    std::string className() const override { return "TransitionView"; }
    // A touch that starts and ends on the container itself, outside the presented view
    // (a popover closes on it).
    std::function<void()> onTapOutside;
    void touchesBegan(const Touch&) override { began_ = true; }
    void touchesCancelled(const Touch&) override { began_ = false; }
    void touchesEnded(const Touch& t) override {
        // Only a touch that began on this container counts, and its end point must still be inside
        // the container's bounds.
        bool tapped = began_ && pointInside(t.locationIn(this));
        began_ = false;
        if (tapped && onTapOutside) {
            // Runs a copy, so the callable stays alive even if running it clears or replaces
            // onTapOutside.
            auto fn = onTapOutside;
            fn();
        }
    }

private:
    bool began_ = false;
};

// Used for both the default slide-in and slide-out.
constexpr double kDefaultTransitionDuration = 0.3;

// Defers the completion to a later turn of the main run loop. An empty function is dropped.
void postCompletion(std::function<void()> completion) {
    if (completion) RunLoop::main().post(std::move(completion));
}

// The end of a transition: settle the controllers, then call the caller's completion.
std::function<void(bool)> settleThen(std::function<void()> settle, std::function<void()> completion) {
    // The didComplete flag is ignored, so settle runs even for a transition reported as not
    // completed.
    return [settle = std::move(settle), completion = std::move(completion)](bool) {
        settle();
        if (completion) completion();
    };
}

}  // namespace

// The context handed to a custom animator. When presenting, from is the presenter and to is the
// presented controller. When dismissing, from is the presented controller and to is the presenter.
class ViewController::PresentationContext : public TransitionContext,
                                            public std::enable_shared_from_this<PresentationContext> {
public:
    PresentationContext(std::shared_ptr<View> container, std::shared_ptr<ViewController> from,
                        std::shared_ptr<ViewController> to, bool presenting, bool animated,
                        std::function<void(bool)> done)
        : container_(std::move(container)), from_(std::move(from)), to_(std::move(to)), presenting_(presenting),
          animated_(animated), done_(std::move(done)) {}

    std::shared_ptr<View> containerView() const override { return container_; }
    std::shared_ptr<ViewController> fromViewController() const override { return from_; }
    std::shared_ptr<ViewController> toViewController() const override { return to_; }
    std::shared_ptr<View> fromView() const override { return from_ ? from_->view() : nullptr; }
    std::shared_ptr<View> toView() const override { return to_ ? to_->view() : nullptr; }
    // Answers only for the to controller; any other controller gets an empty Rect. On presentation
    // it is the whole container. On dismissal it is the presenter's view mapped into container
    // coordinates, or its plain frame when that view has no superview.
    Rect finalFrameForViewController(const ViewController& vc) const override {
        if (&vc != to_.get()) return {};
        if (presenting_) return container_ ? container_->bounds() : Rect{};
        auto v = to_->view();
        return container_ && v->superview() ? v->convertRectTo(v->bounds(), container_.get()) : v->frame();
    }
    bool isAnimated() const override { return animated_; }
    // Runs at most once. The local strong reference keeps this object alive after it leaves live()
    // while done_ and animationEnded still run. The animator is released last.
    void completeTransition(bool didComplete) override {
        if (completed_) return;
        completed_ = true;
        auto self = shared_from_this();  // outlives its removal from the live list
        std::erase(live(), self);
        if (done_) done_(didComplete);
        if (animator_) animator_->animationEnded(didComplete);
        animator_.reset();
    }
    // Registers in live() before animateTransition, so an animator that completes synchronously
    // still finds this entry to erase.
    void run(const std::shared_ptr<AnimatedTransitioning>& animator) {
        animator_ = animator;
        live().push_back(shared_from_this());
        animator->animateTransition(*this);
    }
    // Contexts stay alive until their animator completes them.
    static std::vector<std::shared_ptr<PresentationContext>>& live() {
        static std::vector<std::shared_ptr<PresentationContext>> l;
        return l;
    }

private:
    std::shared_ptr<View> container_;
    std::shared_ptr<ViewController> from_, to_;
    bool presenting_;
    bool animated_;
    std::function<void(bool)> done_;
    std::shared_ptr<AnimatedTransitioning> animator_;
    bool completed_ = false;
};

ViewController::ViewController() = default;

// Clears back pointers that would otherwise dangle: the view's owner link (only if it still names
// this), each child's parent_, and the presented controller's presenting_.
ViewController::~ViewController() {
    if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
    for (auto& c : children_) c->parent_ = nullptr;
    if (presented_ && presented_->presenting_ == this) presented_->presenting_ = nullptr;
}

std::shared_ptr<View> ViewController::view() {
    // If loadView leaves view_ null, a screen-sized view is used instead. viewDidLoad runs after
    // each load, and a later setView(nullptr) causes a reload on the next call.
    if (!view_) {
        loadView();
        if (!view_) setView(std::make_shared<View>(Screen::main().bounds()));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> v) {
    // The old view's owner link is cleared only if it still points here, so a view moved to
    // another controller is left alone.
    if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
    view_ = std::move(v);
    if (view_) view_->setViewController(this);
}

void ViewController::loadView() {
    auto v = std::make_shared<View>(Screen::main().bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(v);
}

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    // A repeated call in the same direction is ignored. An opposite call is allowed, so Appearing
    // can turn straight into Disappearing.
    if (isAppearing && (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing)) return;
    if (!isAppearing && (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing)) return;
    appearance_ = isAppearing ? Appearance::Appearing : Appearance::Disappearing;
    appearingAnimated_ = animated;
    if (isAppearing) {
        // Loads the view before viewWillAppear so the override can use it.
        view();
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    // Iterates a copy because callbacks may add or remove children. Only children whose loaded
    // view sits inside this view are forwarded.
    if (shouldAutomaticallyForwardAppearanceMethods())
        for (auto& c : std::vector(children_))
            if (c->isViewLoaded() && view_ && c->view_->isDescendantOf(view_.get()))
                c->beginAppearanceTransition(isAppearing, animated);
}

void ViewController::endAppearanceTransition() {
    bool animated = appearingAnimated_;
    // Only an in-flight transition ends here. A settled controller returns without calling back or
    // forwarding.
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(animated);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(animated);
    } else {
        return;
    }
    if (shouldAutomaticallyForwardAppearanceMethods())
        for (auto& c : std::vector(children_)) c->endAppearanceTransition();
}

void ViewController::setTitle(const std::string& t) {
    // Mirrors the title into the navigation item and refreshes the bars immediately.
    title_ = t;
    navigationItem_.title = t;
    if (auto* nav = navigationController()) nav->updateBars();
}

NavigationItem& ViewController::navigationItem() {
    // The mutable accessor marks the bar for update, because the caller may edit the returned
    // item.
    if (auto* nav = navigationController()) nav->setNeedsBarUpdate();
    return navigationItem_;
}

void ViewController::setToolbarItems(BarButtonItems items, bool animated) {
    toolbarItems_ = std::move(items);
    auto* nav = navigationController();
    // Only the topmost controller's items are shown, so other controllers just store theirs.
    if (nav && nav->topViewController() == this) nav->updateToolbarItems(animated);
}

// Walks parent_ only, starting above this controller, so a navigation controller is never its own
// navigationController().
NavigationController* ViewController::navigationController() const { return ancestorOfType<NavigationController>(); }

SplitViewController* ViewController::splitViewController() const { return ancestorOfType<SplitViewController>(); }

unsigned ViewController::supportedInterfaceOrientations() const {
    // On a phone the result is 0xd: all four bits but PortraitUpsideDown.
    return traitCollection().idiom == UserInterfaceIdiom::Phone ? InterfaceOrientationMaskAllButUpsideDown
                                                                 : InterfaceOrientationMaskAll;
}

ModalPresentationStyle ViewController::effectivePresentationStyle() const {
    ModalPresentationStyle s = presentationStyle_;
    bool sheetLike = s == ModalPresentationStyle::FormSheet || s == ModalPresentationStyle::PageSheet ||
                     s == ModalPresentationStyle::Popover;
    if (!sheetLike) return s;
    // Size class comes from the presenter once presented. For example, a FormSheet presented from
    // a compact-width presenter becomes FullScreen, which also hides the presenter.
    const ViewController* host = presenting_ ? presenting_ : this;
    bool compact = host->traitCollection().horizontalSizeClass == UserInterfaceSizeClass::Compact;
    return compact ? ModalPresentationStyle::FullScreen : s;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    // Null, self and an existing child are ignored. A child with another parent is removed there
    // first, which fires that side's didMove(nullptr).
    if (!child || child.get() == this) return;
    if (child->parent_ == this) return;
    if (child->parent_) child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    children_.push_back(child);
    child->parent_ = this;
}

void ViewController::removeFromParentViewController() {
    ViewController* p = parent_;
    if (!p) return;
    // Holds this alive while the parent's vector drops its strong reference. Any trait override
    // the parent kept for this child is discarded too.
    auto self = shared_from_this();
    std::erase(p->children_, self);
    std::erase_if(p->traitOverrides_, [this](const auto& o) { return o.first == this; });
    parent_ = nullptr;
    didMoveToParentViewController(nullptr);
}

ViewController* ViewController::rootAncestor() {
    ViewController* v = this;
    while (v->parent_) v = v->parent_;
    return v;
}

ViewController* ViewController::presentingViewController() const {
    // A child inside a presented container reports the container's presenter.
    for (const ViewController* v = this; v; v = v->parent_)
        if (v->presenting_) return v->presenting_;
    return nullptr;
}

Window* ViewController::window() const { return view_ ? view_->window() : nullptr; }

Responder* ViewController::nextResponder() const {
    // Responder chain: superview, then parent, then presenter, which may be null.
    if (view_ && view_->superview()) return view_->superview();
    if (parent_) return parent_;
    return presenting_;
}

TraitCollection ViewController::traitCollection() const {
    // A child takes the parent's exact override for it, else inherits the parent's traits. The
    // root uses the window, then the presenter, then the screen.
    if (parent_) {
        for (const auto& [child, traits] : parent_->traitOverrides_)
            if (child == this) return traits;
        return parent_->traitCollection();
    }
    if (Window* w = window()) return w->traitCollection();
    if (presenting_) return presenting_->traitCollection();
    return Screen::main().traitCollection();
}

void ViewController::setOverrideTraitCollection(const TraitCollection& traits, ViewController* child) {
    if (!child) return;
    // Read before storing the override, so the callback receives the old traits and fires only
    // when they change.
    TraitCollection previous = child->traitCollection();
    bool found = false;
    for (auto& o : traitOverrides_)
        if (o.first == child) {
            o.second = traits;
            found = true;
        }
    if (!found) traitOverrides_.emplace_back(child, traits);
    if (previous != traits) child->traitCollectionDidChange(previous);
}

void ViewController::setPopoverSource(const std::shared_ptr<View>& sourceView, const Rect& sourceRect) {
    popoverSourceView_ = sourceView;
    popoverSourceRect_ = sourceRect;
}

// ---- presentation ----

std::shared_ptr<View> ViewController::layOutPresentedView(const std::shared_ptr<View>& container) {
    // Loads the view if needed and sizes it for the effective style inside the container.
    auto v = view();
    Rect cb = container->bounds();
    ModalPresentationStyle style = effectivePresentationStyle();
    // A view dismissed with the default slide keeps that offset until shown again.
    if (style != ModalPresentationStyle::Custom) View::performWithoutAnimation([&] { v->setTransform({}); });
    switch (style) {
        case ModalPresentationStyle::FormSheet:
        case ModalPresentationStyle::PageSheet: {
            // A preferred size counts only if both sides are positive; otherwise kFormSheetSize is
            // used. A PageSheet then takes width min(704, container width) and height container
            // height minus 40. In a 1024x768 container that gives 704x728 at (160, 20), and a
            // default FormSheet gives 540x620 at (242, 74).
            Size s = preferredContentSize_.width > 0 && preferredContentSize_.height > 0 ? preferredContentSize_
                                                                                          : kFormSheetSize;
            if (style == ModalPresentationStyle::PageSheet) s = {std::min(704.0, cb.width()), cb.height() - 40};
            s = {std::min(s.width, cb.width()), std::min(s.height, cb.height())};
            // Sheets dim what lies behind them. Popovers and full-screen styles leave the
            // container clear.
            container->setBackgroundColor(Color::black().withAlpha(0.4));
            v->setFrame({roundHalfAway((cb.width() - s.width) / 2), roundHalfAway((cb.height() - s.height) / 2),
                         s.width, s.height});
            v->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                   AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
            v->setCornerRadius(10);
            v->setClipsToBounds(true);
            break;
        }
        case ModalPresentationStyle::Popover: {
            Size s = preferredContentSize_.width > 0 && preferredContentSize_.height > 0 ? preferredContentSize_
                                                                                          : Size{320, 480};
            // Shrinking by 20 keeps the clamp range below valid: cb.width() - s.width - 10 stays
            // at or above 10.
            s = {std::min(s.width, cb.width() - 20), std::min(s.height, cb.height() - 20)};
            // With no source, a zero-size anchor near the center is used, so the popover lands
            // just below it.
            Rect anchor{cb.midX(), cb.midY() - s.height / 2, 0, 0};
            if (auto src = popoverSourceView_.lock()) {
                anchor = src->convertRectTo(popoverSourceRect_, container.get());
            } else if (auto item = popoverBarButtonItem_.lock()) {
                // A bar item's view is used only when it is in the same window as the container.
                if (auto iv = item->displayView(); iv && iv->window() == container->window())
                    anchor = iv->convertRectTo(iv->bounds(), container.get());
            }
            // Below the anchor when it fits, else above it; kept on screen.
            double x = std::clamp(anchor.midX() - s.width / 2, 10.0, cb.width() - s.width - 10);
            double y = anchor.maxY() + 10;
            // Example in 1024x768 with a 320x480 popover and an anchor at midX 900, maxY 60: x =
            // clamp(740, 10, 694) = 694, y = 70, and 550 fits below 758.
            if (y + s.height > cb.height() - 10) y = std::max(10.0, anchor.minY() - 10 - s.height);
            v->setFrame({roundHalfAway(x), roundHalfAway(y), s.width, s.height});
            v->setCornerRadius(10);
            v->setClipsToBounds(true);
            break;
        }
        // Custom leaves the frame and the container to the caller, so the view is not added here.
        case ModalPresentationStyle::Custom: return v;
        default:
            // FullScreen and OverFullScreen fill the container and follow its size.
            v->setFrame(cb);
            v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
            break;
    }
    container->addSubview(v);
    return v;
}

void ViewController::present(const std::shared_ptr<ViewController>& vc, bool animated, std::function<void()> completion) {
    if (!vc) return;
    // The presentation is made from the top of the parent chain, so a child presents on behalf of
    // its container.
    ViewController* presenter = rootAncestor();
    if (presenter->presented_) {
        // On each rejected request the completion is never called.
        logLine("Attempt to present " + vc->className() + " on " + presenter->className() +
                " which is already presenting " + presenter->presented_->className());
        return;
    }
    if (vc->presenting_ || vc->parent_) {
        logLine("Attempt to present " + vc->className() + " which is already presented or contained");
        return;
    }
    Window* w = presenter->window();
    if (!w) {
        logLine("Attempt to present " + vc->className() + " on " + presenter->className() +
                " whose view is not in the window hierarchy");
        return;
    }
    // Kept strongly for settle, which may run after this call returns.
    auto presenterPtr = presenter->shared_from_this();
    presenter->presented_ = vc;
    vc->presenting_ = presenter;
    vc->beingPresented_ = true;
    // The container covers the window and is added above its existing subviews.
    auto container = std::make_shared<PresentationContainerView>(w->bounds());
    container->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    w->addSubview(container);
    vc->presentationContainer_ = container;

    // Only an effective FullScreen hides the presenter; OverFullScreen and sheets keep it visible.
    // It is stored so dismissal mirrors the choice even if traits change meanwhile.
    vc->presenterHidden_ = vc->effectivePresentationStyle() == ModalPresentationStyle::FullScreen;
    bool fullScreen = vc->presenterHidden_;
    if (vc->effectivePresentationStyle() == ModalPresentationStyle::Popover) {
        // A weak capture avoids a cycle: the controller holds the container, and the container
        // holds this closure. Taps are ignored while a transition is in flight.
        std::weak_ptr<ViewController> weakVc = vc;
        container->onTapOutside = [weakVc] {
            if (auto p = weakVc.lock(); p && !p->beingPresented_ && !p->beingDismissed_) p->dismiss(true);
        };
    }
    vc->beginAppearanceTransition(true, animated);
    if (fullScreen) presenter->beginAppearanceTransition(false, animated);

    std::function<void()> settle = [vc, presenterPtr, fullScreen] {
        vc->beingPresented_ = false;
        vc->endAppearanceTransition();
        if (fullScreen) presenterPtr->endAppearanceTransition();
    };

    std::shared_ptr<AnimatedTransitioning> animator;
    // Only the raw Custom style asks the delegate. effectivePresentationStyle never changes
    // Custom.
    if (vc->presentationStyle_ == ModalPresentationStyle::Custom)
        if (auto d = vc->transitioningDelegate()) animator = d->animationControllerForPresented(*vc, *presenter, *this);
    if (animator) {
        auto ctx = std::make_shared<PresentationContext>(container, presenterPtr, vc, true, animated,
                                                         settleThen(settle, std::move(completion)));
        ctx->run(animator);
        return;
    }
    auto v = vc->layOutPresentedView(container);
    // Custom without an animator keeps whatever frame its view already has.
    if (vc->presentationStyle_ == ModalPresentationStyle::Custom) container->addSubview(v);
    if (!animated) {
        settle();
        // Settles synchronously but still defers the completion.
        postCompletion(std::move(completion));
        return;
    }
    // Default transition: the view slides up from the bottom edge.
    View::performWithoutAnimation(
        [&] { v->setTransform(AffineTransform::makeTranslation(0, container->bounds().height())); });
    View::animate(kDefaultTransitionDuration, 0, AnimationOptionCurveEaseOut,
                  [v] { v->setTransform(AffineTransform::identity()); },
                  settleThen(settle, std::move(completion)));
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
    // Target selection: this controller if it presents, else its root if that presents, else the
    // root's presenter, which dismisses the root itself.
    ViewController* target = nullptr;
    if (presented_) {
        target = this;
    } else {
        ViewController* root = rootAncestor();
        if (root->presented_) target = root;
        else if (root->presenting_) target = root->presenting_;
    }
    if (!target) {
        // Nothing to dismiss, but the completion is still posted.
        postCompletion(std::move(completion));
        return;
    }
    target->performDismiss(animated, std::move(completion));
}

void ViewController::performDismiss(bool animated, std::function<void()> completion) {
    auto vc = presented_;
    // A second dismissal while one is in flight only posts its completion.
    if (!vc || vc->beingDismissed_) {
        postCompletion(std::move(completion));
        return;
    }
    // Controllers presented above the one dismissed go first, without animation.
    std::vector<std::shared_ptr<ViewController>> above;
    for (auto p = vc->presented_; p; p = p->presented_) above.push_back(p);
    // Works from the top of the stack down, synchronously, so each controller disappears and
    // unlinks before the one beneath it.
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        auto& p = *it;
        p->beginAppearanceTransition(false, false);
        if (p->presentationContainer_) p->presentationContainer_->removeFromSuperview();
        p->presentationContainer_.reset();
        p->endAppearanceTransition();
        if (p->presenting_) p->presenting_->presented_.reset();
        p->presenting_ = nullptr;
    }

    // Keeps this presenter alive until settle runs.
    auto self = shared_from_this();
    bool fullScreen = vc->presenterHidden_;
    vc->beingDismissed_ = true;
    vc->beginAppearanceTransition(false, animated);
    // The presenter reappears only if the presentation had hidden it.
    if (fullScreen) beginAppearanceTransition(true, animated);
    auto container = vc->presentationContainer_;

    std::function<void()> settle = [self, vc, container, fullScreen] {
        if (container) container->removeFromSuperview();
        vc->presentationContainer_.reset();
        // Clears the link only if it still names vc.
        if (self->presented_ == vc) self->presented_.reset();
        vc->presenting_ = nullptr;
        vc->beingDismissed_ = false;
        vc->endAppearanceTransition();
        if (fullScreen) self->endAppearanceTransition();
    };

    std::shared_ptr<AnimatedTransitioning> animator;
    if (vc->presentationStyle_ == ModalPresentationStyle::Custom)
        if (auto d = vc->transitioningDelegate()) animator = d->animationControllerForDismissed(*vc);
    if (animator) {
        // Reversed roles: from is the presented controller and to is this presenter.
        auto ctx = std::make_shared<PresentationContext>(container, vc, self, false, animated,
                                                         settleThen(settle, std::move(completion)));
        ctx->run(animator);
        return;
    }
    // A controller whose view never loaded has nothing to animate, so it settles at once.
    if (!animated || !vc->isViewLoaded()) {
        // The views go at once; the completion follows on the next turn of the loop.
        settle();
        postCompletion(std::move(completion));
        return;
    }
    auto v = vc->view();
    // Slides by the container's height, or the view's own height when there is no container.
    double h = container ? container->bounds().height() : v->bounds().height();
    // Eases in off the bottom edge. The view keeps that transform until layOutPresentedView resets
    // it.
    View::animate(kDefaultTransitionDuration, 0, AnimationOptionCurveEaseIn,
                  [v, h] { v->setTransform(AffineTransform::makeTranslation(0, h)); },
                  settleThen(settle, std::move(completion)));
}

}  // namespace sb
