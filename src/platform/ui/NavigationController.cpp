/*
 * NavigationController keeps a stack of child controllers and shows the top one's view inside a
 * container view, between a navigation bar and an optional toolbar. Every push, pop and
 * replacement goes through transition, which adopts new children, swaps the stack, updates the bar
 * and inserts the new top view. It then either finishes at once or slides the views and stores its
 * completion in settle_, which finishTransition runs early when another change arrives. shown_
 * records whose view is in the container. Controllers leaving the stack are released only once the
 * change completes.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

namespace sb {

// Lays out the bar, the toolbar and the top controller's view whenever it is resized.
class NavigationController::ContainerView : public View {
public:
    using View::View;
    std::string className() const override { return "LayoutContainerView"; }
    // Any resize of the container lays out again through its owning controller; the dynamic_cast
    // leaves any other owner untouched.
    void layoutSubviews() override {
        if (auto* nav = dynamic_cast<NavigationController*>(viewController())) nav->layoutContainer();
    }
};

namespace {

bool contains(const std::vector<std::shared_ptr<ViewController>>& v, const ViewController* vc) {
    return std::any_of(v.begin(), v.end(), [vc](const auto& p) { return p.get() == vc; });
}

// Places a view by bounds and centre, so that a slide's transform can stay on it.
void placeView(View& v, const Rect& frame) {
    // For example, a content frame of 0,44,320,480 gives bounds 320×480 with the centre at
    // 160,284.
    v.setBounds({0, 0, frame.width(), frame.height()});
    v.setCenter(frame.center());
}

}  // namespace

NavigationController::NavigationController(std::shared_ptr<ViewController> root)
    : bar_(std::make_shared<NavigationBar>(Rect{0, 0, Screen::main().bounds().width(), NavigationBar::kHeight})),
      toolbar_(std::make_shared<Toolbar>(Rect{0, 0, Screen::main().bounds().width(), Toolbar::kHeight})) {
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    toolbar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    toolbar_->setHidden(true);
    if (root) {
        // The root is adopted as a child before any view exists; its view is added later in
        // loadView.
        adopt(root);
        stack_.push_back(std::move(root));
    }
    updateBars();
}

void NavigationController::loadView() {
    auto v = std::make_shared<ContainerView>(Screen::main().bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(v);
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The back action holds the controller weakly, so the bar, which the controller owns, does not
    // keep it alive.
    bar_->onBack = [weak] {
        if (auto self = weak.lock()) static_cast<NavigationController&>(*self).popViewControllerAnimated(true);
    };
    v->addSubview(bar_);
    v->addSubview(toolbar_);
    if (!stack_.empty()) {
        // Only the top view is inserted, at index 0, beneath both bars.
        shown_ = stack_.back();
        auto top = shown_->view();
        top->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        v->insertSubview(top, 0);
    }
    updateToolbarItems(false);
    layoutContainer();
}

Rect NavigationController::contentFrame() const {
    View* v = viewIfLoaded();
    Rect b = v ? v->bounds() : Screen::main().bounds();
    double top = barHidden_ ? 0 : NavigationBar::kHeight;
    // A 320×568 container with both bars shown gives a content frame of 0,44,320,480; the height
    // is clamped at zero when the bars overlap.
    double bottom = toolbarHidden_ ? b.height() : b.height() - Toolbar::kHeight;
    return {0, top, b.width(), std::max(0.0, bottom - top)};
}

void NavigationController::layoutContainer() {
    View* v = viewIfLoaded();
    if (!v) return;
    Rect b = v->bounds();
    bar_->setFrame({0, 0, b.width(), NavigationBar::kHeight});
    bar_->setHidden(barHidden_);
    toolbar_->setFrame({0, b.height() - Toolbar::kHeight, b.width(), Toolbar::kHeight});
    toolbar_->setHidden(toolbarHidden_);
    Rect content = contentFrame();
    for (const auto& vc : stack_)
        if (vc->isViewLoaded() && vc->viewIfLoaded()->superview() == v) placeView(*vc->viewIfLoaded(), content);
}

ViewController* NavigationController::visibleViewController() const {
    const ViewController* root = this;
    while (root->parentViewController()) root = root->parentViewController();
    ViewController* shown = root->presentedViewController();
    if (!shown) return topViewController();
    while (shown->presentedViewController()) shown = shown->presentedViewController();
    return shown;
}

NavigationBar& NavigationController::navigationBar() { return *bar_; }

Size NavigationController::preferredContentSize() const {
    Size own = ViewController::preferredContentSize();
    if (own.width > 0 || own.height > 0) return own;
    const ViewController* top = topViewController();
    if (!top) return own;
    Size s = top->preferredContentSize();
    // A top controller with no preferred size passes through unchanged rather than being padded
    // with the bar height.
    if (s.width <= 0 && s.height <= 0) return s;
    if (!barHidden_) s.height += NavigationBar::kHeight;
    return s;
}

Toolbar& NavigationController::toolbar() { return *toolbar_; }

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    if (barHidden_ == hidden) return;
    barHidden_ = hidden;
    if (animated && isViewLoaded()) {
        // The bar is unhidden before the animated layout, which then applies barHidden_ and moves
        // the content to its new frame.
        bar_->setHidden(false);
        View::animate(0.25, [this] { layoutContainer(); });
    } else {
        layoutContainer();
    }
}

void NavigationController::setToolbarHidden(bool hidden, bool animated) {
    if (toolbarHidden_ == hidden) return;
    toolbarHidden_ = hidden;
    // Toolbar items are refreshed before the layout, so a toolbar being shown already holds the
    // top controller's items.
    updateToolbarItems(false);
    if (animated && isViewLoaded()) {
        toolbar_->setHidden(false);
        View::animate(0.25, [this] { layoutContainer(); });
    } else {
        layoutContainer();
    }
}

void NavigationController::updateBars() {
    auto top = stack_.empty() ? nullptr : stack_.back();
    auto below = stack_.size() > 1 ? stack_[stack_.size() - 2] : nullptr;
    bar_->setControllers(top, below);
}

void NavigationController::setNeedsBarUpdate() { bar_->setNeedsLayout(); }

void NavigationController::updateToolbarItems(bool animated) {
    auto* top = topViewController();
    // Item changes animate only while the toolbar is showing.
    toolbar_->setItems(top ? top->toolbarItems() : BarButtonItems{}, animated && !toolbarHidden_);
}

// ---- stack changes ----

void NavigationController::adopt(const std::shared_ptr<ViewController>& vc) {
    // Adopting a controller that is already a child does nothing.
    if (vc->parentViewController() == this) return;
    if (auto* other = dynamic_cast<NavigationController*>(vc->parentViewController())) {
        // Another navigation controller is asked to forget the child, so its own stack and shown
        // view stay consistent; any other parent is detached with the usual will-move and remove
        // calls.
        other->forget(vc.get());
    } else if (ViewController* p = vc->parentViewController()) {
        vc->willMoveToParentViewController(nullptr);
        if (vc->isViewLoaded() && p->isViewLoaded() && vc->viewIfLoaded()->isDescendantOf(p->viewIfLoaded()))
            vc->view()->removeFromSuperview();
        vc->removeFromParentViewController();
    }
    addChildViewController(vc);
    vc->didMoveToParentViewController(this);
}

void NavigationController::release(const std::shared_ptr<ViewController>& vc) {
    if (vc->parentViewController() != this) return;
    vc->willMoveToParentViewController(nullptr);
    // The view is removed only if it is still a direct subview of the container.
    if (vc->isViewLoaded() && isViewLoaded() && vc->viewIfLoaded()->superview() == viewIfLoaded())
        vc->view()->removeFromSuperview();
    vc->removeFromParentViewController();
}

void NavigationController::forget(ViewController* vc) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [vc](const auto& p) { return p.get() == vc; });
    if (it == stack_.end()) return;
    // A pending slide is settled first, so its completion does not act on the changed stack.
    finishTransition();
    auto keep = *it;
    stack_.erase(it);
    bool onScreen = isVisible();
    if (shown_ == keep) {
        shown_.reset();
        // Appearance callbacks go out only while this controller is visible, and they are never
        // animated here.
        if (onScreen) keep->beginAppearanceTransition(false, false);
        if (keep->isViewLoaded() && keep->viewIfLoaded()->superview() == viewIfLoaded())
            keep->view()->removeFromSuperview();
        if (onScreen) keep->endAppearanceTransition();
        if (isViewLoaded() && !stack_.empty()) {
            shown_ = stack_.back();
            auto v = shown_->view();
            if (onScreen) shown_->beginAppearanceTransition(true, false);
            // The new top view goes below the bar so the bar stays on top.
            view()->insertSubviewBelow(v, bar_.get());
            placeView(*v, contentFrame());
            if (onScreen) shown_->endAppearanceTransition();
        }
    }
    keep->willMoveToParentViewController(nullptr);
    keep->removeFromParentViewController();
    updateBars();
    updateToolbarItems(false);
}

void NavigationController::finishTransition() {
    if (!settle_) return;
    auto settle = std::move(settle_);
    settle_ = nullptr;
    settle();
}

void NavigationController::transition(std::vector<std::shared_ptr<ViewController>> next, bool animated, bool forward) {
    finishTransition();
    // Controllers leaving the stack are collected now but released only when the change completes;
    // releaseRemoved checks the stack again in case a later change has put one back.
    std::vector<std::shared_ptr<ViewController>> removed;
    for (auto& vc : stack_)
        if (!contains(next, vc.get())) removed.push_back(vc);
    for (auto& vc : next) adopt(vc);
    stack_ = std::move(next);
    updateBars();
    auto releaseRemoved = [this, removed] {
        for (auto& vc : removed)
            if (!contains(stack_, vc.get())) release(vc);
    };

    auto from = shown_;
    auto to = stack_.empty() ? nullptr : stack_.back();
    // With no loaded view, or with the same top as before, there is nothing to swap, so the change
    // completes at once.
    if (!isViewLoaded() || from == to) {
        if (isViewLoaded()) updateToolbarItems(animated);
        releaseRemoved();
        return;
    }
    bool onScreen = isVisible();
    // A slide needs animation requested, the controller visible, and both an outgoing and an
    // incoming controller; every other case finishes immediately.
    bool slide = animated && onScreen && from && to;
    std::shared_ptr<View> fromView = from && from->isViewLoaded() ? from->view() : nullptr;
    std::shared_ptr<View> toView = to ? to->view() : nullptr;  // loads the view before the callbacks
    if (onScreen) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    shown_ = to;
    auto container = view();
    if (toView) {
        toView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        View::performWithoutAnimation([&] {
            toView->setTransform({});
            // On a backward move the incoming view goes beneath the outgoing one, which then
            // slides off over it; a forward move puts it just below the bar, above the outgoing
            // view.
            if (!forward && fromView && fromView->superview() == container.get())
                container->insertSubviewBelow(toView, fromView.get());
            else
                container->insertSubviewBelow(toView, bar_.get());
            placeView(*toView, contentFrame());
        });
    }
    updateToolbarItems(animated);

    std::weak_ptr<ViewController> weak = weak_from_this();
    // done holds the views and controllers directly and this controller weakly, so it still clears
    // transforms and ends appearance callbacks if the controller is gone.
    auto done = [weak, from, to, fromView, toView, onScreen, releaseRemoved] {
        auto self = std::static_pointer_cast<NavigationController>(weak.lock());
        View::performWithoutAnimation([&] {
            if (fromView) {
                fromView->removeAllAnimations();
                fromView->setTransform({});
            }
            if (toView) {
                toView->removeAllAnimations();
                toView->setTransform({});
            }
        });
        // The outgoing view is removed only if a later change has not made it shown again and it
        // is still in the container.
        if (self && fromView && from != self->shown_ && fromView->superview() == self->viewIfLoaded())
            fromView->removeFromSuperview();
        if (onScreen) {
            if (from) from->endAppearanceTransition();
            if (to) to->endAppearanceTransition();
        }
        if (self) releaseRemoved();
    };
    if (!slide) {
        done();
        return;
    }
    double width = container->bounds().width();
    View::performWithoutAnimation(
        [&] { toView->setTransform(AffineTransform::makeTranslation(forward ? width : -width * 0.3, 0)); });
    // Each slide gets a new id, so a late completion from an older slide that was already settled
    // cannot finish a newer one.
    unsigned id = ++transitionId_;
    // settle_ lets finishTransition run done early if another change comes before the animation
    // ends.
    settle_ = done;
    View::animate(
        kTransitionDuration, 0, AnimationOptionCurveEaseInOut,
        [&] {
            toView->setTransform({});
            // The outgoing view ends 30% of the width to the left on a push, or a full width to
            // the right on a pop.
            if (fromView) fromView->setTransform(AffineTransform::makeTranslation(forward ? -width * 0.3 : width, 0));
        },
        [weak, id](bool) {
            auto self = std::static_pointer_cast<NavigationController>(weak.lock());
            if (self && self->transitionId_ == id) self->finishTransition();
        });
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
    // Null, this controller itself and controllers already in the stack are ignored.
    if (!vc || vc.get() == this || contains(stack_, vc.get())) return;
    auto next = stack_;
    next.push_back(vc);
    transition(std::move(next), animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    // The root is never popped; a stack with one entry or none returns null.
    if (stack_.size() <= 1) return nullptr;
    auto popped = stack_.back();
    auto next = stack_;
    next.pop_back();
    transition(std::move(next), animated, false);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(ViewController* vc,
                                                                                     bool animated) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [vc](const auto& p) { return p.get() == vc; });
    // Nothing happens if the target is not in the stack or is already on top.
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    std::vector<std::shared_ptr<ViewController>> next(stack_.begin(), it + 1);
    transition(std::move(next), animated, false);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
    std::vector<std::shared_ptr<ViewController>> next;
    for (auto& vc : controllers)
        if (vc && vc.get() != this && !contains(next, vc.get())) next.push_back(vc);
    // A new top slides in like a push; a top that was already in the stack comes back like a pop.
    bool forward = !next.empty() && !contains(stack_, next.back().get());
    transition(std::move(next), animated, forward);
}

}  // namespace sb
