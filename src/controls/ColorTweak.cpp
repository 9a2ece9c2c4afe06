/*
 * Keeps a colour's hue and alpha but replaces its saturation and brightness, giving none when any
 * input is not finite.
 */
#include "controls/ColorTweak.h"

#include <cmath>

std::optional<sb::Color> colorWithSaturation(const sb::Color& color, double saturation, double brightness) {
    if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b) || !std::isfinite(color.a))
        return std::nullopt;
    if (!std::isfinite(saturation) || !std::isfinite(brightness)) return std::nullopt;
    sb::Color::HSB hsb = color.toHSB();
    return sb::Color::hsb(hsb.hue, saturation, brightness, hsb.alpha);
}
