#include "controls/GradientOverlayWindow.h"

#include "platform/foundation/Log.h"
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

void GradientOverlayWindow::resignKey() {
    Application& app = Application::shared();
    if (app.keyWindow() != this) return;
    Window* next = nullptr;
    if (auto old = oldKeyWindow_.lock(); old && old.get() != this) {
        next = old.get();
    } else {
        auto windows = app.windows();
        for (auto it = windows.rbegin(); it != windows.rend() && !next; ++it)
            if (*it != this && !(*it)->isHidden()) next = *it;
    }
    app.setKeyWindow(next);
}
