#pragma once
#include <memory>
#include <optional>

#include "platform/ui/Button.h"

// The standard push button of every screen: a flat rounded button whose
// background says whether it is selected, with a dark border while pressed and an
// optional indicator dot in its top right corner. The owner sets `selected` from
// its action handler; the button never toggles itself.
class ToggleButton : public sb::Button {
public:
    explicit ToggleButton(const sb::Rect& frame = {});
    std::string className() const override { return "ToggleButton"; }

    sb::Color offColor() const { return offColor_; }
    void setOffColor(const sb::Color& color);
    sb::Color onColor() const { return onColor_; }
    void setOnColor(const sb::Color& color);
    // 1-point border while not pressed; none when empty.
    std::optional<sb::Color> borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<sb::Color> color);

    bool indicatorDot() const { return dot_ != nullptr; }
    void setIndicatorDot(bool shown);
    // The dot view while it is shown.
    sb::View* dotView() const { return dot_.get(); }

    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void setEnabled(bool enabled) override;

private:
    void updateBackground();
    void updateBorder();

    sb::Color offColor_ = sb::Color::gray();
    sb::Color onColor_ = sb::Color::whiteLevel(0.3);
    std::optional<sb::Color> borderColor_;
    std::shared_ptr<sb::View> dot_;
};
