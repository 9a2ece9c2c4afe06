#include "platform/ui/AlertView.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/TextField.h"

namespace sb {

AlertView::AlertView(std::string title, std::string message, std::shared_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    if (!cancelButtonTitle.empty()) cancelIndex_ = addButtonWithTitle(cancelButtonTitle);
    for (auto& t : otherButtonTitles) addButtonWithTitle(t);
}

int AlertView::addButtonWithTitle(const std::string& title) {
    buttons_.push_back(title);
    return static_cast<int>(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[index] : std::string();
}

int AlertView::firstOtherButtonIndex() const {
    for (int i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_) return i;
    return -1;
}

void AlertView::setAlertViewStyle(Style s) {
    style_ = s;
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

bool AlertView::isVisible() const { return controller_ && !controller_->isClosing(); }

void AlertView::show() {
    if (controller_) return;
    auto alert = AlertController::create(title_, message_, AlertControllerStyle::Alert);
    for (int i = 0; i < numberOfButtons(); ++i)
        alert->addAction(AlertAction::create(
            buttons_[i], i == cancelIndex_ ? AlertAction::Style::Cancel : AlertAction::Style::Default));
    for (auto& f : fields_) alert->addTextField(f);
    std::weak_ptr<AlertView> weak = weak_from_this();
    alert->onChoose = [weak](size_t index) {
        auto self = weak.lock();
        if (!self) return;
        int i = static_cast<int>(index);
        if (auto d = self->delegate()) d->alertViewClickedButtonAtIndex(*self, i);
        if (auto d = self->delegate()) d->alertViewWillDismissWithButtonIndex(*self, i);
    };
    alert->onDismissed = [weak](std::optional<size_t> index) {
        if (auto self = weak.lock()) self->closed(index ? static_cast<int>(*index) : kNoButton);
    };
    controller_ = alert;
    self_ = shared_from_this();
    alert->presentInOwnWindow(true);
}

void AlertView::dismissWithClickedButtonIndex(int buttonIndex, bool animated) {
    if (!controller_ || controller_->isClosing()) return;
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(*this, buttonIndex);
    pendingIndex_ = buttonIndex;
    controller_->closeChoosing(std::nullopt, animated);
}

void AlertView::closed(int index) {
    auto keep = self_;  // the delegate may drop its last reference
    if (index == kNoButton) index = pendingIndex_;
    pendingIndex_ = kNoButton;
    controller_.reset();
    self_.reset();
    if (index != kNoButton)
        if (auto d = delegate()) d->alertViewDidDismissWithButtonIndex(*this, index);
}

}  // namespace sb
