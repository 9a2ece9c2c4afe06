/*
 * Holds a value clamped to the min_ to max_ range and draws it as a track that is filled left of a
 * round thumb. thumbRect places the thumb by fraction() along the bounds width less the thumb
 * size, and continueTracking reverses that mapping from the finger's x. Hit testing and
 * beginTracking both use the thumb grown by 8 points on each side, so only touches near the thumb
 * start a drag. While a drag runs, dragging_ also refuses pans from other views.
 */
#include "platform/ui/Slider.h"

#include <algorithm>

#include "platform/ui/PanGestureRecognizer.h"

namespace sb {

Slider::Slider(const Rect& frame) : Control(frame) { setOpaque(false); }

void Slider::setValue(double value, bool animated) {
    // std::max keeps the upper bound from falling below min_, as std::clamp requires.
    value_ = std::clamp(value, min_, std::max(min_, max_));
    setNeedsDisplay();
}

void Slider::setMinimumValue(double v) {
    min_ = v;
    // A minimum raised past the maximum carries the maximum with it, and the value is then clamped
    // again.
    if (max_ < min_) max_ = min_;
    setValue(value_);
}

void Slider::setMaximumValue(double v) {
    max_ = v;
    if (min_ > max_) min_ = max_;
    setValue(value_);
}

Color Slider::minimumTrackTintColor() const {
    return minTrack_ ? *minTrack_ : tintColor();
}

void Slider::setMinimumTrackTintColor(std::optional<Color> c) {
    minTrack_ = c;
    setNeedsDisplay();
}

void Slider::setMaximumTrackTintColor(const Color& c) {
    maxTrack_ = c;
    setNeedsDisplay();
}

void Slider::setThumbTintColor(const Color& c) {
    thumbTint_ = c;
    setNeedsDisplay();
}

// An empty range gives 0, which puts the thumb at the left.
double Slider::fraction() const { return max_ > min_ ? (value_ - min_) / (max_ - min_) : 0; }

Rect Slider::trackRect() const {
    Rect b = bounds();
    return {b.x() + 2, b.midY() - 1, std::max(0.0, b.width() - 4), 2};
}

Rect Slider::thumbRect() const {
    Rect b = bounds();
    double travel = std::max(0.0, b.width() - kThumbSize);
    return {b.x() + travel * fraction(), b.midY() - kThumbSize / 2, kThumbSize, kThumbSize};
}

View* Slider::hitTest(Point p) {
    // The thumb may stand out of a thin slider's bounds.
    if (isEnabled() && !isHidden() && isUserInteractionEnabled() && thumbRect().inset(-8, -8).contains(p)) return this;
    return Control::hitTest(p);
}

bool Slider::beginTracking(const Touch& t) {
    Point p = t.locationIn(this);
    Rect thumb = thumbRect();
    dragging_ = thumb.inset(-8, -8).contains(p);
    changed_ = false;
    // Keeps the spot where the finger landed on the thumb, so the thumb does not jump to centre
    // under the finger.
    grabOffset_ = p.x - thumb.midX();
    setNeedsDisplay();
    return dragging_;
}

bool Slider::continueTracking(const Touch& t) {
    if (!dragging_) return false;
    auto self = shared_from_this();
    Rect b = bounds();
    double travel = b.width() - kThumbSize;
    // A slider no wider than its thumb keeps the drag but never changes value.
    if (travel <= 0) return true;
    double centre = t.locationIn(this).x - grabOffset_;
    // For example, width 228 gives travel 200; a thumb centre at 114 gives (114 − 14) / 200 = 0.5,
    // which is 5 in a range of 0 to 10.
    double f = std::clamp((centre - b.x() - kThumbSize / 2) / travel, 0.0, 1.0);
    double v = min_ + f * (max_ - min_);
    if (v == value_) return true;
    value_ = v;
    changed_ = true;
    setNeedsDisplay();
    if (continuous_) sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

void Slider::endTracking(const Touch& t) {
    auto self = shared_from_this();
    dragging_ = false;
    setNeedsDisplay();
    // A non-continuous slider sends once on release, and only if the value moved.
    if (changed_ && !continuous_) sendActionsForControlEvents(ControlEventValueChanged);
}

bool Slider::gestureRecognizerShouldBegin(GestureRecognizer& g) {
    // While the thumb is being dragged, pan recognizers of other views, such as an enclosing
    // scroll view, are refused.
    if (g.view() != this && dynamic_cast<PanGestureRecognizer*>(&g) && dragging_) return false;
    return Control::gestureRecognizerShouldBegin(g);
}

void Slider::draw(Context& ctx, const Rect& rect) {
    ctx.save();
    if (!isEnabled()) ctx.setAlpha(0.5);
    Rect track = trackRect();
    Rect thumb = thumbRect();
    double split = thumb.midX();
    ctx.setFillColor(maxTrack_);
    ctx.fillRoundedRect(track, 1);
    ctx.setFillColor(minimumTrackTintColor());
    ctx.fillRoundedRect({track.x(), track.y(), std::max(0.0, split - track.x()), track.height()}, 1);
    ctx.setFillColor(Color::black().withAlpha(0.15));
    ctx.fillEllipse(thumb.offset(0, 1.5).inset(-0.5, -0.5));
    ctx.setFillColor(thumbTint_);
    ctx.fillEllipse(thumb);
    ctx.setLineWidth(0.5);
    ctx.setStrokeColor(Color::black().withAlpha(0.1));
    ctx.strokeEllipse(thumb.inset(0.25, 0.25));
    ctx.restore();
}

}  // namespace sb
