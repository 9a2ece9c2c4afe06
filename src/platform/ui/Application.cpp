/*
 * Keeps the single application object: its life-cycle state, moved one neighbouring step at a time
 * with a delegate call and a notification per step; its registered windows and key-window history;
 * URL routing to registered scheme handlers or to a spawned xdg-open; and keyboard and
 * background-task bookkeeping. The delegate is held weakly and locked afresh on every call, so
 * calls are skipped once it is gone. Windows are raw pointers that rendering, hit testing and key
 * hand-back walk, so each must be unregistered before it dies.
 */
#include "platform/ui/Application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Context.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"

extern char** environ;

namespace sb {

namespace {

// What went wrong, from xdg-open's exit status (its manual lists 1 to 4).
std::string openFailureReason(int status) {
    if (!WIFEXITED(status)) return "The program that opens it stopped unexpectedly.";
    switch (WEXITSTATUS(status)) {
    case 2: return "It does not exist.";
    case 3: return "No program that can open it is installed.";
    case 127: return "The desktop's opener (xdg-open) is not installed.";
    default: return "The program that opens it reported a failure.";
    }
}

// A file URL names its path; other addresses are shown as they are.
std::string openedName(const std::string& url) {
    constexpr std::string_view prefix = "file://";
    if (url.compare(0, prefix.size(), prefix) != 0) return url;
    auto path = percentUnescapeBytes(std::string_view(url).substr(prefix.size()));
    return path ? *path : url;
}

void reportOpenFailure(const std::string& url, const std::string& reason) {
    logLine("Could not open " + url + ": " + reason);
    AlertView::create("Sorry", "Could not open " + openedName(url) + "\n" + reason, nullptr, "OK")->show();
}

// xdg-open without a shell; a detached waiter reaps the child and says on the main
// loop when it failed, since a desktop without a program for the address is common.
bool spawnXdgOpen(const std::string& url) {
    pid_t pid = 0;
    std::string prog = "xdg-open";
    // argv points into prog and url, which outlive the call; the URL goes in as a single argument
    // with no shell, so nothing in it is interpreted as a command.
    std::vector<char*> argv{prog.data(), const_cast<char*>(url.c_str()), nullptr};
    int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        // posix_spawnp returns an error number, not a wait status, so 127 << 8 (32512) builds the
        // status of an exit with code 127, which reads as xdg-open not being installed.
        reportOpenFailure(url, openFailureReason(127 << 8));
        return false;
    }
    // The lambda copies pid and url because the thread outlives this call; the report is posted to
    // the main run loop because the application is main-thread only.
    std::thread([pid, url] {
        int status = 0;
        // Retried only when a signal interrupts the wait; on any other error status stays 0, which
        // reads as success and reports nothing.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        RunLoop::main().post([url, status] { reportOpenFailure(url, openFailureReason(status)); });
    }).detach();
    return true;
}

bool isExternalScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

Application& Application::shared() {
    static Application app;
    return app;
}

std::string Application::schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    std::string s = url.substr(0, colon);
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool Application::launch(const LaunchOptions& options) {
    auto d = delegate_.lock();
    // Without a delegate launching counts as successful; the notification and the move to active
    // happen whatever the delegate answers.
    bool ok = d ? d->didFinishLaunching(*this, options) : true;
    NotificationCenter::defaultCenter().post(DidFinishLaunchingNotification, this);
    setState(State::Active);
    return ok;
}

// Handles one neighbouring move and ignores any other pair. "Will" delegate calls run while state_
// still holds the old state, "did" calls after it changes, and each notification comes last.
void Application::step(State to) {
    auto& nc = NotificationCenter::defaultCenter();
    if (state_ == State::Active && to == State::Inactive) {
        if (auto d = delegate_.lock()) d->willResignActive(*this);
        state_ = to;
        nc.post(WillResignActiveNotification, this);
    } else if (state_ == State::Inactive && to == State::Background) {
        state_ = to;
        if (auto d = delegate_.lock()) d->didEnterBackground(*this);
        nc.post(DidEnterBackgroundNotification, this);
    } else if (state_ == State::Background && to == State::Inactive) {
        if (auto d = delegate_.lock()) d->willEnterForeground(*this);
        state_ = to;
        nc.post(WillEnterForegroundNotification, this);
    } else if (state_ == State::Inactive && to == State::Active) {
        state_ = to;
        if (auto d = delegate_.lock()) d->didBecomeActive(*this);
        nc.post(DidBecomeActiveNotification, this);
    }
}

void Application::setState(State target) {
    // Active and background are never neighbours: pass through inactive.
    while (state_ != target) {
        // From inactive the target is always a neighbour; from active or background the first step
        // is to inactive. Example: active to background steps to inactive, then background, each
        // with its call and notification.
        if (state_ == State::Inactive) step(target);
        else step(State::Inactive);
    }
}

void Application::terminate() {
    // Only an active application is stepped down first; one in the background terminates from
    // there.
    if (state_ == State::Active) setState(State::Inactive);
    if (auto d = delegate_.lock()) d->willTerminate(*this);
    NotificationCenter::defaultCenter().post(WillTerminateNotification, this);
}

bool Application::handleOpenURL(const std::string& url, const URLOptions& options) {
    auto d = delegate_.lock();
    return d ? d->openURL(*this, url, options) : false;
}

std::vector<Window*> Application::windows() const {
    std::vector<Window*> out = windows_;
    // stable_sort keeps registration order among equal levels, and sorting a copy leaves windows_
    // in registration order.
    std::stable_sort(out.begin(), out.end(), [](Window* a, Window* b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

void Application::setKeyWindow(Window* w) {
    if (keyWindow_ == w) return;
    Window* old = keyWindow_;
    keyWindow_ = w;
    if (old) {
        // Erasing before pushing keeps each window in the history once, at its most recent end;
        // the new key window is taken out so it never sits in its own history.
        std::erase(keyHistory_, old);
        keyHistory_.push_back(old);
    }
    if (w) std::erase(keyHistory_, w);
    if (old) old->resignKeyWindow();
    if (w) w->becomeKeyWindow();
}

void Application::handBackKey(Window* w) {
    if (!w || keyWindow_ != w) return;
    Window* next = nullptr;
    for (auto it = keyHistory_.rbegin(); it != keyHistory_.rend(); ++it)
        if (*it != w && !(*it)->isHidden() && (*it)->alpha() > 0.01) {
            next = *it;
            break;
        }
    std::erase(keyHistory_, w);
    // setKeyWindow pushes w, as the outgoing key window, back onto the history, so it is erased
    // once more below.
    setKeyWindow(next);
    // The window that gave up key status is not handed key status back later.
    std::erase(keyHistory_, w);
}

void Application::renderAllWindows(Context& ctx) {
    auto ws = windows();
    for (Window* w : ws)
        if (!w->isHidden()) w->layoutIfNeeded();
    // Every window is laid out before any is drawn; drawing in level order puts higher levels on
    // top.
    for (Window* w : ws)
        if (!w->isHidden()) w->renderInto(ctx);
}

std::vector<std::shared_ptr<AlertController>> Application::visibleAlerts() const {
    return AlertController::visibleAlerts();
}

Window* Application::windowAt(Point p) const {
    auto ws = windows();
    // Walked from the highest level down, so the front-most window wins; the point is made
    // relative to the window's frame origin first.
    for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
        Window* w = *it;
        if (w->isHidden()) continue;
        Point local{p.x - w->frame().x(), p.y - w->frame().y()};
        if (w->hitTest(local)) return w;
    }
    return nullptr;
}

void Application::registerWindow(Window* w) { windows_.push_back(w); }

void Application::unregisterWindow(Window* w) {
    std::erase(windows_, w);
    // A key window that goes away hands key status back like one that resigns.
    if (keyWindow_ == w) handBackKey(w);
    std::erase(keyHistory_, w);
    if (keyWindow_ == w) keyWindow_ = nullptr;
}

bool Application::openURL(const std::string& url) {
    std::string scheme = schemeOf(url);
    // A registered handler wins even over http, https and mailto, and its URLs are not recorded in
    // opened_.
    if (auto it = schemes_.find(scheme); it != schemes_.end()) return it->second(url);
    if (isExternalScheme(scheme)) {
        opened_.push_back(url);
        return externalOpener_ ? externalOpener_(url) : spawnXdgOpen(url);
    }
    opened_.push_back(url);
    return false;
}

bool Application::openFileURL(const std::string& url) {
    if (schemeOf(url) != "file") return false;
    opened_.push_back(url);
    return externalOpener_ ? externalOpener_(url) : spawnXdgOpen(url);
}

bool Application::canOpenURL(const std::string& url) const {
    std::string scheme = schemeOf(url);
    return schemes_.count(scheme) > 0 || isExternalScheme(scheme);
}

void Application::registerScheme(const std::string& scheme, URLHandler handler) { schemes_[scheme] = std::move(handler); }

void Application::unregisterScheme(const std::string& scheme) { schemes_.erase(scheme); }

void Application::keyboardWillShow(const Rect& frame, double duration) {
    std::map<std::string, std::any> info{{"frame", frame}, {"duration", duration}};
    // Will and Did are posted back to back with the same info, so observers of Will still see the
    // old isKeyboardShown(); duration is only passed along.
    NotificationCenter::defaultCenter().post(KeyboardWillShowNotification, this, info);
    keyboardShown_ = true;
    NotificationCenter::defaultCenter().post(KeyboardDidShowNotification, this, info);
}

void Application::keyboardWillHide(double duration) {
    std::map<std::string, std::any> info{{"duration", duration}};
    NotificationCenter::defaultCenter().post(KeyboardWillHideNotification, this, info);
    keyboardShown_ = false;
    NotificationCenter::defaultCenter().post(KeyboardDidHideNotification, this, info);
}

int Application::beginBackgroundTask(std::function<void()> expiration) {
    int id = nextTask_++;
    backgroundTasks_[id] = std::move(expiration);
    return id;
}

void Application::endBackgroundTask(int id) { backgroundTasks_.erase(id); }

}  // namespace sb
