/*
 * Converts between RGBA and hue-saturation-brightness, blends two colours linearly, compares them
 * within a tolerance and prints them for diagnostics. Every component is a double meant to run
 * from 0 to 1, but only hsb clamps its inputs; nothing here clamps RGBA components.
 */
#include "platform/graphics/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sb {

Color Color::hsb(double hue, double saturation, double brightness, double alpha) {
    // Hue wraps rather than clamps: 1.25 gives the same colour as 0.25, and -0.25 gives 0.75.
    double h = hue - std::floor(hue);
    double s = std::clamp(saturation, 0.0, 1.0), v = std::clamp(brightness, 0.0, 1.0);
    if (s == 0) return {v, v, v, alpha};
    double sector = h * 6.0;
    // The modulo catches a sector of 6, which h can reach when a tiny negative hue wraps to
    // exactly 1 after rounding.
    int i = static_cast<int>(std::floor(sector)) % 6;
    double f = sector - std::floor(sector);
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: return {v, t, p, alpha};
        case 1: return {q, v, p, alpha};
        case 2: return {p, v, t, alpha};
        case 3: return {p, q, v, alpha};
        case 4: return {t, p, v, alpha};
        default: return {v, p, q, alpha};
    }
}

Color::HSB Color::toHSB() const {
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double delta = mx - mn;
    // Black gets saturation 0 because mx is 0, and any grey (delta 0) keeps hue 0.
    HSB out{0, mx == 0 ? 0 : delta / mx, mx, a};
    if (delta > 0) {
        double h;
        if (mx == r) h = (g - b) / delta;
        else if (mx == g) h = 2 + (b - r) / delta;
        else h = 4 + (r - g) / delta;
        h /= 6.0;
        if (h < 0) h += 1;
        out.hue = h;
    }
    return out;
}

Color Color::interpolate(const Color& to, double t) const {
    return {r + (to.r - r) * t, g + (to.g - g) * t, b + (to.b - b) * t, a + (to.a - a) * t};
}

bool Color::near(const Color& o, double tolerance) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance &&
           std::abs(a - o.a) <= tolerance;
}

std::string Color::toString() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "rgba(%d, %d, %d, %.3g)", static_cast<int>(std::lround(r * 255)),
                  static_cast<int>(std::lround(g * 255)), static_cast<int>(std::lround(b * 255)), a);
    return buf;
}

}  // namespace sb
