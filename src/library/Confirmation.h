#pragma once
#include <functional>
#include <memory>
#include <string>

namespace sb {
class AlertController;
class ViewController;
}  // namespace sb

// Presents from the controller, animated, an alert with two actions: "No"/"Yes" when
// yesno is set, else "Cancel"/"OK". The block gets false for the first and true for
// the second, once, on the main thread after the alert has closed.
std::shared_ptr<sb::AlertController> showConfirmationWithTitle(sb::ViewController& presenter, const std::string& title,
                                                               const std::string& message,
                                                               std::function<void(bool)> block, bool yesno = false);
