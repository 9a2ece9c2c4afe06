#pragma once
#include <optional>

#include "platform/ui/BarAppearance.h"
#include "platform/ui/BarItemViews.h"
#include "platform/ui/View.h"

namespace sb {

// A bar that lays out bar button items from left to right: fixed spaces take their
// width, flexible spaces share what is left, custom views keep their size (or the
// item's width), other items become buttons. Items are centred vertically.
class Toolbar : public View {
public:
    static constexpr double kHeight = 44;
    static constexpr double kMargin = 8;

    explicit Toolbar(const Rect& frame = {});
    std::string className() const override { return "Toolbar"; }

    const BarButtonItems& items() const { return items_; }
    // Animated: the new set cross-dissolves in.
    void setItems(BarButtonItems items, bool animated = false);

    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle s);
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> c);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);
    const TextAttributes& buttonTextAttributes() const { return buttonAttributes_; }
    void setButtonTextAttributes(const TextAttributes& a);
    Color effectiveBackgroundColor() const;

    void layoutSubviews() override;
    void draw(Context& ctx, const Rect& rect) override;
    void tintColorDidChange() override { setNeedsLayout(); }

private:
    BarButtonItems items_;
    BarStyle barStyle_ = BarStyle::Default;
    std::optional<Color> barTint_;
    bool translucent_ = true;
    TextAttributes buttonAttributes_;
    BarItemViews views_;
};

}  // namespace sb
