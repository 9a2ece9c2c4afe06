#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/BarAppearance.h"
#include "platform/ui/BarItemViews.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace sb {

class ViewController;

// The bar above a navigation stack: the top controller's title (or title view)
// centred, its left and right bar button items as buttons, and a back button
// "‹ <title below>" when a controller lies below and the top has no left items.
// It reads the items at every layout; controllers tell it when they change.
class NavigationBar : public View {
public:
    static constexpr double kHeight = 44;
    static constexpr double kMargin = 8;

    explicit NavigationBar(const Rect& frame = {});
    std::string className() const override { return "NavigationBar"; }

    // The controllers whose items the bar shows (held weakly); below is null at the root.
    void setControllers(const std::shared_ptr<ViewController>& top, const std::shared_ptr<ViewController>& below);
    ViewController* topController() const { return top_.lock().get(); }
    // Called when the back button is pressed.
    std::function<void()> onBack;

    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle s);
    // The bar's background colour.
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> c);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);
    const TextAttributes& titleTextAttributes() const { return titleAttributes_; }
    void setTitleTextAttributes(const TextAttributes& a);
    // Attributes of the bar button texts (all states).
    const TextAttributes& buttonTextAttributes() const { return buttonAttributes_; }
    void setButtonTextAttributes(const TextAttributes& a);
    // Appearances win over the plain properties; the standard one is what the bar shows.
    const std::optional<NavigationBarAppearance>& standardAppearance() const { return standard_; }
    void setStandardAppearance(std::optional<NavigationBarAppearance> a);
    const std::optional<NavigationBarAppearance>& compactAppearance() const { return compact_; }
    void setCompactAppearance(std::optional<NavigationBarAppearance> a) { compact_ = std::move(a); }
    const std::optional<NavigationBarAppearance>& scrollEdgeAppearance() const { return scrollEdge_; }
    void setScrollEdgeAppearance(std::optional<NavigationBarAppearance> a) { scrollEdge_ = std::move(a); }

    // What is drawn: background colour, title font and colour, button font and colour.
    Color effectiveBackgroundColor() const;
    Font effectiveTitleFont() const;
    Color effectiveTitleColor() const;
    TextAttributes effectiveButtonAttributes() const;

    // The label showing the title (hidden while a title view shows) and the back button (null when none).
    const Label& titleLabel() const { return *titleLabel_; }
    Button* backButton() const { return backButton_.get(); }

    void layoutSubviews() override;
    void draw(Context& ctx, const Rect& rect) override;
    void tintColorDidChange() override { setNeedsLayout(); }

private:
    void styleChanged();

    std::weak_ptr<ViewController> top_, below_;
    BarStyle barStyle_ = BarStyle::Default;
    std::optional<Color> barTint_;
    bool translucent_ = true;
    TextAttributes titleAttributes_, buttonAttributes_;
    std::optional<NavigationBarAppearance> standard_, compact_, scrollEdge_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Button> backButton_;
    std::shared_ptr<View> titleView_;  // the title view now in the bar
    BarItemViews items_;
};

}  // namespace sb
