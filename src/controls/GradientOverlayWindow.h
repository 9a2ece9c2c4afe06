#pragma once
#include <functional>
#include <memory>

#include "platform/ui/Window.h"

// The progress box's own window: at alert level over everything, dimming the
// screen. It remembers the window that was key when it was made key and hands key
// status back to it when it resigns.
class GradientOverlayWindow : public sb::Window {
public:
    explicit GradientOverlayWindow(const sb::Rect& frame);
    ~GradientOverlayWindow() override;
    std::string className() const override { return "GradientOverlayWindow"; }

    // Remembers the current key window (never itself), goes to the alert level with
    // its dimming background, then becomes key and visible.
    void makeKeyAndVisible() override;
    // When this window is key, the remembered window becomes key again (when it is
    // gone or hidden, the window the platform picks). As the notice that another
    // window took key status it takes nothing back from that window.
    void resignKeyWindow() override;
    // Keys come to `onKey` first, unless an alert is up (an alert takes the keys); what
    // it leaves goes on as in any window.
    bool keyDown(const sb::KeyEvent& e) override;
    std::function<bool(const sb::KeyEvent&)> onKey;

    // Held weakly: a window closed meanwhile is not kept alive to be made key again.
    std::shared_ptr<sb::Window> oldKeyWindow() const { return oldKeyWindow_.lock(); }

    static constexpr sb::Color kDimColor{0.04, 0.04, 0.06, 0.5};

private:
    std::weak_ptr<sb::Window> oldKeyWindow_;
};
