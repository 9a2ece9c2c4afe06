#pragma once
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

// A transparent canvas of `size` points at the image's scale with the image
// centred on it (offsets rounded to whole points, halves away from zero) and its
// painted pixels taking the colour, keeping their alpha. A null image gives an
// empty canvas.
sb::Image tintedImageUsingColor(const sb::Image& image, const sb::Color& color, sb::Size size);
