/*
 * Tests of AppDelegate covering first and later launches, moving old documents, the weekly trash
 * check, recovering lost takes, routing each kind of opened address, going to the background,
 * audio interruptions and the web server's notifications. Each test gets a fresh temporary
 * sandbox, a hand-driven main loop and a delegate whose audio engine runs on a ManualAudioBackend,
 * so no device opens and rendering happens only when a test pulls frames. Work posted from
 * background queues becomes visible only after settle(), which drains the list-update queue, then
 * the main loop, then animations. Alerts are read as title and message pairs, and each test closes
 * them before the delegate goes.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "app/AppDelegate.h"
#include "library/FileListModel.h"
#include "library/LibraryTestSupport.h"
#include "library/MasterViewController.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/clipboard/InProcessClipboard.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "shared/URLParts.h"
#include "platform/net/DropboxClient.h"
#include "support/AudioFixtures.h"
#include "support/FakeDropbox.h"
#include "support/ManualMainLoop.h"
#include "sonabinder/BuildConfig.h"
#include "support/TempSandbox.h"
#include "transfer/MyWebUploader.h"

namespace {

using namespace libtest;
using namespace std::chrono_literals;

// 604800 seconds is 7 × 24 × 3600, one week. The trash cases sit exactly on it or one second past
// it.
constexpr auto kWeek = std::chrono::seconds(604800);

// The fixture owns the delegate and keeps a plain pointer to the backend that the delegate's
// engine was built on. That pointer is valid only while that delegate lives.
class AppDelegateTest : public ::testing::Test {
protected:
    // The application is given the delegate before any test calls launch(), so application-wide
    // lookups of the delegate find this one.
    void SetUp() override {
        delegate = makeDelegate();
        sb::Application::shared().setDelegate(delegate);
    }
    // The engine runs on a backend the test drives; no device is opened.
    std::shared_ptr<AppDelegate> makeDelegate() {
        // The factory is called by the delegate. The backend it returns is owned by the delegate
        // from then on, and `backend` only records where it lives so tests can pull frames from
        // it.
        auto d = std::make_shared<AppDelegate>();
        d->setAudioBackendFactory([this] {
            auto b = std::make_unique<sb::ManualAudioBackend>();
            backend = b.get();
            return b;
        });
        return d;
    }
    // Alerts are closed and the shared HUD singleton is dismissed before the delegate goes, so
    // neither carries over into the next test.
    void TearDown() override {
        closeAlerts();
        ProgressHUD::instance()->dismissNow();
        delegate.reset();
    }
    // ASSERT_TRUE inside a void helper ends only the helper. Callers that must stop on a failed
    // launch wrap the call in ASSERT_NO_FATAL_FAILURE.
    void launch() { ASSERT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {})); }
    // A later start of the application: the delegate goes with its engine, a new one launches.
    void relaunch() {
        // The old delegate goes first, and with it the backend that `backend` pointed into. That
        // is why the pointer is cleared before the factory sets it again for the new engine.
        closeAlerts();
        delegate.reset();
        backend = nullptr;
        delegate = makeDelegate();
        sb::Application::shared().setDelegate(delegate);
        launch();
    }
    // The trash scan runs on the list-update queue and shows its alert on the main loop.
    // Launches over "sub/inner.wav" in the library and "shared.wav" in the shared folder,
    // once the library lists "sub".
    void launchOverInnerAndSharedFiles() {
        // A file one folder down and a file in the shared folder, so tests can tell the two places
        // apart.
        fs::create_directories(root() / "sub");
        writeFile(root() / "sub/inner.wav", "i");
        fs::create_directories(Utils::localDocumentsURL());
        writeFile(Utils::localDocumentsURL() / "shared.wav", "d");
        launch();
        auto* screen = delegate->masterViewController();
        // The scan queued by launch is drained first; after that, runUntil waits for the model to
        // list "sub".
        settle();
        ASSERT_TRUE(
            loop.loop().runUntil([&] { return screen->model().rowForItemWithPath((root() / "sub").string()) >= 0; }, 10));
    }
    // The order matters. The empty sync block returns only after work already queued on the
    // list-update queue. Running the loop until idle then delivers what that work posted to the
    // main loop, such as an alert. Finishing animations makes alerts and pushed screens visible,
    // so a check run before these steps could miss them.
    void settle() {
        FileListModel::fileListUpdateQueue()->sync([] {});
        loop.runUntilIdle();
        sb::testing::finishAnimations();
    }
    // Settles first, so an alert raised from a background scan is already counted.
    std::vector<std::pair<std::string, std::string>> alerts() {
        settle();
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& a : sb::AlertController::visibleAlerts()) out.emplace_back(a->title(), a->message());
        return out;
    }
    // Each visible alert is closed through its "OK" button.
    void closeAlerts() {
        for (auto& a : sb::AlertController::visibleAlerts()) a->pressButton("OK");
        sb::testing::finishAnimations();
    }
    bool open(const std::string& url, sb::URLOptions options = {}) {
        return delegate->openURL(sb::Application::shared(), url, options);
    }
    fs::path root() const { return sb::sandbox::libraryRoot(); }
    // Web addresses are downloaded in the background.
    bool arrives(const fs::path& path) {
        return loop.loop().runUntil([&] { return fs::exists(path); }, 20);
    }

    // False when the engine has no audio controller yet, as well as when the controller is
    // stopped.
    bool engineRunning() const {
        auto c = delegate->audioEngine().audioController();
        return c && c->running();
    }
    // The shared player on a 20 s file, playing from `seconds`.
    void playFrom(double seconds) {
        // 20 × 44100 × 2 = 1,764,000 samples, 20 s of two channels, every one 0.25. Later tests
        // check a pulled frame against that 0.25.
        sbtest::Audio a;
        a.samples.assign(std::size_t(20 * 44100) * 2, 0.25f);
        const fs::path wav = audioDir.path() / "take.wav";
        sbtest::writeWav(wav, a, 16);
        const auto& player = delegate->filePlayer();
        ASSERT_TRUE(player->loadAudioURL(wav));
        player->setStartTime(seconds);
        player->play();
        ASSERT_TRUE(player->isPlaying());
    }

    // Declared first, so it is built before the other members and destroyed after them. TearDown
    // has already reset the delegate by then.
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    sbtest::TempDir audioDir;
    std::shared_ptr<AppDelegate> delegate;
    sb::ManualAudioBackend* backend = nullptr;
};

TEST_F(AppDelegateTest, FirstStartMakesTheRootTheHiddenLinkAndTheTrashCheckDate) {
    const sb::Date before = sb::now();
    launch();
    EXPECT_TRUE(fs::is_directory(root()));
    const fs::path link = Utils::localDocumentsLinkURL();
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), Utils::localDocumentsURL());
    EXPECT_TRUE(sb::files::isHidden(link));
    // The launch itself stores the check date, so a first start counts as a check.
    auto checked = sb::UserDefaults::standard().dateForKey(AppDelegate::kLastTrashCheckKey);
    ASSERT_TRUE(checked);
    // Allows one second of slack between the stored date and `before`.
    EXPECT_GE(*checked + 1s, before);
    EXPECT_TRUE(alerts().empty());
    ASSERT_TRUE(delegate->masterViewController());
    EXPECT_EQ(delegate->masterViewController()->title(), "Library");
    EXPECT_EQ(delegate->masterViewController()->folder(), root().string());
}

TEST_F(AppDelegateTest, LinkIsRebuiltButARealFolderUnderItsNameIsKept) {
    fs::create_directories(root());
    // A link under the link's name that points elsewhere is replaced by one to the shared folder.
    fs::create_directory_symlink("/somewhere/else", root() / "iTunes File Sharing");
    launch();
    EXPECT_EQ(fs::read_symlink(Utils::localDocumentsLinkURL()), Utils::localDocumentsURL());

    sbtest::TempSandbox other;
    // A real folder holding a file under the link's name survives a rebuild: no link is made, and
    // the file stays.
    fs::create_directories(root() / "iTunes File Sharing");
    writeFile(root() / "iTunes File Sharing/mine.wav", "keep");
    delegate->rebuildLocalDocumentsLink();
    EXPECT_FALSE(fs::is_symlink(Utils::localDocumentsLinkURL()));
    EXPECT_TRUE(fs::exists(root() / "iTunes File Sharing/mine.wav"));
}

TEST_F(AppDelegateTest, TrashIsScannedAtMostOnceAWeek) {
    launch();
    settle();
    // The folder's age is taken from its modification time, which is set to a week and a minute
    // before `now`. Only the last-check date varies between the cases.
    const fs::path old = Utils::trashcanURL() / "2020-01-01 10:00:00";
    fs::create_directories(old);
    const sb::Date now = sb::now();
    setMTime(old, sb::secondsSince1970(now - kWeek - 60s));
    auto& defaults = sb::UserDefaults::standard();

    const struct {
        const char* what;
        std::optional<sb::Date> last;
        bool scans;
    } cases[] = {
        {"never checked", std::nullopt, true},
        {"checked a day ago", now - 24h, false},
        {"exactly seven days ago", now - kWeek, false},
        {"seven days and a second ago", now - kWeek - 1s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes or removes the key, so no case depends on what the one before it
        // stored.
        if (c.last) defaults.setDateForKey(*c.last, AppDelegate::kLastTrashCheckKey);
        else defaults.removeObjectForKey(AppDelegate::kLastTrashCheckKey);
        delegate->checkTrashAt(now);
        auto shown = alerts();
        if (c.scans) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].first, "Old Trash");
            EXPECT_EQ(shown[0].second,
                      "You have items in the Trash that are more than 7 days old, you might want to delete them to "
                      "free up storage space!");
            // A scan stores `now` as the new check date; a skipped check leaves the stored date as
            // it was.
            EXPECT_EQ(defaults.dateForKey(AppDelegate::kLastTrashCheckKey), now);
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(defaults.dateForKey(AppDelegate::kLastTrashCheckKey), c.last);
        }
        closeAlerts();
    }
}

// The folder name matches the old-trash test, but its modification time is an hour short of a
// week, so even a launch that runs the check finds nothing old.
TEST_F(AppDelegateTest, RecentTrashGivesNoAlert) {
    const fs::path recent = Utils::trashcanURL() / "2020-01-01 10:00:00";
    fs::create_directories(recent);
    setMTime(recent, sb::secondsSince1970(sb::now() - kWeek + 3600s));
    launch();
    EXPECT_TRUE(alerts().empty());
}

TEST_F(AppDelegateTest, SecondStartWithinAWeekDoesNotScan) {
    launch();
    settle();
    const fs::path old = Utils::trashcanURL() / "2020-01-01 10:00:00";
    fs::create_directories(old);
    // The folder is made old, but the second start comes within a week of the first start's check
    // date, so no scan runs.
    setMTime(old, 1577872800);
    relaunch();
    EXPECT_TRUE(alerts().empty());
}

// Files move from the old Documents folder into the library root one by one, and a name already
// taken in the root is skipped.
TEST_F(AppDelegateTest, OldDocumentsMoveIntoTheRootWithoutReplacing) {
    const fs::path old = sb::sandbox::appGroupContainer() / "Documents";
    fs::create_directories(old / "Vyr Recordings");
    writeFile(old / "a.wav", "a");
    writeFile(old / "b.wav", "old b");
    fs::create_directories(root());
    writeFile(root() / "b.wav", "library b");
    launch();
    EXPECT_TRUE(fs::exists(root() / "a.wav"));
    EXPECT_FALSE(fs::exists(old / "a.wav"));
    EXPECT_TRUE(fs::exists(old / "Vyr Recordings")) << "the mixer's folder stays";
    EXPECT_FALSE(fs::exists(root() / "Vyr Recordings"));
    std::ifstream in(root() / "b.wav");
    std::string text;
    std::getline(in, text);
    // The root's own "b.wav" keeps its content, and the old copy stays behind in the old folder.
    EXPECT_EQ(text, "library b");
    EXPECT_TRUE(fs::exists(old / "b.wav"));
}

TEST_F(AppDelegateTest, LostTakeIsRecoveredUnderADatedName) {
    const struct {
        const char* file;
        bool readable;
        const char* messageStart;
    } cases[] = {
        {"recording.wav", false, "A lost recording was recovered and saved as 'Recovered "},
        {"recording.m4a", false, "A lost recording was found and saved as 'Recovered "},
        // The recorder's own temporary name for a take.
        {"recording-Xy12Ab.caf", false, "A lost recording was recovered and saved as 'Recovered "},
        {"recording-Ab34Cd.m4a", true, "A lost recording was recovered and saved as 'Recovered "},
    };
    launch();
    // With the mask at 002 the expected mode 0664 is checked under a known mask, although the take
    // itself was written owner-only.
    sbtest::ScopedUmask mask(002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path take = sb::sandbox::tmpDir() / c.file;
        if (c.readable) {
            sb::AudioStreamDescription aac;
            aac.sampleRate = 44100;
            aac.formatID = sb::kAudioFormatMPEG4AAC;
            aac.channelsPerFrame = 2;
            sbtest::writeFile(take, sb::kAudioFileM4AType, aac, sbtest::sine(4410));
        } else {
            writeFile(take, "take");
        }
        fs::permissions(take, fs::perms::owner_read | fs::perms::owner_write);  // takes are written private
        auto saved = delegate->recoverLostRecording();
        ASSERT_TRUE(saved);
        EXPECT_FALSE(fs::exists(take));
        EXPECT_TRUE(fs::exists(*saved));
        EXPECT_EQ(sbtest::permissionsOf(*saved), 0664u);
        const std::string name = fs::path(*saved).filename();
        // Skips the 10 characters of "Recovered " and requires the next 19 to parse as a date.
        EXPECT_TRUE(sb::parseDate(name.substr(10, 19))) << name;
        auto shown = alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, "Found lost recording");
        EXPECT_EQ(shown[0].second.rfind(c.messageStart, 0), 0u) << shown[0].second;
        EXPECT_NE(shown[0].second.find(name), std::string::npos);
        closeAlerts();
        // The next case may come back within the same second.
        fs::remove(*saved);
    }
}

TEST_F(AppDelegateTest, RecoveredTakeNeverReplacesAndTheAlertSaysSo) {
    launch();
    const fs::path take = sb::sandbox::tmpDir() / "recording.wav";
    writeFile(take, "take");
    // Whatever second the recovery runs in, its name is taken.
    const sb::Date now = sb::now();
    // Names for now, now+1s and now+2s are taken in advance, so recovery finds its dated name
    // taken whichever of those seconds it runs in.
    for (auto d : {0s, 1s, 2s})
        writeFile(root() / ("Recovered " + sb::formatDate(now + d) + ".wav"), "earlier");
    EXPECT_FALSE(delegate->recoverLostRecording());
    EXPECT_TRUE(fs::exists(take)) << "tried again at the next start";
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    // A failed recovery still raises one alert, and its message opens with "Sorry" and a line
    // break.
    EXPECT_EQ(shown[0].second.rfind("Sorry\n", 0), 0u) << shown[0].second;
    std::ifstream in(root() / ("Recovered " + sb::formatDate(now) + ".wav"));
    std::string text;
    in >> text;
    // `>>` reads the first word. "earlier" shows the existing file was not written over.
    EXPECT_EQ(text, "earlier");
}

// A web server on 127.0.0.1 for handed-over web addresses.
class HandOverServer {
public:
    // Three routes: any path under /files/ answers with fixed WAV-typed bytes, "/" with plain
    // text, and /missing.wav with status 404.
    HandOverServer() {
        server_.Get(R"(/files/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("RIFF-data", "audio/wav");
        });
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("root", "text/plain"); });
        server_.Get("/missing.wav", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // Binding first picks a free port and fixes it before the listener thread starts, so url()
        // already knows the port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits up to 5 s for the listener to run, so a test's first request does not race the
        // server's start.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    // stop() makes listen_after_bind return. Without it, join() would wait on the listening thread
    // forever.
    ~HandOverServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(AppDelegateTest, UrlRoutingTakesEachSchemeInOrder) {
    fs::create_directories(root());
    writeFile(root() / "shown.wav", "x");
    launch();
    sbtest::TempDir outside;
    writeFile(outside.path() / "song.wav", "song");
    int importStarted = 0;
    auto listening = delegate->importStarted.add([&] { ++importStarted; });
    auto filesInRoot = [&] {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(root())) names.insert(e.path().filename());
        return names;
    };
    const auto before = filesInRoot();

    // These four addresses are all accepted, yet none of them adds a file to the root.
    EXPECT_TRUE(open("sonabinder://"));
    EXPECT_TRUE(open("mixer.audiobus://launch"));
    EXPECT_TRUE(open("sonabindercmd://addFromPaste?My%2FTake"));
    EXPECT_TRUE(open("sonabindercmd://other"));
    EXPECT_EQ(filesInRoot(), before) << "none of these is a hand-over";

    // The host part of an import address becomes the importing scheme, and importStarted fires
    // once.
    EXPECT_TRUE(open("sonabinder.import://returnapp"));
    EXPECT_EQ(delegate->importingScheme(), "returnapp");
    EXPECT_EQ(importStarted, 1);

    // A show address carries a percent-escaped absolute path; the library screen then selects that
    // file's row.
    EXPECT_TRUE(open("sonabinder.show://" + sb::percentEscapePath((root() / "shown.wav").string())));
    auto* screen = delegate->masterViewController();
    settle();
    ASSERT_TRUE(loop.loop().runUntil([&] { return screen->selectedRow() >= 0; }, 10));
    EXPECT_EQ(screen->model().rowTexts(screen->selectedRow()).first, "shown.wav");

    // Scheme names are compared exactly: anything else is a handed-over item.
    EXPECT_TRUE(open("file://" + sb::percentEscapePath((outside.path() / "song.wav").string())));
    EXPECT_TRUE(fs::exists(root() / "song.wav"));
    EXPECT_TRUE(fs::exists(outside.path() / "song.wav")) << "the user's own file stays where it is";
    EXPECT_EQ(Utils::lastNewFile(), (root() / "song.wav").string());

    HandOverServer server;
    // A screen is pushed first, so the check below shows the download returns the stack to the
    // root screen.
    delegate->navigationController()->pushViewController(std::make_shared<sb::ViewController>(), false);
    EXPECT_TRUE(open(server.url("/files/web%20take.wav")));
    ASSERT_TRUE(arrives(root() / "web take.wav"));
    EXPECT_EQ(sbtest::readBytes(root() / "web take.wav"), "RIFF-data");
    EXPECT_EQ(Utils::lastNewFile(), (root() / "web take.wav").string());
    EXPECT_EQ(delegate->navigationController()->topViewController(), screen) << "back at the root screen";
    // Taken on, then failing when the server answers.
    EXPECT_TRUE(open(server.url("/missing.wav")));
    ASSERT_TRUE(loop.loop().runUntil([] { return !sb::AlertController::visibleAlerts().empty(); }, 20));
    EXPECT_FALSE(fs::exists(root() / "missing.wav"));
    EXPECT_FALSE(Utils::lastNewFile());
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error");
    EXPECT_EQ(shown[0].second, "Could not write " + (root() / "missing.wav").string());
    sb::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(AppDelegateTest, CloudSignInRedirectComesFirstAndItsStateIsChecked) {
    sbtest::FakeDropbox service;
    auto client = std::make_shared<sb::DropboxClient>(service.config(sandbox.path() / "cloud"));
    sb::DropboxClient::setShared(client);
    launch();
    const std::string url = client->startAuthorization();
    // The state is the text between "state=" (6 characters) and the next "&". If state were the
    // last parameter, find would return npos and substr would take the rest.
    const std::string state = url.substr(url.find("state=") + 6, url.find('&', url.find("state=")) - url.find("state=") - 6);
    auto answered = [&] { return loop.loop().runUntil([] { return !sb::AlertController::visibleAlerts().empty(); }, 10); };

    // A redirect whose state differs from the one issued is refused with an alert and leaves the
    // client unlinked, even with a code the fake service accepts.
    EXPECT_TRUE(open("db-testkey://2/token?code=good-code&state=forged"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(alerts().at(0).first, "Could not link Dropbox");
    EXPECT_FALSE(client->isLinked());
    closeAlerts();

    EXPECT_TRUE(open("db-testkey://2/token?code=good-code&state=" + state));
    ASSERT_TRUE(answered());
    EXPECT_EQ(alerts().at(0), std::make_pair(std::string("Dropbox"),
                                             std::string("You are now linked to dropbox and can go ahead with importing "
                                                         "and exporting items!")));
    EXPECT_TRUE(client->isLinked());
    // After linking, the stored token is readable and writable by its owner only.
    EXPECT_EQ(fs::status(sandbox.path() / "cloud" / "dropbox-token").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The shared client is cleared, so later tests do not see this one.
    sb::DropboxClient::setShared(nullptr);
}

// Worked cases for the paste name. "My%2FTake" decodes to "My/Take" and the slash becomes "_".
// Zero bytes are dropped ("a%00b" gives "ab"). Leading dots are stripped ("..wav" gives "wav"). A
// name that ends up empty, or is only dots, gives no name.
TEST_F(AppDelegateTest, AddFromPasteNameIsDecodedAndCleaned) {
    const struct {
        std::string url;
        std::optional<std::string> name;
    } cases[] = {
        {"sonabindercmd://addFromPaste?My%2FTake", "My_Take"},
        {"sonabindercmd://addFromPaste?Drum%20loop", "Drum loop"},
        {"sonabindercmd://addFromPaste", std::nullopt},
        {"sonabindercmd://addFromPaste?", std::nullopt},
        {"sonabindercmd://addFromPaste?..", std::nullopt},
        {"sonabindercmd://addFromPaste?a%00b", "ab"},
        // Never a hidden file: neither ".hidden" nor the "..(1).wav" of a name of dots.
        {"sonabindercmd://addFromPaste?.hidden", "hidden"},
        {"sonabindercmd://addFromPaste?...", std::nullopt},
        {"sonabindercmd://addFromPaste?..wav", "wav"},
        {"sonabindercmd://addFromPaste?%00%00..wav", "wav"},
        {"sonabindercmd://addFromPaste?%00" + std::string(300, '.') + std::string(200, 'a'), std::string(200, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        EXPECT_EQ(AppDelegate::addFromPasteName(*URLParts::parse(c.url)), c.name);
    }
}

TEST_F(AppDelegateTest, AddFromPastePastesIntoTheRootASecondLater) {
    auto owned = std::make_unique<sb::InProcessClipboard>();
    auto* clipboard = owned.get();
    sb::SystemClipboard::setShared(std::move(owned));
    // The lengths 14 and 12 are given explicitly because the bytes contain zeros, which would end
    // a C string early.
    const std::string midi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + std::string("MTrk\0\0\0\4\0\xff\x2f\0", 12);
    clipboard->offerItems({{sb::SystemClipboard::kAudioItemType, midi}});
    launch();
    auto& hud = *ProgressHUD::instance();

    EXPECT_TRUE(open("sonabindercmd://addFromPaste?My%2FTake"));
    EXPECT_EQ(hud.label().text(), "Importing Audio...");
    // At 0.9 s nothing is written and by 1.1 s the file is there, so the paste runs about a second
    // after the open, under the HUD's "Importing Audio..." label.
    loop.runFor(0.9);
    EXPECT_FALSE(fs::exists(root() / "My_Take.mid"));
    loop.runFor(0.2);
    EXPECT_EQ(sbtest::readBytes(root() / "My_Take.mid"), midi);
    EXPECT_EQ(hud.label().text(), "Done");
    hud.dismissNow();

    clipboard->clear();
    // With an empty clipboard the HUD reports failure, and an alert says there is nothing to
    // paste.
    EXPECT_TRUE(open("sonabindercmd://addFromPaste"));
    loop.runFor(1.1);
    EXPECT_EQ(hud.label().text(), "Sorry\nCould not import audio");
    EXPECT_EQ(alerts(), (std::vector<std::pair<std::string, std::string>>{{"AudioPaste", "Nothing to paste"}}));
    hud.dismissNow();
    // The shared clipboard is reset, so later tests do not see this in-process one.
    sb::SystemClipboard::setShared(nullptr);
}

TEST_F(AppDelegateTest, ShowOpensOnlyPathsInsideTheLibrary) {
    sbtest::TempDir outside;
    writeFile(outside.path() / "secret.wav", "s");
    ASSERT_NO_FATAL_FAILURE(launchOverInnerAndSharedFiles());
    auto* screen = delegate->masterViewController();

    const struct {
        std::string path;
        std::string top;     // the library stack's top screen afterwards
        std::string opened;  // "" when nothing may be shown
    } cases[] = {
        {(outside.path() / "secret.wav").string(), "Library", ""},
        {root().string() + "/../../../etc/passwd", "Library", ""},
        {root().string() + "/sub/../../File Provider Storage/../x", "Library", ""},
        {(root() / "nothing.wav").string(), "Library", ""},
        {"relative/sub", "Library", ""},
        {(root() / "sub/inner.wav").string(), "sub", (root() / "sub/inner.wav").string()},
        {(Utils::localDocumentsLinkURL() / "shared.wav").string(), "Library",
         (Utils::localDocumentsLinkURL() / "shared.wav").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(open("sonabinder.show://" + sb::percentEscapePath(c.path)));
        settle();
        auto* top = dynamic_cast<MasterViewController*>(delegate->navigationController()->topViewController());
        ASSERT_TRUE(top);
        EXPECT_EQ(top->title(), c.top);
        EXPECT_EQ(top->openedPath(), c.opened);
        // Each case returns to the root screen and clears the opened file, so the next case starts
        // from the same state.
        delegate->navigationController()->popToRootViewControllerAnimated(false);
        screen->showFile("");
    }
}

TEST_F(AppDelegateTest, HandOverNamesUseTheFreeNameRuleAndAreCleaned) {
    launch();
    sbtest::TempDir outside;
    writeFile(outside.path() / "song.wav", "1");
    writeFile(outside.path() / "notes", "2");
    writeFile(root() / "recorder - song.wav", "existing");
    writeFile(root() / "notes", "existing");
    // The source's last dot-separated part, "recorder", becomes a "recorder - " prefix.
    const sb::URLOptions fromRecorder = {{AppDelegate::kSourceApplicationOption, std::string("com.maker.recorder")}};

    EXPECT_TRUE(open("file://" + (outside.path() / "song.wav").string(), fromRecorder));
    // "recorder - song.wav" is already taken, so a "(1)" is added before the extension.
    EXPECT_TRUE(fs::exists(root() / "recorder - song(1).wav"));
    EXPECT_TRUE(open("file://" + (outside.path() / "notes").string()));
    EXPECT_TRUE(fs::exists(root() / "notes(1).")) << "separate-extension form: a trailing dot";
    EXPECT_TRUE(open("file://" + (outside.path() / "song.wav").string()));
    EXPECT_TRUE(fs::exists(root() / "song.wav")) << "without a source the file's own name";

    const struct {
        std::string fileName, source, expected;
    } names[] = {
        {"a/b.wav", "", "ab.wav"},
        {"", "", "Untitled"},
        {"..", "", "Untitled"},
        {"x.wav", "com.evil.re/corder", "recorder - x.wav"},
        {"x.wav", "com.evil..", "x.wav"},
        // Each part fits a name alone; when both together do not, the file keeps its own.
        {std::string(250, 'n') + ".wav", "com.maker." + std::string(250, 'a'), std::string(250, 'n') + ".wav"},
        {"x.wav", "com.maker." + std::string(246, 'a'), std::string(246, 'a') + " - x.wav"},
    };
    for (const auto& n : names) EXPECT_EQ(AppDelegate::handOverName(n.fileName, n.source), n.expected);

    HandOverServer server;
    // "..%2F..%2F" decodes to "../../". With the slashes removed, the dots stay in the name and
    // the file lands in the root as "....escape.wav".
    EXPECT_TRUE(open(server.url("/files/..%2F..%2Fescape.wav")));
    EXPECT_TRUE(arrives(root() / "....escape.wav"));
    EXPECT_TRUE(open(server.url("/")));
    EXPECT_TRUE(arrives(root() / "Untitled"));
    EXPECT_TRUE(open(server.url("/files/song.wav"), fromRecorder));
    // "(1)" was taken by the file-handed-over case above, so this one arrives as "(2)".
    EXPECT_TRUE(arrives(root() / "recorder - song(2).wav"));
}

// The name is chosen as the file moves in: a name taken after the check (here by a link
// to nothing, which a check that follows links counts as free) is kept, and the file,
// moved out of the application's own folder or copied from elsewhere, arrives under the
// next one.
TEST_F(AppDelegateTest, HandOverKeepsWhatTookTheNameMeanwhile) {
    launch();
    sbtest::TempDir outside;
    const fs::path inbox = Utils::localDocumentsURL() / "Inbox";
    fs::create_directories(inbox);
    const struct {
        fs::path item;
        const char* arrives;
        bool staysWhereItWas;
    } cases[] = {
        {inbox / "moved.wav", "moved(1).wav", false},
        {outside.path() / "copied.wav", "copied(1).wav", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        writeFile(c.item, "take");
        const fs::path taken = root() / c.item.filename();
        // A link to a path that does not exist takes the name. It must survive, and the file must
        // arrive under "(1)".
        fs::create_symlink(root() / "nowhere", taken);
        EXPECT_TRUE(open("file://" + sb::percentEscapePath(c.item.string())));
        EXPECT_TRUE(fs::is_symlink(taken));
        EXPECT_EQ(sbtest::readBytes(root() / c.arrives), "take");
        EXPECT_EQ(Utils::lastNewFile(), (root() / c.arrives).string());
        // A file from the shared folder's Inbox is moved; a file from elsewhere is copied, and the
        // original stays.
        EXPECT_EQ(fs::exists(c.item), c.staysWhereItWas);
    }
    EXPECT_TRUE(alerts().empty());
    for (const auto& e : fs::directory_iterator(sb::sandbox::tmpDir()))
        EXPECT_FALSE(e.path().filename().string().starts_with("import-")) << "the copy's folder is removed";
}

// A file already in the library, below the root or in the shared folder (by its own
// path or through the link), opens where it is: nothing moves, nothing is copied.
TEST_F(AppDelegateTest, ALibraryFileHandedOverOpensWhereItIs) {
    ASSERT_NO_FATAL_FAILURE(launchOverInnerAndSharedFiles());
    auto* screen = delegate->masterViewController();
    const fs::path shownShared = Utils::localDocumentsLinkURL() / "shared.wav";
    const struct {
        fs::path given, stays, opened;
        std::string top;
    } cases[] = {
        {root() / "sub/inner.wav", root() / "sub/inner.wav", root() / "sub/inner.wav", "sub"},
        {Utils::localDocumentsURL() / "shared.wav", Utils::localDocumentsURL() / "shared.wav", shownShared, "Library"},
        {shownShared, Utils::localDocumentsURL() / "shared.wav", shownShared, "Library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_TRUE(open("file://" + sb::percentEscapePath(c.given.string())));
        settle();
        EXPECT_TRUE(fs::exists(c.stays));
        EXPECT_FALSE(fs::exists(root() / c.given.filename())) << "nothing arrives in the root";
        // No last new file is recorded, since nothing arrived.
        EXPECT_FALSE(Utils::lastNewFile());
        auto* top = dynamic_cast<MasterViewController*>(delegate->navigationController()->topViewController());
        ASSERT_TRUE(top);
        EXPECT_EQ(top->title(), c.top);
        EXPECT_EQ(top->openedPath(), c.opened.string());
        delegate->navigationController()->popToRootViewControllerAnimated(false);
        screen->showFile("");
    }
    EXPECT_TRUE(alerts().empty());
}

TEST_F(AppDelegateTest, FailedHandOverAlertsAndMarksNothing) {
    launch();
    // A file that does not exist makes open() return false and raises a "Could not move item"
    // alert.
    EXPECT_FALSE(open("file:///no/such/file.wav"));
    EXPECT_FALSE(Utils::lastNewFile());
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Could not move item");
    closeAlerts();

    sbtest::TempDir folder;
    // A folder and an unknown scheme are both refused, and neither records a new file.
    EXPECT_FALSE(open("file://" + folder.path().string())) << "folders are not handed over";
    EXPECT_FALSE(open("unknown-scheme:whatever"));
    EXPECT_FALSE(Utils::lastNewFile());
}

TEST_F(AppDelegateTest, BackgroundStoresTheSettingsAndStopsTheIdleEngine) {
    launch();
    ASSERT_TRUE(engineRunning());
    // Sort mode and autoPlayNext are changed before going to the background, so the stored values
    // can be told from the defaults.
    FileListModel::setSortMode(2);
    delegate->audioEngine().setAutoPlayNext(false);
    delegate->didEnterBackground(sb::Application::shared());
    // With nothing playing, the background stops the engine and deactivates the audio session.
    EXPECT_FALSE(engineRunning()) << "nothing needs audio";
    EXPECT_FALSE(sb::AudioSession::shared().isActive());
    EXPECT_EQ(sb::UserDefaults::standard().objectForKey(AppDelegate::kAutoPlayNextKey)->boolValue(true), false);

    // Becoming active starts both again.
    delegate->didBecomeActive(sb::Application::shared());
    EXPECT_TRUE(engineRunning());
    EXPECT_TRUE(sb::AudioSession::shared().isActive());

    FileListModel::setSortMode(0);
    // The sort mode is set back to 0 and then read from the defaults, which shows going to the
    // background stored 2.
    FileListModel::loadDefaults();
    EXPECT_EQ(FileListModel::sortMode(), 2);
    relaunch();
    EXPECT_FALSE(delegate->audioEngine().autoPlayNext()) << "read back at the next launch";
    // The sort mode is shared across tests, so it is set back here.
    FileListModel::setSortMode(0);
}

TEST_F(AppDelegateTest, BackgroundKeepsTheEngineWhilePlaying) {
    launch();
    playFrom(0);
    delegate->didEnterBackground(sb::Application::shared());
    // While the player is playing, the background leaves the engine running.
    EXPECT_TRUE(engineRunning());
    EXPECT_TRUE(delegate->filePlayer()->isPlaying());
}

TEST_F(AppDelegateTest, LaunchSetsUpAndStartsTheEngineAndReadsAutoPlayNext) {
    const struct {
        const char* what;
        std::optional<bool> stored;
        bool expected;
    } cases[] = {
        {"absent", std::nullopt, true},
        {"stored off", false, false},
        {"stored on", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.reset();
        backend = nullptr;
        delegate = makeDelegate();
        sb::Application::shared().setDelegate(delegate);
        auto& defaults = sb::UserDefaults::standard();
        if (c.stored) defaults.setBoolForKey(*c.stored, AppDelegate::kAutoPlayNextKey);
        else defaults.removeObjectForKey(AppDelegate::kAutoPlayNextKey);
        // The engine is first set to the opposite of the expected value, so a pass shows launch
        // read it from the defaults, and true when the key is absent.
        delegate->audioEngine().setAutoPlayNext(!c.expected);
        launch();
        ASSERT_NE(backend, nullptr) << "the engine runs on the backend it was given";
        EXPECT_TRUE(backend->isRunning());
        EXPECT_TRUE(engineRunning());
        EXPECT_TRUE(delegate->filePlayer()->isGraphRunning());
        EXPECT_TRUE(sb::AudioSession::shared().isActive());
        EXPECT_EQ(delegate->audioEngine().autoPlayNext(), c.expected);
    }
}

TEST_F(AppDelegateTest, ADelegateThatGoesTakesItsEngineAlongAndTheNextLaunchStartsAfresh) {
    launch();
    playFrom(1);
    sb::AudioSession::shared().setRecordPermissionForTesting(false);
    std::weak_ptr<FilePlayer> firstPlayer = delegate->filePlayer();
    std::weak_ptr<sb::AudioController> firstController = delegate->audioEngine().audioController();

    closeAlerts();
    delegate.reset();
    // The application does not keep the delegate alive: once the fixture lets go, its delegate
    // pointer is null and the live engine is gone.
    EXPECT_EQ(sb::Application::shared().delegate(), nullptr);
    EXPECT_EQ(AudioEngine::live(), nullptr);
    // The weak pointers expire, so nothing else held the first player or controller.
    EXPECT_TRUE(firstPlayer.expired());
    EXPECT_TRUE(firstController.expired());
    EXPECT_FALSE(sb::AudioSession::shared().isActive());

    backend = nullptr;
    delegate = makeDelegate();
    sb::Application::shared().setDelegate(delegate);
    launch();
    EXPECT_EQ(sb::Application::shared().delegate(), delegate.get());
    EXPECT_EQ(AudioEngine::live(), &delegate->audioEngine());
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(engineRunning());
    EXPECT_FALSE(delegate->filePlayer()->url()) << "the new player holds nothing yet";

    playFrom(2);
    delegate->filePlayer()->filePlayerUnit().waitUntilBuffered(5.0);
    ASSERT_TRUE(backend->pull(512));
    // 0.25 is the constant sample written by playFrom. It shows the new engine renders the file
    // through the new backend.
    EXPECT_NEAR(backend->left().back(), 0.25f, 1e-4) << "the second engine sounds";

    std::optional<bool> granted;
    delegate->audioEngine().checkMicAccess([&](bool g) { granted = g; });
    ASSERT_TRUE(loop.loop().runUntil([&] { return granted.has_value(); }, 5.0));
    // The permission was denied during the first engine's life, yet the new engine's check is
    // granted.
    EXPECT_TRUE(*granted) << "the earlier denial went with the first engine";
}

TEST_F(AppDelegateTest, InterruptionDuringPlaybackResumesWhereItWas) {
    launch();
    playFrom(12.5);
    auto player = delegate->filePlayer();

    // An interruption stops the player and the engine and deactivates the session.
    sb::AudioSession::shared().beginInterruption();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(engineRunning());
    EXPECT_FALSE(sb::AudioSession::shared().isActive());

    sb::AudioSession::shared().endInterruption();
    EXPECT_TRUE(sb::AudioSession::shared().isActive());
    EXPECT_TRUE(engineRunning());
    EXPECT_TRUE(player->isPlaying());
    // The end of the interruption restarts playback from the start time it had, 12.5 s.
    EXPECT_DOUBLE_EQ(player->startTime(), 12.5);

    // Once the engine renders again the player goes on from there.
    player->filePlayerUnit().waitUntilBuffered(5.0);
    // One pull of 512 frames at 44100 Hz is about 11.6 ms. After the short loop run, the position
    // is at least 12.5 s and below 12.6.
    ASSERT_TRUE(backend->pull(512));
    loop.runFor(0.05);
    EXPECT_GE(player->currentTime(), 12.5);
    EXPECT_LT(player->currentTime(), 12.6);
}

TEST_F(AppDelegateTest, InterruptionWhileNothingPlaysLeavesTheEngineStopped) {
    launch();
    sb::AudioSession::shared().beginInterruption();
    EXPECT_FALSE(engineRunning());
    // After an interruption with nothing playing, the session becomes active again but the engine
    // stays stopped.
    sb::AudioSession::shared().endInterruption();
    EXPECT_TRUE(sb::AudioSession::shared().isActive());
    EXPECT_FALSE(engineRunning());
    EXPECT_FALSE(delegate->filePlayer()->isPlaying());
}

TEST_F(AppDelegateTest, MicrophoneAlertShowsAsAnAlertAndIsForgottenWhenClosed) {
    launch();
    sb::AudioSession::shared().setRecordPermissionForTesting(false);
    std::optional<bool> answer;
    delegate->audioEngine().checkMicAccess([&](bool granted) { answer = granted; });
    ASSERT_TRUE(loop.loop().runUntil([&] { return answer.has_value(); }, 5.0));
    EXPECT_FALSE(*answer);
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Microphone access");
    // While the alert is up the engine reports it shown; closing it clears that flag.
    EXPECT_TRUE(delegate->audioEngine().isMicrophoneAlertShown());
    closeAlerts();
    EXPECT_FALSE(delegate->audioEngine().isMicrophoneAlertShown());
}

TEST_F(AppDelegateTest, LaunchMakesTheStoppedWebServerWhoseStatesBecomeOneNotification) {
    launch();
    const auto& server = delegate->webUploader();
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->uploadDirectory(), root());
    // The notification name is the application id followed by ".wifi-changed".
    EXPECT_EQ(WifiChangedNotification, std::string(sb::config::kAppId) + ".wifi-changed");

    std::vector<const void*> objects;
    sb::NotificationCenter::defaultCenter().addObserver(this, WifiChangedNotification, nullptr,
                                                        [&](const sb::Notification& n) { objects.push_back(n.object); });
    // The server listens on the loopback address only and announces nothing, so the test touches
    // no other machine.
    server->setBindAddress("127.0.0.1");
    server->setAnnouncementEnabled(false);
    // Start and stop each post the notification once, and the announcement callback posts a third.
    ASSERT_TRUE(server->start(0, ""));
    ASSERT_TRUE(loop.loop().runUntil([&] { return objects.size() == 1; }, 10));
    server->stop();
    ASSERT_TRUE(loop.loop().runUntil([&] { return objects.size() == 2; }, 10));
    delegate->webServerDidCompleteAnnouncement(*server);
    sb::NotificationCenter::defaultCenter().removeObserver(this);
    // All three notifications carry the server itself as their object.
    EXPECT_EQ(objects, (std::vector<const void*>(3, server.get())));
}

}  // namespace
