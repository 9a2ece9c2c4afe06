/*
 * Fills in the fixed title, style, image and accessibility label of each system item, and runs an
 * item's action on demand.
 */
#include "platform/ui/BarButtonItem.h"

namespace sb {

BarButtonItem::BarButtonItem(SystemItem item, Action action) : systemItem_(item), action_(std::move(action)) {
    switch (item) {
        case SystemItem::Done:
            title_ = "Done";
            style_ = Style::Done;
            break;
        case SystemItem::Cancel: title_ = "Cancel"; break;
        case SystemItem::Edit: title_ = "Edit"; break;
        case SystemItem::Save:
            title_ = "Save";
            style_ = Style::Done;
            break;
        // Image-only items get their own label because accessibilityLabel() otherwise falls back
        // to the empty title.
        case SystemItem::Add: image_ = Image::named("add"); accessibilityLabel_ = "Add"; break;
        case SystemItem::Organize: image_ = Image::named("organize"); accessibilityLabel_ = "Organize"; break;
        case SystemItem::Action: image_ = Image::named("action"); accessibilityLabel_ = "Share"; break;
        case SystemItem::Trash: image_ = Image::named("trash"); accessibilityLabel_ = "Delete"; break;
        case SystemItem::Refresh: image_ = Image::named("refresh"); accessibilityLabel_ = "Refresh"; break;
        default: break;
    }
}

void BarButtonItem::trigger() {
    if (enabled_ && action_) {
        // The action is copied first so it keeps running even if it calls setAction and replaces
        // itself.
        auto a = action_;
        a(*this);
    }
}

}  // namespace sb
