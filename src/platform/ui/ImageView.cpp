/*
 * Shows an image that does not take touches. It draws the highlighted image while highlighted, if
 * one is set. imageRect places the image by content mode, and draw paints it there with the tint
 * colour.
 */
#include "platform/ui/ImageView.h"

#include <algorithm>

namespace sb {

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

ImageView::ImageView(const Image& image) : ImageView(Rect{{0, 0}, image.size()}) { image_ = image; }

void ImageView::setImage(const Image& image) {
    image_ = image;
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(const Image& image) {
    highlightedImage_ = image;
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool h) {
    highlighted_ = h;
    setNeedsDisplay();
}

Rect ImageView::imageRect() const {
    const Image& img = current();
    Rect b = bounds();
    Size s = img.size();
    // An image with no width or height gets an empty rect.
    if (s.width <= 0 || s.height <= 0) return {};
    switch (contentMode()) {
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw: return b;
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            // Example: bounds 100x50 and image 20x20 give sx=5 and sy=2.5. Fit uses k=2.5, giving
            // 50x50 at x=25. Fill uses k=5, giving 100x100 at y=-25, which overflows top and
            // bottom.
            double sx = b.width() / s.width, sy = b.height() / s.height;
            double k = contentMode() == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            double w = s.width * k, h = s.height * k;
            return {b.x() + (b.width() - w) / 2, b.y() + (b.height() - h) / 2, w, h};
        }
        // These modes keep the image's own size, so a large image can spill outside the bounds.
        case ContentMode::Center: return {b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height};
        case ContentMode::Top: return {b.midX() - s.width / 2, b.y(), s.width, s.height};
        case ContentMode::Bottom: return {b.midX() - s.width / 2, b.maxY() - s.height, s.width, s.height};
        case ContentMode::Left: return {b.x(), b.midY() - s.height / 2, s.width, s.height};
        case ContentMode::Right: return {b.maxX() - s.width, b.midY() - s.height / 2, s.width, s.height};
    }
    return b;
}

void ImageView::draw(Context& ctx, const Rect& rect) {
    const Image& img = current();
    if (!img) return;
    Color tint = tintColor();
    ctx.drawImage(img, imageRect(), &tint);
}

}  // namespace sb
