#pragma once
#include <SDL.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/graphics/Geometry.h"
#include "platform/desktop/PointerInput.h"
#include "platform/ui/Touch.h"

namespace sb {
class View;
class Window;
}

namespace sb::desktop {

// The application's screen as one SDL window: the windows of the application
// are drawn with Cairo into a texture when something changed (at most 60 times
// a second, at the drawable's pixels per point); the mouse is one finger, keys
// and text go to the first responder. Runs the main loop between events.
class SdlWindowHost {
public:
    // Fails when SDL has no video (no display).
    static Result<std::unique_ptr<SdlWindowHost>> open(const std::string& title, Size points);
    ~SdlWindowHost();
    SdlWindowHost(const SdlWindowHost&) = delete;
    SdlWindowHost& operator=(const SdlWindowHost&) = delete;

    Size size() const;
    // Drawable pixels per point (2 on a HiDPI display).
    double scale() const;

    // Pumps events, runs the main loop and repaints until shouldQuit answers true.
    void run(const std::function<bool()>& shouldQuit);
    // Thread-safe: ends the current wait for events at once.
    void wake();
    void raise();
    // The window's X11 id; 0 when SDL does not run on X11.
    unsigned long x11Window() const;
    // Paints again on the next pass even when no window is dirty.
    void setNeedsRedraw() { redraw_ = true; }
    // Window points per screen point (below 1 when the layout is shrunk to fit).
    void setContentScale(double s);
    // The smallest size the window may be given, in window points.
    void setMinimumSize(Size points);
    PointerInput& pointer() { return pointer_; }

    // The host's reactions to the window.
    std::function<void()> onCloseRequested;
    std::function<void(bool minimized)> onMinimizedChanged;
    std::function<void(Size points, double scale)> onResized;
    // Mouse wheel over a point of the screen, in notches as SDL counts them
    // (positive dy: turned away from the user; positive dx: to the right).
    std::function<void(Point at, double dx, double dy)> onWheel;

    // A key press as the toolkit sees it; none for keys that only type text
    // (those arrive as text) and for keys the toolkit has no name for.
    static std::optional<KeyEvent> keyEventFor(SDL_Keycode key, Uint16 modifiers);

private:
    SdlWindowHost(SDL_Window* window, SDL_Renderer* renderer, Size layout);
    void handle(const SDL_Event& e);
    // Once the window manager has published the frame it gives the window, keeps the
    // frame inside the work area, shrinking or moving the window (once per window).
    void fitFrameToWorkArea();
    // Renders when due; answers the seconds until a pending repaint may run (or a large number).
    double renderIfNeeded();
    void present();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0, textureHeight_ = 0;
    std::vector<sb::Window*> lastWindows_;
    bool redraw_ = true;
    double lastFrame_ = -1;
    PointerInput pointer_;
    std::optional<PointerInput::Tip> shownTip_;
    bool minimized_ = false;
    Size layout_;
    bool frameFitDue_ = false;
    bool frameFitted_ = false;
    static inline Uint32 wakeEvent_ = 0;
};

}  // namespace sb::desktop
