#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/IndexedAlertSession.h"

namespace sb {

class AlertController;
class AlertView;
class TextField;

// Told about the older alert's buttons. Held weakly.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    // The user pressed a button; the alert is still on screen.
    virtual void alertViewClickedButtonAtIndex(AlertView& alert, int buttonIndex) {}
    // The alert starts closing.
    virtual void alertViewWillDismissWithButtonIndex(AlertView& alert, int buttonIndex) {}
    // The alert has gone.
    virtual void alertViewDidDismissWithButtonIndex(AlertView& alert, int buttonIndex) {}
};

// The older alert: buttons by index (the cancel button first when given at creation,
// then the others in order), a delegate told by index, a tag to tell alerts apart,
// and text-field styles. It keeps itself alive while it is shown. Shown through an
// AlertController in a window of its own above every other window (a progress box
// included), so it is listed with every other alert.
class AlertView : public std::enable_shared_from_this<AlertView> {
public:
    enum class Style { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };

    AlertView(std::string title, std::string message, std::shared_ptr<AlertViewDelegate> delegate = nullptr,
              std::string cancelButtonTitle = "", std::vector<std::string> otherButtonTitles = {});
    static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                             std::shared_ptr<AlertViewDelegate> delegate = nullptr,
                                             std::string cancelButtonTitle = "",
                                             std::vector<std::string> otherButtonTitles = {}) {
        return std::make_shared<AlertView>(std::move(title), std::move(message), std::move(delegate),
                                           std::move(cancelButtonTitle), std::move(otherButtonTitles));
    }

    const std::string& title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; }
    const std::string& message() const { return message_; }
    void setMessage(const std::string& m) { message_ = m; }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AlertViewDelegate>& d) { delegate_ = d; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    Style alertViewStyle() const { return style_; }
    // Makes the style's fields: one plain or secure field, or a login and a password field.
    void setAlertViewStyle(Style s);
    // The style's fields, to configure before show() and read in the delegate calls;
    // null for an index the style does not have.
    TextField* textFieldAtIndex(int index) const;

    // The new button's index.
    int addButtonWithTitle(const std::string& title);
    // The same with the button's own closure, run once the alert has gone after a press of
    // that button (or a dismissal in code with its index).
    int addButtonWithTitle(const std::string& title, std::function<void()> action);
    // Run with the button's index as the alert starts closing, and once it has gone
    // (before the button's own closure). Neither runs when it is taken away without a button.
    std::function<void(int)> onWillDismiss;
    std::function<void(int)> onDidDismiss;
    int numberOfButtons() const { return session_.numberOfButtons(); }
    // Empty for an index out of range.
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int i) { cancelIndex_ = i; }
    // The first button that is not the cancel button; -1 when there is none.
    int firstOtherButtonIndex() const;

    void show();
    // Closes as if the button had been pressed, without the clicked call.
    void dismissWithClickedButtonIndex(int buttonIndex, bool animated);
    bool isVisible() const;
    // The alert on screen while shown.
    std::shared_ptr<AlertController> controller() const { return session_.controller(); }

private:
    IndexedAlertSession::Calls delegateCalls();

    std::string title_, message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    IndexedAlertSession session_;
    std::vector<std::function<void()>> actions_;  // by button index; empty where none
    int cancelIndex_ = -1;
    int tag_ = 0;
    Style style_ = Style::Default;
    std::vector<std::shared_ptr<TextField>> fields_;
};

}  // namespace sb
