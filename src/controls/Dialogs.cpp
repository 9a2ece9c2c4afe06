/*
 * Helpers for the app's small dialogs, built on the platform alert and navigation types: two ways
 * to show an OK alert, a guard that refuses the reserved Inbox path, and factories that wrap a
 * root controller in the styled navigation controller.
 */
#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "shared/LibraryPaths.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"

namespace Utils {

std::shared_ptr<sb::AlertView> showAlert(const std::string& title, const std::string& message) {
    auto alert = sb::AlertView::create(title, message, nullptr, "OK");
    alert->show();
    return alert;
}

std::shared_ptr<sb::AlertController> showAlert(const std::string& title, const std::string& message,
                                               sb::ViewController& inController) {
    auto alert = sb::AlertController::create(title, message, sb::AlertControllerStyle::Alert);
    alert->addAction(sb::AlertAction::create("OK", sb::AlertAction::Style::Default));
    inController.present(alert, true);
    return alert;
}

bool checkNotInbox(const std::string& path) {
    // A path that is not the Inbox passes without a word; only the reserved case shows an alert.
    if (!pathIsInbox(path)) return true;
    showAlert("Sorry", "'Inbox' is reserved by the system, please choose another name.");
    return false;
}

std::shared_ptr<MyNavigationController> makeNavCtrlWithRoot(std::shared_ptr<sb::ViewController> root,
                                                            const sb::Color& color) {
    return std::make_shared<MyNavigationController>(std::move(root), color);
}

std::shared_ptr<MyNavigationController> makeNavCtrl2WithRoot(std::shared_ptr<sb::ViewController> root) {
    // Dialogs get a bar at white level 0.3, lighter than the 0.15 default of
    // MyNavigationController.
    return makeNavCtrlWithRoot(std::move(root), sb::Color::whiteLevel(0.3));
}

void addHelpBubble(const std::string& text, sb::View& view) { view.setAccessibilityLabel(text); }

}  // namespace Utils
