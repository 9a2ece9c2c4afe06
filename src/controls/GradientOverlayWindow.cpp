#include "controls/GradientOverlayWindow.h"

#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"

using namespace sb;

GradientOverlayWindow::GradientOverlayWindow(const Rect& frame) : Window(frame) {}

GradientOverlayWindow::~GradientOverlayWindow() {
    oldKeyWindow_.reset();
    logLine("deallocating GradientOverlayWindow");
}

void GradientOverlayWindow::makeKeyAndVisible() {
    Window* key = Application::shared().keyWindow();
    if (key != this) {
        std::shared_ptr<View> v = key ? key->weak_from_this().lock() : nullptr;
        oldKeyWindow_ = std::dynamic_pointer_cast<Window>(v);
    }
    setWindowLevel(kLevelAlert);
    setBackgroundColor(kDimColor);
    Window::makeKeyAndVisible();
}

void GradientOverlayWindow::resignKeyWindow() {
    bool wasKey = isKeyWindow();
    Window::resignKeyWindow();
    // Only a window that had key status hands it on; stealing it back from a window
    // that just became key (an alert) would leave that window without the keyboard.
    if (!wasKey) return;
    if (auto old = oldKeyWindow_.lock(); old && old.get() != this && !old->isHidden()) old->makeKey();
}

bool GradientOverlayWindow::keyDown(const KeyEvent& e) {
    if (!AlertController::keyAlert() && onKey && onKey(e)) return true;
    return Window::keyDown(e);
}
