/*
 * Buttons are kept as indexed titles in an IndexedAlertSession; presenting builds an
 * AlertController with one action per button, styled by whether its index is the cancel or
 * destructive one. The session then carries taps back as indices to the delegate methods, the
 * onWillDismiss and onDidDismiss closures, and any per-button actions. Every show method goes
 * through present.
 */
#include "platform/ui/ActionSheet.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace sb {

ActionSheet::ActionSheet(std::string title, std::shared_ptr<ActionSheetDelegate> delegate,
                         std::string cancelButtonTitle, std::string destructiveButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), delegate_(delegate) {
    // The order is destructive first, then the others, cancel last: "Delete", {"Copy"}, "Cancel"
    // are added in that order and their indices come from session_.addButton.
    if (!destructiveButtonTitle.empty()) destructiveIndex_ = addButtonWithTitle(destructiveButtonTitle);
    for (auto& t : otherButtonTitles) addButtonWithTitle(t);
    if (!cancelButtonTitle.empty()) cancelIndex_ = addButtonWithTitle(cancelButtonTitle);
}

int ActionSheet::addButtonWithTitle(const std::string& title) { return session_.addButton(title); }

int ActionSheet::addButtonWithTitle(const std::string& title, std::function<void()> action) {
    const int index = addButtonWithTitle(title);
    // Resized so actions_[index] exists; buttons added without an action leave empty functions at
    // their positions.
    actions_.resize(static_cast<std::size_t>(index) + 1);
    actions_[index] = std::move(action);
    return index;
}

std::string ActionSheet::buttonTitleAtIndex(int index) const { return session_.titleAt(index); }

// Gives -1 when there are no buttons, or every button is the cancel or destructive one.
int ActionSheet::firstOtherButtonIndex() const {
    for (int i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    return -1;
}

bool ActionSheet::isVisible() const { return session_.isVisible(); }

std::shared_ptr<AlertController> ActionSheet::makeController() {
    auto sheet = AlertController::create(title_, "", AlertControllerStyle::ActionSheet);
    for (int i = 0; i < numberOfButtons(); ++i) {
        // The cancel index is tested before the destructive one.
        auto style = i == cancelIndex_        ? AlertAction::Style::Cancel
                     : i == destructiveIndex_ ? AlertAction::Style::Destructive
                                              : AlertAction::Style::Default;
        sheet->addAction(AlertAction::create(session_.titleAt(i), style));
    }
    return sheet;
}

void ActionSheet::present(const std::shared_ptr<View>& inView, bool animated,
                          const std::function<void(AlertController&)>& anchor) {
    // Presenting again while the sheet is shown does nothing.
    if (session_.isShown()) return;
    auto sheet = makeController();
    // The anchor is set before the session attaches and the sheet is shown.
    if (anchor) anchor(*sheet);
    // shared_from_this needs this sheet to be owned by a std::shared_ptr.
    session_.attach(sheet, shared_from_this(), delegateCalls());
    // A null view passes a null window to showFromTop.
    sheet->showFromTop(inView ? inView->window() : nullptr, animated);
}

void ActionSheet::showFromRect(const Rect& rect, const std::shared_ptr<View>& view, bool animated) {
    // Capturing by reference is fine because present calls the anchor before returning.
    present(view, animated, [&](AlertController& sheet) { sheet.setPopoverSource(view, rect); });
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated) {
    auto view = item ? item->displayView() : nullptr;
    present(view, animated, [&](AlertController& sheet) { sheet.setPopoverBarButtonItem(item); });
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) { present(view, true); }

void ActionSheet::dismissWithClickedButtonIndex(int buttonIndex, bool animated) {
    session_.dismissWithClickedButtonIndex(buttonIndex, animated);
}

IndexedAlertSession::Calls ActionSheet::delegateCalls() {
    using D = ActionSheetDelegate;
    // delegate() is read at each call, so a delegate changed after presenting is the one called,
    // and none is called when it returns null.
    auto call = [this](void (D::*method)(ActionSheet&, int)) {
        return [this, method](int index) {
            if (auto d = delegate()) (d.get()->*method)(*this, index);
        };
    };
    // The closures go to the session in this order: clicked, will dismiss, did dismiss.
    return IndexedAlertSession::withClosures({call(&D::actionSheetClickedButtonAtIndex),
                                              call(&D::actionSheetWillDismissWithButtonIndex),
                                              call(&D::actionSheetDidDismissWithButtonIndex)},
                                             onWillDismiss, onDidDismiss, actions_);
}

}  // namespace sb
