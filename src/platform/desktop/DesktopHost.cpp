/*
 * Hosts the application on the desktop. run claims the per-user single-instance socket, or hands
 * its URLs to a running instance and exits. When a display is found, it opens an SDL window
 * together with the clipboard, file chooser and plug-in window services. It then configures the
 * Screen, installs the signal watcher, launches the Application, starts the instance and
 * automation listeners and delivers the argument URLs. Finally it runs the window loop, the bare
 * RunLoop or a one-shot screenshot. Work from other threads goes through postToMain, which also
 * wakes the window through wakeTarget. requestQuit ends whichever loop runs, and shutdown ends
 * every waking thread before the window.
 */
#include "platform/desktop/DesktopHost.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/desktop/AutomationServer.h"
#include "platform/desktop/SdlWindowHost.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/DesktopFileChooser.h"
#include "platform/services/NodeWindowHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "sonabinder/BuildConfig.h"

namespace sb::desktop {

// SIGINT and SIGTERM end the application the way closing the window does: the
// handler only writes to a pipe; a thread turns that into a quit on the main loop.
// A second signal while quitting takes the default action.
class DesktopHost::SignalWatcher {
public:
    explicit SignalWatcher(std::function<void()> onSignal) {
        // If the pipe cannot be made, no handler is installed and no thread starts, so the
        // destructor does nothing.
        if (::pipe2(fds_, O_CLOEXEC) != 0) return;
        // The handler is a plain function with no object, so it finds the pipe through this static
        // atomic.
        writeFd_.store(fds_[1]);
        struct sigaction sa {};
        sa.sa_handler = &SignalWatcher::handler;
        // SA_RESETHAND restores the default action after the first signal, which gives the second
        // signal its default effect. SA_RESTART resumes calls the signal interrupted.
        sa.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
        // Every 's' byte runs onSignal; any other byte, end of file or read failure ends the
        // thread.
        thread_ = std::thread([this, onSignal = std::move(onSignal)] {
            char c = 0;
            while (::read(fds_[0], &c, 1) == 1 && c == 's') onSignal();
        });
    }
    ~SignalWatcher() {
        // A watcher whose constructor returned early has no thread and nothing to undo.
        if (!thread_.joinable()) return;
        // The old handlers come back before the pipe closes, so no later signal reaches this
        // handler.
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        writeFd_.store(-1);
        // Any byte but 's' ends the reading thread's loop.
        char c = 'x';
        [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
        thread_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    static void handler(int) {
        // write may change errno, and the interrupted code must find it as it was.
        int saved = errno;
        int fd = writeFd_.load();
        char c = 's';
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
        }
        errno = saved;
    }
    static inline std::atomic<int> writeFd_{-1};
    int fds_[2] = {-1, -1};
    struct sigaction oldInt_ {}, oldTerm_ {};
    std::thread thread_;
};

namespace {

// Walks depth-first through child and presented controllers and records each with its current
// traits. Parents land before children, which gives resizeScreen its parents-first order. The seen
// check skips a controller reachable twice.
void collectControllers(const std::shared_ptr<ViewController>& vc,
                        std::vector<std::pair<std::shared_ptr<ViewController>, TraitCollection>>& out) {
    if (!vc) return;
    for (const auto& [seen, traits] : out)
        if (seen == vc) return;
    out.emplace_back(vc, vc->traitCollection());
    for (const auto& child : vc->childViewControllers()) collectControllers(child, out);
    collectControllers(vc->presentedViewControllerPtr(), out);
}

// The window postToMain wakes; atomic because other threads call postToMain. Null when there is no
// window or after teardown.
std::atomic<SdlWindowHost*> wakeTarget{nullptr};

}  // namespace

DesktopHost::DesktopHost(HostOptions options) : options_(std::move(options)) {
    commands_.screenshotScale = kScreenshotScale;
    commands_.openURL = [this](const std::string& url) { return deliverURL(url); };
    commands_.quit = [this] { requestQuit(); };
    wheelHandler = &ScrollView::handleWheel;
    // Answers the remembered deliveries, oldest first, each with whether the delegate handled it.
    commands_.add("last-urls", [this](const std::string&, AutomationCommands::Reply reply) {
        nlohmann::json urls = nlohmann::json::array();
        for (const auto& d : delivered_) urls.push_back({{"url", d.url}, {"handled", d.handled}});
        reply(AutomationCommands::success({{"urls", urls}}));
    });
}

DesktopHost::~DesktopHost() {
    // Same order as shutdown: the threads that could wake the window end before it goes.
    automation_.reset();
    instance_.reset();
    signals_.reset();
    wakeTarget.store(nullptr);
    FileChooser::setShared(nullptr);
    NodeWindowHost::setShared(nullptr);
    SystemClipboard::setShared(nullptr);
    sdl_.reset();
}

void DesktopHost::postToMain(std::function<void()> fn) {
    RunLoop::main().post(std::move(fn));
    // Wakes the window so its loop turns to the posted work; without a window the RunLoop alone
    // gets it.
    if (SdlWindowHost* sdl = wakeTarget.load()) sdl->wake();
}

bool DesktopHost::deliverURL(const std::string& url) {
    bool handled = Application::shared().handleOpenURL(url);
    delivered_.push_back({url, handled});
    while (delivered_.size() > kMaxDeliveredURLs) delivered_.pop_front();
    return handled;
}

void DesktopHost::requestQuit() {
    // Repeat requests do nothing. With a window, its loop polls quitting_; without one, the
    // RunLoop is stopped here.
    if (quitting_) return;
    quitting_ = true;
    if (!sdl_) RunLoop::main().stop();
}

void DesktopHost::resizeScreen(Size points, double scale) {
    Screen& screen = Screen::main();
    Rect old = screen.bounds();
    std::vector<std::pair<std::shared_ptr<ViewController>, TraitCollection>> controllers;
    auto windows = Application::shared().windows();
    // Controllers and their traits are taken before the screen changes, so the old traits can be
    // compared afterwards.
    for (Window* w : windows) collectControllers(w->rootViewControllerPtr(), controllers);

    screen.configure(points, scale, screen.idiom());
    // For example, 390 points wide is compact and 1024 is regular.
    screen.setHorizontalSizeClass(points.width < kCompactWidthLimit ? UserInterfaceSizeClass::Compact
                                                                   : UserInterfaceSizeClass::Regular);
    for (Window* w : windows) {
        // Only windows that exactly covered the old screen follow the new bounds; others keep
        // their frame.
        if (w->frame() == old) w->setFrame(screen.bounds());
        w->setNeedsLayout();
    }
    for (const auto& [vc, previous] : controllers)
        if (vc->traitCollection() != previous) vc->traitCollectionDidChange(previous);
}

LayoutFit DesktopHost::fitScreenToWindow(Size window, Size layout, double scale) {
    LayoutFit fit = LayoutFit::forWindow(window, layout);
    // The screen takes the fitted points; the caller applies the returned scale to the window
    // content.
    resizeScreen(fit.points, scale);
    return fit;
}

// 390×844 points with --phone, otherwise 1024×768.
Size DesktopHost::layoutSize() const { return options_.phone ? kPhoneSize : kTabletSize; }

int DesktopHost::run(std::shared_ptr<ApplicationDelegate> delegate) {
    // A screenshot run never opens a window.
    headless_ = options_.headless || options_.screenshot.has_value();

    // One instance per user; a screenshot run stands alone.
    if (!options_.screenshot) {
        auto folder = SingleInstance::runtimeFolder();
        // A missing runtime folder is carried into the claim result, so one branch logs either
        // failure.
        auto claimed = folder ? SingleInstance::claim(*folder) : Result<std::unique_ptr<SingleInstance>>(folder.error());
        // Failing to claim is not fatal; the instance runs without the socket.
        if (!claimed) {
            logLine("Running without the single-instance socket: " + claimed.error().message);
        } else if ((*claimed)->role() == SingleInstance::Role::Secondary) {
            // A second start hands its URLs over and exits: 0 on success, 1 on failure, before any
            // window opens.
            Status st = (*claimed)->handOff(options_.urls);
            if (!st) {
                logLine("Could not hand over to the running instance: " + st.error().message);
                return 1;
            }
            return 0;
        } else {
            instance_ = std::move(*claimed);
        }
    }

    Size size = layoutSize();
    UserInterfaceIdiom idiom = options_.phone ? UserInterfaceIdiom::Phone : UserInterfaceIdiom::Pad;
    // Without a window the screen keeps scale 2; with one, the display's scale replaces it.
    double scale = kScreenshotScale;
    if (!headless_) {
        auto sdl = SdlWindowHost::open(config::kProductName, size);
        if (sdl) {
            sdl_ = std::move(*sdl);
            // With a window there is a desktop: copies and pastes go through its clipboard.
            if (auto clipboard = GtkSystemClipboard::open()) {
                SystemClipboard::setShared(std::move(*clipboard));
                // The chooser runs on the GTK the clipboard set up.
                if (auto chooser = DesktopFileChooser::open(sdl_->x11Window()))
                    FileChooser::setShared(std::move(*chooser));
                else
                    logLine("No file chooser: " + chooser.error().message);
                // So do the hosted plug-ins' own windows, kept above ours.
                if (auto windows = NodeWindowHost::open(sdl_->x11Window()))
                    NodeWindowHost::setShared(std::move(*windows));
                else
                    logLine("No plug-in windows: " + windows.error().message);
            } else {
                logLine("Using the in-process clipboard: " + clipboard.error().message);
            }
            scale = sdl_->scale();
            sdl_->setMinimumSize(LayoutFit::minimumWindow(layoutSize()));
            // The screen gets the points the window fits; the layout is shrunk through the content
            // scale when the window is smaller.
            LayoutFit fit = LayoutFit::forWindow(sdl_->size(), layoutSize());
            sdl_->setContentScale(fit.scale);
            size = fit.points;
        } else {
            logLine("No display available (" + sdl.error().message + "), running headless");
            // No display is not fatal: the run goes on as if --headless were given.
            headless_ = true;
        }
    }
    Screen::main().configure(size, scale, idiom);
    Screen::main().setHorizontalSizeClass(size.width < kCompactWidthLimit ? UserInterfaceSizeClass::Compact
                                                                          : UserInterfaceSizeClass::Regular);
    // The watcher's thread is not the main thread, so the quit goes through postToMain.
    signals_ = std::make_unique<SignalWatcher>([this] { postToMain([this] { requestQuit(); }); });

    if (sdl_) {
        wakeTarget.store(sdl_.get());
        sdl_->onCloseRequested = [this] { requestQuit(); };
        sdl_->onMinimizedChanged = [](bool minimized) {
            // Minimising sends the application to the background; restoring makes it active again.
            Application::shared().setState(minimized ? Application::State::Background : Application::State::Active);
        };
        sdl_->onResized = [this](Size points, double s) {
            // Each resize refits the screen and sets the window content scale to match.
            sdl_->setContentScale(fitScreenToWindow(points, layoutSize(), s).scale);
        };
        sdl_->onWheel = [this](Point at, double dx, double dy) {
            Window* w = Application::shared().windowAt(at);
            // The wheel turned away from the user shows what lies further up.
            if (w && wheelHandler) wheelHandler(*w, at - w->frame().origin, dx * kWheelStep, -dy * kWheelStep);
        };
    }

    Application& app = Application::shared();
    // The application holds it weakly; this call keeps it until the shutdown.
    app.setDelegate(delegate);
    // Launched only after the delegate is set, so the launch reaches it.
    app.launch();

    if (instance_) {
        // A hand-off with no URLs only raises the window. URLs arrive through postToMain and are
        // delivered on the main thread.
        Status st = instance_->listen(
            [this](std::vector<std::string> urls) {
                if (urls.empty() && sdl_) sdl_->raise();
                for (const auto& u : urls) deliverURL(u);
            },
            [this](std::function<void()> fn) { postToMain(std::move(fn)); });
        if (!st) logLine("Not listening for other instances: " + st.error().message);
    }
    if (options_.automationSocket) {
        auto server = AutomationServer::start(
            *options_.automationSocket,
            [this](const std::string& line, AutomationServer::Reply reply) { commands_.execute(line, std::move(reply)); },
            [this](std::function<void()> fn) { postToMain(std::move(fn)); });
        if (!server) {
            logLine("Could not open the automation socket: " + server.error().message);
            // An automation socket that was asked for and cannot open ends the run with exit code
            // 1.
            return shutdown(1);
        }
        automation_ = std::move(*server);
    }

    // Argument URLs arrive after launch and after both listeners are up.
    for (const auto& u : options_.urls) deliverURL(u);

    if (options_.screenshot) {
        int code = 0;
        // Posted before the loop runs, so it runs on the first turn; code lives on this frame,
        // which outlives the loop.
        RunLoop::main().post([this, &code] {
            // The picture is taken whether start-up settled or the 2 seconds ran out.
            AutomationCommands::whenSettled(kScreenshotSettleSeconds, [this, &code](bool) {
                Image picture = sb::testing::renderScreen(kScreenshotScale);
                if (Status st = picture.savePng(*options_.screenshot); !st) {
                    logLine("Could not write the screenshot: " + st.error().message);
                    code = 1;
                }
                // There is no window here, so this stops the RunLoop and run goes on to shutdown.
                requestQuit();
            });
        });
        RunLoop::main().run();
        return shutdown(code);
    }

    // The window loop ends once requestQuit has set quitting_.
    if (sdl_) sdl_->run([this] { return quitting_; });
    else RunLoop::main().run();
    return shutdown(0);
}

int DesktopHost::shutdown(int exitCode) {
    Application& app = Application::shared();
    // Background first, then termination, the order a closed window follows.
    app.setState(Application::State::Background);
    app.terminate();
    // Every thread that may wake the window ends before the window goes.
    automation_.reset();
    instance_.reset();
    signals_.reset();
    wakeTarget.store(nullptr);
    NodeWindowHost::setShared(nullptr);
    SystemClipboard::setShared(nullptr);
    sdl_.reset();
    // The delegate goes last, after everything that could still call into the application.
    app.setDelegate(nullptr);
    return exitCode;
}

int runApplication(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate) {
    // An empty argv still gives the usage text a program name.
    std::string program = argc > 0 ? argv[0] : "sonabinder";
    auto options = HostOptions::parse(argc, argv);
    if (!options) {
        // A bad command line prints the error and the usage to stderr and exits with 2.
        std::fprintf(stderr, "%s\n%s", options.error().message.c_str(), HostOptions::usage(program).c_str());
        return 2;
    }
    if (options->version) {
        std::printf("%s %s\n", config::kProductName, config::kVersion);
        return 0;
    }
    if (options->help) {
        std::printf("%s", HostOptions::usage(program).c_str());
        return 0;
    }
    DesktopHost host(std::move(*options));
    return host.run(std::move(delegate));
}

}  // namespace sb::desktop
