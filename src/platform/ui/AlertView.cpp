/*
 * Maps the index-based alert API onto AlertController. Button titles and the cancel index live in
 * the session, per-button closures in actions_, and the style's text fields in fields_. show()
 * builds a new controller from that state, hands it to the session along with closures that
 * forward to the delegate, and presents it in its own window. Buttons and fields have to be set up
 * before show(), because the controller takes them then.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/TextField.h"

namespace sb {

AlertView::AlertView(std::string title, std::string message, std::shared_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    // An empty cancel title means no cancel button, so cancelIndex_ stays -1; otherwise the cancel
    // button is added ahead of the other titles.
    if (!cancelButtonTitle.empty()) cancelIndex_ = addButtonWithTitle(cancelButtonTitle);
    for (auto& t : otherButtonTitles) addButtonWithTitle(t);
}

int AlertView::addButtonWithTitle(const std::string& title) { return session_.addButton(title); }

int AlertView::addButtonWithTitle(const std::string& title, std::function<void()> action) {
    const int index = addButtonWithTitle(title);
    // Buttons added without a closure leave empty slots. For example, giving a closure only to
    // button 2 makes three slots, of which the first two are empty.
    actions_.resize(static_cast<std::size_t>(index) + 1);
    actions_[index] = std::move(action);
    return index;
}

std::string AlertView::buttonTitleAtIndex(int index) const { return session_.titleAt(index); }

// With buttons 0 (cancel) and 1 this answers 1; with only a cancel button the loop ends and -1
// comes back.
int AlertView::firstOtherButtonIndex() const {
    for (int i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_) return i;
    return -1;
}

void AlertView::setAlertViewStyle(Style s) {
    style_ = s;
    // Each call replaces the fields, so fields configured through textFieldAtIndex before a style
    // change are dropped.
    fields_.clear();
    auto field = [this](const std::string& placeholder, bool secure) {
        auto f = std::make_shared<TextField>();
        f->setPlaceholder(placeholder);
        f->setSecureTextEntry(secure);
        fields_.push_back(f);
    };
    switch (s) {
        case Style::PlainTextInput: field("", false); break;
        case Style::SecureTextInput: field("", true); break;
        case Style::LoginAndPasswordInput:
            field("Login", false);
            field("Password", true);
            break;
        case Style::Default: break;
    }
}

TextField* AlertView::textFieldAtIndex(int index) const {
    return index >= 0 && index < static_cast<int>(fields_.size()) ? fields_[index].get() : nullptr;
}

bool AlertView::isVisible() const { return session_.isVisible(); }

void AlertView::show() {
    // A second show() while shown does nothing, so one AlertView never puts up two controllers.
    if (session_.isShown()) return;
    auto alert = AlertController::create(title_, message_, AlertControllerStyle::Alert);
    // Actions are added in button index order, so an action's index on the controller equals the
    // button index reported to the delegate; only the button at cancelIndex_ gets the cancel
    // style.
    for (int i = 0; i < numberOfButtons(); ++i)
        alert->addAction(AlertAction::create(
            session_.titleAt(i), i == cancelIndex_ ? AlertAction::Style::Cancel : AlertAction::Style::Default));
    for (auto& f : fields_) alert->addTextField(f);
    // shared_from_this needs the AlertView to be owned by a shared_ptr, as create() does; the
    // session holds that reference while the alert is shown.
    session_.attach(alert, shared_from_this(), delegateCalls());
    alert->presentInOwnWindow(true);
}

void AlertView::dismissWithClickedButtonIndex(int buttonIndex, bool animated) {
    session_.dismissWithClickedButtonIndex(buttonIndex, animated);
}

IndexedAlertSession::Calls AlertView::delegateCalls() {
    using D = AlertViewDelegate;
    // Turns a delegate member function into an index callback. The delegate is locked at each
    // call, so once it has been released the calls are skipped.
    auto call = [this](void (D::*method)(AlertView&, int)) {
        return [this, method](int index) {
            if (auto d = delegate()) (d.get()->*method)(*this, index);
        };
    };
    return IndexedAlertSession::withClosures({call(&D::alertViewClickedButtonAtIndex),
                                              call(&D::alertViewWillDismissWithButtonIndex),
                                              call(&D::alertViewDidDismissWithButtonIndex)},
                                             onWillDismiss, onDidDismiss, actions_);
}

}  // namespace sb
