/*
 * Label stores text, optional coloured parts and style settings, and marks itself for redisplay on
 * every change. Drawing asks effectiveFont for a possibly shrunk font, measures the text with it,
 * centres that box vertically and hands the text to the context with one colour run per part.
 * effectiveFont and measuredTextSize are const but fill mutable caches keyed on everything they
 * read, so they recompute only when text, font, width or line settings change.
 */
#include "platform/ui/Label.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sb {

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void Label::setText(const std::string& text) {
    // Redisplay is skipped only when the plain text is unchanged and no coloured parts are set;
    // the same text still clears existing parts so the label colour applies again.
    if (text_ == text && parts_.empty()) return;
    text_ = text;
    parts_.clear();
    setNeedsDisplay();
}

void Label::setColoredText(const std::vector<ColoredPart>& parts) {
    parts_ = parts;
    text_.clear();
    // text_ holds the parts joined in order, so measuring, accessibility and drawing all read one
    // string; draw maps each part back to it by byte offset.
    for (const auto& p : parts_) text_ += p.text;
    setNeedsDisplay();
}

void Label::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}

void Label::setTextColor(const Color& c) {
    textColor_ = c;
    setNeedsDisplay();
}

void Label::setHighlightedTextColor(std::optional<Color> c) {
    highlightedTextColor_ = c;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int n) {
    numberOfLines_ = std::max(0, n);
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode m) {
    lineBreak_ = m;
    setNeedsDisplay();
}

void Label::setHighlighted(bool h) {
    highlighted_ = h;
    setNeedsDisplay();
}

void Label::setEnabled(bool e) {
    enabled_ = e;
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool a) {
    adjustsFontSize_ = a;
    setNeedsDisplay();
}

void Label::setMinimumScaleFactor(double f) {
    minimumScaleFactor_ = std::clamp(f, 0.0, 1.0);
    setNeedsDisplay();
}

void Label::setShadow(std::optional<Color> color, Size offset) {
    shadowColor_ = color;
    shadowOffset_ = offset;
    setNeedsDisplay();
}

Font Label::effectiveFont() const {
    // Shrinking only applies to single-line labels that have text; in every other case the set
    // font is used unchanged.
    if (!adjustsFontSize_ || numberOfLines_ != 1 || text_.empty()) return font_;
    double width = bounds().width();
    if (fitted_ && fitted_->width == width && fitted_->minimumScaleFactor == minimumScaleFactor_ &&
        fitted_->font == font_ && fitted_->text == text_)
        return fitted_->fitted;
    // A zero scale factor means no floor is set, so the font may shrink to 4 points, or keep its
    // size if it is already smaller. For example, 17pt with factor 0.5 stops at 8.5pt.
    double minSize = minimumScaleFactor_ > 0 ? font_.size() * minimumScaleFactor_ : std::min(font_.size(), 4.0);
    Font f = font_;
    // Half-point steps are fine-grained enough and quick.
    while (f.size() > minSize && f.measure(text_).width > width) f = f.withSize(std::max(minSize, f.size() - 0.5));
    fitted_ = FittedFont{text_, font_, width, minimumScaleFactor_, f};
    return f;
}

Size Label::measuredTextSize(const Font& font) const {
    double width = bounds().width();
    if (!measured_ || measured_->width != width || measured_->numberOfLines != numberOfLines_ ||
        measured_->lineBreak != lineBreak_ || measured_->font != font || measured_->text != text_)
        measured_ = MeasuredText{text_, font, width, numberOfLines_, lineBreak_,
                                 font.measure(text_, width, numberOfLines_, lineBreak_)};
    return measured_->size;
}

Rect Label::textRect() const {
    Rect b = bounds();
    Size s = measuredTextSize(effectiveFont());
    double h = std::min(s.height, b.height());
    // Vertical offset is snapped to half points: bounds 30 high with text 21 high gives (30-21)/2
    // = 4.5, kept as 4.5. The height is clamped to the bounds, so the offset is never negative.
    return {b.x(), b.y() + std::round((b.height() - h) / 2 * 2) / 2, b.width(), h};
}

void Label::draw(Context& ctx, const Rect& rect) {
    if (text_.empty()) return;
    TextStyle style;
    style.font = effectiveFont();
    style.color = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
    // Disabled labels draw at half the colour's alpha; each coloured part is halved the same way
    // below.
    if (!enabled_) style.color = style.color.withAlpha(style.color.a * 0.5);
    style.alignment = alignment_;
    style.lineBreak = lineBreak_;
    style.numberOfLines = numberOfLines_;
    Rect r = textRect();
    // Let the last line's descenders show even when the label is tight.
    Rect drawRect{r.x(), r.y(), r.width(), std::max(r.height(), bounds().maxY() - r.y())};
    if (shadowColor_) {
        TextStyle shadow = style;
        shadow.color = *shadowColor_;
        // The shadow is drawn before the text so the text lands on top; it ignores coloured parts
        // and keeps its own cache.
        ctx.drawText(text_, drawRect.offset(shadowOffset_.width, shadowOffset_.height), shadow, {}, &shadowCache_);
    }
    std::vector<TextColorRun> runs;
    std::size_t at = 0;
    for (const auto& p : parts_) {
        Color c = p.color;
        if (!enabled_) c = c.withAlpha(c.a * 0.5);
        runs.push_back({at, p.text.size(), c});
        at += p.text.size();
    }
    ctx.drawText(text_, drawRect, style, runs, &textCache_);
}

Size Label::sizeThatFits(Size size) const {
    // A width of zero or less means unbounded, so a single line measures at its full natural
    // width; the results are rounded up to whole points.
    double w = size.width > 0 ? size.width : std::numeric_limits<double>::infinity();
    Size s = font_.measure(text_, w, numberOfLines_, lineBreak_);
    return {std::ceil(s.width), std::ceil(s.height)};
}

Size Label::intrinsicContentSize() const {
    // Single-line labels ask for their natural width, while multi-line ones wrap at the current
    // width to find their height.
    return sizeThatFits({numberOfLines_ == 1 ? 0 : bounds().width(), 0});
}

std::string Label::accessibilityLabel() const {
    std::string l = View::accessibilityLabel();
    return l.empty() ? text_ : l;
}

}  // namespace sb
