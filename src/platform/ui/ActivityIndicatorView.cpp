/*
 * Draws and drives the spinning indicator: a repeating main-run-loop timer moves the bright spoke
 * on by one and asks for a redraw, and draw() paints twelve spokes whose opacity falls with their
 * distance behind that spoke. The style fixes the side (37 points for the large styles, 20
 * otherwise) and resets the colour. isAnimating reports whether the timer exists, so
 * startAnimating creates it and stopAnimating drops it.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <cmath>
#include <numbers>

namespace sb {

namespace {
bool isLarge(ActivityIndicatorView::Style s) {
    return s == ActivityIndicatorView::Style::Large || s == ActivityIndicatorView::Style::WhiteLarge;
}
Color defaultColor(ActivityIndicatorView::Style s) {
    using S = ActivityIndicatorView::Style;
    return s == S::White || s == S::WhiteLarge ? Color::white() : Color::gray();
}
}  // namespace

ActivityIndicatorView::ActivityIndicatorView(Style style) : style_(style), color_(defaultColor(style)) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    // Sized from the style from the start, and hidden until startAnimating runs.
    setFrame({{0, 0}, sizeThatFits({})});
    setHidden(true);
}

ActivityIndicatorView::~ActivityIndicatorView() {
    // Stops the run loop from firing a closure that still holds this view's raw pointer.
    if (timer_) timer_->invalidate();
}

void ActivityIndicatorView::setStyle(Style s) {
    style_ = s;
    color_ = defaultColor(s);
    Rect f = frame();
    Size size = sizeThatFits({});
    // Keeps the centre where it was: a 20-point frame at x 100 (midX 110) that changes to Large
    // becomes x 91.5, 37 wide.
    setFrame({f.midX() - size.width / 2, f.midY() - size.height / 2, size.width, size.height});
}

void ActivityIndicatorView::setColor(const Color& c) {
    color_ = c;
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    // Hides or shows at once only while stopped; while animating, the flag takes effect at the
    // next stopAnimating.
    if (!isAnimating()) setHidden(h);
}

void ActivityIndicatorView::startAnimating() {
    setHidden(false);
    // A second start only unhides the view; it never adds a second timer.
    if (timer_) return;
    std::weak_ptr<View> weak = weak_from_this();
    timer_ = RunLoop::main().scheduleTimer(kStepInterval, true, [this, weak](Timer& t) {
        // The closure uses the raw this only while the weak pointer still locks; once the view has
        // gone, the timer invalidates itself.
        if (!weak.lock()) return t.invalidate();
        spoke_ = (spoke_ + 1) % kSpokes;
        setNeedsDisplay();
    });
}

void ActivityIndicatorView::stopAnimating() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
    double side = isLarge(style_) ? 37 : 20;
    return {side, side};
}

void ActivityIndicatorView::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    double r = std::min(b.width(), b.height()) / 2;
    // Spokes run from 45% of the radius to the rim less half the line width, so the round caps
    // stay inside the bounds; for 20 points, r is 10, inner is 4.5 and width is max(1.5, 1.8) =
    // 1.8.
    double inner = r * 0.45, width = std::max(1.5, r * 0.18);
    ctx.save();
    ctx.setLineWidth(width);
    ctx.setLineCap(LineCap::Round);
    for (int i = 0; i < kSpokes; ++i) {
        // Spokes fade behind the bright one, clockwise from 12 o'clock.
        int age = (spoke_ - i + kSpokes) % kSpokes;
        double a = -std::numbers::pi / 2 + i * 2 * std::numbers::pi / kSpokes;
        // With spoke_ 3, spoke 3 has age 0 and full alpha, spoke 2 has age 1 (about 0.93 of it),
        // and spoke 4 has age 11, so it gets a quarter.
        ctx.setStrokeColor(color_.withAlpha(color_.a * (1.0 - 0.75 * age / (kSpokes - 1))));
        ctx.beginPath();
        ctx.moveTo(b.midX() + std::cos(a) * inner, b.midY() + std::sin(a) * inner);
        ctx.lineTo(b.midX() + std::cos(a) * (r - width / 2), b.midY() + std::sin(a) * (r - width / 2));
        ctx.strokePath();
    }
    ctx.restore();
}

}  // namespace sb
