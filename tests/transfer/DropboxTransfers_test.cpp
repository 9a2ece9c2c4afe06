/*
 * Tests the Dropbox import and export paths of DropboxTransfers against the fake service, with the
 * library screen shown on a manually driven main loop. Downloads are judged by the progress box
 * text, which ends as "Done" or as a message starting "Sorry", and by the alert, the log and the
 * tree of the documents folder. Uploads are judged through the picker and the bytes the fake
 * holds. The retry fixture shortens the client's waits and lists download temporaries in the
 * sandbox tmp folder. This lets tests see that files grow outside the library and that nothing is
 * left after a failure or a cancel.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "controls/ProgressHUD.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "shared/LibraryPaths.h"
#include "transfer/CloudSupport.h"
#include "platform/ui/TableView.h"
#include "shared/PendingNewFile.h"
#include "transfer/DBFolderViewController.h"
#include "transfer/DropboxViewController.h"
#include "transfer/DropboxTransfers.h"

using namespace sb;
namespace fs = std::filesystem;
using cloudtest::frontAlert;
using cloudtest::settle;
namespace ui = sb::testing;

namespace {

// Builds a cloud item the way a listing entry would look. "/Drums/Kick.wav" gives the lower path
// "/drums/kick.wav" and the name "Kick.wav".
CloudItemPtr cloudFile(const std::string& display) {
    CloudEntry e;
    e.kind = CloudEntry::Kind::File;
    e.pathDisplay = display;
    e.pathLower = toLower(display);
    e.name = lastPathComponent(display);
    return cloud::itemForEntry(e);
}

// Same as cloudFile but of folder kind, so a download lists the folder's contents.
CloudItemPtr cloudFolder(const std::string& display) {
    CloudEntry e;
    e.kind = CloudEntry::Kind::Folder;
    e.pathDisplay = display;
    e.pathLower = toLower(display);
    e.name = lastPathComponent(display);
    return cloud::itemForEntry(e);
}

// Every path below the folder, relative, in order.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // Directory order varies, so the paths are sorted before comparing. Directory symlinks are not
    // followed by default, and a link shows up as its own path.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The label of the shared progress box is the main thing a download batch can be observed by.
std::string boxText() { return ProgressHUD::instance()->label().text(); }

}  // namespace

TEST(DropboxUploadDestination, CutsTheScreensFolderByComponents) {
    struct Case {
        const char *file, *folder, *destination;
        std::optional<std::string> expected;
    };
    // A trailing slash on the folder makes no difference. "/library2" starts with the text "/lib"
    // but not with its component, so it is refused. The folder itself has no relative part and is
    // also refused.
    for (const Case& c : {Case{"/lib/Sub/x.wav", "/lib", "", "/Sub/x.wav"},
                          Case{"/lib/a.wav", "/lib/", "/Music", "/Music/a.wav"},
                          Case{"/library2/a.wav", "/lib", "/M", std::nullopt},
                          Case{"/lib", "/lib", "", std::nullopt}}) {
        EXPECT_EQ(DropboxTransfers::uploadDestination(c.file, c.folder, c.destination), c.expected) << c.file;
    }
    // Empty names, dot names and any name with a slash are refused. Spaces and parentheses pass.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(DropboxTransfers::isSafeComponent(bad)) << bad;
    EXPECT_TRUE(DropboxTransfers::isSafeComponent("Kick (1).wav"));
}

class DropboxTransfersTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = Utils::documentsURL();
        // The library is shown at the documents folder, and root is where downloads land.
        ASSERT_TRUE(lib.show(root, loop));
    }
    void TearDown() override {
        // The progress box is one shared instance, so it is dismissed after every test to keep its
        // text out of the next.
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
    }
    bool finished() {
        // The batch counts as finished when the box says "Done" or starts with "Sorry". settle
        // gives up after 20 s.
        return settle([] { return boxText() == "Done" || boxText().rfind("Sorry", 0) == 0; });
    }

    cloudtest::LinkedCloud cloud;
    sbtest::ManualMainLoop loop;
    libtest::ShownLibrary lib;
    fs::path root;
};

TEST_F(DropboxTransfersTest, ImportRebuildsTheTreeAndGivesTakenNamesAFreeOne) {
    cloud.server.addFile("/Drums/Kick.wav", "kick");
    cloud.server.addFile("/Drums/Sub/Snare.wav", "snare");
    cloud.server.addFile("/Song.wav", "new");
    libtest::writeFile(root / "Song.wav", "old");

    // Song.wav already exists locally, so the cloud copy takes the next free name, Song(1).wav,
    // and the local bytes stay as they were.
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/Drums"), cloudFile("/Song.wav")});
    ASSERT_TRUE(finished());
    EXPECT_EQ(boxText(), "Done");
    EXPECT_EQ(sbtest::readBytes(root / "Drums/Kick.wav"), "kick");
    EXPECT_EQ(sbtest::readBytes(root / "Drums/Sub/Snare.wav"), "snare");
    EXPECT_EQ(sbtest::readBytes(root / "Song.wav"), "old");
    EXPECT_EQ(sbtest::readBytes(root / "Song(1).wav"), "new");
    EXPECT_EQ(tree(root), (std::vector<std::string>{"Drums", "Drums/Kick.wav", "Drums/Sub", "Drums/Sub/Snare.wav",
                                                    "Song(1).wav", "Song.wav"}));
}

TEST_F(DropboxTransfersTest, ADownloadWhoseNameIsTakenAtTheMoveIsKeptUnderTheNextFreeName) {
    cloud.server.addFile("/Song.wav", "new");
    // A dangling link passes an existence test that follows links, yet holds the name
    // against a move that never replaces: the name is taken between the check and the move.
    fs::create_symlink(root / "nowhere", root / "Song.wav");

    DropboxTransfers::startDownload(*lib.screen, {cloudFile("/Song.wav")});
    ASSERT_TRUE(finished());
    EXPECT_EQ(boxText(), "Done");
    EXPECT_EQ(sbtest::readBytes(root / "Song(1).wav"), "new");
    // The link itself is left in place.
    EXPECT_TRUE(fs::is_symlink(root / "Song.wav"));
}

TEST_F(DropboxTransfersTest, FailuresAreNamedAndNothingEscapesOrStaysHalfDone) {
    cloud.server.addFile("/ok.wav", "fine");
    cloud.server.addFolder("/Broken");
    cloud.server.failListing("/Broken");
    // A folder named ".." would lead out of the library folder.
    cloud.server.addFile("/Evil/../Escaped.wav", "bad");

    // Three of the four items fail: the folder whose listing fails, a file the fake does not have,
    // and the folder holding "..". ok.wav arrives and is left out of the failure list.
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/Broken"), cloudFile("/gone.wav"), cloudFile("/ok.wav"),
                                                  cloudFolder("/Evil")});
    ASSERT_TRUE(finished());
    EXPECT_EQ(frontAlert().first, "Dropbox error");
    const std::string text = boxText();
    // The message counts the failures and puts each one on a line of its own.
    EXPECT_EQ(text.rfind("Sorry\nCould not download 3 items:\n", 0), 0u) << text;
    for (const char* name : {"\nBroken", "\ngone.wav", "\nEvil/.."}) EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_EQ(text.find("ok.wav"), std::string::npos);
    EXPECT_EQ(tree(root), (std::vector<std::string>{"ok.wav"}));
    // Nothing was written next to the documents folder.
    EXPECT_FALSE(fs::exists(root.parent_path() / "Escaped.wav"));
}

TEST_F(DropboxTransfersTest, ItemsNestedTooDeeplyAreNamedWithTheReason) {
    // deep has 64 levels of "n", the folder holding deep.wav, while fits.wav sits in the one with
    // 63 levels. Only the deeper file is refused.
    std::string deep = "/n";
    for (int i = 0; i < 63; ++i) deep += "/n";
    cloud.server.addFile(deep + "/deep.wav", "x");
    cloud.server.addFile(deep.substr(0, deep.size() - 2) + "/fits.wav", "y");
    LogCapture log;
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/n")});
    ASSERT_TRUE(finished());
    // local is the 63-level folder without the leading slash. Adding one more "/n" gives the
    // folder reported for deep.wav.
    std::string local = "n";
    for (int i = 0; i < 62; ++i) local += "/n";
    EXPECT_EQ(boxText(), "Sorry\nCould not download:\n" + local + "/n/deep.wav (the folder is nested too deeply)");
    EXPECT_TRUE(log.contains("Not downloading '" + local + "/n/deep.wav': the folder is nested too deeply"));
    EXPECT_EQ(sbtest::readBytes(root / local / "fits.wav"), "y");
}

TEST_F(DropboxTransfersTest, CancelStopsTheBatchAndLeavesNoPartialFile) {
    // 8 << 20 bytes is 8 MiB, so the batch is still busy when the cancel arrives right after the
    // start.
    cloud.server.addLargeFile("/big.wav", 8u << 20);
    for (int i = 0; i < 4; ++i) cloud.server.addFile("/f" + std::to_string(i) + ".wav", "x");
    std::set<CloudItemPtr> all{cloudFile("/big.wav")};
    for (int i = 0; i < 4; ++i) all.insert(cloudFile("/f" + std::to_string(i) + ".wav"));
    DropboxTransfers::startDownload(*lib.screen, all);
    // The cancel comes straight after the start, and the loop then runs for a second so that any
    // work still queued gets its chance to write.
    ProgressHUD::instance()->cancelPress();
    RunLoop::main().runUntil([] { return false; }, 1.0);
    ui::runUntilIdle();
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
    // The streamed path is only evaluated when the check fails, that is, when at least one entry
    // is left.
    EXPECT_TRUE(tree(root).empty()) << tree(root).front();
}

TEST_F(DropboxTransfersTest, ExportThroughThePickerKeepsTheLayoutAndNamesRefusedFiles) {
    cloud.server.addFolder("/Music");
    fs::create_directories(root / "Sub");
    libtest::writeFile(root / "a.wav", "A");
    libtest::writeFile(root / "Sub/x.wav", "X");
    libtest::writeFile(root / "Sub/y.wav", "Y");
    // The fake refuses x.wav, so exactly one failure is reported, by its path relative to the
    // library.
    cloud.server.rejectUploadNamed("x.wav");

    // The scan flattens a.wav and the Sub folder into three files, which matches the header's
    // count.
    auto files = MasterViewController::scanFilesRecurse(
        {libtest::file((root / "a.wav").string()), libtest::folder((root / "Sub").string())});
    auto picker = DropboxTransfers::dropboxUpload(*lib.screen, files);
    ASSERT_NE(picker, nullptr);
    ui::finishAnimations();
    EXPECT_EQ(picker->headerText(), "Exporting 3 items to Dropbox\nChoose destination folder");
    ASSERT_TRUE(settle([&] { return !picker->filelist().empty(); }));
    // enterPath pushes a picker for /Music without animation. Done there uploads into /Music and
    // keeps Sub below it.
    auto music = picker->enterPath("/Music", false);
    music->donePress();
    ASSERT_TRUE(finished());
    EXPECT_EQ(boxText(), "Done");
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("Dropbox Upload"),
                                           std::string("The following files failed to upload:\n\nSub/x.wav")));
    EXPECT_EQ(cloud.server.fileBytes("/Music/a.wav"), "A");
    EXPECT_EQ(cloud.server.fileBytes("/Music/Sub/y.wav"), "Y");
    EXPECT_FALSE(cloud.server.fileBytes("/Music/Sub/x.wav"));
    // The picker has been dismissed once the batch ends.
    EXPECT_EQ(lib.screen->presentedViewController(), nullptr);
}

TEST_F(DropboxTransfersTest, TheExportScanFollowsALinkLoopOnce) {
    fs::create_directories(root / "Loop/Empty");
    libtest::writeFile(root / "Loop/a.wav", "A");
    // Loop/again points back at Loop. The scan yields a.wav once, and the empty folder yields no
    // entry.
    fs::create_directory_symlink(root / "Loop", root / "Loop/again");
    auto files = MasterViewController::scanFilesRecurse({libtest::folder((root / "Loop").string())});
    EXPECT_EQ(files, std::vector<std::string>{(root / "Loop/a.wav").string()});
}

TEST_F(DropboxTransfersTest, TheBrowsersImportDownloadsHereClosesItAndOpensNothing) {
    cloud.server.addFile("/Take.wav", "take");
    // A new file is remembered before the import so the test can check that the import clears it
    // and opens nothing.
    Utils::rememberNewFile((root / "elsewhere.wav").string());
    auto browser = DropboxTransfers::importDropbox(*lib.screen);
    ASSERT_NE(browser, nullptr);
    ui::finishAnimations();
    EXPECT_EQ(browser->title(), "Dropbox");
    // The browser must have a left bar button.
    ASSERT_TRUE(browser->navigationItem().leftBarButtonItem());
    ASSERT_TRUE(settle([&] { return browser->filelist().size() == 1; }));
    // Row 0 is Take.wav, the only entry, which is then imported through the label.
    ASSERT_TRUE(ui::pickRow(*browser->tableView(), IndexPath::forRow(0, 0)));
    ASSERT_TRUE(ui::tapLabel("Import selected items"));
    ASSERT_TRUE(finished());
    ui::finishAnimations();
    EXPECT_EQ(sbtest::readBytes(root / "Take.wav"), "take");
    EXPECT_EQ(Utils::lastNewFile(), std::nullopt);
    EXPECT_EQ(lib.nav->presentedViewController(), nullptr);
}

TEST_F(DropboxTransfersTest, WithoutALinkedAccountTheSignInOpensInTheBrowser) {
    // Removing the stored token leaves the client unlinked.
    fs::remove(cloud.sandbox.path() / "cloud" / "dropbox-token");
    std::vector<std::string> opened;
    // The opener records each URL and reports success. It is cleared after the two calls so later
    // tests open nothing.
    Application::shared().setExternalOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_EQ(DropboxTransfers::importDropbox(*lib.screen), nullptr);
    EXPECT_EQ(DropboxTransfers::dropboxUpload(*lib.screen, {}), nullptr);
    Application::shared().setExternalOpener({});
    // Both entry points start a sign-in and return no controller.
    ASSERT_EQ(opened.size(), 2u);
    // The first URL starts with the fake's authorize endpoint.
    EXPECT_EQ(opened[0].rfind(cloud.server.base() + "/oauth2/authorize?", 0), 0u) << opened[0];
    EXPECT_EQ(lib.nav->presentedViewController(), nullptr);
}

// The shared client retries with short waits.
class DropboxTransfersRetryTest : public DropboxTransfersTest {
protected:
    // retryQuickly(0.5) caps every retry wait at half a second for these tests.
    void SetUp() override {
        DropboxTransfersTest::SetUp();
        cloud.retryQuickly(0.5);
    }
    static std::vector<std::string> temporaries() {
        std::vector<std::string> out;
        std::error_code ec;
        // Temporaries are found by the download prefix. The error_code keeps a missing tmp folder
        // from throwing, and that case yields an empty list.
        for (const auto& e : fs::directory_iterator(sandbox::tmpDir(), ec))
            if (e.path().filename().string().rfind(DropboxTransfers::kDownloadTempPrefix, 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(DropboxTransfersRetryTest, TheBoxSaysItWaitsAndTheBatchGoesOnAfterARateLimit) {
    cloud.server.addFile("/Drums/Kick.wav", "kick");
    cloud.server.addFile("/Song.wav", "new");
    libtest::writeFile(root / "Song.wav", "old");
    // One 429 on listing and one 503 on download. Both are retried, and the batch still ends with
    // "Done".
    cloud.server.failNext("/2/files/list_folder", 429, 1, 1);
    cloud.server.failNext("/2/files/download", 503, 1, 1);
    LogCapture log;
    bool sawWaiting = false;
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/Drums"), cloudFile("/Song.wav")});
    ASSERT_TRUE(settle([&] {
        // The busy line is sampled on every poll because it is gone from the box by the time the
        // batch ends.
        sawWaiting = sawWaiting || boxText().find("\nDropbox is busy: waiting 1 s") != std::string::npos;
        return boxText() == "Done" || boxText().rfind("Sorry", 0) == 0;
    }));
    EXPECT_TRUE(sawWaiting);
    EXPECT_EQ(boxText(), "Done");
    EXPECT_EQ(tree(root), (std::vector<std::string>{"Drums", "Drums/Kick.wav", "Song(1).wav", "Song.wav"}));
    // The log names the file as written, under its free name.
    EXPECT_TRUE(log.contains("Downloaded " + (root / "Song(1).wav").string()));
    // The taken name Song.wav is not what the log reports.
    EXPECT_FALSE(log.contains("Downloaded " + (root / "Song.wav").string()));
}

TEST_F(DropboxTransfersRetryTest, DownloadsGrowOutsideTheLibraryWithTheUsersFileMode) {
    cloud.server.addLargeFile("/slow.wav", 300000);
    // A throttled 300000-byte download keeps the transfer running long enough to watch the
    // temporary file grow.
    cloud.server.setDownloadRate(600000);
    DropboxTransfers::startDownload(*lib.screen, {cloudFile("/slow.wav")});
    // While bytes are flowing, exactly one temporary exists and the library folder is still empty.
    ASSERT_TRUE(settle([&] { return temporaries().size() == 1 && cloud.server.bytesServed() > 0; }));
    EXPECT_TRUE(tree(root).empty()) << tree(root).front();
    ASSERT_TRUE(finished());
    EXPECT_EQ(boxText(), "Done");
    EXPECT_EQ(tree(root), std::vector<std::string>{"slow.wav"});
    EXPECT_EQ(fs::file_size(root / "slow.wav"), 300000u);
    EXPECT_TRUE(temporaries().empty());
    // umask can only be read by setting it, so it is set to 0 and restored at once. The file must
    // have 0666 less the mask: 0644 under 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(root / "slow.wav").permissions()), 0666 & ~mask);
}

TEST_F(DropboxTransfersRetryTest, CancelDuringAWaitEndsAtOnceAndLeavesNothing) {
    // A fresh client with maxRetryWait 60 lets the 30 s wait that the service asks for stand.
    auto cfg = cloud.server.config(cloud.sandbox.path() / "cloud");
    cfg.maxRetryWait = 60;
    DropboxClient::setShared(std::make_shared<DropboxClient>(cfg));
    cloud.server.addFile("/a.wav", "a");
    cloud.server.failNext("/2/files/download", 429, 1, 30);
    DropboxTransfers::startDownload(*lib.screen, {cloudFile("/a.wav")});
    ASSERT_TRUE(settle([&] { return boxText().find("waiting 30 s") != std::string::npos; }));
    ProgressHUD::instance()->cancelPress();
    // The box closes at once, not when the wait is over.
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
    ASSERT_TRUE(settle([&] { return temporaries().empty(); }));
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(tree(root).empty());
    // Only the first, failed download was sent; the retry never went out.
    EXPECT_EQ(cloud.server.count("/2/files/download"), 1);
}

TEST_F(DropboxTransfersRetryTest, HostileListingsEndAndAFolderInsideItselfIsListedOnce) {
    cloud.server.addFile("/Loop/a.wav", "a");
    // repeatCursorOf makes /Loop's listing keep handing back the same cursor, and listItselfIn
    // puts /Self into its own listing. The first must end in an error; the second is downloaded
    // once.
    cloud.server.repeatCursorOf("/Loop");
    cloud.server.addFile("/Self/b.wav", "b");
    cloud.server.listItselfIn("/Self");
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/Loop"), cloudFolder("/Self")});
    ASSERT_TRUE(finished());
    EXPECT_EQ(frontAlert().first, "Dropbox error");
    EXPECT_NE(boxText().find("Loop"), std::string::npos) << boxText();
    // One continuation before the repeated cursor stops /Loop, and one listing per chosen folder.
    EXPECT_EQ(cloud.server.count("/2/files/list_folder/continue"), 1);
    EXPECT_EQ(cloud.server.count("/2/files/list_folder"), 2);
    EXPECT_EQ(sbtest::readBytes(root / "Self/b.wav"), "b");
    // No nested copy of Self was made.
    EXPECT_FALSE(fs::exists(root / "Self/Self"));
}

TEST_F(DropboxTransfersTest, AnExportWithManyFailuresCountsThemNamesTheirFoldersAndClosesWithAClick) {
    // Names are padded to two digits, f00 to f49, so the checked names below are whole names.
    auto fileName = [](int f) { return std::string(f < 10 ? "f0" : "f") + std::to_string(f) + ".txt"; };
    cloud.server.addFolder("/Music");
    std::vector<LibraryItemPtr> items;
    for (int d = 0; d < 30; ++d) {
        const std::string folder = "Take " + std::to_string(d);
        fs::create_directories(root / folder);
        for (int f = 0; f < 50; ++f) libtest::writeFile(root / folder / fileName(f), "x");
        items.push_back(libtest::folder((root / folder).string()));
    }
    // Every name is refused, so all 30 × 50 = 1500 uploads fail.
    for (int f = 0; f < 50; ++f) cloud.server.rejectUploadNamed(fileName(f));

    auto picker = DropboxTransfers::dropboxUpload(*lib.screen, MasterViewController::scanFilesRecurse(items));
    ASSERT_NE(picker, nullptr);
    ui::finishAnimations();
    ASSERT_TRUE(settle([&] { return !picker->filelist().empty(); }));
    picker->enterPath("/Music", false)->donePress();
    ASSERT_TRUE(finished());
    const auto [title, message] = frontAlert();
    EXPECT_EQ(title, "Dropbox Upload");
    // The message starts with the count of failures. Each sampled path is then looked for between
    // newlines, so it must stand as a whole line.
    EXPECT_EQ(message.rfind("The following 1500 files failed to upload:\n\n", 0), 0u) << message.substr(0, 80);
    for (const char* name : {"Take 0/f00.txt", "Take 29/f00.txt", "Take 7/f49.txt"})
        EXPECT_NE(message.find(std::string("\n") + name + "\n"), std::string::npos) << name;

    // Its button lies inside the window, and a click on it closes the alert (once "Done" has gone).
    ui::advance(2);
    // The first visible alert is the upload report.
    auto alert = AlertController::visibleAlerts().front();
    Button& ok = *alert->buttonForAction(0);
    ok.window()->layoutIfNeeded();
    // In window coordinates, the OK button must fit inside the screen even with 1500 lines of
    // message.
    const Rect onScreen = ok.convertRectTo(ok.bounds(), nullptr);
    const Rect window{{0, 0}, Screen::main().bounds().size};
    EXPECT_TRUE(window.contains(onScreen)) << onScreen.y();
    // A tap at its centre is what closes the alert.
    EXPECT_TRUE(ui::tap(onScreen.center()));
    ui::finishAnimations();
    EXPECT_TRUE(ui::alerts().empty());
}

using BadDownload = sbtest::FakeDropbox::BadDownload;

TEST_F(DropboxTransfersRetryTest, ADownloadThatIsCutShortOrNotTheServicesIsNeitherKeptNorDone) {
    cloud.server.addLargeFile("/Song.wav", 300000);
    struct Case {
        BadDownload how;
        int times;
        const char* reason;  // none: the retry mends it
    };
    // A short body once is mended by the retry, while five in a row give up. A web page or a
    // missing result header fails after one bad answer.
    for (const Case& c : {Case{BadDownload::ShortBody, 1, nullptr},
                          Case{BadDownload::ShortBody, 5, "The download ended before the whole file arrived"},
                          Case{BadDownload::ChunkedShortEnd, 5, "The download ended before the whole file arrived"},
                          Case{BadDownload::WrongBytes, 5, "The downloaded file does not match the cloud's copy."},
                          Case{BadDownload::Markup, 1, "The answer was a web page, not the file"},
                          Case{BadDownload::NoResultHeader, 1, "The answer did not come from the cloud service"}}) {
        // Each case is traced by its enum value.
        SCOPED_TRACE(static_cast<int>(c.how));
        cloud.server.breakNextDownloads(c.how, c.times);
        DropboxTransfers::startDownload(*lib.screen, {cloudFile("/Song.wav")});
        ASSERT_TRUE(finished());
        if (!c.reason) {
            EXPECT_EQ(boxText(), "Done");
            EXPECT_EQ(fs::file_size(root / "Song.wav"), 300000u);
            // The mended case's file is removed so the next case starts from an empty folder.
            fs::remove(root / "Song.wav");
        } else {
            EXPECT_EQ(boxText().rfind(std::string("Sorry\nCould not download:\nSong.wav: ") + c.reason, 0), 0u) << boxText();
            EXPECT_TRUE(tree(root).empty()) << tree(root).front();
        }
        EXPECT_TRUE(temporaries().empty());
        // The box is dismissed between cases so the next finished() waits for new text.
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
    }
}

TEST_F(DropboxTransfersRetryTest, AFolderImportThatBringsNothingLeavesNoFolderButThoseThatWereThere) {
    cloud.server.addFile("/Album/a.wav", "a");
    cloud.server.addFile("/Album/Sub/b.wav", "b");
    cloud.server.addFile("/Kept/c.wav", "c");
    fs::create_directory(root / "Kept");
    // Enough downloads are broken that every file fails. The Album folders made for them are
    // removed, while Kept, which existed before, stays.
    cloud.server.breakNextDownloads(BadDownload::WrongBytes, 15);
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/Album"), cloudFolder("/Kept")});
    ASSERT_TRUE(finished());
    const std::string text = boxText();
    EXPECT_EQ(text.rfind("Sorry\nCould not download 3 items:\n", 0), 0u) << text;
    for (const char* name : {"\nAlbum/a.wav: ", "\nAlbum/Sub/b.wav: ", "\nKept/c.wav: "})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_EQ(tree(root), std::vector<std::string>{"Kept"});
}

TEST_F(DropboxTransfersRetryTest, CancelInAFolderImportLeavesNoFolder) {
    cloud.server.addLargeFile("/Album/Sub/big.wav", 300000);
    cloud.server.setDownloadRate(100000);
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/Album")});
    // The cancel waits until bytes are flowing, so the folders for big.wav already exist.
    ASSERT_TRUE(settle([&] { return cloud.server.bytesServed() > 0; }));
    ProgressHUD::instance()->cancelPress();
    ASSERT_TRUE(settle([&] { return temporaries().empty(); }));
    // Album and Album/Sub, made for the file, are gone along with the temporary.
    EXPECT_TRUE(tree(root).empty()) << tree(root).front();
}

TEST_F(DropboxTransfersRetryTest, FoldersMadeForAFileThatCannotBePlacedGoAgain) {
    cloud.server.addLargeFile("/Album/Sub/slow.wav", 300000);
    cloud.server.setDownloadRate(600000);
    DropboxTransfers::startDownload(*lib.screen, {cloudFolder("/Album")});
    ASSERT_TRUE(settle([&] { return temporaries().size() == 1 && cloud.server.bytesServed() > 0; }));
    // Taken away while it grows (a cleaner of temporary files, say): the move then fails.
    fs::remove(sandbox::tmpDir() / temporaries().front());
    ASSERT_TRUE(finished());
    // The failure names the file, and the folders made for it are removed.
    EXPECT_EQ(boxText().rfind("Sorry\nCould not download:\nAlbum/Sub/slow.wav: ", 0), 0u) << boxText();
    EXPECT_TRUE(tree(root).empty()) << tree(root).front();
}

TEST_F(DropboxTransfersRetryTest, TheBoxSaysTheWholeWaitTheServiceAsksFor) {
    // A client with the fake's plain config, without retryQuickly's cap, keeps the full 120 s that
    // is asked for.
    DropboxClient::setShared(std::make_shared<DropboxClient>(cloud.server.config(cloud.sandbox.path() / "cloud")));
    cloud.server.addFile("/a.wav", "a");
    cloud.server.failNext("/2/files/download", 429, 1, 120);
    DropboxTransfers::startDownload(*lib.screen, {cloudFile("/a.wav")});
    ASSERT_TRUE(settle([&] { return boxText().find("\nDropbox is busy: ") != std::string::npos; }));
    // The box shows the file name, then the wait line.
    EXPECT_EQ(boxText(), "a.wav\nDropbox is busy: waiting 120 s");
    ProgressHUD::instance()->cancelPress();
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
    ASSERT_TRUE(settle([&] { return temporaries().empty(); }));
    EXPECT_TRUE(tree(root).empty());
}
