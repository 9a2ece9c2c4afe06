#pragma once
#include <optional>

#include "platform/graphics/Color.h"

// The colour's hue and alpha with the given saturation and brightness (0 to 1).
// Empty when the colour has no hue, saturation and brightness form (a component
// that is not a finite number).
std::optional<sb::Color> colorWithSaturation(const sb::Color& color, double saturation, double brightness);
