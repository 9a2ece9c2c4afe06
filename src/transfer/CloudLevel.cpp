/*
 * Ties a navigation level's cloud requests to the controller's life. They are cancelled on
 * destruction, on removal from the parent, and when the level or any ancestor is being dismissed.
 * The level also owns the busy line that its waiting callback shows and hides.
 */
#include "transfer/CloudLevel.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"

using namespace sb;

namespace {

// Whether the controller goes away for good: it or a controller holding it is being dismissed.
bool isBeingClosed(const ViewController& controller) {
    // Walks up the parent chain, so a level inside a navigation controller that is being dismissed
    // counts as closing.
    for (const ViewController* c = &controller; c; c = c->parentViewController())
        if (c->isBeingDismissed()) return true;
    return false;
}

}  // namespace

CloudLevel::~CloudLevel() { requests_->cancelAll(); }

void CloudLevel::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (!isBeingClosed(*this)) return;
    // Only the level on top hears of it; the levels under it close too.
    if (auto* nav = navigationController())
        for (auto& level : nav->viewControllers())
            if (auto* cloudLevel = dynamic_cast<CloudLevel*>(level.get())) cloudLevel->requests_->cancelAll();
    requests_->cancelAll();
}

void CloudLevel::willMoveToParentViewController(ViewController* parent) {
    ViewController::willMoveToParentViewController(parent);
    if (!parent) requests_->cancelAll();
}

void CloudLevel::addBusyLabel(View& view) {
    const Rect b = view.bounds();
    // The line sits 30 points below the vertical centre, under the spinner. Its width is clamped
    // to zero on views narrower than 40 points.
    busyLabel_ = std::make_shared<Label>(Rect(20, b.height() / 2 + 30, std::max(0.0, b.width() - 40), 24));
    busyLabel_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin |
                                    AutoresizingFlexibleBottomMargin);
    busyLabel_->setFont(Font::named("Play", 14));
    busyLabel_->setTextColor(Color::whiteLevel(0.8));
    busyLabel_->setTextAlignment(TextAlignment::Center);
    busyLabel_->setHidden(true);
    view.addSubview(busyLabel_);
}

DropboxClient::Waiting CloudLevel::showWaits() {
    // The callback holds only a weak reference, so a pending retry wait never keeps a popped level
    // alive.
    std::weak_ptr<CloudLevel> weak = std::static_pointer_cast<CloudLevel>(shared_from_this());
    return [weak](double seconds) {
        auto level = weak.lock();
        if (!level || !level->busyLabel_) return;
        if (seconds > 0) level->busyLabel_->setText(cloud::busyText(seconds));
        // A wait of zero or less hides the line, and 12.3 seconds shows "Dropbox is busy: waiting
        // 13 s".
        level->busyLabel_->setHidden(seconds <= 0);
    };
}
