#pragma once
// Internal to the graphics library: Pango layouts shared by Font and Context.
#include <pango/pangocairo.h>

#include <string>

#include "platform/graphics/Font.h"

namespace sb::detail {

PangoFontDescription* newFontDescription(const Font& font);
// A layout on the shared measuring context (72 dpi, unhinted metrics).
PangoLayout* newMeasureLayout();
// A layout for drawing on cr with the same settings, so measuring and drawing agree.
PangoLayout* newDrawLayout(cairo_t* cr);
// Applies text, font, width and line settings; answers the height of the visible lines.
double configureLayout(PangoLayout* layout, const std::string& text, const Font& font, double maxWidth,
                       int numberOfLines, LineBreakMode mode, TextAlignment alignment);
// Logical size of the visible lines.
Size layoutSize(PangoLayout* layout, int numberOfLines);

}  // namespace sb::detail
