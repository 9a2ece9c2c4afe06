/*
 * Scrolls by moving its bounds origin, the content offset, within limits set by the content size
 * and insets. A pan recognizer drives handlePan: Began stops any animation where it shows, Changed
 * follows the finger with half-rate overscroll, and Ended or Cancelled settles back inside the
 * limits or onto a page. setContentOffset either jumps or animates, and a serial lets only the
 * latest animation report its end. Every offset change goes through didScroll for layout, the
 * subclass hook and the delegate.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/Window.h"

namespace sb {

namespace {
// A flick faster than this (points per second) turns to the next page.
constexpr double kPageFlickVelocity = 300;
}  // namespace

ScrollView::ScrollView(const Rect& frame) : View(frame), pan_(std::make_shared<PanGestureRecognizer>()) {
    setClipsToBounds(true);
    pan_->addTarget([this](GestureRecognizer&) { handlePan(); });
    addGestureRecognizer(pan_);
}

ScrollView::~ScrollView() = default;

void ScrollView::setContentSize(Size s) {
    if (s == contentSize_) return;
    contentSize_ = s;
    setNeedsLayout();
}

void ScrollView::setContentInset(const EdgeInsets& e) {
    if (e == contentInset_) return;
    contentInset_ = e;
    setNeedsLayout();
}

void ScrollView::setScrollEnabled(bool e) {
    scrollEnabled_ = e;
    pan_->setEnabled(e);
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

// The maximum is never below the minimum. For example, content 500 high with a bottom inset of 20
// in a view 300 high gives a maximum of 220; content smaller than the view leaves a single fixed
// offset.
Point ScrollView::maximumContentOffset() const {
    Size b = bounds().size;
    Point min = minimumContentOffset();
    return {std::max(min.x, contentSize_.width + contentInset_.right - b.width),
            std::max(min.y, contentSize_.height + contentInset_.bottom - b.height)};
}

Point ScrollView::clamped(Point o) const {
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)};
}

bool ScrollView::canScrollVertically() const {
    return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

bool ScrollView::canScrollHorizontally() const {
    return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

void ScrollView::didScroll() {
    setNeedsLayout();
    contentOffsetDidChange();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    Rect b = bounds();
    // An unchanged offset returns before any layout or delegate call.
    if (offset == b.origin) return;
    // Holds a reference so the view survives the delegate callbacks.
    auto self = shared_from_this();
    // Without a window nothing can animate, so the offset jumps.
    if (!animated || !window()) {
        setBounds({offset, b.size});
        didScroll();
        return;
    }
    // A long way is jumped but for the last view's length, which slides: the cells laid
    // out for the slide are two views' worth however far the target lies.
    const Rect shown = presentationBounds();
    auto near = [](double from, double to, double length) {
        // For example, from 0 toward 5000 with a height of 600, the slide starts at 4400.
        return std::abs(to - from) <= length ? from : to - std::copysign(length, to - from);
    };
    const Point start{near(shown.minX(), offset.x, b.width()), near(shown.minY(), offset.y, b.height())};
    // The jump happens without animation, so only the last view's length slides.
    if (start != shown.origin) View::performWithoutAnimation([&] { setBounds({start, b.size}); });
    animationFrom_ = Rect{start, b.size};
    // A later animation or drag raises the serial, so an older completion returns without
    // reporting.
    int serial = ++animationSerial_;
    std::weak_ptr<View> weak = weak_from_this();
    View::animate(kScrollAnimationDuration, 0, AnimationOptionAllowUserInteraction | AnimationOptionCurveEaseInOut,
                  [&] { setBounds({offset, b.size}); },
                  [weak, serial](bool) {
                      auto v = std::static_pointer_cast<ScrollView>(weak.lock());
                      if (!v || v->animationSerial_ != serial) return;
                      v->animationFrom_.reset();
                      v->setNeedsLayout();
                      bool settling = v->decelerating_;
                      v->decelerating_ = false;
                      if (auto d = v->delegate()) {
                          if (settling) d->scrollViewDidEndDecelerating(*v);
                          else d->scrollViewDidEndScrollingAnimation(*v);
                      }
                  });
    // didScroll runs at once, with the bounds already at the target.
    didScroll();
}

Rect ScrollView::layoutContentRect() const {
    Rect b = bounds();
    // For example, a start at y 4400 and a target at 5000, both 600 high, give y 4400 to 5600, so
    // layout covers every view the slide passes through.
    return animationFrom_ ? b.unionWith(*animationFrom_) : b;
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    Rect visible = bounds().inset(contentInset_);
    // Only the distance needed; a rectangle larger than the view shows its start.
    auto axis = [](double offset, double lo, double hi, double rlo, double rhi) {
        if (rlo < lo) return offset - (lo - rlo);
        // If the rectangle ends below, the view scrolls down, but never past its start. For
        // example, with a visible span of 0 to 300 and a rectangle from 250 to 700, the view moves
        // 250 so the rectangle's top shows.
        if (rhi > hi) return offset + std::min(rhi - hi, rlo - lo);
        return offset;
    };
    Point o = contentOffset();
    Point target{axis(o.x, visible.minX(), visible.maxX(), rect.minX(), rect.maxX()),
                 axis(o.y, visible.minY(), visible.maxY(), rect.minY(), rect.maxY())};
    setContentOffset(clamped(target), animated);
}

bool ScrollView::scrollByWheel(double dx, double dy) {
    if (!scrollEnabled_) return false;
    Point o = contentOffset();
    // Axes that cannot scroll keep their offset, and clamping stops a wheel from overscrolling.
    Point target = clamped({canScrollHorizontally() ? o.x + dx : o.x, canScrollVertically() ? o.y + dy : o.y});
    // Returning false lets handleWheel try an enclosing scroll view.
    if (target == o) return false;
    setContentOffset(target);
    return true;
}

bool ScrollView::handleWheel(Window& window, Point p, double dx, double dy) {
    // Layout runs first so the hit test sees current frames.
    window.layoutIfNeeded();
    for (View* v = window.hitTest(p); v; v = v->superview()) {
        auto* s = dynamic_cast<ScrollView*>(v);
        if (s && s->scrollByWheel(dx, dy)) return true;
    }
    return false;
}

bool ScrollView::gestureRecognizerShouldBegin(GestureRecognizer& g) {
    if (&g != pan_.get()) return View::gestureRecognizerShouldBegin(g);
    if (!scrollEnabled_) return false;
    // A drag along an axis the view cannot scroll is left to others (a row's swipe).
    Point t = pan_->translationInView(this);
    // A tie counts as vertical.
    bool vertical = std::abs(t.y) >= std::abs(t.x);
    return vertical ? canScrollVertically() : canScrollHorizontally();
}

void ScrollView::handlePan() {
    auto self = shared_from_this();
    switch (pan_->state()) {
        case GestureRecognizer::State::Began: {
            ++animationSerial_;  // a running scroll animation no longer reports
            animationFrom_.reset();
            decelerating_ = false;
            Rect shown = presentationBounds();
            // The shown position becomes the real bounds, so the content stops under the finger
            // instead of jumping to the animation's end.
            removeAllAnimations();
            setBounds(shown);
            dragStartOffset_ = shown.origin;
            dragging_ = true;
            // Translation is measured from Began, so the hysteresis distance does not jump the
            // content.
            pan_->setTranslation({0, 0}, this);
            if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
            break;
        }
        case GestureRecognizer::State::Changed: {
            Point t = pan_->translationInView(this);
            Point o{canScrollHorizontally() ? dragStartOffset_.x - t.x : dragStartOffset_.x,
                    canScrollVertically() ? dragStartOffset_.y - t.y : dragStartOffset_.y};
            Point c = clamped(o);
            // Past an end the content follows the finger by half, or not at all without bouncing.
            o = bounces_ ? Point{c.x + (o.x - c.x) / 2, c.y + (o.y - c.y) / 2} : c;
            if (o != contentOffset()) {
                setBounds({o, bounds().size});
                didScroll();
            }
            break;
        }
        case GestureRecognizer::State::Ended:
        case GestureRecognizer::State::Cancelled: {
            dragging_ = false;
            Point o = contentOffset();
            Point target = clamped(o);
            if (pagingEnabled_) {
                Size page = bounds().size;
                Point v = pan_->velocityInView(this);
                // A fast negative finger velocity moves on to the next page, a fast positive one
                // goes back, and a slow one rounds. For example, offset 350 with page 300 gives
                // 600, 300 and 300 respectively.
                auto snap = [](double offset, double size, double velocity) {
                    if (size <= 0) return offset;
                    double index = offset / size;
                    if (velocity < -kPageFlickVelocity) return std::ceil(index) * size;
                    if (velocity > kPageFlickVelocity) return std::floor(index) * size;
                    return std::round(index) * size;
                };
                target = clamped({snap(o.x, page.width, v.x), snap(o.y, page.height, v.y)});
            }
            // An offset already inside the limits, and on a page when paging, needs no settling.
            bool settles = target != o;
            if (auto d = delegate()) d->scrollViewDidEndDragging(*this, settles);
            if (settles) settle(target);
            break;
        }
        default: break;
    }
}

void ScrollView::settle(Point target) {
    decelerating_ = true;
    setContentOffset(target, true);
    // Without a window the offset jumps and no completion runs, so the flag is cleared here.
    if (!window()) decelerating_ = false;
}

}  // namespace sb
