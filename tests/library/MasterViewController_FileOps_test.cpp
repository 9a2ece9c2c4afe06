/*
 * Drives the library screen's file operations end to end against the sandboxed documents folder:
 * rename, zip and unzip, folder size, notes, new folders and move. It also checks how the open
 * document and the navigation stack follow changes on disk. Each FileOpsTest case builds a small
 * tree in SetUp, then shows a MasterViewController in a window through ShownLibrary. It acts
 * through screen->fileOps() or through simulated taps and keys, then checks the disk, the opened
 * path, the alerts and the progress box text. Work done on workers reports back through the main
 * loop, so the cases pump ManualMainLoop before they check anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "app/LibraryWiring.h"
#include "audio/FilePlayer.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "controls/ToggleButton.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "library/EditNameViewController.h"
#include "library/FolderViewController.h"
#include "library/LibraryFileOps.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "library/MasterViewController.h"
#include "controls/MyNavigationController.h"
#include "library/ZipTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/AudioFixtures.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;

// Entry names come in the order readZip returns them, so whole listings can be compared.
std::vector<std::string> entryNames(const fs::path& archive) {
    std::vector<std::string> out;
    for (const auto& e : readZip(archive)) out.push_back(e.name);
    return out;
}

// Each entry holds its own name.
void writeZip(const fs::path& archive, const std::vector<std::string>& names) {
    // Each entry's bytes are its own name, so extracted sizes are known in advance: "Drums/a.wav"
    // comes out as 11 bytes, replacing the 3-byte "aaa".
    std::vector<RawEntry> entries;
    for (const auto& n : names) entries.push_back({n, n});
    writeRawZip(archive, entries);
}

// Fixture for the screen-level cases; show() must run before any helper that reads screen, nav or
// the list.
class FileOpsTest : public ::testing::Test {
protected:
    // The pending new file the screens reach, as the application delegate owns it.
    PendingNewFile pendingNewFile;
    void SetUp() override {
        // The library root in the sandbox gets two top-level files and a nested Drums/Loops tree.
        // The rename, zip and move cases depend on this layout.
        dir = Utils::documentsURL();
        writeFile(dir / "Kick.wav", "kick");
        writeFile(dir / "Song.wav", "song");
        fs::create_directories(dir / "Drums/Loops");
        writeFile(dir / "Drums/a.wav", "aaa");
        writeFile(dir / "Drums/Loops/b.wav", "bb");
    }
    void TearDown() override {
        while (!ui::alerts().empty() && ui::pressAlertButton(0)) loop.runFor(0.5);
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
        // The parts are released in the reverse order from the one in which show() builds them.
        window.reset();
        nav.reset();
        screen.reset();
    }
    void show(const fs::path& folder = {}) {
        libtest::ShownLibrary shown;
        // Fails when no first list arrives within ShownLibrary's wait; an empty path falls back to
        // the root folder.
        ASSERT_TRUE(shown.show(folder.empty() ? dir : folder, loop));
        screen = shown.screen;
        nav = shown.nav;
        window = shown.window;
    }
    // Looks up a name relative to the root in the current list. Returns null while the list has
    // not arrived or while the item is missing, for example before a renamed item's new listing
    // shows up.
    LibraryItemPtr item(const std::string& name) {
        auto list = screen->model().filelist();
        const int row = screen->model().rowForItemWithPath((dir / name).string());
        return list && row >= 0 ? (*list)[row] : nullptr;
    }
    // The name dialog on screen, or none.
    EditNameViewController* dialog() {
        // The dialog comes inside its own navigation controller presented over nav; any other
        // presentation yields null.
        auto* presented = nav->presentedViewController();
        auto* dnav = dynamic_cast<sb::NavigationController*>(presented);
        return dnav ? dynamic_cast<EditNameViewController*>(dnav->topViewController()) : nullptr;
    }
    // Replaces the proposed text and confirms.
    void confirm(const std::string& typed) {
        ui::finishAnimations();
        auto* d = dialog();
        ASSERT_TRUE(d);
        ASSERT_TRUE(ui::typeText(typed));
        ASSERT_TRUE(ui::tap(*d->renameButton()));
        // Finishing the animations lets dialog() tell whether the dialog stayed open after the
        // tap.
        ui::finishAnimations();
    }
    // Returns the first alert's title and message, or two empty strings when no alert shows. Cases
    // compare .first with "" to check that no alert is up.
    std::pair<std::string, std::string> frontAlert() {
        auto a = ui::alerts();
        if (a.empty()) return {};
        return {a[0]["title"].get<std::string>(), a[0]["message"].get<std::string>()};
    }
    void closeAlert() {
        // The half second of loop time lets the alert go, so the dialog beneath it can be reached
        // again.
        ASSERT_TRUE(ui::pressAlertButton("OK"));
        loop.runFor(0.5);
    }
    std::string hudText() { return ProgressHUD::instance()->label().text(); }
    // Runs the main loop until the zip or unzip on its worker has ended: the box no
    // longer shows the running message, or an alert tells of a failure.
    // A small archive may be done before the test looks, so the running messages are named.
    bool settle() {
        // Gives up and returns false after 30 seconds. For example, "Unzipping Pack.zip..." keeps
        // it waiting, while "Zipped", "Unzipped…" or any alert ends the wait.
        return loop.loop().runUntil(
            [&] {
                const std::string text = hudText();
                return (text != "Compressing to Zip" && !text.starts_with("Unzipping ")) || !ui::alerts().empty();
            },
            30);
    }
    // The move picker's stack presented over the screen, or none.
    sb::NavigationController* pickerStack() {
        // Only a presented stack with a FolderViewController on top counts, so the name dialog's
        // stack is never taken for the picker.
        auto* stack = dynamic_cast<sb::NavigationController*>(nav->presentedViewController());
        return stack && dynamic_cast<FolderViewController*>(stack->topViewController()) ? stack : nullptr;
    }
    FolderViewController* picker() {
        auto* stack = pickerStack();
        return stack ? dynamic_cast<FolderViewController*>(stack->topViewController()) : nullptr;
    }
    // Titles run from the root to the top, such as Library, Drums, Loops when the picker opens at
    // Drums/Loops; the list is empty when no picker shows.
    std::vector<std::string> pickerTitles() {
        std::vector<std::string> titles;
        if (auto* stack = pickerStack())
            for (const auto& vc : stack->viewControllers()) titles.push_back(vc->title());
        return titles;
    }
    void selectInEditMode(const std::vector<std::string>& names) {
        // In edit mode, tapping a row selects it instead of opening it; each pick that fails
        // reports the name streamed with it.
        ASSERT_TRUE(ui::tapLabel("Edit"));
        ui::finishAnimations();
        for (const auto& n : names)
            ASSERT_TRUE(ui::pickRow(*screen->tableView(), sb::IndexPath::forRow(screen->rowForItemWithPath((dir / n).string()), 0)))
                << n;
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path dir;
    std::shared_ptr<MasterViewController> screen;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

// A pure path rule with no screen involved. The open path follows only when it is the moved item
// itself or lies under it component by component. A path that merely shares a prefix (Drums,
// Drum.wav), an unrelated file or an empty open path gives nullopt.
TEST(FileOpsFollowRule, TheOpenDocumentFollowsOnlyTheItemAndWhatLiesInside) {
    const struct {
        std::string from, to, open;
        std::optional<std::string> result;
    } cases[] = {
        {"/L/Kick.wav", "/L/Snare.wav", "/L/Kick.wav", "/L/Snare.wav"},
        {"/L/Drum", "/L/Kit", "/L/Drum/a.wav", "/L/Kit/a.wav"},
        {"/L/Drum", "/L/Kit", "/L/Drum/Loops/b.wav", "/L/Kit/Loops/b.wav"},
        {"/L/Drum", "/L/Kit", "/L/Drums/a.wav", std::nullopt},
        {"/L/Drum", "/L/Kit", "/L/Drum.wav", std::nullopt},
        {"/L/Kick.wav", "/L/Snare.wav", "/L/Song.wav", std::nullopt},
        {"/L/Kick.wav", "/L/Snare.wav", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        EXPECT_EQ(LibraryFileOps::followedPath(c.from, c.to, c.open), c.result);
    }
}

TEST_F(FileOpsTest, RenameKeepsTheExtensionAndTheOpenFileFollows) {
    show();
    screen->openFile((dir / "Kick.wav").string());
    // renameAction only presents the dialog; the rename itself happens on confirm.
    screen->fileOps().renameAction(item("Kick.wav"));
    ui::finishAnimations();
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->title(), "Rename");
    // The field shows the name without .wav, and the extension is added back on confirm.
    EXPECT_EQ(dialog()->txtField()->text(), "Kick");
    confirm("Snare");
    EXPECT_FALSE(dialog()) << "the dialog closes on success";
    EXPECT_TRUE(fs::exists(dir / "Snare.wav"));
    // The old name must be gone even as a link.
    EXPECT_FALSE(existsNoFollow(dir / "Kick.wav"));
    EXPECT_EQ(screen->openedPath(), (dir / "Snare.wav").string());
    EXPECT_TRUE(frontAlert().first.empty());
}

TEST_F(FileOpsTest, RenamingAFileShowsItUnderItsNewName) {
    writeFile(dir / "Song.wav", "song");
    show();
    screen->openFile((dir / "Song.wav").string());
    // Song.wav is open while Kick.wav is renamed, and the renamed file becomes the opened
    // document.
    screen->fileOps().renameAction(item("Kick.wav"));
    confirm("Snare");
    ASSERT_FALSE(dialog());
    EXPECT_EQ(screen->openedPath(), (dir / "Snare.wav").string());
}

TEST_F(FileOpsTest, RenameRefusalsLeaveTheDialogOpen) {
    // Snare.wav already exists with 5 bytes, so a refused rename shows up as that size staying the
    // same.
    writeFile(dir / "Snare.wav", "snare");
    show();
    screen->fileOps().renameAction(item("Kick.wav"));
    confirm("Snare");
    EXPECT_EQ(frontAlert(), (std::pair<std::string, std::string>{"Rename", "An item with that name already exists!"}));
    closeAlert();
    // The refusal alert closes onto the dialog, which keeps the taken name.
    ASSERT_TRUE(dialog()) << "the name can be corrected";
    EXPECT_TRUE(fs::exists(dir / "Kick.wav"));
    EXPECT_EQ(fs::file_size(dir / "Snare.wav"), 5u);

    ASSERT_TRUE(ui::tap(*dialog()->txtField()));
    // The field still holds the refused name, so it is all selected for the new text to replace
    // it.
    dialog()->txtField()->selectAll();
    ASSERT_TRUE(ui::typeText("Hat"));
    ASSERT_TRUE(ui::tap(*dialog()->renameButton()));
    ui::finishAnimations();
    EXPECT_FALSE(dialog());
    EXPECT_TRUE(fs::exists(dir / "Hat.wav"));
}

// Return pressed three times at a taken name: the first submits, the second closes the
// alert, the third falls on the closing alert; the field below never submits again.
TEST_F(FileOpsTest, ReturnUnderTheRenameAlertClosesItInsteadOfSubmittingAgain) {
    show();
    screen->fileOps().renameAction(item("Kick.wav"));
    ui::finishAnimations();
    ASSERT_TRUE(dialog());
    ASSERT_TRUE(ui::typeText("Song"));
    for (int i = 0; i < 3; ++i) ui::pressKey("Return");
    ui::finishAnimations();
    EXPECT_TRUE(ui::alerts().empty());
    EXPECT_TRUE(dialog()) << "the dialog stays for a corrected name";
    // Kick.wav still holds "kick", so no second rename was carried out.
    EXPECT_EQ(sbtest::readBytes(dir / "Kick.wav"), "kick");
}

TEST_F(FileOpsTest, SystemItemsCannotBeRenamed) {
    // The trash folder has to exist to be listed, so that item("Trash") can find it.
    fs::create_directories(Utils::trashcanURL());
    show();
    // The refusal comes before any dialog is presented.
    screen->fileOps().renameAction(item("Trash"));
    EXPECT_EQ(frontAlert(),
              (std::pair<std::string, std::string>{"Oops", "'Trash' is a system item and can't be moved!"}));
    EXPECT_FALSE(dialog());
}

TEST_F(FileOpsTest, RenamingAFolderTakesTheOpenDocumentInsideAlongButNotOneInASibling) {
    // Drum is a sibling whose name is a prefix of Drums; renaming it must leave the open
    // Drums/a.wav where it is.
    fs::create_directories(dir / "Drum");
    writeFile(dir / "Drum/x.wav", "x");
    show();
    screen->openFile((dir / "Drums/a.wav").string());
    screen->fileOps().renameAction(item("Drum"));
    confirm("Kit");
    ASSERT_FALSE(dialog());
    EXPECT_EQ(screen->openedPath(), (dir / "Drums/a.wav").string());
    // Waits until the renamed folder is in the list before the second rename looks it up.
    ASSERT_TRUE(loop.loop().runUntil([&] { return item("Kit") != nullptr; }, 10));

    // Now the open file lies inside the folder, so renaming Kit back to Drum carries it along.
    screen->openFile((dir / "Kit/x.wav").string());
    screen->fileOps().renameAction(item("Kit"));
    ui::finishAnimations();
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->txtField()->text(), "Kit") << "a folder name has no extension to hide";
    confirm("Drum");
    EXPECT_EQ(screen->openedPath(), (dir / "Drum/x.wav").string());
}

TEST_F(FileOpsTest, TheDocumentViewFollowsRenamesAndMoves) {
    show();
    // A real document pane is used instead of the path pane, so the item it shows can be checked.
    auto detail = std::make_shared<DetailViewController>();
    detail->setPlayer(std::make_shared<FilePlayer>());
    connectDocumentPane(*screen, detail);

    // Renaming another file shows that file; renaming the open one keeps showing it.
    screen->openFile((dir / "Song.wav").string());
    screen->fileOps().renameAction(item("Kick.wav"));
    confirm("Snare");
    EXPECT_EQ(detail->detailItem(), (dir / "Snare.wav").string());
    // The item is built from the path, so there is no need to wait for the listing to show
    // Snare.wav.
    screen->fileOps().renameAction(libtest::file((dir / "Snare.wav").string()));
    confirm("Hat");
    EXPECT_EQ(detail->detailItem(), (dir / "Hat.wav").string());

    // A moved folder takes the open document inside along.
    fs::create_directories(dir / "Kits");
    screen->openFile((dir / "Drums/a.wav").string());
    // Calls moveItems directly, which skips the picker.
    screen->fileOps().moveItems({(dir / "Drums").string()}, (dir / "Kits").string());
    EXPECT_EQ(detail->detailItem(), (dir / "Kits/Drums/a.wav").string());
}

// The waveform of an open audio file follows a rename and a move from the cache.
TEST_F(FileOpsTest, TheOpenFilesWaveformFollowsItWithoutReadingItAgain) {
    // A real WAV file, so the wave view has something to load.
    sbtest::writeWav(dir / "Take.wav", sbtest::sine(4410, 2));
    show();
    auto detail = std::make_shared<DetailViewController>();
    detail->setPlayer(std::make_shared<FilePlayer>());
    // Loading the pane's view makes the wave view exist before the pane is connected.
    detail->view();
    connectDocumentPane(*screen, detail);
    screen->openFile((dir / "Take.wav").string());
    WaveView& wave = *detail->waveView();
    // Waits up to 10 s for the one real read of the waveform.
    ASSERT_TRUE(loop.loop().runUntil([&] { return !wave.isLoading() && wave.fullWave(); }, 10));
    // Kept so the data can be compared after the rename and the move.
    const auto shown = wave.fullWave();
    ASSERT_EQ(wave.url(), dir / "Take.wav");

    // Capture starts only after the first read, so any later "Read waveform in" line would show a
    // second read from disk.
    sb::LogCapture log;
    screen->fileOps().renameAction(item("Take.wav"));
    confirm("Solo");
    ASSERT_EQ(detail->detailItem(), (dir / "Solo.wav").string());
    screen->fileOps().moveItems({(dir / "Solo.wav").string()}, (dir / "Drums").string());
    ASSERT_EQ(detail->detailItem(), (dir / "Drums/Solo.wav").string());
    // Gives any reload started by the rename or the move half a second to begin before the checks.
    loop.runFor(0.5);
    EXPECT_FALSE(wave.isLoading());
    EXPECT_EQ(wave.url(), dir / "Drums/Solo.wav");
    EXPECT_EQ(wave.fullWave(), shown);
    EXPECT_FALSE(log.contains("Read waveform in"));
}

TEST_F(FileOpsTest, ZipMakesArchivesWithEntriesRelativeToTheFolder) {
    // An empty folder, so the archive must hold it as a directory entry.
    fs::create_directories(dir / "Drums/Empty");
    show();
    screen->fileOps().zipAction(item("Drums"));
    // zipAction is the menu path: it defers the work until the loop runs, so the archive cannot
    // exist yet.
    EXPECT_FALSE(existsNoFollow(dir / "Drums.zip")) << "zipping waits for the menu to go";
    // Idle time lets the deferred zip start on its worker.
    loop.runUntilIdle();
    ASSERT_TRUE(settle());
    // Entries are named from the parent of the zipped folder, so they begin with "Drums/"; a
    // single file is stored under its bare name.
    EXPECT_EQ(entryNames(dir / "Drums.zip"),
              (std::vector<std::string>{"Drums/Empty/", "Drums/Loops/b.wav", "Drums/a.wav"}))
        << "an empty folder is kept as a folder entry";
    EXPECT_EQ(hudText(), "Zipped");

    // zipItem starts right away, without the menu's deferral.
    screen->fileOps().zipItem(item("Kick.wav"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(entryNames(dir / "Kick.zip"), std::vector<std::string>{"Kick.wav"});
    EXPECT_TRUE(frontAlert().first.empty());
}

TEST_F(FileOpsTest, ZipRefusesWhenTheArchiveExists) {
    // A 5-byte archive already exists; the refusal must leave its size as it is.
    writeFile(dir / "Drums.zip", "older");
    show();
    screen->fileOps().zipItem(item("Drums"));
    EXPECT_EQ(frontAlert(), (std::pair<std::string, std::string>{
                                "Sorry", "'Drums.zip' already exists in this folder. Remove it and try again."}));
    EXPECT_EQ(fs::file_size(dir / "Drums.zip"), 5u);
}

TEST_F(FileOpsTest, ZipRunsOnAWorkerWhileTheBoxShowsAndTheLoopRuns) {
    show();
    screen->fileOps().zipItem(item("Drums"));
    // Checked right after zipItem returns: the worker's result reaches the box only through the
    // main loop, so the running message must still show.
    EXPECT_EQ(hudText(), "Compressing to Zip") << "the result comes through the main loop, not before zipItem returns";
    EXPECT_TRUE(ProgressHUD::instance()->isShowing());
    ASSERT_TRUE(settle());
    EXPECT_EQ(hudText(), "Zipped");
    // No "Drums/Empty/" entry here, since SetUp makes no empty folder.
    EXPECT_EQ(entryNames(dir / "Drums.zip"), (std::vector<std::string>{"Drums/Loops/b.wav", "Drums/a.wav"}));
}

TEST_F(FileOpsTest, TappingAnArchiveAsksAndNoOpensIt) {
    writeZip(dir / "Pack.zip", {"in.wav"});
    show();
    // Tapping a .zip row asks before extracting instead of opening it.
    ASSERT_TRUE(ui::pickRow("Pack.zip"));
    auto alerts = ui::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["title"], "Unzip");
    EXPECT_EQ(alerts[0]["message"], "Do you want to extract the contents of this zip file?");
    EXPECT_EQ(alerts[0]["buttons"], (nlohmann::json{"No", "Yes"}));
    // Nothing is opened while the question is up.
    EXPECT_EQ(screen->openedPath(), "");

    ASSERT_TRUE(ui::pressAlertButton("No"));
    loop.runFor(0.5);
    // Answering No opens the archive as a document and extracts nothing.
    EXPECT_EQ(screen->openedPath(), (dir / "Pack.zip").string());
    EXPECT_FALSE(existsNoFollow(dir / "in.wav"));
}

TEST_F(FileOpsTest, YesExtractsHereAndNamesTheSkippedEntries) {
    // The entries are: one that climbs out with .., one absolute path, one ordinary file, one with
    // a 256-character stem, and one with a newline and a tab in its name.
    const std::string longName(256, 'L');
    writeZip(dir / "Pack.zip", {"../x.wav", "/abs.wav", "Sub/in.wav", "Sub/" + longName + ".wav", "odd\nname\t.wav"});
    show();
    screen->fileOps().unzip(item("Pack.zip"));
    ASSERT_TRUE(ui::pressAlertButton("Yes"));
    loop.runFor(0.5);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(dir / "Sub/in.wav"));
    // Neither the parent folder nor the root gets the file from the climbing entry.
    EXPECT_FALSE(existsNoFollow(dir.parent_path() / "x.wav"));
    EXPECT_FALSE(existsNoFollow(dir / "x.wav"));
    EXPECT_FALSE(existsNoFollow(dir / "abs.wav"));
    // The control characters are dropped, so "odd\nname\t.wav" lands as oddname.wav.
    EXPECT_TRUE(existsNoFollow(dir / "oddname.wav")) << "a name from the archive is cleaned like any outside name";
    // The box gives counts only; the alert lists each skipped name. The long one is cut to "Sub/"
    // plus its first 76 characters and an ellipsis.
    EXPECT_EQ(hudText(), "Unzipped\n2 unsafe entries skipped\n1 entry with too long a name skipped");
    EXPECT_EQ(frontAlert(),
              (std::pair<std::string, std::string>{
                  "Unzip", "These 2 entries were skipped, their names are unsafe:\n../x.wav\n/abs.wav\n\n"
                           "This entry was skipped, its name is too long:\nSub/" +
                               longName.substr(0, 76) + "\u2026"}));
}

TEST_F(FileOpsTest, UnzipSetsEveryFileItReplacesAsideInOneTrashFolder) {
    // Drums/a.wav and Kick.wav already exist and New.wav does not, so exactly two files are
    // replaced.
    writeZip(dir / "Pack.zip", {"Drums/a.wav", "Kick.wav", "New.wav"});  // each entry holds its own name
    show();
    screen->fileOps().unzip((dir / "Pack.zip").string());
    // Checked before settle, while the worker is still extracting.
    EXPECT_EQ(hudText(), "Unzipping Pack.zip...") << "the box shows while a worker extracts";
    ASSERT_TRUE(settle());
    EXPECT_EQ(hudText(), "Unzipped\n2 existing files replaced, their old versions are in the Trash");
    EXPECT_TRUE(frontAlert().first.empty());
    EXPECT_EQ(fs::file_size(dir / "Drums/a.wav"), 11u) << "the archive's file replaces the old one";
    // "Kick.wav" is 8 bytes, replacing the 4-byte "kick".
    EXPECT_EQ(fs::file_size(dir / "Kick.wav"), 8u);
    EXPECT_TRUE(fs::exists(dir / "New.wav"));

    ASSERT_TRUE(fs::is_directory(Utils::trashcanURL()));
    // The trash must hold a single folder for this unzip, keeping each old version at its path
    // relative to the root.
    const fs::directory_iterator dated(Utils::trashcanURL());
    ASSERT_NE(dated, fs::directory_iterator());
    const fs::path aside = dated->path();
    EXPECT_EQ(std::distance(fs::directory_iterator(Utils::trashcanURL()), fs::directory_iterator()), 1);
    std::ifstream a(aside / "Drums/a.wav"), kick(aside / "Kick.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), "aaa");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kick), {}), "kick");
}

TEST_F(FileOpsTest, AnArchiveThatDeclaresMoreThanTheDiskHoldsIsRefused) {
    // The refusal must come before anything is written: Kick.wav keeps its 4 bytes and no trash
    // folder appears.
    writeZipDeclaring(dir / "Bomb.zip", 1000, 0xfffffffe);  // about 4 TiB
    show();
    screen->fileOps().unzip((dir / "Bomb.zip").string());
    ASSERT_TRUE(settle());
    const auto alert = frontAlert();
    EXPECT_EQ(alert.first, "Could not (Un)Zip");
    EXPECT_TRUE(alert.second.starts_with("The archive unpacks to ")) << alert.second;
    EXPECT_NE(hudText(), "Unzipped");
    EXPECT_EQ(fs::file_size(dir / "Kick.wav"), 4u);
    EXPECT_FALSE(fs::exists(Utils::trashcanURL()));
}

TEST_F(FileOpsTest, AnEntryThatCannotBeExtractedIsReportedNotCalledDone) {
    writeFile(dir / "take.wav", "original");
    // The entry is stored as it is, so its bytes appear unchanged in the archive and can be
    // corrupted in place.
    writeRawZip(dir / "Take.zip", {{"take.wav", "HELLOHELLO"}}, 0);  // stored
    // Reads the archive back so that one byte of its data can be changed.
    std::ifstream in(dir / "Take.zip", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bytes[bytes.find("HELLO")] = 'J';  // the data no longer matches its checksum
    writeFile(dir / "Take.zip", bytes);
    show();
    screen->fileOps().unzip((dir / "Take.zip").string());
    ASSERT_TRUE(settle());
    auto alert = frontAlert();
    EXPECT_EQ(alert.first, "Could not (Un)Zip");
    EXPECT_NE(alert.second.find("take.wav"), std::string::npos) << alert.second;
    EXPECT_NE(hudText(), "Unzipped");
    // "original" is 8 bytes; a failed extraction must leave it untouched.
    EXPECT_EQ(fs::file_size(dir / "take.wav"), 8u) << "the old file stays";
}

TEST_F(FileOpsTest, AFileThatIsNoArchiveCannotBeOpened) {
    // A .zip name on a file that is not an archive is refused right away, with an alert and no
    // progress box.
    writeFile(dir / "Broken.zip", "no archive");
    show();
    screen->fileOps().unzip((dir / "Broken.zip").string());
    EXPECT_EQ(frontAlert(), (std::pair<std::string, std::string>{"Sorry", "Could not open zip file."}));
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
}

TEST_F(FileOpsTest, FolderSizeCountsEntriesWithoutFollowingLinks) {
    // Empty has no entries. Mixed holds 1000 + 24 bytes in two files, plus a link to Drums.
    fs::create_directories(dir / "Empty");
    fs::create_directories(dir / "Mixed/Sub");
    writeFile(dir / "Mixed/a.bin", std::string(1000, 'a'));
    writeFile(dir / "Mixed/Sub/b.bin", std::string(24, 'b'));
    fs::create_directory_symlink(dir / "Drums", dir / "Mixed/Sub/link");
    // The link is not followed: it counts as one entry the length of its target path. So Mixed
    // totals 1024 + linkSize bytes in 3 files, while Drums' contents are left out.
    const auto linkSize = fs::read_symlink(dir / "Mixed/Sub/link").string().size();
    show();
    const struct {
        std::string folder, message;
    } cases[] = {
        {"Empty", "'Empty'\n0 Bytes in 0 files"},
        {"Mixed", "'Mixed'\n" + Utils::fileSizeToString(1024 + linkSize) + " in 3 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const double start = loop.now();
        screen->fileOps().showFolderSize(item(c.folder));
        // The calculating message shows as soon as the call returns.
        EXPECT_EQ(hudText(), "'" + c.folder + "'\nCalculating size...");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls against a wall-clock deadline with short sleeps, because the size is worked out
        // off the main loop.
        while (hudText() != c.message && std::chrono::steady_clock::now() < deadline) {
            loop.runFor(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(hudText(), c.message);
        // Measured in loop time: the result is held back at least one second.
        EXPECT_GE(loop.now() - start, 1.0) << "the result waits a second";
        EXPECT_EQ(ProgressHUD::instance()->cancelButton().currentTitle(), "OK");
        // The OK button dismisses the box, so the next case starts with the calculating message.
        ProgressHUD::instance()->cancelPress();
        loop.runFor(0.5);
    }
}

TEST_F(FileOpsTest, NoteIsMadeAndOpenedThenReopened) {
    show();
    // A note is a .txt beside the file, with the same stem; the first call creates Song.txt and
    // records it as the last new file.
    screen->fileOps().showOrMakeNote(item("Song.wav"));
    EXPECT_TRUE(fs::exists(dir / "Song.txt"));
    EXPECT_EQ(Utils::lastNewFile(), (dir / "Song.txt").string());
    ASSERT_TRUE(loop.loop().runUntil([&] { return item("Song.txt") != nullptr; }, 10));
    // The note opens only once it shows in the list; the extra second allows for that.
    loop.runFor(1.0);
    EXPECT_EQ(screen->openedPath(), (dir / "Song.txt").string()) << "it opens once it has arrived";

    screen->openFile((dir / "Kick.wav").string());
    // With Song.txt there, the note is only opened and no new file is recorded.
    screen->fileOps().showOrMakeNote(item("Song.wav"));
    EXPECT_EQ(screen->openedPath(), (dir / "Song.txt").string());
    EXPECT_FALSE(Utils::lastNewFile());

    screen->fileOps().showOrMakeNote(item("Song.txt"));
    // Called on the note itself, it leaves the note empty.
    EXPECT_EQ(fs::file_size(dir / "Song.txt"), 0u);
}

TEST_F(FileOpsTest, ANoteNameTakenByAFolderGivesANoteUnderAFreeName) {
    // A folder holds the name Song.txt, so the note takes the first free numbered name,
    // Song(1).txt.
    fs::create_directories(dir / "Song.txt/inside");
    show();
    screen->fileOps().showOrMakeNote(item("Song.wav"));
    ASSERT_TRUE(loop.loop().runUntil([&] { return item("Song(1).txt") != nullptr; }, 10));
    loop.runFor(1.0);
    EXPECT_EQ(screen->openedPath(), (dir / "Song(1).txt").string());
    EXPECT_TRUE(fs::is_regular_file(dir / "Song(1).txt"));
    EXPECT_TRUE(fs::is_directory(dir / "Song.txt/inside")) << "the folder is left alone";

    screen->openFile((dir / "Kick.wav").string());
    screen->fileOps().showOrMakeNote(item("Song.wav"));
    // The second call finds Song(1).txt again instead of making Song(2).txt.
    EXPECT_EQ(screen->openedPath(), (dir / "Song(1).txt").string()) << "the same note opens again";
    EXPECT_FALSE(fs::exists(dir / "Song(2).txt"));
}

TEST_F(FileOpsTest, NewNotesTakeTheDateAsDefaultNameAndRefuseAnExistingOne) {
    writeFile(dir / "Ideas.txt", "old");
    show();
    // addNotes asks for a name, defaulting to a timestamp of the form matched below, with no
    // keep-extension toggle; .txt is added on creation.
    screen->fileOps().addNotes();
    ui::finishAnimations();
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->title(), "Create Notes");
    const std::string name = dialog()->txtField()->text();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << name;
    EXPECT_FALSE(dialog()->keepExtensionButton());
    ASSERT_TRUE(ui::tap(*dialog()->renameButton()));
    ui::finishAnimations();
    EXPECT_FALSE(dialog());
    EXPECT_TRUE(fs::exists(dir / (name + ".txt")));
    EXPECT_EQ(Utils::lastNewFile(), (dir / (name + ".txt")).string());

    screen->fileOps().addNotes();
    // Ideas.txt already holds "old", 3 bytes; the refusal keeps both the dialog and the file.
    confirm("Ideas");
    EXPECT_EQ(frontAlert(), (std::pair<std::string, std::string>{"Oops", "An item already exists with that name"}));
    closeAlert();
    EXPECT_TRUE(dialog());
    EXPECT_EQ(fs::file_size(dir / "Ideas.txt"), 3u);
}

// An existing folder counts as made and closes the dialog. A file's name, "." and ".." are refused
// with an alert while the dialog stays open.
TEST_F(FileOpsTest, AddFolder) {
    show();
    const struct {
        std::string name;
        bool closes;
        std::string alertTitle;
    } cases[] = {
        {"Beats", true, ""},
        {"Drums", true, ""},  // an existing folder counts as made
        {"Kick.wav", false, "Create Folder"},
        {"..", false, "Create Folder"},  // the folder above, never a new one
        {".", false, "Create Folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen->fileOps().addFolder();
        ui::finishAnimations();
        ASSERT_TRUE(dialog());
        EXPECT_EQ(dialog()->title(), "Create Folder");
        EXPECT_EQ(dialog()->txtField()->text(), "New Folder");
        confirm(c.name);
        EXPECT_EQ(dialog() == nullptr, c.closes);
        EXPECT_EQ(frontAlert().first, c.alertTitle);
        if (!c.alertTitle.empty()) closeAlert();
        // A dialog left open by a refusal is cancelled, so the next case opens a fresh one with
        // the default name.
        if (dialog()) {
            dialog()->cancelPress();
            ui::finishAnimations();
        }
    }
    // Drums kept its contents and Kick.wav is still a file.
    EXPECT_TRUE(fs::is_directory(dir / "Beats"));
    EXPECT_TRUE(fs::exists(dir / "Drums/a.wav"));
    EXPECT_TRUE(fs::is_regular_file(dir / "Kick.wav"));
}

// Move.

TEST_F(FileOpsTest, TheMenusMoveOpensThePickerAtTheScreensFolderAndMovesWhereChosen) {
    // Opens the picker through the long-press menu of the cell of the open file, on a screen
    // showing Drums/Loops.
    writeFile(dir / "Drums/Loops/c.wav", "c");
    show(dir / "Drums/Loops");
    screen->openFile((dir / "Drums/Loops/c.wav").string());
    auto cell = screen->tableView()->cellForRow(sb::IndexPath::forRow(screen->rowForItemWithPath((dir / "Drums/Loops/c.wav").string()), 0));
    ASSERT_TRUE(cell);
    ui::longPress(cell->convertPointTo(cell->bounds().center(), nullptr), 1.0);
    ASSERT_TRUE(ui::pressAlertButton("Move"));
    ui::finishAnimations();

    ASSERT_TRUE(pickerStack());
    EXPECT_EQ(pickerStack()->modalPresentationStyle(), sb::ModalPresentationStyle::FormSheet);
    // The picker's stack is built from the root down to the screen's folder, one level for each
    // folder.
    EXPECT_EQ(pickerTitles(), (std::vector<std::string>{"Library", "Drums", "Loops"}));
    EXPECT_EQ(picker()->folder(), (dir / "Drums/Loops").string());
    EXPECT_EQ(picker()->sources(), std::set<std::string>{(dir / "Drums/Loops/c.wav").string()});
    // Move is disabled while the picker shows the folder the source is already in.
    EXPECT_FALSE(picker()->moveButton()->isEnabled()) << "the item already lies here";

    // Popping to the root chooses the library root as the destination, which enables Move.
    pickerStack()->popToRootViewControllerAnimated(false);
    ui::finishAnimations();
    ASSERT_TRUE(picker()->moveButton()->isEnabled());
    ASSERT_TRUE(ui::tap(*picker()->moveButton()));
    ui::finishAnimations();
    EXPECT_FALSE(pickerStack()) << "the screen dismisses the picker";
    EXPECT_TRUE(fs::exists(dir / "c.wav"));
    EXPECT_FALSE(existsNoFollow(dir / "Drums/Loops/c.wav"));
    EXPECT_EQ(screen->openedPath(), (dir / "c.wav").string()) << "the open document follows";
    EXPECT_TRUE(frontAlert().first.empty());
}

// Escape walks up the picker's levels one at a time; only at the top does it cancel the move.
TEST_F(FileOpsTest, EscapeInTheMovePickerGoesUpALevelBeforeItCancels) {
    show(dir / "Drums/Loops");
    // moveAction on one item opens the picker at the screen's folder.
    screen->fileOps().moveAction(item("Drums/Loops/b.wav"));
    ui::finishAnimations();
    ASSERT_EQ(pickerTitles(), (std::vector<std::string>{"Library", "Drums", "Loops"}));
    // Each Escape pops one level: first Loops, then Drums.
    for (const auto& left : {std::vector<std::string>{"Library", "Drums"}, std::vector<std::string>{"Library"}}) {
        EXPECT_TRUE(ui::pressKey("Escape"));
        ui::finishAnimations();
        EXPECT_EQ(pickerTitles(), left);
    }
    // At the root, Escape dismisses the picker and moves nothing.
    EXPECT_TRUE(ui::pressKey("Escape"));
    ui::finishAnimations();
    EXPECT_FALSE(pickerStack());
    EXPECT_TRUE(fs::exists(dir / "Drums/Loops/b.wav"));
}

TEST_F(FileOpsTest, MovingTwoWhereOneExistsMovesTheOtherWithOneAlert) {
    // Drums already has a 5-byte Song.wav, so only Kick.wav can move.
    writeFile(dir / "Drums/Song.wav", "older");
    show();
    // Selected rows are moved through the toolbar, and the picker opens at the screen's folder,
    // which here is the root.
    selectInEditMode({"Kick.wav", "Song.wav"});
    ASSERT_TRUE(ui::tapLabel("Move selected items"));
    ui::finishAnimations();
    EXPECT_EQ(pickerTitles(), std::vector<std::string>{"Library"});
    // With several sources the button title is in the plural.
    EXPECT_EQ(picker()->moveButtonTitle(), "Move items here");
    ASSERT_TRUE(ui::pickRow("Drums"));
    ui::finishAnimations();
    ASSERT_EQ(picker()->title(), "Drums");
    ASSERT_TRUE(ui::tap(*picker()->moveButton()));
    ui::finishAnimations();

    // A single alert names the clash, while the other item moves anyway; edit mode ends and the
    // picker closes.
    ASSERT_EQ(ui::alerts().size(), 1u);
    EXPECT_EQ(frontAlert(),
              (std::pair<std::string, std::string>{"Move item", "'Song.wav' already exists at destination folder!"}));
    EXPECT_TRUE(fs::exists(dir / "Drums/Kick.wav"));
    EXPECT_FALSE(existsNoFollow(dir / "Kick.wav"));
    EXPECT_EQ(fs::file_size(dir / "Drums/Song.wav"), 5u) << "never replaced";
    EXPECT_TRUE(fs::exists(dir / "Song.wav"));
    EXPECT_FALSE(screen->isEditing());
    EXPECT_FALSE(pickerStack());
}

TEST_F(FileOpsTest, ASystemItemAmongTheSourcesMovesNothing) {
    fs::create_directories(Utils::trashcanURL());
    show();
    selectInEditMode({"Kick.wav", "Trash"});
    // With a null item the move acts on the edit-mode selection, and the system item refuses it
    // before any picker opens.
    screen->fileOps().moveAction(nullptr);
    EXPECT_EQ(frontAlert(),
              (std::pair<std::string, std::string>{"Oops", "'Trash' is a system item and can't be moved!"}));
    EXPECT_FALSE(pickerStack());
    EXPECT_TRUE(fs::exists(dir / "Kick.wav"));
}

TEST_F(FileOpsTest, TheLastItemOutOfADatedTrashFolderRemovesIt) {
    const fs::path dated = Utils::trashcanURL() / "2024-01-01 10:00:00";
    fs::create_directories(dated);
    writeFile(dated / "one.wav", "1");
    writeFile(dated / "two.wav", "2");
    show(dated);
    // One item moves out and two.wav remains, so the dated folder stays.
    screen->fileOps().moveItems({(dated / "one.wav").string()}, dir.string());
    EXPECT_TRUE(fs::is_directory(dated)) << "it still holds two.wav";
    // Emptying the dated folder removes it, but the trash folder itself remains.
    screen->fileOps().moveItems({(dated / "two.wav").string()}, dir.string());
    EXPECT_FALSE(existsNoFollow(dated));
    EXPECT_TRUE(fs::exists(dir / "one.wav"));
    EXPECT_TRUE(fs::exists(dir / "two.wav"));
    EXPECT_TRUE(fs::is_directory(Utils::trashcanURL()));
}

// Screens for each folder below the root, one pushed over the other; the top one.
MasterViewController* enterFolders(MasterViewController& root, const std::vector<fs::path>& folders,
                                   sbtest::ManualMainLoop& loop) {
    // Pushes one screen per folder and waits for each one's first list. It returns null as soon as
    // a push or a list fails, so callers check the result.
    MasterViewController* top = &root;
    for (const auto& f : folders) {
        top = top->enterFolder(f.string(), false).get();
        if (!top) return nullptr;
        ui::finishAnimations();
        if (!waitForFirstList(*top, loop)) return nullptr;
    }
    return top;
}

TEST_F(FileOpsTest, DeletingTheLastItemOfADatedTrashFolderGoesBackToTheTrash) {
    const fs::path dated = Utils::trashcanURL() / "2024-01-01 10:00:00";
    fs::create_directories(dated);
    writeFile(dated / "one.wav", "1");
    show();
    // The stack is root, trash, then the dated folder.
    auto* trash = enterFolders(*screen, {Utils::trashcanURL()}, loop);
    auto* inside = enterFolders(*trash, {dated}, loop);
    ASSERT_TRUE(inside);
    auto list = inside->model().filelist();
    ASSERT_EQ(list->size(), 1u);
    // Deleting the only item removes the dated folder, so its screen has to go.
    inside->fileOps().deleteItem((*list)[0]);
    EXPECT_FALSE(existsNoFollow(dated));
    // The screen pops back to the trash screen, leaving two screens.
    ASSERT_TRUE(loop.loop().runUntil([&] { return nav->topViewController() == trash; }, 5));
    ui::finishAnimations();
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

// The folder of the screen on top, or a folder it lies in, disappears from outside.
TEST_F(FileOpsTest, AScreenWhoseFolderDisappearsGoesBackToTheNearestFolderStillThere) {
    // Each case shows the root, pushes Drums and Loops, then changes the disk behind the screens.
    // The stack must shrink to the nearest screen whose folder still exists.
    const struct {
        const char* what;
        std::function<void()> change;
        size_t screensLeft;  // of root, Drums, Loops
        const char* top;
    } cases[] = {
        {"folder removed", [&] { fs::remove_all(dir / "Drums/Loops"); }, 2, "Drums"},
        {"folder renamed", [&] { fs::rename(dir / "Drums/Loops", dir / "Drums/Old"); }, 2, "Drums"},
        {"parent moved away", [&] { fs::rename(dir / "Drums", dir / "Moved"); }, 1, "Library"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's rename target, so Drums can be made again.
        fs::remove_all(dir / "Moved");
        fs::create_directories(dir / "Drums/Loops");
        show();
        auto* loops = enterFolders(*screen, {dir / "Drums", dir / "Drums/Loops"}, loop);
        ASSERT_TRUE(loops) << c.what;
        c.change();
        EXPECT_TRUE(loop.loop().runUntil([&] { return nav->viewControllers().size() == c.screensLeft; }, 5)) << c.what;
        ui::finishAnimations();
        EXPECT_EQ(nav->topViewController()->title(), c.top) << c.what;
        // Clears the tree and the screens, so each case starts from three fresh screens.
        fs::remove_all(dir / "Drums");
        window.reset();
        nav.reset();
        screen.reset();
    }
}

TEST_F(FileOpsTest, AFolderNeverMovesIntoItselfButALinkMayMoveIntoItsTarget) {
    // Drum only shares the start of the name Drums, and DrumsLink is a directory link to Drums.
    fs::create_directories(dir / "Drum");
    fs::create_directory_symlink(dir / "Drums", dir / "DrumsLink");
    show();
    // Going through DrumsLink/Loops still reaches inside Drums and is refused. The link itself may
    // move into its target, because only the link moves.
    const struct {
        std::string item, into;
        bool moves;
    } cases[] = {
        {"Drums", "Drums", false},
        {"Drums", "Drums/Loops", false},
        {"Drums", "DrumsLink/Loops", false},
        {"Drum", "Drums", true},  // a sibling that only shares the start of the name
        {"DrumsLink", "Drums", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item + " -> " + c.into);
        screen->fileOps().moveItems({(dir / c.item).string()}, (dir / c.into).string());
        // A move puts the item under the destination and removes it from the root; a refusal
        // leaves both as they were.
        EXPECT_EQ(existsNoFollow(dir / c.into / c.item), c.moves);
        EXPECT_EQ(existsNoFollow(dir / c.item), !c.moves);
        if (c.moves) {
            EXPECT_TRUE(frontAlert().first.empty());
        } else {
            EXPECT_EQ(frontAlert(),
                      (std::pair<std::string, std::string>{"Move item", "'" + c.item + "' can't be moved into itself!"}));
            closeAlert();
        }
    }
    // None of the refused moves disturbed the contents of Drums.
    EXPECT_TRUE(fs::exists(dir / "Drums/Loops/b.wav"));
}

TEST_F(FileOpsTest, MovingAFolderTakesTheOpenDocumentInsideAlong) {
    fs::create_directories(dir / "Kits");
    show();
    screen->openFile((dir / "Drums/Loops/b.wav").string());
    screen->fileOps().moveItems({(dir / "Drums").string()}, (dir / "Kits").string());
    // The open file two levels inside follows the moved folder.
    EXPECT_EQ(screen->openedPath(), (dir / "Kits/Drums/Loops/b.wav").string());
}

TEST_F(FileOpsTest, CancelMovesNothingAndASecondAnswerIsIgnored) {
    show();
    screen->fileOps().moveAction(item("Kick.wav"));
    ui::finishAnimations();
    ASSERT_TRUE(pickerStack());
    // The picker is held by its own pointer, so both answers can be sent to it even after it has
    // been dismissed.
    auto shown = std::dynamic_pointer_cast<FolderViewController>(pickerStack()->viewControllers().back());
    // Cancel comes first and done second: only the first answer counts, so nothing moves and no
    // alert appears.
    shown->cancelPress();
    shown->donePress();
    ui::finishAnimations();
    EXPECT_FALSE(pickerStack());
    EXPECT_TRUE(fs::exists(dir / "Kick.wav"));
    EXPECT_TRUE(frontAlert().first.empty());
}

}  // namespace
