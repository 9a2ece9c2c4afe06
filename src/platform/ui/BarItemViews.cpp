/*
 * Keeps one entry per bar item, pairing it weakly with the view that shows it, so repeated layouts
 * refresh the same button instead of making new ones; viewFor runs on each layout pass and
 * retainOnly drops entries for items that left the bar.
 */
#include "platform/ui/BarItemViews.h"

#include <algorithm>

#include "platform/ui/Button.h"

namespace sb {

std::shared_ptr<View> BarItemViews::viewFor(const std::shared_ptr<BarButtonItem>& item, const TextAttributes& plain,
                                            const TextAttributes& done, const Color& tint) {
    if (!item || item->isSpace()) return nullptr;
    // If the bar is not owned by a shared_ptr, weak_from_this is empty and item changes cause no
    // relayout; each call replaces the item's earlier handler.
    std::weak_ptr<View> weakBar = bar_.weak_from_this();
    item->setChangeHandler([weakBar] {
        if (auto b = weakBar.lock()) b->setNeedsLayout();
    });
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.item.lock() == item; });
    // Also covers a custom view swapped for another; a view already moved to another superview is
    // left where it is.
    if (it != entries_.end() && it->view && it->view != item->customView() && it->view->superview() == &bar_ &&
        (item->customView() || !it->made))
        it->view->removeFromSuperview();  // the item changed between a custom view and a button
    if (auto custom = item->customView()) {
        if (it == entries_.end()) entries_.push_back({item, custom, false});
        else *it = {item, custom, false};
        item->setDisplayView(custom);
        return custom;
    }
    std::shared_ptr<Button> button;
    if (it != entries_.end() && it->made) button = std::static_pointer_cast<Button>(it->view);
    if (!button) {
        button = Button::create(Button::Type::Custom);
        std::weak_ptr<BarButtonItem> weakItem = item;
        // The button holds the item weakly, so a tap after the item is gone does nothing.
        button->addAction(ControlEventTouchUpInside, [weakItem](Control&) {
            if (auto i = weakItem.lock()) i->trigger();
        });
        if (it != entries_.end()) *it = {item, button, true};
        else entries_.push_back({item, button, true});
    }
    bool isDone = item->style() == BarButtonItem::Style::Done;
    // Done attributes apply only when they set a font or colour; otherwise the plain ones are
    // used, then a bold or regular 17-point system font and the tint.
    const TextAttributes& attrs = isDone && (done.font || done.color) ? done : plain;
    Font font = attrs.font.value_or(isDone ? Font::boldSystem(17) : Font::system(17));
    Color color = attrs.color.value_or(tint);
    button->setTitle(item->title());
    button->setImage(item->image());
    button->setFont(font);
    button->setTitleColor(color);
    button->setTitleColor(color.withAlpha(color.a * 0.3), ControlStateHighlighted);
    button->setTitleColor(color.withAlpha(color.a * 0.35), ControlStateDisabled);
    button->setTintColor(tint);
    button->setEnabled(item->isEnabled());
    button->setTag(item->tag());
    button->setAccessibilityLabel(item->accessibilityLabel());
    Size natural = button->intrinsicContentSize();
    // Example: natural width 40 with no set width gives 40 + 2 × 8 = 56; height is at least 30,
    // and the origin is kept for the bar to place.
    double w = item->width() > 0 ? item->width() : natural.width + 2 * kButtonPadding;
    double h = std::max(natural.height, 30.0);
    Rect f = button->frame();
    button->setFrame({f.origin, {w, h}});
    item->setDisplayView(button);
    return button;
}

void BarItemViews::retainOnly(const BarButtonItems& keep) {
    std::erase_if(entries_, [&](const Entry& e) {
        auto item = e.item.lock();
        bool kept = item && std::find(keep.begin(), keep.end(), item) != keep.end();
        if (!kept && e.view && e.view->superview() == &bar_) e.view->removeFromSuperview();
        return !kept;
    });
}

double BarItemViews::widthOf(const BarButtonItem& item, const View* view) {
    if (item.width() > 0) return item.width();
    return view ? view->frame().width() : 0;
}

}  // namespace sb
