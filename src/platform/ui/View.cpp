/*
 * Implements the view tree: geometry stored as center, bounds and transform with the frame derived
 * from them, the hierarchy and its move callbacks, layout, rendering and coordinate conversion.
 * Inside an Animator group, each animatable setter stores the new model value and records a
 * from/to PropertyAnimation. The presentation getters interpolate that animation at the group's
 * progress on the animator clock, so rendering shows in-flight values while the plain getters
 * return model values. Layout runs top-down through layoutPass. setNeedsDisplay only marks the
 * window dirty, and drawing goes renderInto, renderLayer, renderContent, then each subview's
 * renderInto.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace sb {

namespace {

// Maps a point from the view's bounds space to its superview's: the bounds centre is moved to the
// origin, the transform applied, then the result moved to center. Example: bounds {0,0,100,50},
// center (200,100), identity: (0,0) becomes (-50,-25), then (150,75).
Point toSuperviewPoint(Point p, Point center, const Rect& bounds, const AffineTransform& t) {
    Point local{p.x - bounds.origin.x - bounds.size.width / 2, p.y - bounds.origin.y - bounds.size.height / 2};
    Point moved = t.apply(local);
    return {moved.x + center.x, moved.y + center.y};
}

// Inverse of toSuperviewPoint through the inverted transform; hit testing and convertPointFrom
// depend on the two matching.
Point fromSuperviewPoint(Point p, Point center, const Rect& bounds, const AffineTransform& t) {
    Point local = t.inverted().apply(Point{p.x - center.x, p.y - center.y});
    return {local.x + bounds.origin.x + bounds.size.width / 2, local.y + bounds.origin.y + bounds.size.height / 2};
}

// The bounds-sized rect is placed around the origin so the transform acts about the center, then
// offset to center.
Rect frameOf(Point center, const Rect& bounds, const AffineTransform& t) {
    Rect local{-bounds.size.width / 2, -bounds.size.height / 2, bounds.size.width, bounds.size.height};
    Rect r = t.isIdentity() ? local : t.apply(local);
    return r.offset(center.x, center.y);
}

// One axis of the autoresizing rule: the change of the superview's length goes to
// the flexible parts in proportion to their lengths (equally when all are zero).
void resizeAxis(double& pos, double& len, double oldTotal, double newTotal, bool flexA, bool flexLen, bool flexB) {
    double delta = newTotal - oldTotal;
    int count = int(flexA) + int(flexLen) + int(flexB);
    if (delta == 0 || count == 0) return;
    // a is the leading margin and b the trailing one. Example: old 300, new 400, pos 50, len 100,
    // flexible width and right margin: b = 150, sum = 250, dl = 100 * 100 / 250 = 40, so the
    // length becomes 140 and the trailing margin takes the other 60 without being stored.
    double a = pos, b = oldTotal - pos - len;
    double sum = (flexA ? a : 0) + (flexLen ? len : 0) + (flexB ? b : 0);
    double da, dl;
    if (sum > 0) {
        da = flexA ? delta * a / sum : 0;
        dl = flexLen ? delta * len / sum : 0;
    } else {
        // When every flexible part has zero length the change is split equally, the trailing
        // margin's share again left implicit.
        da = flexA ? delta / count : 0;
        dl = flexLen ? delta / count : 0;
    }
    pos += da;
    len += dl;
}

}  // namespace

View::View(const Rect& frame) : center_(frame.center()), bounds_{0, 0, frame.width(), frame.height()} {}

// Subviews held elsewhere would otherwise keep a pointer to this freed view; recognizers are
// detached for the same reason.
View::~View() {
    for (auto& s : subviews_) s->superview_ = nullptr;
    for (auto& g : gestures_) g->attach(nullptr);
}

// ---- geometry ----

Rect View::frame() const { return frameOf(center_, bounds_, transform_); }

// Center is set first, then only the bounds size, so a scrolled bounds origin survives a frame
// change.
void View::setFrame(const Rect& f) {
    setCenter(f.center());
    Rect b = bounds_;
    b.size = f.size;
    setBounds(b);
}

void View::setBounds(const Rect& b) {
    // An equal value still goes through setModel when an animation is running, so that animation
    // is dropped or replaced rather than continuing.
    if (b == bounds_ && !findAnimation(AnimatableProperty::Bounds)) return;
    Size old = bounds_.size;
    // The animation starts from the on-screen value, so a change made mid-flight continues from
    // where the view appears.
    setModel(AnimatableProperty::Bounds, presentationBounds(), b);
    bounds_ = b;
    // Only a size change autoresizes subviews and marks layout; an origin change just redraws.
    if (old != b.size) boundsSizeChanged(old);
    setNeedsDisplay();
}

void View::setCenter(Point c) {
    if (c == center_ && !findAnimation(AnimatableProperty::Center)) return;
    setModel(AnimatableProperty::Center, presentationCenter(), c);
    center_ = c;
    setNeedsDisplay();
}

void View::setTransform(const AffineTransform& t) {
    if (t == transform_ && !findAnimation(AnimatableProperty::Transform)) return;
    setModel(AnimatableProperty::Transform, presentationTransform(), t);
    transform_ = t;
    setNeedsDisplay();
}

void View::setAlpha(double a) {
    // The clamp comes before the comparison, so setting 1.5 on a view at 1 does nothing.
    a = std::clamp(a, 0.0, 1.0);
    if (a == alpha_ && !findAnimation(AnimatableProperty::Alpha)) return;
    setModel(AnimatableProperty::Alpha, presentationAlpha(), a);
    alpha_ = a;
    setNeedsDisplay();
}

void View::setBackgroundColor(std::optional<Color> c) {
    // The starting colour is read before background_ changes, because presentationBackgroundColor
    // falls back to background_.
    std::optional<Color> from = presentationBackgroundColor();
    background_ = c;
    // Animates between colours; "no colour" counts as clear.
    setModel(AnimatableProperty::BackgroundColor, from.value_or(Color::clear()), c.value_or(Color::clear()));
    setNeedsDisplay();
}

const PropertyAnimation* View::findAnimation(AnimatableProperty p) const {
    for (const auto& a : animations_)
        if (a.property == p) return &a;
    return nullptr;
}

void View::dropAnimation(AnimatableProperty p) {
    std::erase_if(animations_, [p](const PropertyAnimation& a) { return a.property == p; });
}

// Outside an animation group, or when no shared_ptr owns the view, any running animation on the
// property is dropped and the model value shows at once. Inside a group the property keeps at most
// one animation, replaced by one from the current presentation value, and the animator tracks this
// view for that group.
void View::setModel(AnimatableProperty p, const AnimationValue& from, const AnimationValue& to) {
    auto group = Animator::shared().currentGroup();
    auto self = weak_from_this().lock();
    if (!group || !self) {
        dropAnimation(p);
        return;
    }
    // Nothing would move and nothing needs replacing, so no animation is recorded.
    if (from == to && !findAnimation(p)) return;
    dropAnimation(p);
    animations_.push_back(PropertyAnimation{p, from, to, group});
    Animator::shared().track(group, self);
}

Rect View::presentationBounds() const {
    if (auto a = findAnimation(AnimatableProperty::Bounds))
        return std::get<Rect>(Animator::interpolate(a->from, a->to, a->group->progress(Animator::shared().now())));
    return bounds_;
}

Point View::presentationCenter() const {
    if (auto a = findAnimation(AnimatableProperty::Center))
        return std::get<Point>(Animator::interpolate(a->from, a->to, a->group->progress(Animator::shared().now())));
    return center_;
}

AffineTransform View::presentationTransform() const {
    if (auto a = findAnimation(AnimatableProperty::Transform))
        return std::get<AffineTransform>(
            Animator::interpolate(a->from, a->to, a->group->progress(Animator::shared().now())));
    return transform_;
}

// The interpolated value is clamped to the same 0 to 1 range as the model alpha.
double View::presentationAlpha() const {
    if (auto a = findAnimation(AnimatableProperty::Alpha))
        return std::clamp(
            std::get<double>(Animator::interpolate(a->from, a->to, a->group->progress(Animator::shared().now()))),
            0.0, 1.0);
    return alpha_;
}

std::optional<Color> View::presentationBackgroundColor() const {
    if (auto a = findAnimation(AnimatableProperty::BackgroundColor))
        return std::get<Color>(Animator::interpolate(a->from, a->to, a->group->progress(Animator::shared().now())));
    return background_;
}

Rect View::presentationFrame() const { return frameOf(presentationCenter(), presentationBounds(), presentationTransform()); }

void View::removeAllAnimations() {
    animations_.clear();
    transition_.reset();
    setNeedsDisplay();
}

// ---- hierarchy ----

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
    // Rejects null, the view itself and any ancestor of this view, since adding an ancestor would
    // make a cycle.
    if (!view || view.get() == this || isDescendantOf(view.get())) return;
    auto keep = view;  // the view may be owned only by its old superview
    if (view->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        size_t old = static_cast<size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // The index counts positions before the removal. Example: [A,B,C], moving A (at 0) to 2:
        // after erasing, the index becomes 1, giving [B,A,C], still just before C.
        if (index > old) --index;
        subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
        setNeedsDisplay();
        return;
    }
    // Both windows are read before superview_ changes, because window() walks the superview chain.
    Window* oldWindow = view->window();
    Window* newWindow = window();
    // Callback order: willMoveToSuperview, then the window move down the subtree, removal from the
    // old parent, linking, didMoveToSuperview, didMoveToWindow, didAddSubview, and finally a
    // layout mark.
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow) view->moveToWindow(newWindow);
    if (view->superview_) {
        View* old = view->superview_;
        old->willRemoveSubview(view.get());
        std::erase(old->subviews_, view);
        old->setNeedsDisplay();
    }
    view->superview_ = this;
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    view->didMoveToSuperview();
    if (oldWindow != newWindow) view->didMoveToWindow();
    didAddSubview(view.get());
    view->setNeedsLayout();
    setNeedsDisplay();
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == sibling) return insertSubview(view, i + 1);
    // An unknown sibling puts the view on top.
    addSubview(view);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == sibling) return insertSubview(view, i);
    // An unknown sibling puts the view at the bottom.
    insertSubview(view, 0);
}

void View::removeFromSuperview() {
    View* sup = superview_;
    if (!sup) return;
    // The superview's vector may hold the last reference, so self keeps the view alive until the
    // callbacks finish.
    auto self = shared_from_this();  // keep alive through the callbacks
    Window* oldWindow = window();
    willMoveToSuperview(nullptr);
    if (oldWindow) moveToWindow(nullptr);
    sup->willRemoveSubview(this);
    std::erase(sup->subviews_, self);
    superview_ = nullptr;
    didMoveToSuperview();
    if (oldWindow) didMoveToWindow();
    sup->setNeedsDisplay();
}

// Sends willMoveToWindow to this view, resigns first responder when leaving every window, then
// recurses into subviews and gives each its didMoveToWindow at once; the caller sends this view's
// own didMoveToWindow.
void View::moveToWindow(Window* w) {
    willMoveToWindow(w);
    if (!w && Responder::firstResponder() == this) resignFirstResponder();
    for (auto& s : subviews_) {
        s->moveToWindow(w);
        s->didMoveToWindow();
    }
}

void View::bringSubviewToFront(const View* view) {
    for (auto it = subviews_.begin(); it != subviews_.end(); ++it)
        if (it->get() == view) {
            auto v = *it;
            subviews_.erase(it);
            subviews_.push_back(v);
            setNeedsDisplay();
            return;
        }
}

void View::sendSubviewToBack(const View* view) {
    for (auto it = subviews_.begin(); it != subviews_.end(); ++it)
        if (it->get() == view) {
            auto v = *it;
            subviews_.erase(it);
            subviews_.insert(subviews_.begin(), v);
            setNeedsDisplay();
            return;
        }
}

bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

Window* View::window() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    // A plain root view gives nullptr; only a root that overrides window() reports one.
    return v == this ? nullptr : v->window();
}

// Pre-order depth-first search, this view first and subviews in array order.
View* View::viewWithTag(int tag) {
    if (tag_ == tag) return this;
    for (auto& s : subviews_)
        if (View* v = s->viewWithTag(tag)) return v;
    return nullptr;
}

// ---- appearance ----

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    // Hiding the first responder or any of its ancestors makes it resign; the dynamic_cast skips
    // responders that are not views.
    if (hidden && Responder::firstResponder() && dynamic_cast<View*>(Responder::firstResponder()) &&
        static_cast<View*>(Responder::firstResponder())->isDescendantOf(this))
        Responder::firstResponder()->resignFirstResponder();
    setNeedsDisplay();
    hiddenDidChange();
}

void View::setClipsToBounds(bool clips) {
    clips_ = clips;
    setNeedsDisplay();
}

void View::setCornerRadius(double r) {
    layer_.cornerRadius = r;
    setNeedsDisplay();
}

void View::setBorder(double width, const Color& color) {
    layer_.borderWidth = width;
    layer_.borderColor = color;
    setNeedsDisplay();
}

Color View::tintColor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->tint_) return *v->tint_;
    return Color::white();
}

void View::setTintColor(std::optional<Color> tint) {
    tint_ = tint;
    // Notifies this view and every descendant that inherits the tint, stopping at subviews with
    // their own tint, whose colour is unchanged; the std::function lets the lambda call itself.
    std::function<void(View*)> notify = [&](View* v) {
        v->tintColorDidChange();
        v->setNeedsDisplay();
        for (auto& s : v->subviews_)
            if (!s->tint_) notify(s.get());
    };
    notify(this);
}

void View::setContentMode(ContentMode m) {
    contentMode_ = m;
    setNeedsDisplay();
}

bool View::isEffectivelyHidden() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_ || v->alpha_ <= 0.01) return true;
    return false;
}

// ---- interaction ----

bool View::pointInside(Point p) const { return bounds_.contains(p); }

View* View::hitTest(Point p) {
    // Hidden, non-interactive or nearly transparent views hide their whole subtree from hits;
    // model geometry is used, not presentation values.
    if (hidden_ || !interaction_ || alpha_ <= 0.01) return nullptr;
    if (!pointInside(p)) return nullptr;
    // Front-most subviews, the last in subviews_, are tried first, each with the point mapped into
    // its bounds space.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* s = it->get();
        Point q = fromSuperviewPoint(p, s->center_, s->bounds_, s->transform_);
        if (View* hit = s->hitTest(q)) return hit;
    }
    return this;
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
    if (!g) return;
    // A recognizer already on another view is moved here, and one already here is not added twice.
    if (g->view() && g->view() != this) g->view()->removeGestureRecognizer(g.get());
    if (std::find(gestures_.begin(), gestures_.end(), g) != gestures_.end()) return;
    gestures_.push_back(g);
    g->attach(this);
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
    for (auto it = gestures_.begin(); it != gestures_.end(); ++it)
        if (it->get() == g) {
            (*it)->attach(nullptr);
            gestures_.erase(it);
            return;
        }
}

Responder* View::nextResponder() const {
    // The controller of a root view comes before the superview in the responder chain.
    if (controller_) return controller_;
    return superview_;
}

bool View::becomeFirstResponder() {
    if (!window()) return false;
    return Responder::becomeFirstResponder();
}

// ---- layout ----

void View::boundsSizeChanged(Size oldSize) {
    if (autoresizesSubviews_)
        for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->resizeWithOldSuperviewSize(oldSize);
    setNeedsLayout();
}

void View::resizeWithOldSuperviewSize(Size oldSize) {
    if (!superview_ || autoresizing_ == AutoresizingNone) return;
    // The superview's bounds already hold the new size, and oldSize the previous one.
    Size newSize = superview_->bounds_.size;
    Rect f = frame();
    double x = f.x(), w = f.width(), y = f.y(), h = f.height();
    resizeAxis(x, w, oldSize.width, newSize.width, autoresizing_ & AutoresizingFlexibleLeftMargin,
               autoresizing_ & AutoresizingFlexibleWidth, autoresizing_ & AutoresizingFlexibleRightMargin);
    resizeAxis(y, h, oldSize.height, newSize.height, autoresizing_ & AutoresizingFlexibleTopMargin,
               autoresizing_ & AutoresizingFlexibleHeight, autoresizing_ & AutoresizingFlexibleBottomMargin);
    setFrame({x, y, w, h});
}

void View::setNeedsLayout() {
    needsLayout_ = true;
    setNeedsDisplay();
}

void View::layoutPass() {
    if (needsLayout_) {
        // The flag is cleared first, so a setNeedsLayout made inside layoutSubviews marks the view
        // for the next pass.
        needsLayout_ = false;
        if (controller_) controller_->viewWillLayoutSubviews();
        layoutSubviews();
        if (controller_) controller_->viewDidLayoutSubviews();
    }
    // Subviews are visited even when this view was not marked, since any of them may be.
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->layoutPass();
}

void View::layoutIfNeeded() { layoutPass(); }

void View::sizeToFit() {
    // The result keeps the frame's origin and takes the size sizeThatFits returns for the current
    // bounds size.
    Size s = sizeThatFits(bounds_.size);
    Rect f = frame();
    setFrame({f.origin, s});
}

// ---- drawing ----

void View::setNeedsDisplay() {
    // A view outside any window needs no redraw.
    if (Window* w = window()) w->markDirty();
}

// Draws the view's own content clipped to its bounds, with ctx already in bounds coordinates, then
// each subview on top in array order.
void View::renderContent(Context& ctx) {
    Rect b = presentationBounds();
    ctx.save();
    ctx.clipToRect(b);
    draw(ctx, b);
    ctx.restore();
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->renderInto(ctx);
}

// Paint order: shadow, background, content (optionally clipped to the rounded shape), then the
// border on top.
void View::renderLayer(Context& ctx) {
    Rect b = presentationBounds();
    Rect local{0, 0, b.width(), b.height()};
    double radius = layer_.cornerRadius;
    std::optional<Color> bg = presentationBackgroundColor();
    if (layer_.shadowOpacity > 0 && layer_.shadowColor.a > 0 && bg && !bg->isClear()) {
        // A soft edge from a few widening, fainter copies of the shape.
        const int steps = std::max(1, static_cast<int>(std::ceil(layer_.shadowRadius)));
        Rect shape = local.offset(layer_.shadowOffset.width, layer_.shadowOffset.height);
        for (int i = steps; i >= 1; --i) {
            double grow = layer_.shadowRadius * i / steps;
            ctx.setFillColor(layer_.shadowColor.withAlpha(layer_.shadowColor.a * layer_.shadowOpacity / (steps + 1)));
            ctx.fillRoundedRect(shape.inset(-grow, -grow), radius + grow);
        }
        ctx.setFillColor(layer_.shadowColor.withAlpha(layer_.shadowColor.a * layer_.shadowOpacity / (steps + 1)));
        ctx.fillRoundedRect(shape, radius);
    }
    if (bg && !bg->isClear()) {
        ctx.setFillColor(*bg);
        ctx.fillRoundedRect(local, radius);
    }
    ctx.save();
    if (clips_) ctx.clipToRoundedRect(local, radius);
    ctx.translate(-b.x(), -b.y());
    renderContent(ctx);
    ctx.restore();
    if (layer_.borderWidth > 0 && layer_.borderColor.a > 0) {
        double bw = layer_.borderWidth;
        ctx.save();
        ctx.setLineWidth(bw);
        ctx.setStrokeColor(layer_.borderColor);
        // Insetting by half the line width keeps the stroke inside the bounds; the corner radius
        // shrinks to match, never below zero.
        ctx.strokeRoundedRect(local.inset(bw / 2, bw / 2), std::max(0.0, radius - bw / 2));
        ctx.restore();
    }
}

void View::renderInto(Context& ctx) {
    if (hidden_) return;
    double alpha = presentationAlpha();
    if (alpha <= 0.001) return;
    Point c = presentationCenter();
    Rect b = presentationBounds();
    ctx.save();
    // The origin moves to the presentation center and the transform applies about it; the later
    // translate by half the size makes (0,0) the bounds' top-left corner.
    ctx.translate(c.x, c.y);
    ctx.concat(presentationTransform());

    bool drawBefore = false;
    double dissolve = -1;
    if (transition_) {
        double p = std::clamp(transition_->group->progress(Animator::shared().now()), 0.0, 1.0);
        unsigned kind = transition_->kind;
        if (kind == AnimationOptionTransitionCrossDissolve) {
            dissolve = p;
        } else {
            // The view turns edge-on halfway and shows its new face from then on.
            double s = std::max(0.001, std::abs(std::cos(p * std::numbers::pi)));
            bool horizontal =
                kind == AnimationOptionTransitionFlipFromLeft || kind == AnimationOptionTransitionFlipFromRight;
            ctx.scale(horizontal ? s : 1, horizontal ? 1 : s);
            drawBefore = p < 0.5;
        }
    }
    ctx.translate(-b.width() / 2, -b.height() / 2);
    // A group makes a partly transparent view fade as one image, so its overlapping parts do not
    // show through each other.
    bool group = alpha < 1.0;
    if (group) ctx.pushGroup();
    if (drawBefore) {
        ctx.drawImage(transition_->before, {0, 0, b.width(), b.height()});
    } else {
        renderLayer(ctx);
        // Cross-dissolve: the new content is drawn fully and the before image over it fades from
        // opaque at p = 0 to clear at p = 1.
        if (dissolve >= 0 && dissolve < 1) {
            ctx.save();
            ctx.setAlpha(ctx.alpha() * (1 - dissolve));
            ctx.drawImage(transition_->before, {0, 0, b.width(), b.height()});
            ctx.restore();
        }
    }
    if (group) ctx.popGroup(alpha);
    ctx.restore();
}

Image View::snapshot(double scale) const {
    // A scale of 0 or less uses the main screen's scale.
    if (scale <= 0) scale = Screen::main().scale();
    const_cast<View*>(this)->layoutIfNeeded();
    Rect b = presentationBounds();
    // renderLayer is used instead of renderInto, so the view's own hidden flag, alpha, center and
    // transform are ignored; const_cast is needed because layout and rendering are non-const.
    return Image::draw(b.size, scale, [&](Context& ctx) { const_cast<View*>(this)->renderLayer(ctx); });
}

// ---- coordinates ----

Point View::convertPointTo(Point p, const View* to) const {
    // Up to the root, then down to the target.
    Point q = p;
    // Climbs to the root, applying each view's mapping; the root's own mapping is never applied,
    // so its bounds space serves as window coordinates.
    for (const View* v = this; v->superview_; v = v->superview_) q = toSuperviewPoint(q, v->center_, v->bounds_, v->transform_);
    if (!to) return q;
    return to->convertPointFrom(q, nullptr);
}

Point View::convertPointFrom(Point p, const View* from) const {
    // The window point is mapped down the chain from the root's child to this view, outermost
    // first.
    Point q = from ? from->convertPointTo(p, nullptr) : p;
    std::vector<const View*> chain;
    for (const View* v = this; v->superview_; v = v->superview_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        q = fromSuperviewPoint(q, (*it)->center_, (*it)->bounds_, (*it)->transform_);
    return q;
}

Rect View::convertRectTo(const Rect& r, const View* to) const {
    // The rect's corners are mapped one by one, and the result is what boundingRectOfMappedCorners
    // makes of them.
    return boundingRectOfMappedCorners(r, [this, to](Point p) { return convertPointTo(p, to); });
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
    // Converts through window coordinates: from the source view up, then down to this view.
    Rect inWindow = from ? from->convertRectTo(r, nullptr) : r;
    return boundingRectOfMappedCorners(inWindow, [this](Point p) { return convertPointFrom(p, nullptr); });
}

// ---- animations ----

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion) {
    // A plain animation has no delay, no options and no spring (damping 1, velocity 0).
    Animator::shared().runBlock(duration, 0, AnimationOptionNone, false, 1, 0, animations, std::move(completion));
}

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
    Animator::shared().runBlock(duration, delay, options, false, 1, 0, animations, std::move(completion));
}

void View::animateWithSpring(double duration, double delay, double damping, double velocity, unsigned options,
                             const std::function<void()>& animations, std::function<void(bool)> completion) {
    Animator::shared().runBlock(duration, delay, options, true, damping, velocity, animations, std::move(completion));
}

void View::transition(const std::shared_ptr<View>& view, double duration, unsigned options,
                      const std::function<void()>& animations, std::function<void(bool)> completion) {
    Animator::shared().runTransition(view, duration, options, animations, std::move(completion));
}

void View::performWithoutAnimation(const std::function<void()>& fn) { Animator::shared().performWithoutAnimation(fn); }

}  // namespace sb
