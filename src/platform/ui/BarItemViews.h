#pragma once
#include <memory>
#include <vector>

#include "platform/ui/BarAppearance.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

namespace sb {

// The views a bar shows its items with: a custom item's own view, else a button
// made once per item and refreshed from it. Each item learns its view (for
// popovers) and tells the bar to lay out again when it changes.
class BarItemViews {
public:
    explicit BarItemViews(View& bar) : bar_(bar) {}

    // The view for an item, made or refreshed; null for spaces.
    std::shared_ptr<View> viewFor(const std::shared_ptr<BarButtonItem>& item, const TextAttributes& plain,
                                  const TextAttributes& done, const Color& tint);
    // Removes the views of items not in keep from the bar and forgets them.
    void retainOnly(const BarButtonItems& keep);
    // The width the item takes in the bar: its own width when set, else its view's.
    static double widthOf(const BarButtonItem& item, const View* view);

    static constexpr double kButtonPadding = 8;

private:
    struct Entry {
        std::weak_ptr<BarButtonItem> item;
        std::shared_ptr<View> view;
        bool made = false;  // a button made here, not the item's custom view
    };
    View& bar_;
    std::vector<Entry> entries_;
};

}  // namespace sb
