#pragma once
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace sb {

class AlertController;
class Application;
class Context;
class Window;

using URLOptions = std::map<std::string, std::any>;
using LaunchOptions = std::map<std::string, std::any>;

// The application's life-cycle callbacks. The application holds its delegate
// weakly: whoever runs the application keeps it alive.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application& app, const LaunchOptions& options) { return true; }
    virtual void didBecomeActive(Application& app) {}
    virtual void willResignActive(Application& app) {}
    virtual void didEnterBackground(Application& app) {}
    virtual void willEnterForeground(Application& app) {}
    virtual void willTerminate(Application& app) {}
    // A URL handed to this application (from the command line or another instance).
    virtual bool openURL(Application& app, const std::string& url, const URLOptions& options) { return false; }
};

// The running application: its state, windows, URL opening and keyboard hooks.
// Main thread only.
class Application {
public:
    enum class State { Active, Inactive, Background };

    // Notification names, posted through NotificationCenter::defaultCenter() with the application as object.
    static constexpr const char* DidFinishLaunchingNotification = "ApplicationDidFinishLaunchingNotification";
    static constexpr const char* DidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
    static constexpr const char* WillResignActiveNotification = "ApplicationWillResignActiveNotification";
    static constexpr const char* DidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
    static constexpr const char* WillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
    static constexpr const char* WillTerminateNotification = "ApplicationWillTerminateNotification";
    // userInfo: "frame" (Rect, screen points), "duration" (double seconds).
    static constexpr const char* KeyboardWillShowNotification = "KeyboardWillShowNotification";
    static constexpr const char* KeyboardDidShowNotification = "KeyboardDidShowNotification";
    static constexpr const char* KeyboardWillHideNotification = "KeyboardWillHideNotification";
    static constexpr const char* KeyboardDidHideNotification = "KeyboardDidHideNotification";

    static Application& shared();

    void setDelegate(const std::shared_ptr<ApplicationDelegate>& d) { delegate_ = d; }
    ApplicationDelegate* delegate() const { return delegate_.lock().get(); }

    // Life cycle. launch() calls didFinishLaunching and then makes the application active.
    bool launch(const LaunchOptions& options = {});
    State state() const { return state_; }
    // Moves through the platform's order: active <-> inactive <-> background, with
    // the delegate call and notification of every step.
    void setState(State target);
    void terminate();
    // Hands a URL to the delegate's openURL.
    bool handleOpenURL(const std::string& url, const URLOptions& options = {});

    // Windows by level (then creation order); the key window.
    std::vector<Window*> windows() const;
    Window* keyWindow() const { return keyWindow_; }
    void setKeyWindow(Window* w);
    // Takes key status from w: the most recent earlier key window that is still
    // registered and shown (not hidden, not transparent) becomes key, else none is.
    void handBackKey(Window* w);
    // Draws every shown window in level order at its frame, over what ctx holds
    // (ctx in screen points): the whole screen as the desktop host shows it.
    void renderAllWindows(Context& ctx);
    // The alerts and action sheets on screen (not being dismissed), front-most first.
    std::vector<std::shared_ptr<AlertController>> visibleAlerts() const;
    // The front-most visible window that takes a touch at a screen point.
    Window* windowAt(Point screenPoint) const;
    void registerWindow(Window* w);
    void unregisterWindow(Window* w);

    // Opening URLs in other applications. http, https and mailto go to xdg-open
    // (spawned directly, never through a shell); other schemes are answered by
    // registered handlers, else recorded and refused.
    using URLHandler = std::function<bool(const std::string& url)>;
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const;
    // A local file or folder (file URL) opened with the desktop's default application;
    // only the user's own share actions call it, so file URLs from elsewhere never open.
    bool openFileURL(const std::string& url);
    void registerScheme(const std::string& scheme, URLHandler handler);
    void unregisterScheme(const std::string& scheme);
    // Replaces xdg-open (tests record instead of launching a browser); empty restores it.
    void setExternalOpener(URLHandler opener) { externalOpener_ = std::move(opener); }
    const std::vector<std::string>& openedURLs() const { return opened_; }
    void clearOpenedURLs() { opened_.clear(); }

    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }

    // Keyboard: text inputs report their keyboard through these.
    void keyboardWillShow(const Rect& frame, double duration = 0.25);
    void keyboardWillHide(double duration = 0.25);
    bool isKeyboardShown() const { return keyboardShown_; }

    // Background tasks: identifiers only; the desktop keeps running in the background.
    int beginBackgroundTask(std::function<void()> expiration = {});
    void endBackgroundTask(int id);
    size_t backgroundTaskCount() const { return backgroundTasks_.size(); }

    static std::string schemeOf(const std::string& url);

private:
    Application() = default;
    void step(State to);

    std::weak_ptr<ApplicationDelegate> delegate_;
    State state_ = State::Inactive;
    std::vector<Window*> windows_;
    Window* keyWindow_ = nullptr;
    std::vector<Window*> keyHistory_;  // earlier key windows, most recent last
    std::map<std::string, URLHandler> schemes_;
    URLHandler externalOpener_;
    std::vector<std::string> opened_;
    bool idleTimerDisabled_ = false;
    bool keyboardShown_ = false;
    int nextTask_ = 1;
    std::map<int, std::function<void()>> backgroundTasks_;
};

}  // namespace sb
