/*
 * Drives the library screen through its per-item menu, swipe-to-delete, edit-mode selection and
 * related sheets, checking both what is offered and what ends up on disk. Each test writes items
 * under the documents folder, shows a folder through ShownLibrary, acts on it with the testing
 * driver's taps, long presses, swipes or pointer clicks, and reads visible alerts back as JSON
 * titles, messages and buttons. The fixture keeps the shown screen, navigation controller and
 * window alive for the test and records any URL sent to the external opener. TearDown closes
 * leftover alerts before dropping the window and resets the application's opener, schemes and
 * screen idiom, so every test starts from the same global state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "controls/MyNavigationController.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "library/MasterViewController.h"
#include "platform/desktop/PointerInput.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "sonabinder/BuildConfig.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;
using Titles = std::vector<std::string>;

// What the screen offers of a full entry list: the entries in order, then "Cancel".
Titles offered(const Titles& full) {
    // Lets the case tables list only the entries while the comparison uses the real button list;
    // for example {"Rename", "Move to Trash"} becomes {"Rename", "Move to Trash", "Cancel"}.
    Titles out = full;
    out.push_back("Cancel");
    return out;
}

// Every test starts with root holding beat.wav and an empty Loops folder, so row lists and
// selections below count those two items plus whatever the test adds.
class ItemMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = Utils::documentsURL();
        writeFile(root / "beat.wav", "RIFF");
        fs::create_directory(root / "Loops");
        // Captures URLs instead of opening them and reports success, so a confirmed download
        // choice can be checked through `external` without leaving the process.
        sb::Application::shared().setExternalOpener([this](const std::string& url) {
            external.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // Alerts live in windows of their own: none may outlast the test.
        for (auto& a : sb::Application::shared().visibleAlerts()) a->closeChoosing(std::nullopt, false);
        ui::finishAnimations();
        window.reset();
        nav.reset();
        screen.reset();
        // The opener, the two schemes and the screen idiom belong to the shared application, not
        // the fixture, so tests that change them rely on this reset.
        sb::Application::shared().setExternalOpener({});
        sb::Application::shared().unregisterScheme("vyr.audiobus");
        sb::Application::shared().unregisterScheme("vyr.addplayer");
        sb::Screen::main().configureTablet();
    }
    void show(const fs::path& folder) {
        // The three shared pointers are copied out so they outlive the local; calling show again
        // in a loop replaces the previous screen, controller and window.
        libtest::ShownLibrary shown;
        ASSERT_TRUE(shown.show(folder, loop));
        screen = shown.screen;
        nav = shown.nav;
        window = shown.window;
    }
    // Negative when the model has no row for the path; tests use `< 0` to mean absent.
    int row(const fs::path& p) const { return screen->rowForItemWithPath(p.string()); }
    bool waitForRow(const fs::path& p, bool present) {
        // Spins the manual main loop until the row's presence matches `present`, with a limit of
        // 10, and answers whether that happened.
        return loop.loop().runUntil([&] { return (row(p) >= 0) == present; }, 10);
    }
    sb::TableViewCell* cell(const fs::path& p) const {
        // Always section 0; the row index comes from the model, so it must be looked up again
        // after the list changes.
        return screen->tableView()->cellForRow(sb::IndexPath::forRow(row(p), 0)).get();
    }
    // A long press on the row; answers the menu's button titles.
    Titles openMenu(const fs::path& p) {
        // Waits for the cell first because rows arrive asynchronously; an empty result means there
        // was no cell or no alert, which the edit-mode test relies on.
        auto* c = libtest::waitForCell(*screen, p, loop);
        if (!c) return {};
        // The cell centre is converted to window coordinates (nullptr target) and held for 1.0 so
        // it registers as a long press.
        ui::longPress(c->convertPointTo(c->bounds().center(), nullptr), 1.0);
        ui::finishAnimations();
        auto alerts = ui::alerts();
        if (alerts.empty()) return {};
        return alerts[0]["buttons"].get<Titles>();
    }
    // An empty string means either no alert or an untitled one; the add-button test tells them
    // apart by also checking the buttons.
    std::string frontTitle() const { return ui::alerts().empty() ? "" : ui::alerts()[0]["title"].get<std::string>(); }
    std::string frontMessage() const { return ui::alerts().empty() ? "" : ui::alerts()[0]["message"].get<std::string>(); }
    std::string destructiveTitle() const {
        // Reads the live alert's actions rather than the driver's JSON to learn which one is
        // styled Destructive; empty when none is, as for the trash folder's own menu.
        auto alerts = sb::Application::shared().visibleAlerts();
        if (alerts.empty()) return "";
        for (auto& a : alerts.front()->actions())
            if (a->style() == sb::AlertAction::Style::Destructive) return a->title();
        return "";
    }
    void press(const std::string& title) {
        // Fails the test if the front alert lacks the button, naming the title in the message.
        ASSERT_TRUE(ui::pressAlertButton(title)) << "no button " << title;
        ui::finishAnimations();
    }
    // Lists every entry directly inside the trash, files included, and is empty when the trash
    // does not exist; tests count entries to see whether a trash run made a new dated folder.
    static std::vector<fs::path> datedTrashFolders() {
        std::vector<fs::path> out;
        if (fs::exists(Utils::trashcanURL()))
            for (auto& e : fs::directory_iterator(Utils::trashcanURL())) out.push_back(e.path());
        return out;
    }
    // Taps Edit, then picks each item by its current row; each item must already have a row.
    void enterEditModeSelecting(const std::vector<fs::path>& items) {
        ASSERT_TRUE(ui::tapLabel("Edit"));
        ui::finishAnimations();
        for (auto& p : items) ASSERT_TRUE(ui::pickRow(*screen->tableView(), sb::IndexPath::forRow(row(p), 0))) << p;
    }

    // Declared first, so it is constructed before and destroyed after every other member.
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path root;
    std::vector<std::string> external;
    std::shared_ptr<MasterViewController> screen;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

// Each kind of item gets its own list: the wav adds the mixer entry first, the zip swaps Make Zip
// for Unzip, the text file has no Note, the folder adds Show Size, and the trash row offers only
// four entries with nothing destructive.
TEST_F(ItemMenuTest, LongPressMenusByKindOfItem) {
    writeFile(root / "song.mid", "MThd");
    writeFile(root / "pack.zip", "PK");
    writeFile(root / "notes.txt", "hi");
    // A dated folder inside the trash makes the trash row appear in the root listing.
    fs::create_directories(Utils::trashcanURL() / "2024-01-01 10:00:00");
    show(root);
    const struct {
        fs::path path;
        Titles full;
        std::string destructive;
    } cases[] = {
        {root / "beat.wav",
         {"Add as FilePlayer in Vyr", "Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note",
          "Move to Trash"},
         "Move to Trash"},
        {root / "song.mid",
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note", "Move to Trash"},
         "Move to Trash"},
        {root / "pack.zip",
         {"Rename", "Move", "Unzip Archive", "Copy to Dropbox", "Export / Share", "Note", "Move to Trash"},
         "Move to Trash"},
        {root / "notes.txt", {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Move to Trash"},
         "Move to Trash"},
        {root / "Loops",
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Show Size", "Move to Trash"},
         "Move to Trash"},
        {Utils::trashcanURL(), {"Make Zip Archive", "Copy to Dropbox", "Export / Share", "Show Size"}, ""},
    };
    // Each case ends with Cancel and checks that no alert remains, so the next long press starts
    // clean.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        EXPECT_EQ(openMenu(c.path), offered(c.full));
        EXPECT_EQ(frontTitle(), c.path.filename().string()) << "the sheet is titled with the row's text";
        EXPECT_EQ(destructiveTitle(), c.destructive);
        press("Cancel");
        EXPECT_TRUE(ui::alerts().empty());
    }
    EXPECT_TRUE(fs::exists(root / "beat.wav")) << "Cancel does nothing";
}

// With a mouse, the right button opens the same menu at once, without a hold.
TEST_F(ItemMenuTest, ARightClickOnARowOpensItsMenuAtOnce) {
    // Uses the desktop pointer path instead of the touch driver: a single right-button click with
    // no hold.
    show(root);
    auto* c = libtest::waitForCell(*screen, root / "beat.wav", loop);
    ASSERT_TRUE(c);
    const sb::Point at = c->convertPointTo(c->bounds().center(), nullptr);
    sb::desktop::PointerInput pointer;
    pointer.buttonDown(sb::desktop::PointerInput::Button::Right, 1, at);
    pointer.buttonUp(sb::desktop::PointerInput::Button::Right, at);
    ui::finishAnimations();
    EXPECT_EQ(frontTitle(), "beat.wav");
    press("Cancel");
}

// Inside a dated trash folder the destructive entry becomes Delete and removes the file outright.
TEST_F(ItemMenuTest, AFileInsideADatedTrashFolderIsDeletedForGood) {
    const fs::path dated = Utils::trashcanURL() / "2024-01-01 10:00:00";
    fs::create_directories(dated);
    writeFile(dated / "old.wav", "RIFF");
    writeFile(dated / "older.wav", "RIFF");
    show(dated);
    EXPECT_EQ(openMenu(dated / "old.wav"),
              offered({"Add as FilePlayer in Vyr", "Rename", "Move", "Make Zip Archive", "Copy to Dropbox",
                       "Export / Share", "Note", "Delete"}));
    EXPECT_EQ(destructiveTitle(), "Delete");
    press("Delete");
    EXPECT_FALSE(existsNoFollow(dated / "old.wav"));
    // Only the pre-made dated folder remains, so the deletion did not create a new one.
    EXPECT_EQ(datedTrashFolders(), std::vector<fs::path>{dated}) << "removed, not trashed again";
}

// Aaa.wav sorts ahead of beat.wav, so beat.wav's row index changes while the menu is open; the
// trash must still hit beat.wav, not whatever now sits at the old index.
TEST_F(ItemMenuTest, TheItemIsTakenWhenTheMenuOpensNotWhenTheChoiceIsMade) {
    show(root);
    ASSERT_FALSE(openMenu(root / "beat.wav").empty());
    const int before = row(root / "beat.wav");
    // A file that sorts first arrives while the menu is up: the rows shift under it.
    writeFile(root / "Aaa.wav", "RIFF");
    ASSERT_TRUE(waitForRow(root / "Aaa.wav", true));
    ASSERT_NE(row(root / "beat.wav"), before);
    ASSERT_EQ(frontTitle(), "beat.wav") << "the menu is the file's";
    press("Move to Trash");
    EXPECT_FALSE(existsNoFollow(root / "beat.wav"));
    EXPECT_TRUE(existsNoFollow(root / "Aaa.wav"));
    ASSERT_EQ(datedTrashFolders().size(), 1u);
    EXPECT_TRUE(existsNoFollow(datedTrashFolders()[0] / "beat.wav"));
}

// A file swipe trashes at once into a new dated folder, and the row disappears once the listing
// catches up.
TEST_F(ItemMenuTest, SwipingAFileTrashesItAtOnce) {
    show(root);
    EXPECT_TRUE(ui::swipeToDelete(*screen->tableView(), sb::IndexPath::forRow(row(root / "beat.wav"), 0)));
    ui::finishAnimations();
    EXPECT_TRUE(ui::alerts().empty()) << "no question for a file";
    EXPECT_FALSE(existsNoFollow(root / "beat.wav"));
    ASSERT_EQ(datedTrashFolders().size(), 1u);
    EXPECT_TRUE(existsNoFollow(datedTrashFolders()[0] / "beat.wav"));
    EXPECT_TRUE(waitForRow(root / "beat.wav", false));
}

// A folder swipe asks first; the first run checks that Cancel leaves the folder, the second adds
// Aardvark, which sorts first, while the question is up to show the answer still applies to Loops.
TEST_F(ItemMenuTest, SwipingAFolderAsksAndTrashesTheFolderItAskedAbout) {
    writeFile(root / "Loops/inner.wav", "RIFF");
    show(root);
    ASSERT_TRUE(ui::swipeToDelete(*screen->tableView(), sb::IndexPath::forRow(row(root / "Loops"), 0)));
    ui::finishAnimations();
    EXPECT_EQ(frontTitle(), "Trash folder?");
    EXPECT_EQ(frontMessage(), "Including all items and subfolders in the folder.");
    EXPECT_EQ(ui::alerts()[0]["buttons"], nlohmann::json({"Cancel", "Trash"}));
    press("Cancel");
    EXPECT_TRUE(existsNoFollow(root / "Loops"));

    ASSERT_TRUE(ui::swipeToDelete(*screen->tableView(), sb::IndexPath::forRow(row(root / "Loops"), 0)));
    ui::finishAnimations();
    fs::create_directory(root / "Aardvark");
    ASSERT_TRUE(waitForRow(root / "Aardvark", true));
    press("Trash");
    EXPECT_FALSE(existsNoFollow(root / "Loops"));
    EXPECT_TRUE(existsNoFollow(root / "Aardvark"));
    ASSERT_EQ(datedTrashFolders().size(), 1u);
    EXPECT_TRUE(existsNoFollow(datedTrashFolders()[0] / "Loops" / "inner.wav"));
}

// Inside the trash the word is Delete, elsewhere Trash, and the same word appears on the swipe
// button, in the folder question and in the multi-select question.
TEST_F(ItemMenuTest, TheDestructiveWordSaysWhatHappens) {
    const fs::path dated = Utils::trashcanURL() / "2024-01-01 10:00:00";
    fs::create_directories(dated / "Kept");
    fs::create_directories(root / "Loops/Sub");
    const struct {
        fs::path folder, row;
        std::string swipe, folderAlert;
    } cases[] = {
        {Utils::trashcanURL(), dated, "Delete", "Delete folder?"},
        {dated, dated / "Kept", "Delete", "Delete folder?"},
        {root / "Loops", root / "Loops/Sub", "Trash", "Trash folder?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        show(c.folder);
        auto& table = *screen->tableView();
        const auto ip = sb::IndexPath::forRow(row(c.row), 0);
        ASSERT_TRUE(ui::swipeRow(table, ip));
        // Swiping only reveals the confirmation button; tapping it is what raises the folder
        // question.
        ASSERT_TRUE(table.cellForRow(ip)->deleteConfirmationButton());
        EXPECT_EQ(table.cellForRow(ip)->deleteConfirmationButton()->currentTitle(), c.swipe);
        ASSERT_TRUE(ui::tap(*table.cellForRow(ip)->deleteConfirmationButton()));
        ui::finishAnimations();
        EXPECT_EQ(frontTitle(), c.folderAlert);
        press("Cancel");

        enterEditModeSelecting({c.row});
        ASSERT_TRUE(ui::tapLabel("Delete selected items"));
        ui::finishAnimations();
        // The selection question uses the word and the count, for example "Trash 1 items?", with
        // the destructive choice listed before Cancel.
        EXPECT_EQ(frontTitle(), c.swipe + " 1 items?");
        EXPECT_EQ(ui::alerts()[0]["buttons"], nlohmann::json({c.swipe, "Cancel"}));
        EXPECT_EQ(destructiveTitle(), c.swipe);
        press("Cancel");
        EXPECT_TRUE(screen->isEditing()) << "Cancel keeps the selection";
        EXPECT_TRUE(existsNoFollow(c.row));
        ui::finishAnimations();
        // Dropping the window lets the next case show a fresh screen.
        window.reset();
    }
}

// Choosing Folders selects Loops together with the trash and the local documents link, so three
// items are asked about while only one can go.
TEST_F(ItemMenuTest, TrashingASelectionUsesOneDatedFolderAndRefusesSystemItems) {
    writeFile(root / "a.wav", "RIFF");
    fs::create_directories(Utils::trashcanURL() / "2024-01-01 10:00:00");
    fs::create_directories(Utils::localDocumentsURL());
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    show(root);
    ASSERT_TRUE(ui::tapLabel("Edit"));
    ui::finishAnimations();
    ASSERT_TRUE(ui::tapLabel("Select all"));
    ui::finishAnimations();
    EXPECT_EQ(frontTitle(), "Select All");
    press("Folders");
    ASSERT_EQ(screen->actionList()->size(), 3u) << "Loops and both system folders";
    ASSERT_TRUE(ui::tapLabel("Delete selected items"));
    ui::finishAnimations();
    EXPECT_EQ(frontTitle(), "Trash 3 items?");
    press("Trash");

    auto alerts = ui::alerts();
    // One refusal alert per system item; their order is not fixed, so the messages are compared as
    // a set.
    ASSERT_EQ(alerts.size(), 2u);
    std::set<std::string> messages;
    for (auto& a : alerts) {
        EXPECT_EQ(a["title"], "Oops");
        messages.insert(a["message"].get<std::string>());
    }
    EXPECT_EQ(messages, (std::set<std::string>{"'Trash' is a system item and can't be deleted!",
                                               "'iTunes File Sharing' is a system item and can't be deleted!"}));
    press("OK");
    press("OK");
    EXPECT_FALSE(screen->isEditing()) << "the screen leaves edit mode";
    EXPECT_FALSE(existsNoFollow(root / "Loops"));
    EXPECT_TRUE(existsNoFollow(Utils::localDocumentsLinkURL()));
    // Two dated folders: the pre-made one and the one that received Loops.
    EXPECT_EQ(datedTrashFolders().size(), 2u);

    // Three files at once land together.
    writeFile(root / "b.wav", "RIFF");
    writeFile(root / "c.wav", "RIFF");
    ASSERT_TRUE(waitForRow(root / "c.wav", true));
    loop.runFor(1.0);  // arriving files take no taps until they are complete
    enterEditModeSelecting({root / "a.wav", root / "b.wav", root / "c.wav"});
    ASSERT_TRUE(ui::tapLabel("Delete selected items"));
    ui::finishAnimations();
    press("Trash");
    auto folders = datedTrashFolders();
    // Keeps only dated folders holding a.wav; exactly one may remain and it must also hold b.wav
    // and c.wav, so one trash run uses one folder.
    std::erase_if(folders, [](auto& f) { return !fs::exists(f / "a.wav"); });
    ASSERT_EQ(folders.size(), 1u);
    for (auto* name : {"b.wav", "c.wav"}) EXPECT_TRUE(existsNoFollow(folders[0] / name)) << name;
    EXPECT_TRUE(ui::alerts().empty());
}

TEST_F(ItemMenuTest, AFailedTrashIsReported) {
    // A file where the trash folder should be: no dated folder can be made.
    writeFile(Utils::trashcanURL(), "not a folder");
    show(root);
    ASSERT_TRUE(ui::swipeToDelete(*screen->tableView(), sb::IndexPath::forRow(row(root / "beat.wav"), 0)));
    ui::finishAnimations();
    EXPECT_EQ(frontTitle(), "Sorry");
    EXPECT_EQ(frontMessage(), "'beat.wav' could not be moved to the trash.");
    // Exactly one alert: the failure is reported once and nothing else opens.
    EXPECT_EQ(ui::alerts().size(), 1u);
    EXPECT_TRUE(existsNoFollow(root / "beat.wav"));
}

TEST_F(ItemMenuTest, SelectAllChoices) {
    writeFile(root / "a.wav", "RIFF");
    show(root);
    const struct {
        const char* choice;
        std::set<std::string> names;
        // The toolbar shows its action set while anything is selected and its hint set when the
        // selection is empty.
        LibraryToolbar::Set toolbar;
    } cases[] = {
        {"Files", {"a.wav", "beat.wav"}, LibraryToolbar::Set::Action},
        {"Folders", {"Loops"}, LibraryToolbar::Set::Action},
        {"Both", {"a.wav", "beat.wav", "Loops"}, LibraryToolbar::Set::Action},
        {"None", {}, LibraryToolbar::Set::Hint},
    };
    ASSERT_TRUE(ui::tapLabel("Edit"));
    ui::finishAnimations();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        ASSERT_TRUE(ui::tapLabel("Select all"));
        ui::finishAnimations();
        EXPECT_EQ(ui::alerts()[0]["buttons"], nlohmann::json({"Files", "Folders", "Both", "None", "Cancel"}));
        press(c.choice);
        std::set<std::string> names;
        for (auto& item : *screen->actionList()) names.insert(item->name());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(screen->toolbar()->currentSet(), c.toolbar);
        // The visible rows show their marks.
        auto* mark = cell(root / "beat.wav")->editingAccessoryView().get();
        // The visible beat.wav row's accessory has the selection colour, compared by value,
        // exactly when beat.wav is among the selected names.
        EXPECT_EQ(mark->backgroundColor() == sb::Color::rgba(0, 0.4, 0.8, 1), c.names.contains("beat.wav"));
    }
}

TEST_F(ItemMenuTest, ExportSharesTheItemOrTheSelection) {
    writeFile(root / "a.wav", "RIFF");
    show(root);
    openMenu(root / "beat.wav");
    press("Export / Share");
    auto sheet = std::dynamic_pointer_cast<sb::ActivityViewController>(sb::Application::shared().visibleAlerts().at(0));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->filePaths(), std::vector<std::string>{(root / "beat.wav").string()});
    press("Cancel");

    enterEditModeSelecting({root / "a.wav", root / "beat.wav"});
    // Calls the export action directly with the toolbar as anchor instead of tapping through the
    // toolbar.
    screen->fileOps().exportDocAction(screen->toolbar()->bar());
    ui::finishAnimations();
    sheet = std::dynamic_pointer_cast<sb::ActivityViewController>(sb::Application::shared().visibleAlerts().at(0));
    ASSERT_TRUE(sheet);
    auto paths = sheet->filePaths();
    // The shared paths have no fixed order, so they are sorted before comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{(root / "a.wav").string(), (root / "beat.wav").string()}));
    press("Cancel");
}

// The registered schemes stand in for the mixer's state: audiobus alone means installed but too
// old, both mean it can take a player, neither means not installed.
TEST_F(ItemMenuTest, HandOverToTheMixer) {
    const std::string download = std::string(sb::config::kMakerHost) + "/vyr/download.php";
    const std::string fileURL = sb::ActivityViewController::fileURL((root / "beat.wav").string());
    const struct {
        const char* what;
        bool installed, canAddPlayer;
        std::string confirmation;
    } cases[] = {
        {"not installed", false, false, sb::config::kVyrPresentation},
        {"installed", true, true, ""},
        {"too old", true, false,
         "Your installed version of Vyr is outdated. Would you like to view it in the App\u00A0Store so you can update it?"},
    };
    show(root);
    auto& app = sb::Application::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> handed;
        external.clear();
        if (c.installed) app.registerScheme("vyr.audiobus", [](const std::string&) { return true; });
        if (c.canAddPlayer) app.registerScheme("vyr.addplayer", [&](const std::string& u) {
            handed.push_back(u);
            return true;
        });
        openMenu(root / "beat.wav");
        press("Add as FilePlayer in Vyr");
        if (c.confirmation.empty()) {
            EXPECT_TRUE(ui::alerts().empty());
            EXPECT_EQ(handed, std::vector<std::string>{"vyr.addplayer:" + fileURL.substr(5)});
            EXPECT_EQ(handed[0].substr(0, 17), "vyr.addplayer:///");
        } else {
            EXPECT_EQ(frontTitle(), "Vyr");
            EXPECT_EQ(frontMessage(), c.confirmation);
            EXPECT_EQ(ui::alerts()[0]["buttons"], nlohmann::json({"Cancel", "OK"}));
            // Cancel must open nothing; only a second try confirmed with OK sends the download URL
            // to the external opener.
            press("Cancel");
            EXPECT_TRUE(external.empty());
            openMenu(root / "beat.wav");
            press("Add as FilePlayer in Vyr");
            press("OK");
            EXPECT_EQ(external, std::vector<std::string>{download});
        }
        // Unregistering at the end of each case keeps a scheme from one case from changing the
        // next.
        app.unregisterScheme("vyr.audiobus");
        app.unregisterScheme("vyr.addplayer");
    }
    // The presentation text keeps the non-breaking space form, matching the outdated-version
    // message.
    EXPECT_NE(std::string(sb::config::kVyrPresentation).find("App\u00A0Store"), std::string::npos);

    // Without a file the installed mixer is just opened.
    std::vector<std::string> opened;
    app.registerScheme("vyr.audiobus", [&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    // With no file, only the bare audiobus scheme URL is opened.
    screen->fileOps().sendToVyr(std::nullopt);
    EXPECT_EQ(opened, std::vector<std::string>{"vyr.audiobus:"});
}

TEST_F(ItemMenuTest, TheMenuGivesTheSelectionBackWhenItCloses) {
    writeFile(root / "a.wav", "RIFF");
    const struct {
        sb::UserInterfaceIdiom idiom;
        bool selectedAfter;
    } cases[] = {{sb::UserInterfaceIdiom::Pad, true}, {sb::UserInterfaceIdiom::Phone, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idiom == sb::UserInterfaceIdiom::Pad ? "tablet" : "phone");
        // The phone idiom stays in force for the rest of the test; TearDown switches back to
        // tablet.
        if (c.idiom == sb::UserInterfaceIdiom::Phone) sb::Screen::main().configurePhone();
        show(root);
        // The folder may still be settling when the first list came.
        ASSERT_NE(libtest::waitForCell(*screen, root / "beat.wav", loop), nullptr);
        ASSERT_TRUE(ui::pickRow("beat.wav"));
        // Moves the table's selection to a.wav directly, without going through a tap, so the check
        // below shows what the screen itself restores after the menu.
        screen->tableView()->selectRow(sb::IndexPath::forRow(row(root / "a.wav"), 0), false,
                                       sb::TableViewScrollPosition::None);
        openMenu(root / "Loops");
        press("Cancel");
        // On a tablet the earlier beat.wav selection comes back after Cancel; on a phone the
        // screen reports no selected row, -1.
        EXPECT_EQ(screen->selectedRow() == row(root / "beat.wav"), c.selectedAfter);
        if (!c.selectedAfter) {
            EXPECT_EQ(screen->selectedRow(), -1);
        }
        window.reset();
    }
}

TEST_F(ItemMenuTest, SystemItemsAndEditModeRowsCannotBeSwipedAway) {
    fs::create_directories(Utils::trashcanURL());
    fs::create_directories(Utils::localDocumentsURL());
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    show(root);
    auto& table = *screen->tableView();
    // Neither the trash nor the local documents link offers a swipe action.
    EXPECT_FALSE(ui::swipeRow(table, sb::IndexPath::forRow(row(Utils::trashcanURL()), 0)));
    EXPECT_FALSE(ui::swipeRow(table, sb::IndexPath::forRow(row(Utils::localDocumentsLinkURL()), 0)));
    // Asked anyway, the screen refuses.
    table.dataSource()->commitEditingStyle(table, sb::TableViewCellEditingStyle::Delete,
                                           sb::IndexPath::forRow(row(Utils::localDocumentsLinkURL()), 0));
    ui::finishAnimations();
    EXPECT_EQ(frontMessage(), "'iTunes File Sharing' is a system item and can't be deleted!");
    press("OK");
    EXPECT_TRUE(existsNoFollow(Utils::localDocumentsLinkURL()));

    ASSERT_TRUE(ui::tapLabel("Edit"));
    ui::finishAnimations();
    // In edit mode even an ordinary file row cannot be swiped.
    EXPECT_FALSE(ui::swipeRow(table, sb::IndexPath::forRow(row(root / "beat.wav"), 0)));
}

TEST_F(ItemMenuTest, TheAddButtonOffersAFolderOrNotes) {
    const struct {
        const char* choice;
        const char* dialog;
    } cases[] = {{"Add Folder", "Create Folder"}, {"New Notes", "Create Notes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        show(root);
        ASSERT_TRUE(ui::tapLabel("Add folder"));
        ui::finishAnimations();
        // The add sheet has an empty title; its buttons show it is the right alert.
        EXPECT_EQ(frontTitle(), "");
        EXPECT_EQ(ui::alerts()[0]["buttons"], nlohmann::json({"Add Folder", "New Notes", "Cancel"}));
        press(c.choice);
        EXPECT_TRUE(ui::findView(c.dialog)) << "the name dialog opens";
        window.reset();
    }
}

TEST_F(ItemMenuTest, NoMenuInEditModeOrForARowThatIsGone) {
    show(root);
    // The file leaves the list while the table still shows its row.
    auto* c = cell(root / "beat.wav");
    ASSERT_TRUE(c);
    fs::remove(root / "beat.wav");
    // Runs the list update on the model's update queue and waits for it, so the model drops the
    // row while the old cell is still on screen.
    FileListModel::fileListUpdateQueue()->sync([&] { screen->model().updateFileList(); });
    ASSERT_LT(row(root / "beat.wav"), 0);
    // A long press on the stale cell must open no menu, because no model item backs it.
    ui::longPress(c->convertPointTo(c->bounds().center(), nullptr), 1.0);
    EXPECT_TRUE(ui::alerts().empty());
    writeFile(root / "beat.wav", "RIFF");
    ASSERT_TRUE(waitForRow(root / "beat.wav", true));
    // Waits so the re-created file can take taps; then in edit mode a long press opens no menu.
    loop.runFor(1.0);
    ASSERT_TRUE(ui::tapLabel("Edit"));
    ui::finishAnimations();
    EXPECT_TRUE(openMenu(root / "beat.wav").empty());
}

}  // namespace
