/*
 * A transparent view that ignores touches and strokes an arc inside its bounds. Each setter stores
 * its value and requests a redraw. Mode 0 draws a 0.25-radian dash starting at the dot. Mode 1
 * draws from the dot to the full circle. Any other mode draws from 0 to the dot.
 */
#include "controls/CycleIndicatorView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace sb;

CycleIndicatorView::CycleIndicatorView(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::clear());
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void CycleIndicatorView::setColor(std::optional<Color> color) {
    color_ = color;
    setNeedsDisplay();
}

void CycleIndicatorView::setDotPos(double pos) {
    // A played fraction of an empty file may be NaN; it must not reach the drawing.
    dotPos_ = std::isnan(pos) ? 0.0 : std::clamp(pos, 0.0, 1.0);
    setNeedsDisplay();
}

void CycleIndicatorView::setDotMode(int mode) {
    dotMode_ = mode;
    setNeedsDisplay();
}

void CycleIndicatorView::draw(Context& ctx, const Rect& rect) {
    if (!std::isfinite(lineWidth_) || lineWidth_ <= 0) return;
    Rect b = bounds();
    double radius = b.width() / 2 - lineWidth_ / 2;
    if (radius <= 0) return;
    constexpr double kTwoPi = 2 * std::numbers::pi;
    // Position 0.5 gives a = pi, so mode 1 strokes from pi to 2 pi.
    double a = dotPos_ * kTwoPi;
    double from = 0, to = a;
    if (dotMode_ == 0) {
        from = a;
        to = a + 0.25;
    } else if (dotMode_ == 1) {
        from = a;
        to = kTwoPi;
    }
    // An empty arc is skipped, as with position 0 outside modes 0 and 1, or position 1 in mode 1.
    if (to <= from) return;
    ctx.save();
    ctx.setStrokeColor(color_.value_or(Color::black()));
    ctx.setLineWidth(lineWidth_);
    ctx.beginPath();
    ctx.arc(b.width() / 2, b.height() / 2, radius, from, to, true);
    ctx.strokePath();
    ctx.restore();
}
