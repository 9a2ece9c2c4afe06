/*
 * Keeps button titles by index and ties an AlertController's callbacks to the owner's Calls.
 * attach installs the callbacks and holds the owner strongly while shown. closed releases the
 * controller and owner, then reports didDismiss. dismissWithClickedButtonIndex closes from code
 * and stores its index so closed can report it.
 */
#include "platform/ui/IndexedAlertSession.h"

#include "platform/ui/AlertController.h"

namespace sb {

int IndexedAlertSession::addButton(const std::string& title) {
    buttons_.push_back(title);
    return static_cast<int>(buttons_.size()) - 1;
}

std::string IndexedAlertSession::titleAt(int index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[index] : std::string();
}

bool IndexedAlertSession::isVisible() const { return controller_ && !controller_->isClosing(); }

void IndexedAlertSession::attach(const std::shared_ptr<AlertController>& controller, std::shared_ptr<void> owner,
                                 Calls calls) {
    calls_ = std::move(calls);
    // The session lives inside its owner, so `this` is valid whenever the owner is.
    std::weak_ptr<void> weak = owner;
    // The callbacks hold the owner only weakly, so they do nothing once it is gone. A chosen
    // button gets clicked and then willDismiss; didDismiss follows from onDismissed.
    controller->onChoose = [this, weak](size_t index) {
        auto keep = weak.lock();
        if (!keep) return;
        int i = static_cast<int>(index);
        if (calls_.clicked) calls_.clicked(i);
        if (calls_.willDismiss) calls_.willDismiss(i);
    };
    controller->onDismissed = [this, weak](std::optional<size_t> index) {
        if (auto keep = weak.lock()) closed(index ? static_cast<int>(*index) : kNoButton);
    };
    controller_ = controller;
    owner_ = std::move(owner);
}

void IndexedAlertSession::dismissWithClickedButtonIndex(int buttonIndex, bool animated) {
    if (!controller_ || controller_->isClosing()) return;
    if (calls_.willDismiss) calls_.willDismiss(buttonIndex);
    pendingIndex_ = buttonIndex;
    // The controller closes with no chosen index, so closed() reports pendingIndex_ instead. For
    // example, dismissWithClickedButtonIndex(1) gives willDismiss(1) now and didDismiss(1) after
    // the close.
    controller_->closeChoosing(std::nullopt, animated);
}

void IndexedAlertSession::closed(int index) {
    // owner_ is reset below, so this local keeps the owner, and with it this session, alive
    // through didDismiss.
    auto keep = owner_;  // the delegate may drop its last reference
    if (index == kNoButton) index = pendingIndex_;
    pendingIndex_ = kNoButton;
    controller_.reset();
    owner_.reset();
    // A close with no button and none pending sends no didDismiss.
    if (index != kNoButton && calls_.didDismiss) calls_.didDismiss(index);
}

IndexedAlertSession::Calls IndexedAlertSession::withClosures(Calls delegate,
                                                             const std::function<void(int)>& onWillDismiss,
                                                             const std::function<void(int)>& onDidDismiss,
                                                             const std::vector<std::function<void()>>& actions) {
    return {std::move(delegate.clicked),
            [willDismiss = std::move(delegate.willDismiss), &onWillDismiss](int index) {
                willDismiss(index);
                if (onWillDismiss) onWillDismiss(index);
            },
            [didDismiss = std::move(delegate.didDismiss), &onDidDismiss, &actions](int index) {
                // The delegate's call comes first, then the owner's closure, then the pressed
                // button's action.
                didDismiss(index);
                if (onDidDismiss) onDidDismiss(index);
                if (index >= 0 && index < static_cast<int>(actions.size()) && actions[index]) {
                    // The action is copied before the call, so it stays alive even if running it
                    // changes the list.
                    auto action = actions[index];
                    action();
                }
            }};
}

}  // namespace sb
