/*
 * Implements a control that shows an image and a title side by side, each looked up per control
 * state from its own map with fallbacks. Setters only store the value and mark the button for
 * layout and display; layoutSubviews then resolves the current image, title and colour, computes
 * their rects through layoutRects and pushes them into the owned image view and label, adding both
 * as subviews on its first pass. draw covers only the background image; the subviews draw the
 * rest.
 */
#include "platform/ui/Button.h"

#include <algorithm>
#include <cmath>

namespace sb {

namespace {
const Color kSystemTint = Color::rgba(0, 0.478, 1.0);
}

Button::Button(const Rect& frame, Type type)
    : Control(frame), type_(type), titleLabel_(std::make_shared<Label>()), imageView_(std::make_shared<ImageView>()) {
    setOpaque(false);
    // System buttons get a 15-point title and the system tint; other types get 18 points and no
    // tint here.
    titleLabel_->setFont(type == Type::System ? Font::system(15) : Font::system(18));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setLineBreakMode(LineBreakMode::TruncateMiddle);
    imageView_->setContentMode(ContentMode::Center);
    if (type == Type::System) setTintColor(kSystemTint);
    // The image view and label belong to the button; they are added as subviews on first layout.
}

template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& m, unsigned state) {
    // Example: for Selected|Highlighted with entries only for Highlighted and Normal, the exact
    // key misses, Selected misses, and the Highlighted entry is returned.
    if (auto it = m.find(state); it != m.end()) return it->second;
    // Selected wins over highlighted, highlighted over disabled, then normal.
    for (unsigned single : {unsigned(ControlStateSelected), unsigned(ControlStateHighlighted),
                            unsigned(ControlStateDisabled)})
        if (state & single)
            if (auto it = m.find(single); it != m.end()) return it->second;
    if (auto it = m.find(ControlStateNormal); it != m.end()) return it->second;
    return std::nullopt;
}

void Button::setTitle(const std::string& title, unsigned state) {
    titles_[state] = title;
    // A new normal title drops any coloured title, which layoutSubviews would otherwise keep
    // showing.
    if (state == ControlStateNormal) coloredTitle_.clear();
    refresh();
}

void Button::setColoredTitle(const std::vector<Label::ColoredPart>& parts) {
    std::string joined;
    for (const auto& p : parts) joined += p.text;
    // The joined text becomes the normal title so measuring and lookup see the characters the
    // coloured parts show.
    titles_[ControlStateNormal] = joined;
    coloredTitle_ = parts;
    refresh();
}

std::optional<std::string> Button::title(unsigned state) const {
    auto it = titles_.find(state);
    return it == titles_.end() ? std::nullopt : std::optional(it->second);
}

std::string Button::currentTitle() const { return lookup(titles_, state()).value_or(""); }

void Button::setTitleColor(const Color& color, unsigned state) {
    titleColors_[state] = color;
    refresh();
}

std::optional<Color> Button::titleColor(unsigned state) const {
    auto it = titleColors_.find(state);
    return it == titleColors_.end() ? std::nullopt : std::optional(it->second);
}

Color Button::currentTitleColor() const {
    if (auto c = lookup(titleColors_, state())) return *c;
    if (type_ == Type::System) {
        // Fallbacks when no colour is set for the state: disabled System buttons are half-grey,
        // highlighted ones the tint at 0.3 alpha, other types white.
        if (!isEnabled()) return Color::whiteLevel(0.5, 0.5);
        return isHighlighted() ? kSystemTint.withAlpha(0.3) : kSystemTint;
    }
    return Color::white();
}

void Button::setImage(const Image& image, unsigned state) {
    images_[state] = image;
    refresh();
}

Image Button::image(unsigned state) const {
    auto it = images_.find(state);
    return it == images_.end() ? Image() : it->second;
}

Image Button::currentImage() const { return lookup(images_, state()).value_or(Image()); }

void Button::setBackgroundImage(const Image& image, unsigned state) {
    backgroundImages_[state] = image;
    refresh();
}

Image Button::currentBackgroundImage() const { return lookup(backgroundImages_, state()).value_or(Image()); }

void Button::setFont(const Font& font) {
    titleLabel_->setFont(font);
    refresh();
}

void Button::setContentEdgeInsets(const EdgeInsets& e) {
    contentInsets_ = e;
    refresh();
}

void Button::setTitleEdgeInsets(const EdgeInsets& e) {
    titleInsets_ = e;
    refresh();
}

void Button::setImageEdgeInsets(const EdgeInsets& e) {
    imageInsets_ = e;
    refresh();
}

void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    refresh();
}

void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refresh();
}

void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    refresh();
}

void Button::refresh() {
    setNeedsLayout();
    setNeedsDisplay();
}

void Button::layoutRects(Rect& imageR, Rect& titleR) const {
    Rect content = bounds().inset(contentInsets_);
    Image img = currentImage();
    Size is = img ? img.size() : Size{};
    std::string title = currentTitle();
    Size ts{};
    if (!title.empty()) {
        // The title gets only the width left after the image and title insets, never below zero;
        // its measured size is rounded up and clamped to the content area.
        double avail = std::max(0.0, content.width() - is.width - titleInsets_.left - titleInsets_.right);
        const Label& l = *titleLabel_;
        ts = l.font().measure(title, avail, l.numberOfLines(), l.lineBreakMode());
        ts = {std::min(std::ceil(ts.width), avail), std::min(std::ceil(ts.height), content.height())};
    }
    double total = is.width + ts.width;
    double x0 = content.x();
    auto h = contentHorizontalAlignment();
    // Example: content from x 0 with width 100, a 20-wide image and a 40-wide title, centred,
    // gives x0 = (100 - 60) / 2 = 20.
    if (h == ContentHorizontalAlignment::Center) x0 = content.x() + (content.width() - total) / 2;
    else if (h == ContentHorizontalAlignment::Right) x0 = content.maxX() - total;
    // Fill starts at the left edge and widens the title to the rest of the content width.
    if (h == ContentHorizontalAlignment::Fill && !title.empty()) ts.width = std::max(ts.width, content.width() - is.width);
    auto yFor = [&](double height) {
        switch (contentVerticalAlignment()) {
            case ContentVerticalAlignment::Top: return content.y();
            case ContentVerticalAlignment::Bottom: return content.maxY() - height;
            default: return content.y() + (content.height() - height) / 2;
        }
    };
    imageR = {x0, yFor(is.height), is.width, is.height};
    titleR = {x0 + is.width, yFor(ts.height), ts.width, ts.height};
    // Insets move each part: fully at an aligned edge, by half when centred.
    auto shift = [&](Rect& r, const EdgeInsets& e) {
        // Example: centred, with title insets left 10 and right 0, the title moves 5 points right;
        // left alignment would move it 10.
        double dx = h == ContentHorizontalAlignment::Left    ? e.left
                    : h == ContentHorizontalAlignment::Right ? -e.right
                                                             : (e.left - e.right) / 2;
        auto v = contentVerticalAlignment();
        double dy = v == ContentVerticalAlignment::Top      ? e.top
                    : v == ContentVerticalAlignment::Bottom ? -e.bottom
                                                            : (e.top - e.bottom) / 2;
        r = r.offset(dx, dy);
    };
    shift(imageR, imageInsets_);
    shift(titleR, titleInsets_);
}

Rect Button::imageRect() const {
    Rect i, t;
    layoutRects(i, t);
    return i;
}

Rect Button::titleRect() const {
    Rect i, t;
    layoutRects(i, t);
    return t;
}

void Button::layoutSubviews() {
    if (imageView_->superview() != this) addSubview(imageView_);
    if (titleLabel_->superview() != this) addSubview(titleLabel_);
    Rect ir, tr;
    layoutRects(ir, tr);
    Image img = currentImage();
    imageView_->setImage(img);
    imageView_->setHidden(!img);
    imageView_->setFrame(ir);
    std::string title = currentTitle();
    titleLabel_->setTextColor(currentTitleColor());
    // Coloured parts are shown only while the current title is the normal one they were joined
    // into.
    if (!coloredTitle_.empty() && title == titles_[ControlStateNormal])
        titleLabel_->setColoredText(coloredTitle_);
    else
        titleLabel_->setText(title);
    titleLabel_->setHidden(title.empty());
    titleLabel_->setFrame(tr);
}

void Button::draw(Context& ctx, const Rect& rect) {
    if (Image bg = currentBackgroundImage()) ctx.drawImage(bg, bounds());
}

Size Button::sizeThatFits(Size size) const {
    Image img = currentImage();
    Size is = img ? img.size() : Size{};
    std::string title = currentTitle();
    // The proposed size is not consulted, title and image insets are not counted, and a background
    // image sets a minimum. Example: a 20×20 image and a title measuring 43.2×17.9 give 64×20 with
    // zero content insets.
    Size ts = title.empty() ? Size{} : titleLabel_->font().measure(title);
    double w = is.width + std::ceil(ts.width) + contentInsets_.left + contentInsets_.right;
    double h = std::max(is.height, std::ceil(ts.height)) + contentInsets_.top + contentInsets_.bottom;
    if (Image bg = currentBackgroundImage()) {
        w = std::max(w, bg.size().width);
        h = std::max(h, bg.size().height);
    }
    return {w, h};
}

Size Button::intrinsicContentSize() const { return sizeThatFits({}); }

std::string Button::accessibilityLabel() const {
    std::string l = View::accessibilityLabel();
    // With no label set, the current title serves as the label.
    return l.empty() ? currentTitle() : l;
}

}  // namespace sb
