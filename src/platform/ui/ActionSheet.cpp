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
    if (!destructiveButtonTitle.empty()) destructiveIndex_ = addButtonWithTitle(destructiveButtonTitle);
    for (auto& t : otherButtonTitles) addButtonWithTitle(t);
    if (!cancelButtonTitle.empty()) cancelIndex_ = addButtonWithTitle(cancelButtonTitle);
}

int ActionSheet::addButtonWithTitle(const std::string& title) {
    buttons_.push_back(title);
    return static_cast<int>(buttons_.size()) - 1;
}

std::string ActionSheet::buttonTitleAtIndex(int index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[index] : std::string();
}

int ActionSheet::firstOtherButtonIndex() const {
    for (int i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    return -1;
}

bool ActionSheet::isVisible() const { return controller_ && !controller_->isClosing(); }

std::shared_ptr<AlertController> ActionSheet::makeController() {
    auto sheet = AlertController::create(title_, "", AlertControllerStyle::ActionSheet);
    for (int i = 0; i < numberOfButtons(); ++i) {
        auto style = i == cancelIndex_        ? AlertAction::Style::Cancel
                     : i == destructiveIndex_ ? AlertAction::Style::Destructive
                                              : AlertAction::Style::Default;
        sheet->addAction(AlertAction::create(buttons_[i], style));
    }
    std::weak_ptr<ActionSheet> weak = weak_from_this();
    sheet->onChoose = [weak](size_t index) {
        auto self = weak.lock();
        if (!self) return;
        int i = static_cast<int>(index);
        if (auto d = self->delegate()) d->actionSheetClickedButtonAtIndex(*self, i);
        if (auto d = self->delegate()) d->actionSheetWillDismissWithButtonIndex(*self, i);
    };
    sheet->onDismissed = [weak](std::optional<size_t> index) {
        if (auto self = weak.lock()) self->closed(index ? static_cast<int>(*index) : kNoButton);
    };
    return sheet;
}

void ActionSheet::present(const std::shared_ptr<View>& inView, bool animated,
                          const std::function<void(AlertController&)>& anchor) {
    if (controller_) return;
    auto sheet = makeController();
    if (anchor) anchor(*sheet);
    controller_ = sheet;
    self_ = shared_from_this();
    sheet->showFromTop(inView ? inView->window() : nullptr, animated);
}

void ActionSheet::showFromRect(const Rect& rect, const std::shared_ptr<View>& view, bool animated) {
    present(view, animated, [&](AlertController& sheet) { sheet.setPopoverSource(view, rect); });
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated) {
    auto view = item ? item->displayView() : nullptr;
    present(view, animated, [&](AlertController& sheet) { sheet.setPopoverBarButtonItem(item); });
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) { present(view, true); }

void ActionSheet::dismissWithClickedButtonIndex(int buttonIndex, bool animated) {
    if (!controller_ || controller_->isClosing()) return;
    if (auto d = delegate()) d->actionSheetWillDismissWithButtonIndex(*this, buttonIndex);
    pendingIndex_ = buttonIndex;
    controller_->closeChoosing(std::nullopt, animated);
}

void ActionSheet::closed(int index) {
    auto keep = self_;  // the delegate may drop its last reference
    if (index == kNoButton) index = pendingIndex_;
    pendingIndex_ = kNoButton;
    controller_.reset();
    self_.reset();
    if (index != kNoButton)
        if (auto d = delegate()) d->actionSheetDidDismissWithButtonIndex(*this, index);
}

}  // namespace sb
