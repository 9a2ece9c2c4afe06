/*
 * Keeps a list of segments, each holding a title or an image, an enabled flag and an optional
 * fixed width, together with the selected and pressed indices. rectForSegment splits the bounds
 * among the segments, and hit testing, tracking and drawing all use it. beginTracking records the
 * pressed segment; endTracking commits it only if the finger lifts on that same segment, then
 * sends value-changed. Inserting and removing segments shift selected_ so it keeps naming the same
 * segment. draw fills the selected segment with the tint and the pressed one with a faint tint.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>
#include <cmath>

namespace sb {

// An empty frame is replaced by the fitted size at the same origin. Segments start enabled with
// width 0, which means an equal share.
SegmentedControl::SegmentedControl(const std::vector<std::string>& titles, const Rect& frame) : Control(frame) {
    setOpaque(false);
    for (const auto& t : titles) segments_.push_back({t, {}, true, 0});
    if (frame.isEmpty()) {
        Size s = sizeThatFits({});
        Rect f = this->frame();
        setFrame({f.origin, s});
    }
}

void SegmentedControl::insertSegment(const std::string& title, int index, bool animated) {
    // Out-of-range indices are clamped, so -1 inserts first and any large index appends.
    index = std::clamp(index, 0, numberOfSegments());
    segments_.insert(segments_.begin() + index, Segment{title, {}, true, 0});
    // The selection moves up when the new segment lands at or before it; kNoSegment is never >= a
    // clamped index, so no selection stays none.
    if (selected_ >= index) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::insertSegment(const Image& image, int index, bool animated) {
    index = std::clamp(index, 0, numberOfSegments());
    segments_.insert(segments_.begin() + index, Segment{"", image, true, 0});
    if (selected_ >= index) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeSegment(int index, bool animated) {
    if (index < 0 || index >= numberOfSegments()) return;
    segments_.erase(segments_.begin() + index);
    // Removing the selected segment clears the selection; removing one before it shifts the index
    // down.
    if (selected_ == index) selected_ = kNoSegment;
    else if (selected_ > index) --selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = kNoSegment;
    setNeedsDisplay();
}

std::string SegmentedControl::titleForSegment(int index) const {
    return index >= 0 && index < numberOfSegments() ? segments_[index].title : std::string();
}

void SegmentedControl::setTitle(const std::string& title, int index) {
    if (index < 0 || index >= numberOfSegments()) return;
    segments_[index].title = title;
    // A segment shows a title or an image, not both: setting one clears the other, since draw
    // prefers the image.
    segments_[index].image = {};
    setNeedsDisplay();
}

Image SegmentedControl::imageForSegment(int index) const {
    return index >= 0 && index < numberOfSegments() ? segments_[index].image : Image();
}

void SegmentedControl::setImage(const Image& image, int index) {
    if (index < 0 || index >= numberOfSegments()) return;
    segments_[index].image = image;
    segments_[index].title.clear();
    setNeedsDisplay();
}

bool SegmentedControl::isEnabledForSegment(int index) const {
    return index >= 0 && index < numberOfSegments() && segments_[index].enabled;
}

void SegmentedControl::setEnabled(bool enabled, int index) {
    if (index < 0 || index >= numberOfSegments()) return;
    segments_[index].enabled = enabled;
    setNeedsDisplay();
}

double SegmentedControl::widthForSegment(int index) const {
    return index >= 0 && index < numberOfSegments() ? segments_[index].width : 0;
}

void SegmentedControl::setWidth(double width, int index) {
    if (index < 0 || index >= numberOfSegments()) return;
    // Negative widths become 0, which means an equal share.
    segments_[index].width = std::max(0.0, width);
    setNeedsDisplay();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    selected_ = index >= 0 && index < numberOfSegments() ? index : kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setMomentary(bool m) {
    momentary_ = m;
    setNeedsDisplay();
}

void SegmentedControl::setFont(const Font& f) {
    font_ = f;
    setNeedsDisplay();
}

// For example, width 300 with segment widths {50, 0, 0} gives fixed 50 and a share of 125, so x is
// 0, 50 and 175. When fixed widths exceed the bounds, the flexible segments get 0.
Rect SegmentedControl::rectForSegment(int index) const {
    if (index < 0 || index >= numberOfSegments()) return {};
    Rect b = bounds();
    // Fixed widths first; the rest shares what is left.
    double fixed = 0;
    int flexible = 0;
    for (const auto& s : segments_) {
        if (s.width > 0) fixed += s.width;
        else ++flexible;
    }
    double share = flexible ? std::max(0.0, b.width() - fixed) / flexible : 0;
    double x = b.x();
    for (int i = 0; i < index; ++i) x += segments_[i].width > 0 ? segments_[i].width : share;
    double w = segments_[index].width > 0 ? segments_[index].width : share;
    return {x, b.y(), w, b.height()};
}

// Answers kNoSegment for points outside every segment, and always when there are no segments.
int SegmentedControl::segmentAt(Point p) const {
    for (int i = 0; i < numberOfSegments(); ++i)
        if (rectForSegment(i).contains(p)) return i;
    return kNoSegment;
}

// A touch outside all segments, or on a disabled one, presses nothing and is not tracked.
bool SegmentedControl::beginTracking(const Touch& t) {
    int s = segmentAt(t.locationIn(this));
    pressed_ = isEnabledForSegment(s) ? s : kNoSegment;
    setNeedsDisplay();
    return pressed_ != kNoSegment;
}

// Sliding off the segment keeps the press shown; release decides whether the tap counts.
bool SegmentedControl::continueTracking(const Touch& t) {
    return pressed_ != kNoSegment;
}

void SegmentedControl::endTracking(const Touch& t) {
    // Keeps the control alive while action targets run, in case one of them removes it.
    auto self = shared_from_this();
    int pressed = pressed_;
    pressed_ = kNoSegment;
    setNeedsDisplay();
    if (pressed == kNoSegment || segmentAt(t.locationIn(this)) != pressed) return;
    // Re-tapping the selected segment sends nothing unless the control is momentary; momentary
    // sends on every tap and leaves selected_ naming the tapped segment.
    if (!momentary_ && pressed == selected_) return;
    selected_ = pressed;
    sendActionsForControlEvents(ControlEventValueChanged);
}

void SegmentedControl::cancelTracking() {
    pressed_ = kNoSegment;
    setNeedsDisplay();
}

// The selected segment's title is cut out of the tint: drawn in the colour behind
// the control, or in black or white, whichever stands out from the tint.
static Color selectedInk(const View& control, const Color& tint) {
    // Walks up from the control to the first view whose background is more than half opaque, and
    // uses that colour fully opaque.
    for (const View* v = &control; v; v = v->superview())
        if (auto bg = v->backgroundColor(); bg && bg->a > 0.5) return bg->withAlpha(1);
    // Without such a background, uses Rec. 601 luma: a yellow tint (1, 1, 0) gives 0.886, so black
    // ink.
    double luma = 0.299 * tint.r + 0.587 * tint.g + 0.114 * tint.b;
    return luma > 0.6 ? Color::black() : Color::white();
}

void SegmentedControl::draw(Context& ctx, const Rect& rect) {
    // The half-point inset puts the 1-point outline on whole pixels.
    Rect b = bounds().inset(0.5, 0.5);
    Color tint = tintColor();
    const Color selectedTitle = selectedInk(*this, tint);
    ctx.save();
    if (!isEnabled()) ctx.setAlpha(0.5);
    ctx.setLineWidth(1);
    for (int i = 0; i < numberOfSegments(); ++i) {
        Rect r = rectForSegment(i);
        // A momentary control never draws a segment as selected; only the pressed one gets the
        // faint fill.
        bool selected = !momentary_ && i == selected_;
        bool pressed = i == pressed_;
        if (selected || pressed) {
            ctx.save();
            // Clipping to the outline keeps the corners of the end segments rounded.
            ctx.clipToRoundedRect(b, 4);
            ctx.setFillColor(selected ? tint : tint.withAlpha(0.2));
            ctx.fillRect(r);
            ctx.restore();
        }
        Color ink = selected ? selectedTitle : tint;
        // Disabled segments keep their hue at 40% of its alpha.
        if (!segments_[i].enabled) ink = ink.withAlpha(ink.a * 0.4);
        if (const Image& img = segments_[i].image) {
            Size s = img.size();
            ctx.drawImage(img, {r.midX() - s.width / 2, r.midY() - s.height / 2, s.width, s.height}, &ink);
        } else if (!segments_[i].title.empty()) {
            TextStyle style;
            style.font = font_;
            style.color = ink;
            style.alignment = TextAlignment::Center;
            double h = font_.lineHeight();
            // One line high, vertically centred, and inset 4 points on each side.
            ctx.drawText(segments_[i].title, {r.x() + 4, r.midY() - h / 2, std::max(0.0, r.width() - 8), h}, style);
        }
        // Each divider sits on a segment's left edge, snapped to a half point; the first segment
        // gets none.
        if (i > 0) {
            ctx.setStrokeColor(tint);
            ctx.beginPath();
            ctx.moveTo(std::round(r.x()) + 0.5, b.y());
            ctx.lineTo(std::round(r.x()) + 0.5, b.maxY());
            ctx.strokePath();
        }
    }
    ctx.setStrokeColor(tint);
    ctx.strokeRoundedRect(b, 4);
    ctx.restore();
}

// Every segment gets the widest content plus 20, with room for at least one segment. For example,
// titles measuring 40 and 57.2 give 2 × (58 + 20) = 156 by 29. Fixed widths and the size argument
// are not used.
Size SegmentedControl::sizeThatFits(Size size) const {
    double widest = 0;
    for (const auto& s : segments_)
        widest = std::max(widest, s.image ? s.image.size().width : std::ceil(font_.measure(s.title).width));
    return {std::max(1, numberOfSegments()) * (widest + 20), kHeight};
}

}  // namespace sb
