/*
 * Draws a dimming radial shade; the view is non-opaque so the content below shows through.
 */
#include "controls/GradientOverlay.h"

#include <algorithm>

using namespace sb;

GradientOverlay::GradientOverlay(const Rect& frame) : View(frame) { setOpaque(false); }

void GradientOverlay::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    double radius = std::min(b.width(), b.height());
    // An empty view has no radius and draws nothing.
    if (radius <= 0) return;
    Point c = b.center();
    ctx.drawRadialGradient({{0, Color::black().withAlpha(0.1)}, {1, Color::black().withAlpha(0.4)}}, c, 0, c, radius,
                           true);
}
