#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/ListenerList.h"
#include "platform/net/WebServer.h"
#include "platform/ui/Application.h"
#include "platform/ui/SplitViewController.h"
#include "shared/PendingNewFile.h"
#include "transfer/ProxyURLProtocol.h"

struct URLParts;
class AudioEngine;
class DetailViewController;
class FilePlayer;
class MasterViewController;
class MyNavigationController;
class MyWebUploader;
class NodeFolderWatcher;
namespace sb {
class AudioBackend;
class MailComposer;
class ViewController;
class WebPageOpener;
class Window;
}  // namespace sb

// The application delegate: prepares the library folders at launch, owns and starts
// the audio engine and the shared player, restores what an earlier run left behind, routes every URL the application
// is opened with, pauses and resumes playback around audio interruptions and stores
// the settings when the application goes to the background. It owns the WiFi Drive's
// web server and turns each of its state changes into WifiChangedNotification.
class AppDelegate : public sb::ApplicationDelegate,
                    public sb::SplitViewControllerDelegate,
                    public sb::WebServerDelegate,
                    public ProxyURLProtocolDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr double kTrashCheckInterval = 604800;  // seven days
    static constexpr const char* kLastTrashCheckKey = "LastTrashCheck";
    static constexpr const char* kAutoPlayNextKey = "AutoPlayNext";
    // Open-URL options: the source application's identifier (std::string) and
    // whether the file was handed over to be opened in place (bool).
    static constexpr const char* kSourceApplicationOption = "sourceApplication";
    static constexpr const char* kOpenInPlaceOption = "openInPlace";
    // Hand-overs whose name is empty or unusable get this one.
    static constexpr const char* kDefaultHandOverName = "Untitled";

    // Makes the backend the audio engine runs on; empty (the default) means the
    // sound device, or the null backend when none opens. Set before the launch.
    using AudioBackendFactory = std::function<std::unique_ptr<sb::AudioBackend>()>;

    AppDelegate();
    // Takes the engine, the player and the session down with it.
    ~AppDelegate() override;

    void setAudioBackendFactory(AudioBackendFactory factory) { audioBackendFactory_ = std::move(factory); }

    bool didFinishLaunching(sb::Application& app, const sb::LaunchOptions& options) override;
    // Starts the engine again.
    void didBecomeActive(sb::Application& app) override;
    // Saves an edited note.
    void willResignActive(sb::Application& app) override;
    // Stores the settings, then lets the engine stop when nothing needs it.
    void didEnterBackground(sb::Application& app) override;
    void willEnterForeground(sb::Application& app) override {}
    void willTerminate(sb::Application& app) override;
    bool openURL(sb::Application& app, const std::string& url, const sb::URLOptions& options) override;

    // The engine's interruption notifications: playback is paused and the engine
    // stopped at the beginning; at the end the engine starts again only when something
    // was under way, and the player goes on from where it was.
    void beginInterruption();
    void endInterruption();

    // Launch steps, in the order the launch runs them.
    // Removes the link folder when it is a symbolic link and makes it again, hidden.
    void rebuildLocalDocumentsLink();
    // Sets up and starts the audio engine and observes its interruptions.
    void setupAudio();
    // Moves the entries of the container's old "Documents" folder into the library
    // root, never replacing an item there.
    void fixNewDocumentsFolder();
    // At most once per seven days: scans the trash on the list-update queue and shows
    // "Old Trash" when an entry is older than seven days.
    void checkTrash();
    void checkTrashAt(sb::Date now);
    // Moves a take left in the temporary folder into the library root as
    // "Recovered <date>.<ext>"; answers the new path when it moved.
    std::optional<std::string> recoverLostRecording();

    // The engine and the shared player, for the screens that play or record.
    AudioEngine& audioEngine() const { return *engine_; }
    const std::shared_ptr<FilePlayer>& filePlayer() const { return player_; }

    // The WiFi Drive's server on the library root, made at launch and not started.
    const std::shared_ptr<MyWebUploader>& webUploader() const { return webUploader_; }
    // The server's state callbacks: each posts WifiChangedNotification, object the server.
    void webServerDidStart(sb::WebServer& server) override;
    void webServerDidCompleteAnnouncement(sb::WebServer& server) override;
    void webServerDidStop(sb::WebServer& server) override;

    // A handed-over web address has been downloaded (the library opens it) or not
    // ("Error" alert; nothing after a Cancel).
    void proxyURLProtocolFinishedWithSuccess(ProxyURLProtocol& handler, bool success) override;

    // A host's record command: back to the topmost library screen, which opens the
    // recorder when none is open and starts or stops a take.
    void remoteToggleRecord();

    // The "Info" button: the About screen as a card over the root library screen, with
    // Done on the left, which closes it again.
    void infoTapped();
    void closeInfo();
    // The mail program and browser the About screen uses; the desktop's own unless set.
    void setMailComposer(std::shared_ptr<sb::MailComposer> mail) { mailComposer_ = std::move(mail); }
    void setWebPageOpener(std::shared_ptr<sb::WebPageOpener> opener) { webPageOpener_ = std::move(opener); }

    // Told when a "sonabinder.import" URL starts an import.
    sb::ListenerList<> importStarted;
    // The return scheme of the last "sonabinder.import" URL; the document view clears it.
    const std::optional<std::string>& importingScheme() const { return importingScheme_; }
    void setImportingScheme(std::optional<std::string> s) { importingScheme_ = std::move(s); }

    // The window, its split view and the two stacks; the root library screen.
    sb::Window* window() const { return window_.get(); }
    sb::SplitViewController* splitViewController() const { return splitViewController_.get(); }
    MyNavigationController* navigationController() const { return navigationController_.get(); }
    MyNavigationController* detailNavigationController() const { return detailNavigationController_.get(); }
    MasterViewController* masterViewController() const { return masterViewController_.get(); }
    // The single document view, in the second column or pushed on the library stack.
    DetailViewController* detailViewController() const { return detailViewController_.get(); }

    // Split view: the document pane goes back to its own column when the view expands;
    // the library column stays on top when it collapses.
    sb::SplitDisplayMode displayModeForExpandingToProposedDisplayMode(sb::SplitViewController& svc,
                                                                     sb::SplitDisplayMode proposed) override;
    sb::SplitColumn topColumnForCollapsingToProposedTopColumn(sb::SplitViewController& svc,
                                                              sb::SplitColumn proposed) override;
    unsigned splitViewControllerSupportedInterfaceOrientations(sb::SplitViewController& svc) override;

    // The take a crashed recording left behind: "recording" + a format's extension
    // in the temporary folder.
    static std::optional<std::string> unfinishedRecordingPath();
    // The name "sonabindercmd://addFromPaste?<name>" asks for: percent-decoded, "/"
    // replaced by "_", cleaned; nullopt when none is left.
    static std::optional<std::string> addFromPasteName(const URLParts& url);
    // The library name of a handed-over file: its own name, after "<app> - " when the
    // source application is known; cleaned, with a default for an unusable name.
    static std::string handOverName(const std::string& fileName, const std::string& sourceApplication);

private:
    void buildWindow();
    bool showPath(const std::string& path);
    void popLibraryToRoot();
    // "addFromPaste": after a second, the general pasteboard's audio goes into the library root.
    void pasteFromCommand(std::optional<std::string> name);
    bool receiveHandOver(const std::string& url, const URLParts& parts, const sb::URLOptions& options);

    // Declared first, so they outlive the screens that were handed them.
    std::shared_ptr<FilePlayer> player_;
    std::unique_ptr<AudioEngine> engine_;
    std::shared_ptr<NodeFolderWatcher> nodeFolderWatcher_;
    std::shared_ptr<sb::Window> window_;
    std::shared_ptr<sb::SplitViewController> splitViewController_;
    std::shared_ptr<MyNavigationController> navigationController_, detailNavigationController_;
    std::shared_ptr<MasterViewController> masterViewController_;
    std::shared_ptr<DetailViewController> detailViewController_;
    std::optional<std::string> importingScheme_;
    std::shared_ptr<MyWebUploader> webUploader_;
    std::shared_ptr<sb::MailComposer> mailComposer_;
    std::shared_ptr<sb::WebPageOpener> webPageOpener_;
    AudioBackendFactory audioBackendFactory_;
    // The file to open when it shows up in a list; Utils::rememberNewFile reaches it.
    PendingNewFile pendingNewFile_;
    // What an interruption stopped.
    bool wasRecording_ = false;
    bool wasPlaying_ = false;
    double lastPlayTime_ = 0;
};
