#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"

namespace sb {

class View;

// An item of a navigation bar or toolbar, as plain data: the bar that shows it
// draws it and calls its action.
class BarButtonItem {
public:
    enum class SystemItem { None, Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Organize, Action, Trash, Refresh };
    enum class Style { Plain, Done };
    using Action = std::function<void(BarButtonItem&)>;

    BarButtonItem() = default;
    BarButtonItem(std::string title, Style style, Action action)
        : title_(std::move(title)), style_(style), action_(std::move(action)) {}
    BarButtonItem(Image image, Style style, Action action)
        : image_(std::move(image)), style_(style), action_(std::move(action)) {}
    BarButtonItem(SystemItem item, Action action = {});
    explicit BarButtonItem(std::shared_ptr<View> customView) : customView_(std::move(customView)) {}

    static std::shared_ptr<BarButtonItem> flexibleSpace() {
        return std::make_shared<BarButtonItem>(SystemItem::FlexibleSpace);
    }
    static std::shared_ptr<BarButtonItem> fixedSpace(double width) {
        auto i = std::make_shared<BarButtonItem>(SystemItem::FixedSpace);
        i->setWidth(width);
        return i;
    }

    const std::string& title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; changed(); }
    const Image& image() const { return image_; }
    void setImage(const Image& i) { image_ = i; changed(); }
    Style style() const { return style_; }
    void setStyle(Style s) { style_ = s; changed(); }
    SystemItem systemItem() const { return systemItem_; }
    const std::shared_ptr<View>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<View> v) { customView_ = std::move(v); changed(); }
    double width() const { return width_; }
    void setWidth(double w) { width_ = w; changed(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; changed(); }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_.empty() ? title_ : accessibilityLabel_; }
    void setAccessibilityLabel(const std::string& l) { accessibilityLabel_ = l; }
    bool isSpace() const { return systemItem_ == SystemItem::FlexibleSpace || systemItem_ == SystemItem::FixedSpace; }
    // The action throws the user's work away (a take running): only a press of the
    // item itself does that, never a key.
    bool discardsWork() const { return discardsWork_; }
    void setDiscardsWork(bool d) { discardsWork_ = d; }

    void setAction(Action a) { action_ = std::move(a); }
    bool hasAction() const { return static_cast<bool>(action_); }
    // Runs the action when the item is enabled.
    void trigger();

    // The view a bar shows this item with (a popover can point at it); set by the bar.
    std::shared_ptr<View> displayView() const { return displayView_.lock(); }
    void setDisplayView(const std::shared_ptr<View>& v) { displayView_ = v; }
    // Called after any visible property changes; the bar showing the item sets it to redo its layout.
    void setChangeHandler(std::function<void()> h) { changeHandler_ = std::move(h); }

private:
    void changed() {
        if (changeHandler_) changeHandler_();
    }

    std::string title_;
    Image image_;
    Style style_ = Style::Plain;
    SystemItem systemItem_ = SystemItem::None;
    std::shared_ptr<View> customView_;
    double width_ = 0;
    bool enabled_ = true;
    bool discardsWork_ = false;
    int tag_ = 0;
    std::string accessibilityLabel_;
    Action action_;
    std::weak_ptr<View> displayView_;
    std::function<void()> changeHandler_;
};

using BarButtonItems = std::vector<std::shared_ptr<BarButtonItem>>;

// What a controller shows in a navigation bar.
struct NavigationItem {
    std::string title;
    std::shared_ptr<View> titleView;
    BarButtonItems leftBarButtonItems;
    BarButtonItems rightBarButtonItems;
    std::shared_ptr<BarButtonItem> backBarButtonItem;
    bool hidesBackButton = false;
    // Left items stand beside the back button instead of replacing it.
    bool leftItemsSupplementBackButton = false;
    std::string prompt;

    std::shared_ptr<BarButtonItem> leftBarButtonItem() const {
        return leftBarButtonItems.empty() ? nullptr : leftBarButtonItems.front();
    }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const {
        return rightBarButtonItems.empty() ? nullptr : rightBarButtonItems.front();
    }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> i) {
        leftBarButtonItems.clear();
        if (i) leftBarButtonItems.push_back(std::move(i));
    }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> i) {
        rightBarButtonItems.clear();
        if (i) rightBarButtonItems.push_back(std::move(i));
    }
};

}  // namespace sb
