/*
 * Builds a two-action alert, presents it from the given controller and returns it, routing the
 * user's choice into one boolean callback.
 */
#include "library/Confirmation.h"

#include "platform/ui/AlertController.h"

std::shared_ptr<sb::AlertController> showConfirmationWithTitle(sb::ViewController& presenter, const std::string& title,
                                                               const std::string& message,
                                                               std::function<void(bool)> block, bool yesno) {
    auto alert = sb::AlertController::create(title, message, sb::AlertControllerStyle::Alert);
    // Each action holds its own copy of block, and an empty block makes the buttons only close the
    // alert. Cancel comes first and reports false; the destructive action reports true.
    alert->addAction(sb::AlertAction::create(yesno ? "No" : "Cancel", sb::AlertAction::Style::Cancel,
                                             [block](sb::AlertAction&) {
                                                 if (block) block(false);
                                             }));
    alert->addAction(sb::AlertAction::create(yesno ? "Yes" : "OK", sb::AlertAction::Style::Destructive,
                                             [block](sb::AlertAction&) {
                                                 if (block) block(true);
                                             }));
    presenter.present(alert, true);
    return alert;
}
