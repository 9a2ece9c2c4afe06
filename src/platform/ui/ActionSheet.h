#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/IndexedAlertSession.h"

namespace sb {

class ActionSheet;
class AlertController;
class BarButtonItem;
class View;

// Told about an action sheet's buttons. Held weakly.
class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet& sheet, int buttonIndex) {}
    virtual void actionSheetWillDismissWithButtonIndex(ActionSheet& sheet, int buttonIndex) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet& sheet, int buttonIndex) {}
};

// The older action sheet: buttons by index (a destructive title given at creation
// first, then the other titles, then the cancel title), a destructive and a cancel
// index, a tag, and a delegate told by index. Shown from a rectangle of a view or a
// bar button item (beside it in a regular-width window, at the bottom otherwise) or
// in a view; the cancel button is always shown last. It keeps itself alive while shown.
class ActionSheet : public std::enable_shared_from_this<ActionSheet> {
public:
    enum class Style { Automatic, Default, BlackTranslucent, BlackOpaque };

    explicit ActionSheet(std::string title = "", std::shared_ptr<ActionSheetDelegate> delegate = nullptr,
                         std::string cancelButtonTitle = "", std::string destructiveButtonTitle = "",
                         std::vector<std::string> otherButtonTitles = {});
    static std::shared_ptr<ActionSheet> create(std::string title = "",
                                               std::shared_ptr<ActionSheetDelegate> delegate = nullptr,
                                               std::string cancelButtonTitle = "",
                                               std::string destructiveButtonTitle = "",
                                               std::vector<std::string> otherButtonTitles = {}) {
        return std::make_shared<ActionSheet>(std::move(title), std::move(delegate), std::move(cancelButtonTitle),
                                             std::move(destructiveButtonTitle), std::move(otherButtonTitles));
    }

    const std::string& title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; }
    std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ActionSheetDelegate>& d) { delegate_ = d; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    Style actionSheetStyle() const { return style_; }
    void setActionSheetStyle(Style s) { style_ = s; }

    // The new button's index.
    int addButtonWithTitle(const std::string& title);
    // The same with the button's own closure, run once the sheet has gone after a press of
    // that button (or a dismissal in code with its index).
    int addButtonWithTitle(const std::string& title, std::function<void()> action);
    // Run with the button's index as the sheet starts closing, and once it has gone
    // (before the button's own closure). Neither runs when it is taken away without a button.
    std::function<void(int)> onWillDismiss;
    std::function<void(int)> onDidDismiss;
    int numberOfButtons() const { return session_.numberOfButtons(); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int i) { cancelIndex_ = i; }
    int destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(int i) { destructiveIndex_ = i; }
    // The first button that is neither cancel nor destructive; -1 when there is none.
    int firstOtherButtonIndex() const;

    // rect in view's coordinates.
    void showFromRect(const Rect& rect, const std::shared_ptr<View>& view, bool animated);
    void showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);
    void showInView(const std::shared_ptr<View>& view);
    // Closes as if the button had been pressed, without the clicked call.
    void dismissWithClickedButtonIndex(int buttonIndex, bool animated);
    bool isVisible() const;
    std::shared_ptr<AlertController> controller() const { return session_.controller(); }

private:
    std::shared_ptr<AlertController> makeController();
    void present(const std::shared_ptr<View>& inView, bool animated,
                 const std::function<void(AlertController&)>& anchor = {});

    IndexedAlertSession::Calls delegateCalls();

    std::string title_;
    std::weak_ptr<ActionSheetDelegate> delegate_;
    IndexedAlertSession session_;
    std::vector<std::function<void()>> actions_;  // by button index; empty where none
    int cancelIndex_ = -1;
    int destructiveIndex_ = -1;
    int tag_ = 0;
    Style style_ = Style::Automatic;
};

}  // namespace sb
