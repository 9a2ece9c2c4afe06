/*
 * Lays out a row of bar button items and paints the bar behind them. setItems replaces the item
 * list and lays out at once, inside a cross-dissolve when asked to animate and the bar is in a
 * window. The style setters only mark layout or display as stale. layoutSubviews measures every
 * item in one pass to find the width left for flexible spaces, then places the views left to right
 * in a second pass, with views_ supplying the view for each item.
 */
#include "platform/ui/Toolbar.h"

#include <algorithm>

#include "platform/graphics/Context.h"
#include "platform/ui/Animator.h"

namespace sb {

Toolbar::Toolbar(const Rect& frame) : View(frame), views_(*this) { setOpaque(true); }

void Toolbar::setItems(BarButtonItems items, bool animated) {
    // The items are moved into the closure so it can run later inside the transition block; it is
    // mutable so it can move them again into items_.
    auto apply = [this, items = std::move(items)]() mutable {
        items_ = std::move(items);
        setNeedsLayout();
        layoutIfNeeded();
    };
    // A bar with no window shows nothing, so there is nothing to cross-dissolve and the change is
    // applied directly.
    if (animated && window()) {
        View::transition(sharedFromThisView(), 0.25, AnimationOptionTransitionCrossDissolve, apply);
    } else {
        apply();
    }
}

void Toolbar::setBarStyle(BarStyle s) {
    barStyle_ = s;
    setNeedsLayout();
}

void Toolbar::setBarTintColor(std::optional<Color> c) {
    barTint_ = c;
    setNeedsDisplay();
}

void Toolbar::setTranslucent(bool t) {
    translucent_ = t;
    setNeedsDisplay();
}

void Toolbar::setButtonTextAttributes(const TextAttributes& a) {
    buttonAttributes_ = a;
    setNeedsLayout();
}

Color Toolbar::effectiveBackgroundColor() const {
    // An explicit tint wins; otherwise the Black style gives dark grey (white level 0.11) and any
    // other style gives light grey (0.97).
    Color c = barTint_.value_or(barStyle_ == BarStyle::Black ? Color::whiteLevel(0.11) : Color::whiteLevel(0.97));
    // A non-translucent bar forces full alpha, even over a partly transparent tint.
    if (!translucent_) c.a = 1;
    return c;
}

void Toolbar::layoutSubviews() {
    views_.retainOnly(items_);
    Rect b = bounds();
    Color tint = tintColor();
    TextAttributes plain = buttonAttributes_;
    if (!plain.color && barStyle_ == BarStyle::Black) plain.color = tint;

    std::vector<std::shared_ptr<View>> views;
    double fixed = 0;
    int flexible = 0;
    for (auto& item : items_) {
        auto v = views_.viewFor(item, plain, plain, tint);
        views.push_back(v);
        if (!item) continue;
        if (item->systemItem() == BarButtonItem::SystemItem::FlexibleSpace) ++flexible;
        else fixed += v ? BarItemViews::widthOf(*item, v.get()) : item->width();
    }
    // Example: width 320, margins 8 each, fixed 200 and two flexible spaces give (320 - 16 - 200)
    // / 2 = 52 each; a negative remainder is clamped to 0.
    double share = flexible ? std::max(0.0, (b.width() - 2 * kMargin - fixed) / flexible) : 0;
    double x = kMargin;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        if (!item) continue;
        if (item->systemItem() == BarButtonItem::SystemItem::FlexibleSpace) {
            x += share;
            continue;
        }
        auto& v = views[i];
        if (!v) {
            // An item with no view advances x by its own width, like a fixed space.
            x += item->width();
            continue;
        }
        double w = BarItemViews::widthOf(*item, v.get());
        // The height is capped at the bar's height and the view is centred vertically.
        double h = std::min(v->frame().height(), b.height());
        v->setFrame({roundHalfAway(x), roundHalfAway((b.height() - h) / 2), w, h});
        if (v->superview() != this) addSubview(v);
        x += w;
    }
}

void Toolbar::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    ctx.setFillColor(effectiveBackgroundColor());
    ctx.fillRect(b);
    // A hairline along the top edge.
    ctx.setFillColor(Color::black().withAlpha(0.3));
    ctx.fillRect({0, 0, b.width(), 1});
}

}  // namespace sb
