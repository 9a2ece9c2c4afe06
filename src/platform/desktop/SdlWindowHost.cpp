/*
 * Opens one SDL window sized by LayoutFit for the display's usable area, then runs the main loop.
 * Each pass drains the main RunLoop, repaints through renderIfNeeded when something changed, and
 * waits for SDL events no longer than the next frame slot, the next RunLoop timer or kMaxWait. A
 * repaint renders the application's windows into a Cairo image, draws the pointer tip on top, and
 * copies the pixels into a streaming texture that is reused while its pixel size holds. handle
 * sends mouse events to the PointerInput, keys and text to the key window or first responder, and
 * window changes to the host's callbacks. On X11, property changes set frameFitDue_, and run then
 * calls fitFrameToWorkArea until the manager's frame extents are known; it moves or shrinks the
 * window so the frame stays inside the work area.
 */
#include "platform/desktop/SdlWindowHost.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's macros would hide our names.
#undef Status
#undef None

namespace sb::desktop {

namespace {

// At most 60 repaints a second; renderIfNeeded answers with the rest of this interval when a
// repaint comes too early.
constexpr double kFrameInterval = 1.0 / 60;
// Work posted from other threads does not wake SDL's wait, so the wait is short.
constexpr double kMaxWait = 1.0 / 60;

// Attaches SDL's last error text, so it is called straight after the failing SDL call, before any
// other SDL call that could replace that text.
Error sdlError(const std::string& what) { return makeError(what + ": " + SDL_GetError()); }

// A window property of 32-bit numbers (longs to Xlib); none when it is not set or shorter.
std::optional<std::vector<long>> cardinals(Display* display, ::Window window, const char* name, std::size_t least) {
    // With only_if_exists set, an atom no client has created comes back as 0, and the property
    // then counts as unset rather than creating a new atom.
    Atom atom = XInternAtom(display, name, True);
    if (atom == 0) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 1024 units as CARDINAL without deleting the property; for format 32, Xlib hands
    // each value back as a long, which is why the data is read as longs.
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    std::optional<std::vector<long>> out;
    // Too few values count as unset: a _NET_FRAME_EXTENTS holding 3 numbers gives none.
    if (format == 32 && count >= least) {
        const long* values = reinterpret_cast<const long*>(data);
        out.emplace(values, values + count);
    }
    // The values have been copied into out, so Xlib's buffer is freed on both the kept and the
    // rejected path.
    XFree(data);
    return out;
}

// The frame the window manager puts around the window (_NET_FRAME_EXTENTS: left, right,
// top, bottom); none until the manager has published it.
std::optional<EdgeInsets> frameExtents(Display* display, ::Window window) {
    auto e = cardinals(display, window, "_NET_FRAME_EXTENTS", 4);
    if (!e) return std::nullopt;
    // Reorders the property's left, right, top, bottom into EdgeInsets' top, left, bottom, right:
    // extents {2, 3, 30, 4} become top 30, left 2, bottom 4, right 3.
    return EdgeInsets{double((*e)[2]), double((*e)[0]), double((*e)[3]), double((*e)[1])};
}

// The current desktop's work area (_NET_WORKAREA: x, y, width, height per desktop).
std::optional<Rect> workArea(Display* display) {
    const ::Window root = DefaultRootWindow(display);
    auto areas = cardinals(display, root, "_NET_WORKAREA", 4);
    if (!areas) return std::nullopt;
    std::size_t desktop = 0;
    // The current desktop's index is used only when it is non-negative and its four numbers lie
    // inside the array; desktop 2 needs at least 12 values, else desktop 0's area is used.
    if (auto current = cardinals(display, root, "_NET_CURRENT_DESKTOP", 1))
        if ((*current)[0] >= 0 && std::size_t((*current)[0]) * 4 + 4 <= areas->size()) desktop = std::size_t((*current)[0]);
    const long* a = areas->data() + desktop * 4;
    // An empty width or height counts as no work area, so the caller falls back to the display
    // bounds.
    if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
    return Rect{double(a[0]), double(a[1]), double(a[2]), double(a[3])};
}

}  // namespace

Result<std::unique_ptr<SdlWindowHost>> SdlWindowHost::open(const std::string& title, Size points) {
    // The host handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only the video subsystem is started here; every later failure in open quits it again before
    // returning.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return sdlError("No video");
    // The display's usable area (less panels); the whole display when the desktop names none.
    SDL_Rect area{0, 0, static_cast<int>(points.width), static_cast<int>(points.height)};
    // Usable bounds first, then the whole display; when both fail, the area is the layout's own
    // size at the origin.
    if (SDL_GetDisplayUsableBounds(0, &area) != 0 && SDL_GetDisplayBounds(0, &area) != 0)
        area = {0, 0, static_cast<int>(points.width), static_cast<int>(points.height)};
    const Rect usable{double(area.x), double(area.y), double(area.w), double(area.h)};
    const Rect frame = LayoutFit::openingFrame(points, usable);
    SDL_Window* window = SDL_CreateWindow(title.c_str(), static_cast<int>(frame.minX()), static_cast<int>(frame.minY()),
                                          static_cast<int>(frame.width()), static_cast<int>(frame.height()),
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window) {
        // The window manager's frame takes room too: keep frame and title bar inside the area.
        // Most managers publish it only after the window is mapped (fitFrameToWorkArea).
        int top = 0, left = 0, bottom = 0, right = 0;
        // Borders known already allow an immediate refit; without them the fit waits for
        // fitFrameToWorkArea, which the constructor schedules.
        if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0 && (top || left || bottom || right)) {
            const Rect fitted = LayoutFit::openingFrame(
                points, usable, EdgeInsets{double(top), double(left), double(bottom), double(right)});
            SDL_SetWindowSize(window, static_cast<int>(fitted.width()), static_cast<int>(fitted.height()));
            SDL_SetWindowPosition(window, static_cast<int>(fitted.minX()), static_cast<int>(fitted.minY()));
        }
    }
    if (!window) {
        Error e = sdlError("Could not open a window");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return e;
    }
    // Any renderer will do, the software one included: the picture comes from Cairo.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) {
        Error e = sdlError("Could not create a renderer");
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return e;
    }
    // wakeEvent_ is static, so the event number is registered once and shared by every host; SDL
    // answers (Uint32)-1 when it has no numbers left, which wake checks.
    if (wakeEvent_ == 0) wakeEvent_ = SDL_RegisterEvents(1);
    // Typed characters then arrive as SDL_TEXTINPUT, which handle forwards as text.
    SDL_StartTextInput();
    // The window manager's property changes arrive as system events.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return std::unique_ptr<SdlWindowHost>(new SdlWindowHost(window, renderer, points));
}

// frameFitDue_ starts true so the first pass of run tries the fit even when no property change
// ever arrives.
SdlWindowHost::SdlWindowHost(SDL_Window* window, SDL_Renderer* renderer, Size layout)
    : window_(window), renderer_(renderer), layout_(layout), frameFitDue_(true) {}

void SdlWindowHost::fitFrameToWorkArea() {
    frameFitDue_ = false;
    // After one fit, or on a platform other than X11, later calls do nothing.
    if (frameFitted_) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) {
        frameFitted_ = true;
        return;
    }
    Display* display = info.info.x11.display;
    auto frame = frameExtents(display, info.info.x11.window);
    // Not yet published (or no manager): its property change brings us back.
    if (!frame) return;
    frameFitted_ = true;
    Rect area;
    if (auto published = workArea(display)) {
        area = *published;
    } else {
        SDL_Rect bounds;
        // When the display bounds fail too, the window is left as it is and no fit is tried again,
        // since frameFitted_ is already set.
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &bounds) != 0) return;
        area = {double(bounds.x), double(bounds.y), double(bounds.w), double(bounds.h)};
    }
    const Rect fitted = LayoutFit::openingFrame(layout_, area, *frame);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    const Rect now{double(x), double(y), double(w), double(h)};
    // A frame already inside stays where the manager put it.
    if (area.contains(now.inset(EdgeInsets{-frame->top, -frame->left, -frame->bottom, -frame->right}))) return;
    // The size changes only when it differs from the fitted one; the position is always set.
    if (w != int(fitted.width()) || h != int(fitted.height()))
        SDL_SetWindowSize(window_, int(fitted.width()), int(fitted.height()));
    SDL_SetWindowPosition(window_, int(fitted.minX()), int(fitted.minY()));
}

// The texture goes before the renderer that created it, and the renderer before its window.
SdlWindowHost::~SdlWindowHost() {
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

Size SdlWindowHost::size() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return {double(w), double(h)};
}

// Output pixels per window point: an 800-point window with a 1600-pixel output gives 2; never
// below 1, and 1 when the output size fails or the width is zero.
double SdlWindowHost::scale() const {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (SDL_GetRendererOutputSize(renderer_, &pw, &ph) != 0 || w <= 0) return 1.0;
    return std::max(1.0, double(pw) / w);
}

void SdlWindowHost::wake() {
    // 0 means no event was registered, (Uint32)-1 that registration failed; both leave nothing to
    // push.
    if (wakeEvent_ == 0 || wakeEvent_ == static_cast<Uint32>(-1)) return;
    SDL_Event e{};
    e.type = wakeEvent_;
    SDL_PushEvent(&e);
}

void SdlWindowHost::raise() {
    SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
}

unsigned long SdlWindowHost::x11Window() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

// The render scale depends on the content scale, so the next pass paints again even when no window
// is dirty.
void SdlWindowHost::setContentScale(double s) {
    pointer_.setContentScale(s);
    redraw_ = true;
}

void SdlWindowHost::setMinimumSize(Size points) {
    SDL_SetWindowMinimumSize(window_, static_cast<int>(std::ceil(points.width)), static_cast<int>(std::ceil(points.height)));
}

void SdlWindowHost::run(const std::function<bool()>& shouldQuit) {
    RunLoop& loop = RunLoop::main();
    while (!shouldQuit()) {
        loop.runUntilIdle();
        if (shouldQuit()) break;
        // renderIfNeeded answers 1e9 when nothing waits, or the time left in the frame interval;
        // kMaxWait caps it so work posted by other threads is picked up.
        double wait = std::min(renderIfNeeded(), kMaxWait);
        double due = loop.nextDueTime();
        // A negative due time means no timer; one already past makes the wait 0.
        if (due >= 0) wait = std::min(wait, std::max(0.0, due - loop.now()));
        SDL_Event e;
        // Rounding up to whole milliseconds keeps a wait of 0.3 ms at 1 ms; after the first event,
        // queued events are drained without waiting.
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::ceil(wait * 1000)))) {
            handle(e);
            while (!shouldQuit() && SDL_PollEvent(&e)) handle(e);
        }
        // After the events, so SDL has taken in the frame too when it places the window.
        if (frameFitDue_) fitFrameToWorkArea();
    }
}

double SdlWindowHost::renderIfNeeded() {
    auto windows = Application::shared().windows();
    auto tip = pointer_.tip();
    bool tipChanged = tip.has_value() != shownTip_.has_value() ||
                      (tip && (tip->text != shownTip_->text || tip->frame != shownTip_->frame));
    bool dirty = redraw_ || tipChanged || windows != lastWindows_;
    for (Window* w : windows) dirty = dirty || w->isDirty();
    // 1e9 stands for nothing pending; run caps it with kMaxWait.
    if (!dirty) return 1e9;
    double now = RunLoop::main().now();
    // Too soon for a frame: with the last frame at 10.000 and now 10.010, the answer is 1/60 -
    // 0.010, about 0.0067 seconds.
    if (lastFrame_ >= 0 && now - lastFrame_ < kFrameInterval) return kFrameInterval - (now - lastFrame_);

    // The screen's points fill the window's pixels, shrunk by the content scale.
    Image picture = sb::testing::renderScreen(scale() * pointer_.contentScale());
    // Stored before drawing so the next pass compares against the tip this frame shows.
    shownTip_ = tip;
    if (tip && picture.surface()) {
        Context ctx(picture);
        PointerInput::drawTip(ctx, *tip);
    }
    for (Window* w : windows) w->clearDirty();
    lastWindows_ = windows;
    redraw_ = false;
    lastFrame_ = now;

    cairo_surface_t* s = picture.surface();
    if (!s) return 1e9;
    cairo_surface_flush(s);
    int pw = picture.pixelWidth(), ph = picture.pixelHeight();
    // The texture is recreated only when the picture's pixel size changes, as after a resize or a
    // scale change.
    if (!texture_ || pw != textureWidth_ || ph != textureHeight_) {
        if (texture_) SDL_DestroyTexture(texture_);
        // Cairo's ARGB32 is SDL's ARGB8888 in native byte order; the screen is opaque.
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pw, ph);
        textureWidth_ = pw;
        textureHeight_ = ph;
    }
    // Replaces the whole texture from Cairo's rows; the stride tells SDL the bytes per row, which
    // may exceed four times the width.
    if (texture_) SDL_UpdateTexture(texture_, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
    present();
    return 1e9;
}

void SdlWindowHost::present() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    // Clears to black and stretches the texture over the whole output.
    if (texture_) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

std::optional<KeyEvent> SdlWindowHost::keyEventFor(SDL_Keycode key, Uint16 modifiers) {
    KeyEvent e;
    e.shift = modifiers & KMOD_SHIFT;
    e.control = modifiers & KMOD_CTRL;
    e.alt = modifiers & KMOD_ALT;
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: e.key = "Return"; break;
    case SDLK_ESCAPE: e.key = "Escape"; break;
    case SDLK_BACKSPACE: e.key = "Backspace"; break;
    case SDLK_DELETE: e.key = "Delete"; break;
    case SDLK_TAB: e.key = "Tab"; break;
    case SDLK_LEFT: e.key = "Left"; break;
    case SDLK_RIGHT: e.key = "Right"; break;
    case SDLK_UP: e.key = "Up"; break;
    case SDLK_DOWN: e.key = "Down"; break;
    case SDLK_HOME: e.key = "Home"; break;
    case SDLK_END: e.key = "End"; break;
    default:
        // Plain character keys arrive as text; with Ctrl or Alt they are shortcuts.
        if ((e.control || e.alt) && key > 0 && key < 128 && std::isprint(key)) {
            e.key = std::string(1, static_cast<char>(key));
            break;
        }
        return std::nullopt;
    }
    return e;
}

void SdlWindowHost::handle(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        if (onCloseRequested) onCloseRequested();
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            if (onCloseRequested) onCloseRequested();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The callback gets the size in window points and the drawable's pixels per point.
            if (onResized) onResized(size(), scale());
            redraw_ = true;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            // MINIMIZED and HIDDEN may both arrive; minimized_ makes the finger's cancel and the
            // callback happen once per change.
            if (!minimized_) {
                minimized_ = true;
                pointer_.cancel();
                if (onMinimizedChanged) onMinimizedChanged(true);
            }
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (minimized_) {
                minimized_ = false;
                if (onMinimizedChanged) onMinimizedChanged(false);
            }
            // Repaints on these events whether or not the window was minimised.
            redraw_ = true;
            break;
        case SDL_WINDOWEVENT_EXPOSED: redraw_ = true; break;
        case SDL_WINDOWEVENT_LEAVE: pointer_.left(); break;
        default: break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        std::optional<PointerInput::Button> b;
        if (e.button.button == SDL_BUTTON_LEFT) b = PointerInput::Button::Left;
        else if (e.button.button == SDL_BUTTON_RIGHT) b = PointerInput::Button::Right;
        // Middle and extra buttons are ignored.
        if (!b) break;
        Point at{double(e.button.x), double(e.button.y)};
        if (e.type == SDL_MOUSEBUTTONDOWN) pointer_.buttonDown(*b, e.button.clicks, at);
        else pointer_.buttonUp(*b, at);
        break;
    }
    case SDL_MOUSEMOTION:
        // Only the left button moves the finger; a held right button does not.
        pointer_.moved({double(e.motion.x), double(e.motion.y)}, e.motion.state & SDL_BUTTON_LMASK);
        break;
    case SDL_MOUSEWHEEL:
        if (onWheel) {
            int x = 0, y = 0;
            // The wheel event carries no pointer position, so the current one is read and mapped
            // through the content scale.
            SDL_GetMouseState(&x, &y);
            double dx = e.wheel.preciseX, dy = e.wheel.preciseY;
            // Flipped scrolling is undone so the sign always follows the physical turn of the
            // wheel.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            onWheel(pointer_.toScreen({double(x), double(y)}), dx, dy);
        }
        break;
    case SDL_SYSWMEVENT:
        if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = e.syswm.msg->msg.x11.event;
            // Any property change counts; fitFrameToWorkArea itself checks whether the frame
            // extents are there yet.
            if (x.type == PropertyNotify && !frameFitted_) frameFitDue_ = true;
        }
        break;
    case SDL_KEYDOWN:
        if (auto k = keyEventFor(e.key.keysym.sym, e.key.keysym.mod)) {
            // The key window goes first; the first responder gets the key only when there is no
            // key window.
            if (Window* w = Application::shared().keyWindow()) w->keyDown(*k);
            else if (Responder* r = Responder::firstResponder()) r->keyDown(*k);
        }
        break;
    case SDL_TEXTINPUT:
        // Through the key window, which keeps text from a field under an alert.
        if (Window* w = Application::shared().keyWindow()) w->insertText(e.text.text);
        else if (Responder* r = Responder::firstResponder()) r->insertText(e.text.text);
        break;
    default: break;
    }
}

}  // namespace sb::desktop
