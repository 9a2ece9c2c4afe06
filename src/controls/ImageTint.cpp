/*
 * Renders an image in one flat colour, keeping its shape, on a canvas of a chosen size.
 */
#include "controls/ImageTint.h"

#include "platform/graphics/Context.h"

sb::Image tintedImageUsingColor(const sb::Image& image, const sb::Color& color, sb::Size size) {
    double scale = image ? image.scale() : 1.0;
    return sb::Image::draw(size, scale, [&](sb::Context& ctx) {
        if (!image) return;
        sb::Size s = image.size();
        // For example, a 20-point-wide image on a 25-point canvas gets an offset of 2.5, which
        // rounds to 3.
        sb::Rect r{sb::roundHalfAway((size.width - s.width) / 2), sb::roundHalfAway((size.height - s.height) / 2),
                   s.width, s.height};
        ctx.drawImage(image, r);
        // Source-atop keeps the image's coverage and replaces its colour.
        ctx.setBlendMode(sb::BlendMode::SourceAtop);
        ctx.setFillColor(color);
        ctx.fillRect(r);
    });
}
