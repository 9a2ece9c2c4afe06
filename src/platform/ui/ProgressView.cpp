/*
 * Draws a track and, over it, a filled part whose width is the progress fraction of the bounds.
 * Every setter only records its value and asks for a redraw.
 */
#include "platform/ui/ProgressView.h"

#include <algorithm>

namespace sb {

ProgressView::ProgressView(const Rect& frame, Style style)
    : View(frame.isEmpty() ? Rect{frame.origin, {frame.width(), kHeight}} : frame), style_(style) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void ProgressView::setProgress(double progress, bool animated) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    setNeedsDisplay();
}

void ProgressView::setProgressTintColor(std::optional<Color> c) {
    progressTint_ = c;
    setNeedsDisplay();
}

void ProgressView::setTrackTintColor(const Color& c) {
    trackTint_ = c;
    setNeedsDisplay();
}

Rect ProgressView::progressRect() const {
    Rect b = bounds();
    // For example, a width of 200 at progress 0.25 gives a fill 50 wide.
    return {b.x(), b.y(), b.width() * progress_, b.height()};
}

void ProgressView::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    // The default style rounds the ends into a capsule with radius half the height; Bar keeps
    // square corners.
    double radius = style_ == Style::Bar ? 0 : b.height() / 2;
    ctx.setFillColor(trackTint_);
    ctx.fillRoundedRect(b, radius);
    ctx.save();
    // The clip gives the fill the track's rounded ends; restore removes the clip afterwards.
    ctx.clipToRoundedRect(b, radius);
    ctx.setFillColor(progressTintColor());
    ctx.fillRect(progressRect());
    ctx.restore();
}

}  // namespace sb
