/*
 * Tests the folder picker used to choose where items go. The fixture writes a small library tree
 * and shows a root picker with the given source paths in a navigation controller. Every answer the
 * picker's done block gives is recorded, so a test can compare what was chosen. The tests read the
 * picker's list and cells, tap its rows and buttons, and drive the create-folder dialog. They then
 * check which rows are grey, which can be entered and which folder is answered. Sub-pickers are
 * pushed onto the same navigation controller, so top() always reads the level on screen.
 */
#include <gtest/gtest.h>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ToggleButton.h"
#include "library/EditNameViewController.h"
#include "library/FolderViewController.h"
#include "library/LibraryTestSupport.h"
#include "platform/desktop/PointerInput.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;

class FolderPickerTest : public ::testing::Test {
protected:
    // Every test starts from this tree: the root holds Drums, with a Loops folder and kick.wav,
    // and snare.wav beside it.
    void SetUp() override {
        root = Utils::documentsURL();
        fs::create_directories(root / "Drums/Loops");
        writeFile(root / "Drums/kick.wav", "kick");
        writeFile(root / "snare.wav", "snare");
    }
    void TearDown() override {
        while (!ui::alerts().empty() && ui::pressAlertButton(0)) loop.runFor(0.5);
        ui::finishAnimations();
        window.reset();
        nav.reset();
    }
    // A root picker for the library root with the sources, on screen; its done block records.
    std::shared_ptr<FolderViewController> show(std::set<std::string> sources) {
        auto picker = std::make_shared<FolderViewController>();
        picker->setFolder(root.string());
        picker->setTitle("Library");
        picker->setSources(std::move(sources));
        // The block appends every answer, including nullopt for a cancel, so a test can check both
        // the order and the number of answers.
        picker->setDoneBlock([this](std::optional<std::string> folder) { answers.push_back(folder); });
        nav = Utils::makeNavCtrl2WithRoot(picker);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        ui::finishAnimations();
        return picker;
    }
    // Null when the top screen is not a picker.
    FolderViewController* top() const { return dynamic_cast<FolderViewController*>(nav->topViewController()); }
    // Returns the item's index in the picker's list, or -1 when no item has that name.
    int rowOf(const FolderViewController& picker, const std::string& name) const {
        const auto& list = picker.filelist();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->name() == name) return static_cast<int>(i);
        return -1;
    }
    std::shared_ptr<sb::TableViewCell> cell(FolderViewController& picker, const std::string& name) {
        const int row = rowOf(picker, name);
        if (row < 0) return nullptr;
        // The table has cells only for rows in view, so the row is scrolled into view and laid out
        // before its cell is asked for; an unlisted name gives null.
        picker.tableView()->scrollToRow(sb::IndexPath::forRow(row, 0), sb::TableViewScrollPosition::None, false);
        picker.tableView()->layoutIfNeeded();
        return picker.tableView()->cellForRow(sb::IndexPath::forRow(row, 0));
    }
    // The name dialog the picker presents, or none.
    EditNameViewController* dialog() const {
        // The name dialog comes presented inside its own navigation controller. The result is null
        // when nothing is presented or when the presented top screen is not the name dialog.
        auto* dnav = dynamic_cast<sb::NavigationController*>(nav->presentedViewController());
        return dnav ? dynamic_cast<EditNameViewController*>(dnav->topViewController()) : nullptr;
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path root;
    std::vector<std::optional<std::string>> answers;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST_F(FolderPickerTest, ListsFoldersFirstByNaturalNameWithSystemItemsLastAndSkipsWhatCannotBeRead) {
    fs::create_directories(root / "b10");
    fs::create_directories(root / "B9");
    fs::create_directories(Utils::trashcanURL());
    fs::create_directories(Utils::localDocumentsURL());
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    fs::create_symlink(root / "nowhere", root / "gone");
    auto picker = show({});
    std::vector<std::string> names;
    for (const auto& item : picker->filelist()) names.push_back(item->name());
    // Folders come first in natural order that ignores case, so B9 precedes b10; files follow,
    // then the link folder and Trash. The dangling link "gone" is left out.
    EXPECT_EQ(names,
              (std::vector<std::string>{"B9", "b10", "Drums", "snare.wav", "iTunes File Sharing", "Trash"}));

    const struct {
        std::string name;
        std::string subtitle;
        bool enterable;
    } rows[] = {
        {"Drums", "", true},
        {"snare.wav", "", false},
        {"iTunes File Sharing", "", true},
        {"Trash", "Deleted items", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = cell(*picker, r.name);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->detailTextLabel()->text(), r.subtitle);
        // A row that can be entered is white, takes touches and shows a disclosure indicator; any
        // other row is grey at 0.5, with no accessory and no touches. Only Trash has a subtitle.
        EXPECT_EQ(c->isUserInteractionEnabled(), r.enterable);
        EXPECT_EQ(c->textLabel().textColor(), r.enterable ? sb::Color::white() : sb::Color::whiteLevel(0.5));
        EXPECT_EQ(c->accessoryType(), r.enterable ? sb::TableViewCellAccessoryType::DisclosureIndicator
                                                  : sb::TableViewCellAccessoryType::None);
    }
}

TEST_F(FolderPickerTest, TheLinkFolderIsEnteredAndChosenButItsInboxNeverShows) {
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    fs::create_directories(Utils::localDocumentsURL() / "Inbox");
    writeFile(Utils::localDocumentsURL() / "Inbox/handed.wav", "x");
    writeFile(Utils::localDocumentsURL() / "shared.wav", "x");
    show({(root / "snare.wav").string()});
    // Entering the link folder lists only shared.wav and hides the Inbox. The move button then
    // answers the link's own path, not the folder it points to.
    ASSERT_TRUE(ui::pickRow("iTunes File Sharing"));
    ui::finishAnimations();
    ASSERT_TRUE(top());
    EXPECT_EQ(top()->title(), "iTunes File Sharing");
    ASSERT_EQ(top()->filelist().size(), 1u);
    EXPECT_EQ(top()->filelist()[0]->name(), "shared.wav");
    ASSERT_TRUE(ui::tap(*top()->moveButton()));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{Utils::localDocumentsLinkURL().string()}));
}

TEST_F(FolderPickerTest, HeaderAndButtonNameTheNumberOfItems) {
    const struct {
        std::set<std::string> sources;
        std::string header, button;
    } cases[] = {
        {{"/L/a.wav"}, "Move 1 item\nChoose destination folder", "Move item here"},
        {{"/L/a.wav", "/L/b.wav", "/L/c"}, "Move 3 items\nChoose destination folder", "Move items here"},
    };
    // The texts depend only on the number of sources: one gives "item", and three give "items".
    for (const auto& c : cases) {
        FolderViewController picker;
        picker.setSources(c.sources);
        EXPECT_EQ(picker.headerText(), c.header);
        EXPECT_EQ(picker.moveButtonTitle(), c.button);
    }
    auto shown = show({(root / "snare.wav").string()});
    // With snare.wav in the root, the root picker is the item's own folder.
    EXPECT_TRUE(ui::findView("Move 1 item\nChoose destination folder")) << "both lines show above the list";
    EXPECT_EQ(shown->moveButton()->currentTitle(), "Move item here");
    EXPECT_EQ(ui::findView("Move item here"), nullptr) << "disabled in the item's own folder";
}

TEST_F(FolderPickerTest, SourcesAndFilesCannotBeEnteredFoldersCan) {
    fs::create_directories(root / "Keys");
    show({(root / "Drums").string(), (root / "snare.wav").string()});
    auto* rootPicker = top();
    ASSERT_TRUE(rootPicker);
    // Drums is a source and snare.wav sits in the root, so here the button is off and Drums is
    // grey with touches off.
    EXPECT_FALSE(rootPicker->moveButton()->isEnabled());
    EXPECT_EQ(cell(*rootPicker, "Drums")->textLabel().textColor(), sb::Color::whiteLevel(0.5));
    EXPECT_FALSE(cell(*rootPicker, "Drums")->isUserInteractionEnabled());

    // A touch on a grey row lands on the table, which must not select it either.
    for (const char* name : {"Drums", "snare.wav"}) {
        SCOPED_TRACE(name);
        const int row = rowOf(*rootPicker, name);
        // The row's centre is converted to window coordinates and tapped; the picker must stay on
        // top.
        const sb::Rect r = rootPicker->tableView()->rectForRow(sb::IndexPath::forRow(row, 0));
        ui::tap(rootPicker->tableView()->convertPointTo(r.center(), nullptr));
        ui::finishAnimations();
        EXPECT_EQ(top(), rootPicker);
    }
    ASSERT_TRUE(ui::pickRow("Keys"));
    ui::finishAnimations();
    ASSERT_NE(top(), rootPicker);
    EXPECT_EQ(top()->title(), "Keys");
    // The sub-picker sits one level deeper, keeps the same sources and has its button enabled, so
    // tapping it answers the Keys path.
    EXPECT_EQ(top()->folderLevel(), 1);
    EXPECT_EQ(top()->sources(), rootPicker->sources());
    EXPECT_TRUE(top()->moveButton()->isEnabled());
    ASSERT_TRUE(ui::tap(*top()->moveButton()));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{(root / "Keys").string()}));
}

// A double-click on a folder enters it once: the second press lands on the list it opened.
TEST_F(FolderPickerTest, ADoubleClickEntersOneLevel) {
    fs::create_directories(root / "Keys/Pads/Soft");
    show({(root / "snare.wav").string()});
    auto* rootPicker = top();
    ASSERT_TRUE(rootPicker);
    auto row = cell(*rootPicker, "Keys");
    ASSERT_TRUE(row);
    const sb::Point at = row->convertPointTo(row->bounds().center(), nullptr);
    sb::desktop::PointerInput pointer;
    // A button-down with a click count of 1, then one with 2, make a desktop double-click at the
    // same point. Keys holds Pads, which the second press could have entered, yet the test expects
    // level 1.
    for (int clicks : {1, 2}) {
        pointer.buttonDown(sb::desktop::PointerInput::Button::Left, clicks, at);
        pointer.buttonUp(sb::desktop::PointerInput::Button::Left, at);
        loop.runFor(0.1);
    }
    ui::finishAnimations();
    ASSERT_TRUE(top());
    EXPECT_EQ(top()->title(), "Keys");
    EXPECT_EQ(top()->folderLevel(), 1);
}

TEST_F(FolderPickerTest, CancelAnswersNothingAndThePickerStaysForItsCaller) {
    show({(root / "snare.wav").string()});
    auto cancel = top()->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->systemItem(), sb::BarButtonItem::SystemItem::Cancel);
    // A cancel answers nullopt, and the picker stays on screen.
    cancel->trigger();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(top()) << "the caller dismisses it";

    // Turning the option off takes the bar button away at once.
    top()->setShowCancelButton(false);
    EXPECT_FALSE(top()->navigationItem().rightBarButtonItem());
}

TEST_F(FolderPickerTest, NewFolderIsEnteredAtOnceAndRefusalsKeepTheDialog) {
    fs::create_directories(Utils::localDocumentsURL());
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    // Beats is created and entered. The existing Drums is entered too. snare.wav names a file, so
    // the folder cannot be made there and a "Create Folder" alert shows. Inbox inside the link
    // folder is refused with "Sorry".
    const struct {
        std::string where, name;
        bool entered;
        std::string alert;
    } cases[] = {
        {"", "Beats", true, ""},
        {"", "Drums", true, ""},  // an existing folder counts as made
        {"", "snare.wav", false, "Create Folder"},
        {"iTunes File Sharing", "Inbox", false, "Sorry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show({(root / "snare.wav").string()});
        if (!c.where.empty()) {
            ASSERT_TRUE(ui::pickRow(c.where));
            ui::finishAnimations();
        }
        auto* here = top();
        ASSERT_TRUE(ui::tap(*here->addFolderButton()));
        ui::finishAnimations();
        ASSERT_TRUE(dialog());
        EXPECT_EQ(dialog()->title(), "Create Folder");
        EXPECT_EQ(dialog()->txtField()->text(), "New Folder");
        ASSERT_TRUE(ui::typeText(c.name));
        ASSERT_TRUE(ui::tap(*dialog()->renameButton()));
        ui::finishAnimations();
        const auto alerts = ui::alerts();
        EXPECT_EQ(alerts.empty() ? "" : alerts[0]["title"].get<std::string>(), c.alert);
        if (c.entered) {
            EXPECT_FALSE(dialog());
            ASSERT_NE(top(), here);
            EXPECT_EQ(top()->folder(), (root / c.name).string());
            EXPECT_TRUE(fs::is_directory(root / c.name));
            EXPECT_TRUE(top()->moveButton()->isEnabled());
            // The parent picker is still in the stack, so its list can be checked for the new
            // folder.
            EXPECT_GE(rowOf(*here, c.name), 0) << "the parent lists it when the user comes back";
        } else {
            EXPECT_TRUE(dialog()) << "the name can be corrected";
            EXPECT_EQ(top(), here);
        }
        // Each round ends by clearing alerts and views, so the next show starts fresh.
        TearDown();
    }
    // The refused Inbox never reaches the disk.
    EXPECT_FALSE(fs::exists(Utils::localDocumentsURL() / "Inbox"));
}

TEST_F(FolderPickerTest, ASubFolderPickerCarriesTheSettingsOneLevelDeeper) {
    FolderViewController picker;
    picker.setFolder(root.string());
    picker.setFolderLevel(2);
    picker.setSources({(root / "a.wav").string()});
    picker.setAction("Copy");
    picker.setShowCancelButton(false);
    int calls = 0;
    picker.setDoneBlock([&calls](std::optional<std::string>) { ++calls; });
    // The sub-picker copies the action, sources, cancel option and done block, and its level is
    // one deeper: 2 becomes 3. Its title is the folder's last path component.
    auto sub = picker.viewControllerForSubFolder((root / "Drums").string());
    EXPECT_EQ(sub->folder(), (root / "Drums").string());
    EXPECT_EQ(sub->title(), "Drums");
    EXPECT_EQ(sub->folderLevel(), 3);
    EXPECT_EQ(sub->sources(), picker.sources());
    EXPECT_EQ(sub->action(), "Copy");
    EXPECT_FALSE(sub->showCancelButton());
    EXPECT_EQ(sub->headerText(), "Copy 1 item\nChoose destination folder");
    sub->donePress();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sub->preferredContentSize(), (sb::Size{420, 600}));
}

TEST_F(FolderPickerTest, NothingAtOrAboveTheRootIsListedEnteredOrChosen) {
    const fs::path elsewhere = sandbox.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(root, root / "self");
    fs::create_directory_symlink(root.parent_path(), root / "up");
    fs::create_directory_symlink(elsewhere, root / "away");
    fs::create_directory_symlink(root / "Drums/Loops", root / "loops");  // stays inside: fine
    auto picker = show({(root / "snare.wav").string()});
    std::vector<std::string> names;
    for (const auto& item : picker->filelist()) names.push_back(item->name());
    // The links to the root, to its parent and to a folder outside it are left out; only loops,
    // which stays inside, is listed.
    EXPECT_EQ(names, (std::vector<std::string>{"Drums", "loops", "snare.wav"}));

    // A new folder named "." or ".." would lead to this folder or the one above.
    for (const std::string name : {"..", "."}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ui::tap(*picker->addFolderButton()));
        ui::finishAnimations();
        ASSERT_TRUE(dialog());
        ASSERT_TRUE(ui::typeText(name));
        ASSERT_TRUE(ui::tap(*dialog()->renameButton()));
        ui::finishAnimations();
        const auto alerts = ui::alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]["title"], "Create Folder");
        EXPECT_TRUE(dialog()) << "the name can be corrected";
        EXPECT_EQ(top(), picker.get());
        // Each refusal is answered with OK, and the dialog is cancelled before the next name is
        // tried.
        ASSERT_TRUE(ui::pressAlertButton("OK"));
        loop.runFor(0.5);
        dialog()->cancelPress();
        ui::finishAnimations();
    }

    for (const fs::path& way : {root / "..", root / "up", root / "self", root / "Drums/../.."}) {
        SCOPED_TRACE(way);
        // Each way resolves to the root or above it, for example Drums/../.. to the root's parent,
        // so the picker refuses it and pushes nothing.
        EXPECT_FALSE(picker->enterPath(way.string(), false));
        EXPECT_EQ(top(), picker.get());
    }
    FolderViewController above;
    above.setFolder((root / "..").string());
    above.setDoneBlock([this](std::optional<std::string> folder) { answers.push_back(folder); });
    // A picker set to the root's parent keeps its button off, and donePress gives no answer.
    EXPECT_FALSE(above.moveButtonEnabled());
    above.donePress();
    EXPECT_TRUE(answers.empty()) << "nothing above the root is ever chosen";
}

}  // namespace
