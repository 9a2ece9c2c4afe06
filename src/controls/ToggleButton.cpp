/*
 * Keeps the button's looks in step with its state. Each setter stores its value and then redoes
 * either the background, from the selected state, or the border, from the pressed state and the
 * optional border colour. The overrides of setSelected, setHighlighted and setEnabled let the base
 * class change state first and then run the same updates.
 */
#include "controls/ToggleButton.h"

#include "controls/ColorTweak.h"

using namespace sb;

namespace {
constexpr double kDotSize = 7;
constexpr double kDotMargin = 3;
}  // namespace

ToggleButton::ToggleButton(const Rect& frame) : Button(frame, Type::Custom) {
    setOpaque(true);
    layer().borderWidth = 0;
    setCornerRadius(3);
    setClipsToBounds(false);
    setTitleColor(Color::black(), ControlStateNormal);
    setFont(Font("Play-Bold", 16));
    titleLabel().setNumberOfLines(0);
    titleLabel().setTextAlignment(TextAlignment::Center);
    updateBackground();
}

void ToggleButton::setOffColor(const Color& color) {
    offColor_ = color;
    updateBackground();
}

void ToggleButton::setOnColor(const Color& color) {
    onColor_ = color;
    updateBackground();
}

void ToggleButton::setBorderColor(std::optional<Color> color) {
    borderColor_ = color;
    updateBorder();
}

void ToggleButton::setSelected(bool selected) {
    Button::setSelected(selected);
    updateBackground();
}

void ToggleButton::setHighlighted(bool highlighted) {
    Button::setHighlighted(highlighted);
    updateBorder();
}

void ToggleButton::setEnabled(bool enabled) {
    Button::setEnabled(enabled);
    // A disabled button is dimmed to 30% opacity rather than recoloured.
    setAlpha(enabled ? 1.0 : 0.3);
    updateBorder();  // disabling ends a press without a highlight change

}

void ToggleButton::updateBackground() { setBackgroundColor(isSelected() ? onColor_ : offColor_); }

void ToggleButton::updateBorder() {
    // A press overrides any configured border; with no border colour the width drops to 0 and the
    // layer keeps whatever colour it had.
    if (isHighlighted()) setBorder(1, Color::whiteLevel(0.1));
    else if (borderColor_) setBorder(1, *borderColor_);
    else setBorder(0, layer().borderColor);
}

void ToggleButton::setIndicatorDot(bool shown) {
    // Asking for the state already shown does nothing, so repeated calls never add a second dot.
    if (shown == indicatorDot()) return;
    if (!shown) {
        dot_->removeFromSuperview();
        dot_.reset();
        return;
    }
    // Place and colour are fixed when the dot is made.
    dot_ = std::make_shared<View>(Rect{bounds().width() - kDotSize - kDotMargin, kDotMargin, kDotSize, kDotSize});
    dot_->setCornerRadius(kDotSize / 2);
    dot_->setUserInteractionEnabled(false);
    // The dot gets a fill only when colorWithSaturation returns a colour; otherwise it keeps the
    // view's default background.
    if (auto fill = colorWithSaturation(offColor_, 0.8, 1.0)) dot_->setBackgroundColor(*fill);
    addSubview(dot_);
}
