#pragma once
#include <memory>
#include <string>

#include "platform/graphics/Color.h"

namespace sb {
class AlertController;
class AlertView;
class View;
class ViewController;
}  // namespace sb
class MyNavigationController;

// Alerts and dialog wrappers every screen uses (main thread).
namespace Utils {

// A modal alert with the title, the message and "OK", shown at once over everything.
std::shared_ptr<sb::AlertView> showAlert(const std::string& title, const std::string& message);
// The same presented from a controller, animated.
std::shared_ptr<sb::AlertController> showAlert(const std::string& title, const std::string& message,
                                               sb::ViewController& inController);
// False after the alert "Sorry" when the path is the reserved Inbox; else true.
bool checkNotInbox(const std::string& path);
std::shared_ptr<MyNavigationController> makeNavCtrlWithRoot(std::shared_ptr<sb::ViewController> root,
                                                            const sb::Color& color);
// Every small dialog is wrapped this way: bar colour white 0.3.
std::shared_ptr<MyNavigationController> makeNavCtrl2WithRoot(std::shared_ptr<sb::ViewController> root);
// Sets the text as the view's accessibility label.
void addHelpBubble(const std::string& text, sb::View& view);

}  // namespace Utils
