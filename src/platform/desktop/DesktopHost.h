#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/AutomationCommands.h"
#include "platform/desktop/HostOptions.h"
#include "platform/desktop/PointerInput.h"
#include "platform/graphics/Geometry.h"

namespace sb {
class ApplicationDelegate;
class Window;
}

namespace sb::desktop {

class AutomationServer;
class SdlWindowHost;
class SingleInstance;

// Runs the application on the desktop: one instance per user (later starts hand
// their URLs over), an SDL window sized like a tablet in landscape (or a phone),
// or no window at all (--headless, --screenshot, or when there is no display),
// and the automation socket. The application is launched, made active and given
// its URLs; minimising the window sends it to the background, closing the
// window (or quit, SIGINT, SIGTERM) sends it to the background and terminates it.
class DesktopHost {
public:
    static constexpr Size kTabletSize{1024, 768};
    static constexpr Size kPhoneSize{390, 844};
    // Screens narrower than this are compact in width.
    static constexpr double kCompactWidthLimit = 600;
    // --screenshot renders at this many pixels per point and waits at most this long for start-up to settle.
    static constexpr double kScreenshotScale = 2;
    static constexpr double kScreenshotSettleSeconds = 2;

    explicit DesktopHost(HostOptions options);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // Runs the application until it quits; answers the process's exit code.
    int run(std::shared_ptr<ApplicationDelegate> delegate);
    // Main thread: ends the run after the background and termination steps.
    void requestQuit();
    bool isHeadless() const { return headless_; }

    // URLs handed to the application delegate (arguments, hand-offs, open-url), oldest first.
    struct DeliveredURL {
        std::string url;
        bool handled = false;
    };
    const std::deque<DeliveredURL>& deliveredURLs() const { return delivered_; }
    bool deliverURL(const std::string& url);

    AutomationCommands& automationCommands() { return commands_; }

    // Scroll views take the wheel through this: the window under the pointer, the
    // point in it, and the distance in points (positive dy shows what lies further
    // down). Without it the wheel does nothing.
    std::function<bool(Window& window, Point windowPoint, double dx, double dy)> wheelHandler;
    // Points one notch of the wheel scrolls.
    static constexpr double kWheelStep = 40;

    // Gives the screen a new size: windows that covered the old screen cover the
    // new one, and controllers whose traits changed hear of it (parents first).
    static void resizeScreen(Size points, double scale);
    // The same for a window of the given size showing a layout made for `layout`:
    // a smaller window shows the layout shrunk to fit. Answers how it was fitted.
    static LayoutFit fitScreenToWindow(Size window, Size layout, double scale);

    static constexpr size_t kMaxDeliveredURLs = 100;

private:
    int shutdown(int exitCode);
    Size layoutSize() const;
    void postToMain(std::function<void()> fn);

    class SignalWatcher;

    HostOptions options_;
    bool headless_ = false;
    bool quitting_ = false;
    std::unique_ptr<SdlWindowHost> sdl_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<AutomationServer> automation_;
    std::unique_ptr<SignalWatcher> signals_;
    AutomationCommands commands_;
    std::deque<DeliveredURL> delivered_;
};

// The program's entry: parses the options, runs the application with the delegate
// and answers the exit code (2 for a bad command line).
int runApplication(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate);

}  // namespace sb::desktop
