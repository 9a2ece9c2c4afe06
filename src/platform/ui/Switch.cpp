/*
 * Implements an on/off switch through Control's tracking hooks. beginTracking records the touch x,
 * continueTracking starts dragging the thumb after 4 points of travel, and endTracking either
 * toggles (tap) or takes the side the thumb's centre ended on (drag). The value-changed event is
 * sent only when the state actually changes. draw derives the pill's fill from the thumb's
 * position, so drag and state share one picture.
 */
#include "platform/ui/Switch.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/PanGestureRecognizer.h"

namespace sb {

namespace {
constexpr double kThumbInset = 2;
}

// The frame's size is ignored; the switch is always kSize. It is non-opaque because the pill
// leaves its corners transparent.
Switch::Switch(const Rect& frame) : Control(Rect{frame.origin, kSize}) { setOpaque(false); }

void Switch::setOn(bool on, bool animated) {
    on_ = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(const Color& c) {
    onTint_ = c;
    setNeedsDisplay();
}

void Switch::setThumbTintColor(const Color& c) {
    thumbTint_ = c;
    setNeedsDisplay();
}

void Switch::setOffTintColor(const Color& c) {
    offTint_ = c;
    setNeedsDisplay();
}

Rect Switch::thumbRect() const {
    Rect b = bounds();
    double d = b.height() - 2 * kThumbInset;
    // Example at 51 x 31: d = 27, so minX = 15.5 and maxX = 35.5, and the thumb's x is 2 when off
    // and 22 when on.
    double minX = b.x() + kThumbInset + d / 2, maxX = b.maxX() - kThumbInset - d / 2;
    double cx = dragX_ ? std::clamp(*dragX_, minX, maxX) : (on_ ? maxX : minX);
    return {cx - d / 2, b.y() + kThumbInset, d, d};
}

bool Switch::beginTracking(const Touch& t) {
    touchStartX_ = t.locationIn(this).x;
    moved_ = false;
    return true;
}

bool Switch::continueTracking(const Touch& t) {
    double x = t.locationIn(this).x;
    // The 4-point dead zone lets small jitters still count as a tap.
    if (!moved_ && std::abs(x - touchStartX_) < 4) return true;
    moved_ = true;
    // Starts from the clamped current centre and adds only this event's movement, so travel past
    // either end is discarded and reversing moves the thumb at once.
    dragX_ = thumbRect().midX() + (x - touchStartX_);
    touchStartX_ = x;
    setNeedsDisplay();
    return true;
}

void Switch::endTracking(const Touch& t) {
    // Keeps the switch alive while the action targets run.
    auto self = shared_from_this();
    bool inside = bounds().inset(-kTouchSlop, -kTouchSlop).contains(t.locationIn(this));
    // Example: a drag ending with the thumb centre at 25.5 or more (the bounds' midX) turns it on;
    // a tap flips it.
    bool target = moved_ ? thumbRect().midX() >= bounds().midX() : !on_;
    dragX_.reset();
    setNeedsDisplay();
    // A tap released outside the slop area changes nothing; a drag counts wherever it ends.
    if (!moved_ && !inside) return;
    if (target == on_) return;
    on_ = target;
    sendActionsForControlEvents(ControlEventValueChanged);
}

void Switch::cancelTracking() {
    dragX_.reset();
    setNeedsDisplay();
}

bool Switch::gestureRecognizerShouldBegin(GestureRecognizer& g) {
    // Refuses pan recognizers attached to other views, such as an enclosing scroll view, so
    // horizontal drags stay with the thumb.
    if (g.view() != this && dynamic_cast<PanGestureRecognizer*>(&g)) return false;
    return Control::gestureRecognizerShouldBegin(g);
}

void Switch::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    double r = b.height() / 2;
    ctx.save();
    if (!isEnabled()) ctx.setAlpha(0.5);
    // The pill fills with the on colour as the thumb moves right.
    Rect thumb = thumbRect();
    double minX = b.x() + kThumbInset + thumb.width() / 2, maxX = b.maxX() - kThumbInset - thumb.width() / 2;
    // Example: a centre of 25.5 gives (25.5 - 15.5) / 20 = 0.5, half way between the off and on
    // colours.
    double onFraction = maxX > minX ? (thumb.midX() - minX) / (maxX - minX) : (on_ ? 1 : 0);
    ctx.setFillColor(offTint_.interpolate(onTint_, onFraction));
    ctx.fillRoundedRect(b, r);
    // Thumb with a soft shadow under it.
    ctx.setFillColor(Color::black().withAlpha(0.12));
    // Shifted 1.5 points down and grown 0.5 on each side to sit under the thumb.
    ctx.fillEllipse(thumb.offset(0, 1.5).inset(-0.5, -0.5));
    ctx.setFillColor(isHighlighted() ? thumbTint_.interpolate(Color::whiteLevel(0.9), 0.3) : thumbTint_);
    ctx.fillEllipse(thumb);
    ctx.restore();
}

}  // namespace sb
