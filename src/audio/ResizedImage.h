#pragma once
#include "platform/graphics/Image.h"

// The image drawn anew at width x height points, transparent, at the screen's scale.
sb::Image ResizedImage(const sb::Image& image, double width, double height);
