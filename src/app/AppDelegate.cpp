/*
 * Builds the audio engine and the split-view window, runs housekeeping at launch, and routes URLs
 * that other programs open into the library. The launch steps run in a fixed order: the window
 * exists before the cloud wiring takes a weak pointer to its document pane, and the web uploader
 * is made after it, because the Wi-Fi Drive button reads it only when tapped. openURL dispatches
 * by scheme, and receiveHandOver moves, opens in place, copies or downloads an item.
 * beginInterruption saves what endInterruption resumes, and importingScheme_ is set by openURL and
 * then read and cleared through closures held by the document pane.
 */
#include "app/AppDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "app/CloudWiring.h"
#include "app/LibraryWiring.h"
#include "app/NodeFolderWatcher.h"
#include "audio/AudioEngine.h"
#include "platform/audio/NodeRegistry.h"
#include "audio/AudioUtils.h"
#include "audio/FilePlayer.h"
#include "audio/RecorderViewController.h"
#include "controls/Dialogs.h"
#include "controls/MyAnimator.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "document/DetailViewController.h"
#include "library/FileListModel.h"
#include "library/Imports.h"
#include "library/InfoViewController.h"
#include "library/LibraryFileOps.h"
#include "library/MasterViewController.h"
#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/NamedImages.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "shared/FreeName.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "shared/URLParts.h"
#include "transfer/MyWebUploader.h"
#include "transfer/ProxyURLProtocol.h"
#include "transfer/WiFiDriveViewController.h"

namespace fs = std::filesystem;
namespace files = sb::files;

namespace {

constexpr const char* kOldDocumentsName = "Documents";
// The one entry that fixNewDocumentsFolder leaves in the old folder instead of moving it to the
// library root.
constexpr const char* kMixerFolderName = "Vyr Recordings";

// When an item came to be: its birth time where the file system keeps one, else its
// modification time; the earlier of the two, because copies and restores keep the
// modification time but get a new birth time.
std::optional<sb::Date> creationDate(const std::string& path) {
    struct statx sx {};
    // AT_SYMLINK_NOFOLLOW reads a link's own times, not its target's. Any failure, such as a
    // missing item, gives no date.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    auto toDate = [](const statx_timestamp& t) {
        // Whole seconds and nanoseconds are added and then cast to the Date's duration, which
        // drops any precision finer than that duration.
        return sb::Date{std::chrono::duration_cast<sb::Date::duration>(std::chrono::seconds(t.tv_sec) +
                                                                       std::chrono::nanoseconds(t.tv_nsec))};
    };
    sb::Date modified = toDate(sx.stx_mtime);
    // statx sets STATX_BTIME in stx_mask only when it filled the birth time. For a copy modified
    // on day 10 and born on day 12, the result is day 10.
    if (sx.stx_mask & STATX_BTIME) return std::min(modified, toDate(sx.stx_btime));
    return modified;
}

// "a.b.Recorder" gives "Recorder". Text without a dot comes back whole, and text ending in a dot
// gives an empty string.
std::string lastDotComponent(const std::string& identifier) {
    auto dot = identifier.rfind('.');
    return dot == std::string::npos ? identifier : identifier.substr(dot + 1);
}

}  // namespace

AppDelegate::AppDelegate()
    : player_(std::make_shared<FilePlayer>()), engine_(std::make_unique<AudioEngine>(player_)) {
    // What the engine needs of the application.
    engine_->isApplicationInBackground = [] {
        // Asked at each call, so the answer follows the application's state at that moment rather
        // than at construction.
        return sb::Application::shared().state() == sb::Application::State::Background;
    };
    engine_->setIdleTimerDisabled = [](bool disabled) { sb::Application::shared().setIdleTimerDisabled(disabled); };
    engine_->openURL = [](const std::string& url) { sb::Application::shared().openURL(url); };
}

// The interruption and remote-record observers capture a raw this, so they must be removed before
// the object goes.
AppDelegate::~AppDelegate() { sb::NotificationCenter::defaultCenter().removeObserver(this); }

bool AppDelegate::didFinishLaunching(sb::Application&, const sb::LaunchOptions&) {
    // The library root, the own Documents folder and the temporary folder.
    sb::sandbox::ensureLayout();
    // Leftovers from an interrupted download or zip are cleared before anything lists the library.
    removeUnfinishedDownloads();
    LibraryFileOps::removeUnfinishedZips();
    Utils::documentsURL();
    rebuildLocalDocumentsLink();
    setupAudio();
    // The window comes first because it creates detailViewController_. A weak pointer taken before
    // that would be empty, and the cloud's stop callback would never stop the player.
    buildWindow();
    setUpCloud(player_, [weak = std::weak_ptr<DetailViewController>(detailViewController_)] {
        if (auto pane = weak.lock()) pane->stopPlayer();
    });
    fixNewDocumentsFolder();
    checkTrash();
    // Made after the window. The Wi-Fi Drive callbacks read webUploader_ through the delegate only
    // when they run, so they still see it.
    webUploader_ = std::make_shared<MyWebUploader>(Utils::documentsURL());
    // shared_from_this requires the delegate to be owned by a std::shared_ptr already; otherwise
    // it throws std::bad_weak_ptr.
    webUploader_->setDelegate(std::static_pointer_cast<sb::WebServerDelegate>(shared_from_this()));
    // Web addresses handed over are downloaded into the library root and reported here.
    ProxyURLProtocol::setDownloadFolder(Utils::documentsURL());
    ProxyURLProtocol::setDelegate(std::static_pointer_cast<ProxyURLProtocolDelegate>(shared_from_this()));
    // Runs after the window exists, because each outcome shows an alert.
    recoverLostRecording();
    auto stored = sb::UserDefaults::standard().objectForKey(kAutoPlayNextKey);
    // A missing key means auto-play-next is on. didEnterBackground writes the value back.
    engine_->setAutoPlayNext(stored ? stored->boolValue(true) : true);
    return true;
}

void AppDelegate::setupAudio() {
    // The engine's microphone alert is an ordinary alert; the engine learns when it goes.
    engine_->presentAlert = [](const std::string& title, const std::string& message, std::function<void()> dismissed) {
        Utils::showAlert(title, message)->onWillDismiss = [dismissed = std::move(dismissed)](int) mutable {
            // std::exchange moves the callback out and leaves null behind, so the engine hears of
            // a dismissal at most once, even if onWillDismiss fires again.
            if (auto f = std::exchange(dismissed, nullptr)) f();
        };
    };
    // Setup also starts the engine.
    if (!engine_->audioController()) engine_->setup(audioBackendFactory_ ? audioBackendFactory_() : nullptr);
    if (auto registry = sb::NodeRegistry::shared()) {
        // The watcher is kept in a member so it lives as long as the delegate. Any change in the
        // registry's folders makes the engine rescan its components.
        nodeFolderWatcher_ = NodeFolderWatcher::watch(registry->watchedFolders(),
                                                      [this] { engine_->componentRegistrationsChanged(); });
    }

    auto& nc = sb::NotificationCenter::defaultCenter();
    // These lambdas capture a raw this, which the destructor's removeObserver keeps valid.
    nc.addObserver(this, sb::AudioController::SessionInterruptionBeganNotification, nullptr,
                   [this](const sb::Notification&) { beginInterruption(); });
    nc.addObserver(this, sb::AudioController::SessionInterruptionEndedNotification, nullptr,
                   [this](const sb::Notification&) { endInterruption(); });
}

void AppDelegate::beginInterruption() {
    sb::logLine("Audio session interruption begin");
    (void)sb::AudioSession::shared().setActive(false);
    // The engine holds the recorder's requested state; false while no recorder exists.
    wasRecording_ = engine_->recState();
    wasPlaying_ = player_->isPlaying();
    // endInterruption restarts playback from this position rather than from wherever the player
    // ends up.
    lastPlayTime_ = player_->currentTime();
    if (auto controller = engine_->audioController()) controller->stop();
    if (wasPlaying_) {
        sb::logLine("Pausing player");
        player_->pause();
    }
}

void AppDelegate::endInterruption() {
    sb::logLine("Audio session interruption end");
    (void)sb::AudioSession::shared().setActive(true);
    // If neither recording nor playback was running, the engine is left stopped.
    if (!wasRecording_ && !wasPlaying_) return;
    // The engine restarts for a recorder as well as for the player.
    engine_->start();
    if (wasPlaying_) {
        sb::logLine("Resuming player");
        player_->setStartTime(lastPlayTime_);
        player_->play();
        // Cleared once playback has resumed, so a later end without a new begin does not resume it
        // again.
        wasPlaying_ = false;
    }
}

void AppDelegate::didBecomeActive(sb::Application&) {
    engine_->maybeFetchDownloadableIaaList();
    // The engine is started on every activation, not only the first.
    engine_->start();
}

void AppDelegate::willResignActive(sb::Application&) {
    // Any unsaved note text is saved before the application goes inactive.
    if (detailViewController_) detailViewController_->maybeSaveText();
}

void AppDelegate::buildWindow() {
    window_ = std::make_shared<sb::Window>(sb::Screen::main().bounds());

    detailViewController_ = std::make_shared<DetailViewController>(*engine_);
    // Weak captures keep the delegate and the pane it owns from holding each other alive.
    detailViewController_->setImportingQuery([weak = std::weak_ptr<AppDelegate>(shared_from_this())] {
        auto self = weak.lock();
        // An import counts as running while openURL's "sonabinder.import" branch has left a scheme
        // in importingScheme_.
        return self && self->importingScheme_.has_value();
    });
    detailViewController_->setImportingScheme(
        [weak = std::weak_ptr<AppDelegate>(shared_from_this())]() -> std::optional<std::string> {
            auto self = weak.lock();
            return self ? self->importingScheme_ : std::nullopt;
        },
        [weak = std::weak_ptr<AppDelegate>(shared_from_this())] {
            // The pane clears the remembered scheme when the import is over, which also makes the
            // query above return false.
            if (auto self = weak.lock()) self->importingScheme_.reset();
        });
    masterViewController_ = std::make_shared<MasterViewController>();
    masterViewController_->setAudioEngine(engine_.get());
    // The root library screen lists the library root.
    masterViewController_->setFolder(Utils::documentsURL().string());
    masterViewController_->setTitle("Library");
    connectDocumentPane(*masterViewController_, detailViewController_);
    connectCloudTransfers(*masterViewController_);
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // A new Wi-Fi Drive screen is built on each tap. If the delegate is gone, it gets no web
    // uploader.
    masterViewController_->callbacks.onOpenWiFiDrive = [weak](MasterViewController& from) {
        auto drive = std::make_shared<WiFiDriveViewController>();
        if (auto self = weak.lock()) drive->setWebUploader(self->webUploader_);
        auto nav = Utils::makeNavCtrl2WithRoot(drive);
        MyAnimator::animatorForViewController(nav);
        from.present(nav, true);
    };
    // Asked live, so the library shows whether the server is running at that moment.
    masterViewController_->callbacks.wifiDriveRunning = [weak] {
        auto self = weak.lock();
        return self && self->webUploader_ && self->webUploader_->isRunning();
    };

    // The light "Info" button on the root library screen's left.
    auto info = std::make_shared<sb::Button>(sb::Rect{0, 0, 30, 22});
    info->setImage(sb::NamedImages::image("info"));
    info->setTintColor(sb::Color::white());
    info->setAccessibilityLabel("Info");
    info->addAction(sb::ControlEventTouchUpInside, [weak](sb::Control&) {
        if (auto self = weak.lock()) self->infoTapped();
    });
    masterViewController_->navigationItem().setLeftBarButtonItem(std::make_shared<sb::BarButtonItem>(info));
    // A remote record toggle comes in by notification; the observer is removed in the destructor.
    sb::NotificationCenter::defaultCenter().addObserver(this, AudioEngine::RemoteToggleRecordNotification, nullptr,
                                                        [this](const sb::Notification&) { remoteToggleRecord(); });

    navigationController_ = std::make_shared<MyNavigationController>(masterViewController_);
    detailNavigationController_ = std::make_shared<MyNavigationController>(detailViewController_);

    splitViewController_ = std::make_shared<sb::SplitViewController>();
    // The delegate answers the split view's expand, collapse and orientation questions below.
    splitViewController_->setDelegate(std::static_pointer_cast<sb::SplitViewControllerDelegate>(shared_from_this()));
    splitViewController_->setViewControllers({navigationController_, detailNavigationController_});
    // No swipe gesture shows or hides the library column.
    splitViewController_->setPresentsWithGesture(false);
    splitViewController_->setPreferredDisplayMode(sb::SplitDisplayMode::OneBesideSecondary);
    window_->setRootViewController(splitViewController_);
    window_->makeKeyAndVisible();
}

sb::SplitDisplayMode AppDelegate::displayModeForExpandingToProposedDisplayMode(sb::SplitViewController&,
                                                                              sb::SplitDisplayMode) {
    // When collapsed, the document pane may have been pushed onto the library's stack. It is
    // popped there and made the detail stack's only screen again, so it never sits in both stacks.
    if (navigationController_ && navigationController_->topViewController() == detailViewController_.get())
        navigationController_->popViewControllerAnimated(false);
    if (detailNavigationController_ && detailNavigationController_->topViewController() != detailViewController_.get())
        detailNavigationController_->setViewControllers({detailViewController_}, false);
    // The proposed mode is ignored; expanding always shows both columns side by side.
    return sb::SplitDisplayMode::OneBesideSecondary;
}

sb::SplitColumn AppDelegate::topColumnForCollapsingToProposedTopColumn(sb::SplitViewController&, sb::SplitColumn) {
    // Collapsing always shows the library column, whatever was proposed.
    return sb::SplitColumn::Primary;
}

unsigned AppDelegate::splitViewControllerSupportedInterfaceOrientations(sb::SplitViewController&) {
    return sb::InterfaceOrientationMaskAll;
}

void AppDelegate::infoTapped() {
    if (!masterViewController_) return;
    auto about = std::make_shared<InfoViewController>();
    about->setAudioEngine(engine_.get());
    // The mail composer and the web-page opener are handed on only when they have been set.
    if (mailComposer_) about->setMailComposer(mailComposer_);
    if (webPageOpener_) about->setWebPageOpener(webPageOpener_);
    auto nav = Utils::makeNavCtrl2WithRoot(about);
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    about->navigationItem().setLeftBarButtonItem(
        std::make_shared<sb::BarButtonItem>(sb::BarButtonItem::SystemItem::Done, [weak](sb::BarButtonItem&) {
            // Done calls closeInfo, which dismisses whatever the library screen presents.
            if (auto self = weak.lock()) self->closeInfo();
        }));
    MyAnimator::animatorForViewController(nav);
    masterViewController_->present(nav, true);
}

void AppDelegate::remoteToggleRecord() {
    if (!navigationController_) return;
    const auto& stack = navigationController_->viewControllers();
    // The search starts from the top, so the nearest library screen in the stack is used, whether
    // a root or a subfolder. If the stack holds none, nothing happens.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (auto library = std::dynamic_pointer_cast<MasterViewController>(*it)) {
            navigationController_->popToViewController(library.get(), false);
            library->openAndToggleRecorder();
            return;
        }
    }
}

void AppDelegate::closeInfo() {
    if (masterViewController_) masterViewController_->dismiss(true);
}

void AppDelegate::popLibraryToRoot() {
    if (navigationController_) navigationController_->popToRootViewControllerAnimated(false);
}

void AppDelegate::webServerDidStart(sb::WebServer& server) {
    // All three server events post the same notification with the server as its object, so
    // observers re-read its state.
    sb::NotificationCenter::defaultCenter().post(WifiChangedNotification, &server);
}

void AppDelegate::webServerDidCompleteAnnouncement(sb::WebServer& server) {
    sb::NotificationCenter::defaultCenter().post(WifiChangedNotification, &server);
}

void AppDelegate::webServerDidStop(sb::WebServer& server) {
    sb::NotificationCenter::defaultCenter().post(WifiChangedNotification, &server);
}

// A note typed while inactive is saved on the way out too.
void AppDelegate::willTerminate(sb::Application&) {
    if (detailViewController_) detailViewController_->maybeSaveText();
}

void AppDelegate::didEnterBackground(sb::Application&) {
    auto& defaults = sb::UserDefaults::standard();
    // Both values are set before synchronize, so one write stores the auto-play setting and the
    // list's settings together. The engine is stopped only afterwards.
    defaults.setBoolForKey(engine_->autoPlayNext(), kAutoPlayNextKey);
    FileListModel::saveDefaults();
    defaults.synchronize();
    engine_->maybeStop();
}

void AppDelegate::rebuildLocalDocumentsLink() {
    const fs::path link = Utils::localDocumentsLinkURL();
    auto attrs = files::itemAttributes(link, files::Links::noFollow);
    // An existing link is removed and made again, so it always points at the current local
    // Documents folder. If nothing is there, a link is simply created.
    if (attrs && attrs->isSymlink) {
        if (files::removeItem(link)) sb::logf("Removed old iTunes File Sharing link");
    } else if (attrs) {
        // A real folder or file under the link's name holds the user's items: left alone.
        sb::logf("Not replacing %s: it is not a link", link.c_str());
        return;
    }
    std::error_code ec;
    // The error_code form keeps a failed creation from throwing; only success is logged.
    fs::create_directory_symlink(Utils::localDocumentsURL(), link, ec);
    if (!ec) sb::logf("Created new iTunes File Sharing link");
    (void)files::setHidden(link, true);
}

void AppDelegate::fixNewDocumentsFolder() {
    const fs::path old = sb::sandbox::appGroupContainer() / kOldDocumentsName;
    // With links not followed, a link named "Documents" is not taken as the old folder.
    if (!files::isDirectory(old, files::Links::noFollow)) return;
    auto names = files::listDirectory(old);
    if (!names) return;
    sb::logf("Old Documents folder existent. Moving %lu files...", static_cast<unsigned long>(names->size()));
    const fs::path root = Utils::documentsURL();
    for (const std::string& name : *names) {
        if (name == kMixerFolderName) continue;
        const fs::path from = old / name, to = root / name;
        sb::logf("%s\n-->\n%s", from.c_str(), to.c_str());
        // Without replacing anything, a name already in the root leaves the item in the old
        // folder, and the failure is logged.
        if (auto s = files::moveItemNoReplace(from, to); !s) sb::logf("Could not move %s to %s", from.c_str(), to.c_str());
    }
}

void AppDelegate::checkTrash() { checkTrashAt(sb::now()); }

// Takes the current time as an argument so the check can be run at any chosen instant. checkTrash
// passes the real time.
void AppDelegate::checkTrashAt(sb::Date now) {
    auto& defaults = sb::UserDefaults::standard();
    const auto interval = std::chrono::seconds(static_cast<long long>(kTrashCheckInterval));
    // The check is throttled. With the last check at T, any now up to T plus the interval returns
    // at once.
    if (auto last = defaults.dateForKey(kLastTrashCheckKey); last && now <= *last + interval) return;
    // The time is stamped before the scan, so a scan that cannot list the trash still counts as a
    // check.
    defaults.setDateForKey(now, kLastTrashCheckKey);

    const std::string trash = Utils::trashcanURL().string();
    // The listing and the date reads run on the file list's queue, away from the main thread. An
    // item counts as old when it came into being before now minus the interval.
    FileListModel::fileListUpdateQueue()->async([trash, limit = now - interval] {
        auto names = files::listDirectory(trash);
        if (!names) return;
        for (const std::string& name : *names) {
            auto created = creationDate(sb::appendingPathComponent(trash, name));
            if (created && *created < limit) {
                // The alert is posted to the main run loop, and the return after it means at most
                // one alert per scan.
                sb::RunLoop::main().post([] {
                    Utils::showAlert("Old Trash",
                                     "You have items in the Trash that are more than 7 days old, you might want to "
                                     "delete them to free up storage space!");
                });
                return;
            }
        }
    });
}

std::optional<std::string> AppDelegate::unfinishedRecordingPath() {
    auto take = RecorderViewController::hasUnfinishedRecording();
    if (!take) return std::nullopt;
    return take->string();
}

// Returns the recovered file's library path, or nothing when there was no take or the move failed.
std::optional<std::string> AppDelegate::recoverLostRecording() {
    auto take = unfinishedRecordingPath();
    if (!take) return std::nullopt;
    sb::logf("Found unfinished recording: %s", take->c_str());
    const std::string ext = sb::pathExtension(*take);
    // A timestamped name keeps each recovery apart from earlier ones.
    const std::string name = "Recovered " + sb::formatDate(sb::now(), "yyyy-MM-dd HH:mm:ss") + "." + ext;
    const fs::path dest = Utils::documentsURL() / name;
    // Takes are written private; the recovered file is an ordinary library file.
    if (auto mode = files::giveNewFileMode(*take); !mode) sb::logLine(mode.error().message);
    // No file is replaced, so if the name is already taken the move fails and the take stays where
    // it was.
    if (auto s = files::moveItemNoReplace(*take, dest); !s) {
        // The take stays where it is and is tried again at the next start.
        sb::logf("Could not move %s to %s", take->c_str(), dest.c_str());
        Utils::showAlert("Found lost recording", "Sorry\nA lost recording was found but could not be saved as '" +
                                                     name + "'. It will be tried again at the next start.");
        return std::nullopt;
    }
    // Takes are written to stay readable; an M4A take of an older kind may not be.
    if (ext == "m4a" && !sb::AudioFile::openForReading(dest).ok()) {
        Utils::showAlert("Found lost recording",
                         "A lost recording was found and saved as '" + name +
                             "'. Since it's in compressed M4A format it can not be played, but you might find "
                             "software online that can repair it.");
    } else {
        Utils::showAlert("Found lost recording", "A lost recording was recovered and saved as '" + name + "'");
    }
    return dest.string();
}

std::optional<std::string> AppDelegate::addFromPasteName(const URLParts& url) {
    if (!url.query) return std::nullopt;
    // The query is percent-decoded as raw bytes. A missing query or a bad escape gives no name.
    auto decoded = sb::percentUnescapeBytes(*url.query);
    if (!decoded) return std::nullopt;
    std::string name = *decoded;
    for (char& c : name)
        if (c == '/') c = '_';
    // Leading dots would make a hidden file (".hidden", or ".." + extension) that the list never shows;
    // the NULs cleaning drops go first, so none stands before a dot.
    std::erase(name, '\0');
    // "..%2Fa.wav" decodes to "../a.wav", becomes ".._a.wav" and then "_a.wav". A name made only
    // of dots reaches cleanName as an empty string.
    name.erase(0, name.find_first_not_of('.'));
    return files::cleanName(name);
}

std::string AppDelegate::handOverName(const std::string& fileName, const std::string& sourceApplication) {
    // A file name that cleanName refuses becomes kDefaultHandOverName.
    std::string name = files::cleanName(fileName).value_or(kDefaultHandOverName);
    if (sourceApplication.empty()) return name;
    auto app = files::cleanName(lastDotComponent(sourceApplication));
    if (!app) return name;
    // Each part fits a name alone; when both together do not, the file keeps its own.
    std::string joined = *app + " - " + name;
    // With "take.wav" from "a.b.Recorder", the result is "Recorder - take.wav" if that stays
    // within kMaxNameBytes.
    return joined.size() <= files::kMaxNameBytes ? joined : name;
}

bool AppDelegate::openURL(sb::Application&, const std::string& url, const sb::URLOptions& options) {
    auto parts = URLParts::parse(url);
    const std::string scheme = parts ? parts->scheme : std::string();
    // A cloud redirect is tried before any scheme routing, whatever its scheme.
    if (handleCloudRedirect(url)) return true;
    if (scheme == "sonabinder") return true;
    if (scheme.ends_with(".audiobus")) return true;
    // parts is dereferenced only in branches that need a non-empty scheme, and an unparsed URL
    // always has an empty scheme.
    if (scheme == "sonabinder.import") {
        // The host names the program whose import is under way; the document pane reads and clears
        // it through its closures.
        importingScheme_ = parts->host;
        importStarted.notify();
        sb::NotificationCenter::defaultCenter().post(kAppImportStartedNotification, nullptr);
        return true;
    }
    if (scheme == "sonabinder.show") {
        if (auto path = parts->decodedPath()) showPath(*path);
        return true;
    }
    if (scheme == "sonabindercmd") {
        // Unknown command hosts are accepted and ignored.
        if (parts->host == "addFromPaste") pasteFromCommand(addFromPasteName(*parts));
        return true;
    }
    // Everything else, including file and web URLs and unparsed text, goes to receiveHandOver with
    // empty parts when parsing failed.
    return receiveHandOver(url, parts.value_or(URLParts{}), options);
}

bool AppDelegate::showPath(const std::string& path) {
    // Only items inside the library (the link folder's target counts) are shown.
    const fs::path root = Utils::documentsURL();
    auto confined = files::confineToRoot(root, path, {Utils::localDocumentsURL()});
    // A relative path is refused even when it resolves inside the library.
    if (!confined || !fs::path(path).is_absolute()) {
        sb::logf("Not showing %s: it is not inside the library", path.c_str());
        return false;
    }
    // Links are not followed, so a link inside the library counts as existing by itself.
    if (!files::fileExists(*confined, files::Links::noFollow)) return false;
    if (!masterViewController_) return false;
    masterViewController_->showFileOrFolder(confined->string());
    return true;
}

void AppDelegate::pasteFromCommand(std::optional<std::string> name) {
    auto hud = ProgressHUD::instance();
    // The HUD shows a full bar at once. The paste itself runs one second later on the main run
    // loop.
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage("Importing Audio...");
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    sb::RunLoop::main().after(1.0, [weak, name = std::move(name)] {
        auto self = weak.lock();
        // Holding only a weak pointer, the delayed paste does nothing if the delegate or the
        // library screen is gone by then.
        if (!self || !self->masterViewController_) return;
        self->popLibraryToRoot();
        auto hud = ProgressHUD::instance();
        if (self->masterViewController_->audioPaste(name))
            hud->makeAutoDismissMessage("Done");
        else
            hud->makeDismissMessage("Sorry\nCould not import audio");
    });
}

bool AppDelegate::receiveHandOver(const std::string& url, const URLParts& parts, const sb::URLOptions& options) {
    std::string source;
    if (auto it = options.find(kSourceApplicationOption); it != options.end())
        if (auto s = std::any_cast<std::string>(&it->second)) source = *s;
    bool openInPlace = false;
    if (auto it = options.find(kOpenInPlaceOption); it != options.end())
        if (auto b = std::any_cast<bool>(&it->second)) openInPlace = *b;

    // A path that does not decode is used as written.
    const std::string decoded = parts.decodedPath().value_or(parts.path);
    // The name is the last component as written, decoded afterwards, so an escaped "/"
    // stays inside the name (and is then cleaned away).
    const std::string rawName = sb::lastPathComponent(parts.path);
    // For "/in/a%2Fb.wav", the raw name "a%2Fb.wav" decodes to "a/b.wav", which handOverName then
    // cleans.
    const std::string name = handOverName(sb::percentUnescapeBytes(rawName).value_or(rawName), source);
    const fs::path wanted = Utils::documentsURL() / name;

    if (parts.scheme != "file") {
        sb::logf("Got other url: %s", url.c_str());
        const std::string scheme = sb::toLower(parts.scheme);
        // The scheme is compared in lower case. Only web downloads are started; any other scheme
        // fails with an alert naming a free form of the wanted name.
        if (scheme != "http" && scheme != "https") {
            Utils::showAlert("Error", "Could not write " + freeName(wanted, FreeNameForm::SeparateExtension).string());
            return false;
        }
        // Streamed off the main thread; proxyURLProtocolFinishedWithSuccess tells the end.
        sb::HttpRequest request;
        request.url = url;
        // Returns at once. The download result reaches proxyURLProtocolFinishedWithSuccess.
        ProxyURLProtocol::create(request)->startDownload(name);
        return true;
    }
    // The application's own hand-over folder is emptied by moving; a file of the library
    // opens where it is; anything else is the user's file and is copied, so it stays
    // where the user keeps it.
    if (files::isDirectory(decoded)) {
        // Only files are handed over; a folder (the whole disk, say) is not copied in.
        Utils::showAlert("Could not move item", "'" + decoded + "' is a folder.");
        return false;
    }
    // Items in the application's own inbox are moved and never looked up as library files.
    const bool own = Utils::pathIsInsideInbox(decoded);
    if (auto inLibrary = own ? std::nullopt : Utils::libraryPathOf(decoded);
        inLibrary && files::fileExists(*inLibrary, files::Links::noFollow)) {
        sb::logf("Opening %s where it is", inLibrary->c_str());
        showPath(*inLibrary);
        // Returns true once the item is found, even if showPath then fails to show it.
        return true;
    }
    // A copy is made in the sandbox's temporary folder first, so the library never shows
    // half of it; the name is chosen as the file moves in, and nothing is replaced.
    std::optional<Imports::StagedItem> staged;
    if (!own) {
        // Staging happens only for outside files, so the user's original is never moved.
        auto copied = Imports::stagePickedItem(decoded, Utils::documentsURL());
        if (!copied) {
            Utils::showAlert("Could not move item", copied.error().message);
            return false;
        }
        staged = *copied;
    }
    // The callback only logs the target that was chosen.
    auto placed = placeUnderFreeName(staged ? staged->item : fs::path(decoded), wanted, FreeNameForm::SeparateExtension,
                                     [&](const fs::path& target) {
                                         sb::logf("%s %s to %s openInPlace: %d", own ? "Moving" : "Copying",
                                                  decoded.c_str(), target.c_str(), openInPlace ? 1 : 0);
                                     });
    // The staging folder is removed whether or not the item was placed.
    if (staged) (void)files::removeItem(staged->folder);
    if (!placed) {
        Utils::showAlert("Could not move item", placed.error().message);
        return false;
    }
    // The placed file is remembered, and the library returns to its root screen.
    Utils::rememberNewFile(placed->string());
    popLibraryToRoot();
    return true;
}

void AppDelegate::proxyURLProtocolFinishedWithSuccess(ProxyURLProtocol& handler, bool success) {
    if (success) {
        popLibraryToRoot();
        return;
    }
    // Only the failed state shows an alert; a failure in any other state shows nothing.
    if (handler.state() == ProxyURLProtocol::State::failed)
        Utils::showAlert("Error", "Could not write " + handler.destination().string());
}
