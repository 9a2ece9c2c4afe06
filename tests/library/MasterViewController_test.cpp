/*
 * Checks the library screen: its rows, subtitles and footer, files that arrive while shown, edit
 * mode and the toolbar's three button sets, folder navigation, sorting and search, keyboard
 * insets, the record and server indicator dots, split-view layout, preview playback, and what the
 * application delegate does with its web server and show links. MasterViewControllerTest writes
 * one 1000-byte file with a fixed modification time and one folder into the library root before
 * each test and shows the screen on a manual main loop, so time only moves when a test runs the
 * loop. LibraryAppTest launches the real delegate with a manual audio backend, and PreviewScreen
 * sets up a screen whose previews play through a player rig. Pure functions such as the footer
 * text, age text and button width are checked without a screen.
 */
#include <gtest/gtest.h>

#include <functional>

#include "audio/AudioEngine.h"
#include "shared/Notifications.h"
#include "audio/PlayerRig.h"
#include "controls/CycleIndicatorView.h"
#include "controls/MyNavigationController.h"
#include "controls/ToggleButton.h"
#include "app/AppDelegate.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "library/LibraryTexts.h"
#include "library/MasterViewController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"
#include "transfer/MyWebUploader.h"
#include "transfer/WiFiDriveViewController.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;

class MasterViewControllerTest : public ::testing::Test {
protected:
    // The pending new file the screens reach, as the application delegate owns it.
    PendingNewFile pendingNewFile;
    void SetUp() override {
        dir = Utils::documentsURL();
        // A fixed size and modification time make the row subtitle predictable.
        writeFile(dir / "beat.wav", std::string(1000, 'x'));
        setMTime(dir / "beat.wav", sb::secondsSince1970(*sb::parseDate("2024-05-06 07:08:09")));
        fs::create_directory(dir / "Loops");
    }
    void TearDown() override {
        // The window is released first, then the stack, then the screen, from the outermost holder
        // inwards.
        window.reset();
        nav.reset();
        screen.reset();
    }
    void show() {
        libtest::ShownLibrary shown;
        ASSERT_TRUE(shown.show(dir, loop));
        // The pointers are copied out of the local holder so the screen, stack and window outlive
        // this call.
        screen = shown.screen;
        nav = shown.nav;
        window = shown.window;
    }
    sb::TableViewCell* cellNamed(const std::string& name) {
        int row = screen->model().rowForItemWithPath((dir / name).string());
        // Null when the model has no row for the file.
        if (row < 0) return nullptr;
        return screen->tableView()->cellForRow(sb::IndexPath::forRow(row, 0)).get();
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path dir;
    std::shared_ptr<MasterViewController> screen;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST_F(MasterViewControllerTest, RowsShowNameDateAndSizeInLibraryOrder) {
    show();
    EXPECT_EQ(sb::testing::visibleCellTexts(*screen->tableView()),
              (std::vector<std::string>{"Loops", "beat.wav"}));
    // A file's subtitle is its modification time and its size joined by a bullet.
    EXPECT_EQ(screen->model().rowTexts(1).second, "2024-05-06 07:08:09 • 1000 Bytes");
}

TEST_F(MasterViewControllerTest, ArrivingFileIsGreyedUntilCompleteThenThePendingFileIsSelected) {
    show();
    writeFile(dir / "take.wav", "abc");
    Utils::rememberNewFile((dir / "take.wav").string());
    // Remembering the file as new makes the screen select it once it is complete.
    ASSERT_TRUE(loop.loop().runUntil([&] { return cellNamed("take.wav") != nullptr; }, 5));
    auto* cell = cellNamed("take.wav");
    // While the file may still be growing its row is half transparent, takes no touches and is not
    // selected.
    EXPECT_DOUBLE_EQ(cell->contentView().alpha(), 0.5);
    EXPECT_FALSE(cell->isUserInteractionEnabled());
    EXPECT_EQ(screen->selectedRow(), -1);

    // After one unit of the clock without a change in size the row becomes normal, the file is
    // selected and the remembered new file is cleared.
    loop.runFor(1.0);
    cell = cellNamed("take.wav");
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->contentView().alpha(), 1.0);
    EXPECT_TRUE(cell->isUserInteractionEnabled());
    EXPECT_EQ(screen->model().rowTexts(screen->selectedRow()).first, "take.wav");
    EXPECT_FALSE(Utils::lastNewFile());
}

TEST_F(MasterViewControllerTest, LeavingTheScreenStopsWatching) {
    show();
    EXPECT_TRUE(screen->model().isWatching());
    // Replacing the window's root and dropping the stack takes the screen off screen, which stops
    // its folder watcher.
    window->setRootViewController(std::make_shared<sb::ViewController>());
    nav.reset();
    EXPECT_FALSE(screen->model().isWatching());
    EXPECT_TRUE(screen->model().cancelFilelistUpdate());
}

TEST_F(MasterViewControllerTest, EditModeSwitchesBetweenTheHintAndTheActionSets) {
    show();
    ASSERT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Normal);
    EXPECT_FALSE(screen->actionList());

    // Entering edit mode shows the hint set and an empty action list; leaving it drops the list
    // altogether.
    ASSERT_TRUE(ui::tapLabel("Edit"));
    loop.runUntilIdle();
    EXPECT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Hint);
    EXPECT_TRUE(ui::findView("Select files & folders\nto move or delete."));
    ASSERT_TRUE(screen->actionList());
    EXPECT_TRUE(screen->actionList()->empty());

    // Marking one row switches to the action set; unmarking it returns to the hint set.
    ASSERT_TRUE(ui::pickRow(*screen->tableView(), sb::IndexPath::forRow(1, 0)));
    EXPECT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Action);
    EXPECT_EQ(screen->toolbar()->bar()->items(), screen->toolbar()->actionItems());
    EXPECT_EQ(screen->actionList()->size(), 1u);
    EXPECT_EQ(screen->selectedRow(), -1) << "a tap in edit mode marks the row instead of selecting it";
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "nor does it open anything";

    ASSERT_TRUE(ui::pickRow(*screen->tableView(), sb::IndexPath::forRow(1, 0)));
    EXPECT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Hint);

    ASSERT_TRUE(ui::tapLabel("Edit"));
    EXPECT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Normal);
    EXPECT_FALSE(screen->actionList());
}

TEST(MasterViewControllerRows, ToolbarButtonsNarrowOnSmallToolbars) {
    const struct {
        double toolbar, button;
    } cases[] = {{768, 46}, {322, 46}, {320, 46}, {300, 43}, {280, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toolbar);
        EXPECT_EQ(LibraryToolbar::buttonWidth(c.toolbar), c.button);
    }
}

TEST(MasterViewControllerRows, FooterTexts) {
    // A missing count means the folder is still being listed; one item is singular and any other
    // count plural.
    EXPECT_EQ(footerText(std::nullopt), "LOADING...");
    EXPECT_EQ(footerText(0), "NO ITEMS");
    EXPECT_EQ(footerText(1), "1 ITEM");
    EXPECT_EQ(footerText(2), "2 ITEMS");
}

TEST(MasterViewControllerRows, AgeOfDatedTrashFolders) {
    const sb::Date now = *sb::parseDate("2024-05-06 12:00:00");
    const struct {
        double hoursBack;
        std::string text;
    } cases[] = {{0, "Today"},       {23.9, "Today"},         {30, "Yesterday"},      {47, "Yesterday"},
                 {49, "2 days ago"}, {24 * 10, "10 days ago"}, {-12, "Today"},         {-25, "Yesterday"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hoursBack);
        const sb::Date then = sb::dateFromSecondsSince1970(sb::secondsSince1970(now) - c.hoursBack * 3600);
        EXPECT_EQ(ageText(daysBetweenDate(then, now)), c.text);
    }
    // Without a date the age is zero days.
    EXPECT_EQ(daysBetweenDate(std::nullopt, now), 0);
}

TEST_F(MasterViewControllerTest, SystemFoldersAndTrashRowsHaveTheirOwnSubtitles) {
    fs::create_directories(Utils::trashcanURL() / "2024-01-01 10:00:00");
    // A dated trash folder whose modification time is 30 hours back must read as yesterday inside
    // the trash.
    setMTime(Utils::trashcanURL() / "2024-01-01 10:00:00", sb::secondsSince1970(sb::now()) - 30 * 3600);
    fs::create_directories(Utils::localDocumentsURL());
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    show();
    auto subtitle = [&](const fs::path& p) { return screen->model().rowTexts(screen->rowForItemWithPath(p.string())).second; };
    // The trash and the link to the shared folder have fixed subtitles instead of a date.
    EXPECT_EQ(subtitle(Utils::trashcanURL()), "Deleted items");
    EXPECT_EQ(subtitle(Utils::localDocumentsLinkURL()), "Shared with computer");
    // An ordinary folder shows only its time, as long as the date-time pattern, with no size.
    EXPECT_EQ(subtitle(dir / "Loops").size(), std::string("yyyy-MM-dd HH:mm:ss").size());

    ASSERT_TRUE(ui::pickRow("Trash"));
    loop.runFor(1.0);
    auto* trash = dynamic_cast<MasterViewController*>(nav->topViewController());
    ASSERT_TRUE(trash);
    ASSERT_TRUE(waitForFirstList(*trash, loop));
    EXPECT_EQ(trash->model().rowTexts(0), (std::pair<std::string, std::string>{"2024-01-01 10:00:00", "Yesterday"}));
}

TEST_F(MasterViewControllerTest, FoldersOpenAsNewScreensAndFilesAreSelected) {
    writeFile(dir / "Loops/inner.wav", "ab");
    show();
    EXPECT_EQ(footerLabelText(*screen), "2 ITEMS");
    ASSERT_TRUE(ui::pickRow("beat.wav"));
    EXPECT_EQ(screen->model().rowTexts(screen->selectedRow()).first, "beat.wav");
    // Picking a file selects its row and pushes no screen.
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    ASSERT_TRUE(ui::pickRow("Loops"));
    // Picking a folder pushes a new screen one level down, which lists the folder on its own.
    loop.runFor(1.0);
    auto* loops = dynamic_cast<MasterViewController*>(nav->topViewController());
    ASSERT_TRUE(loops);
    EXPECT_EQ(loops->title(), "Loops");
    EXPECT_EQ(loops->folderLevel(), 1);
    ASSERT_TRUE(waitForFirstList(*loops, loop));
    EXPECT_EQ(ui::visibleCellTexts(*loops->tableView()), std::vector<std::string>{"inner.wav"});
    EXPECT_EQ(footerLabelText(*loops), "1 ITEM");
    // The covered root stops watching its folder.
    EXPECT_FALSE(screen->model().isWatching()) << "the covered screen stops following its folder";
}

TEST_F(MasterViewControllerTest, TitleLongPressGoesUpOneLevelButNeverAboveTheRoot) {
    show();
    // On the root a long press on the title pushes nothing.
    longPressTitle(*screen);
    loop.runFor(1.0);
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "nothing above the root";
    // Paths that resolve above the library root are refused, also when written with ".." inside.
    EXPECT_FALSE(screen->enterFolder((dir / "..").string(), false));
    EXPECT_FALSE(screen->enterFolder((dir / "Loops/../..").string(), false));
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    auto loops = screen->enterFolder((dir / "Loops").string(), false);
    ASSERT_TRUE(loops);
    loop.runFor(1.0);
    // From a subfolder a long press pushes a screen for the parent folder, titled "..", rather
    // than popping back.
    longPressTitle(*loops);
    loop.runFor(1.0);
    auto* up = dynamic_cast<MasterViewController*>(nav->topViewController());
    ASSERT_TRUE(up && up != loops.get());
    EXPECT_EQ(up->title(), "..");
    auto* titleButton = dynamic_cast<sb::Button*>(up->navigationItem().titleView.get());
    ASSERT_TRUE(titleButton);
    EXPECT_EQ(titleButton->currentTitle(), "..");
    EXPECT_EQ(up->folder(), dir.string());
    ASSERT_TRUE(waitForFirstList(*up, loop));
    EXPECT_EQ(ui::visibleCellTexts(*up->tableView()), (std::vector<std::string>{"Loops", "beat.wav"}));

    longPressTitle(*up);
    loop.runFor(1.0);
    // That parent is the root, so its own long press does nothing further.
    EXPECT_EQ(nav->topViewController(), up) << "the root is as far as it goes";
}

// A screen made on the folder that holds the root (none of the screens leads there)
// still offers nothing on the root's row, nor on anything else outside the library.
TEST_F(MasterViewControllerTest, TheRootsOwnRowOffersNoAction) {
    libtest::ShownLibrary shown;
    // The screen is shown on the folder that holds the library root, so the root appears as a row.
    ASSERT_TRUE(shown.show(dir.parent_path(), loop));
    auto& up = *shown.screen;
    ASSERT_TRUE(libtest::waitForCell(up, dir, loop));
    const auto ip = sb::IndexPath::forRow(up.rowForItemWithPath(dir.string()), 0);

    // The root's row offers neither a swipe action nor a long-press menu.
    EXPECT_FALSE(ui::swipeRow(*up.tableView(), ip));
    auto* cell = up.tableView()->cellForRow(ip).get();
    ASSERT_TRUE(cell);
    ui::longPress(cell->convertPointTo(cell->bounds().center(), nullptr), 1.0);
    EXPECT_TRUE(ui::alerts().empty()) << "no item menu";

    ASSERT_TRUE(ui::tapLabel("Edit"));
    loop.runUntilIdle();
    // Marking the root's row in edit mode adds nothing to the action list.
    ASSERT_TRUE(ui::pickRow(*up.tableView(), ip));
    EXPECT_TRUE(up.actionList()->empty());
    ASSERT_TRUE(ui::tapLabel("Select all"));
    ui::finishAnimations();
    // Select all, with files and folders chosen, still leaves the root out, so the toolbar stays
    // on the hint set.
    ASSERT_TRUE(ui::pressAlertButton("Both"));
    loop.runFor(1.0);
    EXPECT_TRUE(up.actionList()->empty());
    EXPECT_EQ(up.toolbar()->currentSet(), LibraryToolbar::Set::Hint);
}

TEST_F(MasterViewControllerTest, SelectedItemsThatVanishFromOutsideLeaveTheSelectionAndTheToolbarFollows) {
    show();
    ASSERT_TRUE(ui::tapLabel("Edit"));
    loop.runUntilIdle();
    auto tapBeat = [&] {
        return ui::pickRow(*screen->tableView(),
                           sb::IndexPath::forRow(screen->rowForItemWithPath((dir / "beat.wav").string()), 0));
    };
    ASSERT_TRUE(tapBeat());
    ASSERT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Action);

    // A new size, then a rebuild: the list holds a new record for the selected file.
    writeFile(dir / "beat.wav", std::string(2000, 'y'));
    writeFile(dir / "other.wav", "o");
    ASSERT_TRUE(loop.loop().runUntil([&] { return screen->rowForItemWithPath((dir / "other.wav").string()) >= 0; }, 5));
    loop.runFor(1.0);
    ASSERT_TRUE(tapBeat());
    EXPECT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Hint) << "the tap unmarks the file it marked";
    ASSERT_TRUE(tapBeat());
    ASSERT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Action);

    writeFile(dir / "beat.wav", std::string(3000, 'z'));
    fs::remove(dir / "other.wav");
    loop.runFor(1.0);
    // The size changes again, then the marked file disappears: the selection loses it and the
    // toolbar returns to the hint set.
    fs::remove(dir / "beat.wav");
    ASSERT_TRUE(loop.loop().runUntil([&] { return screen->rowForItemWithPath((dir / "beat.wav").string()) < 0; }, 5));
    loop.runUntilIdle();
    EXPECT_TRUE(screen->actionList()->empty());
    EXPECT_EQ(screen->toolbar()->currentSet(), LibraryToolbar::Set::Hint);
}

TEST_F(MasterViewControllerTest, SortButtonAndSearch) {
    // The sort mode is a shared setting, so it is saved and restored around the test.
    const int savedMode = FileListModel::sortMode();
    FileListModel::setSortMode(0);
    show();
    ASSERT_TRUE(ui::findView("SORTED BY NAME"));
    ASSERT_TRUE(ui::tapLabel("SORTED BY NAME"));
    // Tapping the sort label steps the mode from name to date.
    EXPECT_EQ(FileListModel::sortMode(), 1);
    EXPECT_TRUE(ui::findView("SORTED BY DATE"));
    EXPECT_FALSE(ui::findView("SORTED BY NAME"));

    auto* bar = screen->searchBar();
    // The content offset equals the search bar's height, so the bar sits hidden above the first
    // row until the list is pulled down.
    EXPECT_EQ(screen->tableView()->contentOffset().y, bar->frame().height()) << "the bar waits above the list";
    screen->tableView()->setContentOffset({0, 0});  // pulled down
    ASSERT_TRUE(ui::tap(bar->searchTextField()));
    // An empty search field finds nothing, so the footer counts no items.
    EXPECT_EQ(footerLabelText(*screen), "NO ITEMS") << "an empty field searches for nothing";
    ASSERT_TRUE(ui::typeText("beat"));
    EXPECT_EQ(ui::visibleCellTexts(*screen->tableView()), std::vector<std::string>{"beat.wav"});
    window->layoutIfNeeded();
    EXPECT_FALSE(ui::findView("SORTED BY DATE"));
    // While searching the sort label gives way to a results label.
    EXPECT_TRUE(ui::findView("SEARCH RESULTS"));
    ASSERT_TRUE(ui::typeText("zzz"));
    EXPECT_EQ(footerLabelText(*screen), "NO ITEMS");

    // The Cancel button and Escape in the field each end the search.
    const std::function<bool()> ends[] = {[] { return ui::tapLabel("Cancel"); },
                                          [] { return ui::pressKey("Escape"); }};
    for (const auto& end : ends) {
        // The first way of ending leaves the bar not editing, so the second round enters a search
        // again before ending it.
        if (!bar->isEditing()) {
            ASSERT_TRUE(ui::tap(bar->searchTextField()));
            ASSERT_TRUE(ui::typeText("zzz"));
        }
        ASSERT_TRUE(end());
        // Ending the search clears the text, leaves editing, hides the cancel button and brings
        // back the full list and the sort label.
        EXPECT_EQ(footerLabelText(*screen), "2 ITEMS");
        EXPECT_EQ(bar->text(), "");
        EXPECT_FALSE(bar->isEditing());
        ui::finishAnimations();
        EXPECT_FALSE(bar->showsCancelButton());
        window->layoutIfNeeded();
        EXPECT_TRUE(ui::findView("SORTED BY DATE"));
        EXPECT_FALSE(ui::findView("SEARCH RESULTS"));
    }
    FileListModel::setSortMode(savedMode);
}

// Searching from the top of a long list whose open document lies far down: the field and
// the first results stay in view while typing.
TEST_F(MasterViewControllerTest, SearchKeepsTheFieldAndTheFirstRowsInView) {
    const int savedMode = FileListModel::sortMode();
    FileListModel::setSortMode(2);
    for (int i = 0; i < 40; ++i) writeFile(dir / ("take " + std::to_string(i) + ".wav"), std::string(100 + i, 'x'));
    writeFile(dir / "tone a.wav", std::string(10, 'x'));
    writeFile(dir / "tone b.wav", std::string(20, 'x'));
    show();
    sb::TableView* table = screen->tableView();
    // Opening a file far down the list scrolls it into view, away from the search field.
    screen->openFile((dir / "take 0.wav").string());
    ui::finishAnimations();

    table->setContentOffset({0, 0});  // scrolled to the top, the field in view
    ASSERT_TRUE(ui::tap(screen->searchBar()->searchTextField()));
    ui::finishAnimations();
    for (const char* typed : {"t", "o", "n", "e"}) {
        ASSERT_TRUE(ui::typeText(typed));
        ui::finishAnimations();
        window->layoutIfNeeded();
        // The visible top of the list is the content offset plus the top inset; it must not pass
        // the search bar's top after any typed letter.
        const double top = table->contentOffset().y + table->contentInset().top;
        EXPECT_LE(top, screen->searchBar()->frame().minY()) << typed << ": the field stays in view";
    }
    EXPECT_EQ(footerLabelText(*screen), "2 ITEMS");
    // Only the two "tone" files match, and they are listed in the order of sort mode 2.
    EXPECT_EQ(ui::visibleCellTexts(*table), (std::vector<std::string>{"tone b.wav", "tone a.wav"}));
    FileListModel::setSortMode(savedMode);
}

TEST_F(MasterViewControllerTest, ToolbarButtonsFollowTheirTable) {
    show();
    struct Expected {
        std::string help;
        sb::Color off;
    };
    auto rgb = [](double r, double g, double b) { return sb::Color::rgba(r, g, b, 1); };
    const std::vector<Expected> normal = {{"Record external input", rgb(0.5, 0.2, 0.2)},
                                          {"AudioPaste", rgb(0.2, 0.4, 0.3)},
                                          {"Web browser and WiFi drive", rgb(0.2, 0.3, 0.5)},
                                          {"Import sounds", rgb(0.6, 0.5, 0.2)},
                                          {"Add folder", rgb(0.3, 0.3, 0.3)}};
    const std::vector<Expected> action = {{"Delete selected items", rgb(0.5, 0.2, 0.2)},
                                          {"Move selected items", rgb(0.2, 0.4, 0.3)},
                                          {"Export to Dropbox", rgb(0.2, 0.3, 0.5)},
                                          {"Bulk AudioCopy", rgb(0.6, 0.5, 0.2)},
                                          {"Select all", rgb(0.3, 0.3, 0.3)}};
    const std::vector<Expected> hint = {{"Select all", rgb(0.3, 0.3, 0.3)}};
    // Each toolbar set is checked against its expected buttons in order: accessibility label, off
    // colour, background colour and a 46 × 42 frame.
    const struct {
        const sb::BarButtonItems& items;
        const std::vector<Expected>& buttons;
    } sets[] = {{screen->toolbar()->normalItems(), normal}, {screen->toolbar()->actionItems(), action},
                {screen->toolbar()->hintItems(), hint}};
    for (const auto& set : sets) {
        std::vector<ToggleButton*> buttons;
        for (const auto& item : set.items)
            if (auto* b = dynamic_cast<ToggleButton*>(item->customView().get())) buttons.push_back(b);
        ASSERT_EQ(buttons.size(), set.buttons.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            SCOPED_TRACE(set.buttons[i].help);
            EXPECT_EQ(buttons[i]->accessibilityLabel(), set.buttons[i].help);
            EXPECT_EQ(buttons[i]->offColor(), set.buttons[i].off);
            EXPECT_EQ(buttons[i]->backgroundColor(), set.buttons[i].off);
            EXPECT_EQ(buttons[i]->frame().size, sb::Size(46, 42));
        }
    }
    // The last button of the action set is titled "ALL".
    EXPECT_EQ(dynamic_cast<ToggleButton*>(screen->toolbar()->actionItems().back()->customView().get())->currentTitle(),
              "ALL");
    // Each button item on the bar takes the same 46 width.
    for (const auto& item : screen->toolbar()->bar()->items())
        if (dynamic_cast<ToggleButton*>(item->customView().get())) {
            EXPECT_EQ(item->width(), 46);
        }
}

TEST_F(MasterViewControllerTest, RecordDotFollowsHostedNodesAndIsRefreshedOnComingBack) {
    fs::create_directory(dir / "Takes");
    show();
    ToggleButton* rec = screen->toolbar()->recButton();
    ASSERT_TRUE(rec);
    // Without an engine the record button shows no dot.
    EXPECT_FALSE(rec->indicatorDot());

    AudioEngine engine(std::make_shared<FilePlayer>());
    screen->setAudioEngine(&engine);
    auto node = std::make_shared<FilePlayer>();
    engine.setRunningUnitAtSlot(node, 2);
    // With a unit running in slot 2 the screen, told by the graph notification, shows the dot.
    sb::NotificationCenter::defaultCenter().post(AudioEngine::UpdatedIAAGraphNotification);
    EXPECT_TRUE(rec->indicatorDot());

    // While covered the screen still follows the graph; coming back it reads the state again.
    screen->enterFolder((dir / "Takes").string(), false);
    engine.setRunningUnitAtSlot(nullptr, 2);
    // A covered screen leaves the dot as it was after the unit is removed; popping back makes it
    // read the engine again and clear the dot.
    EXPECT_TRUE(rec->indicatorDot());
    nav->popViewControllerAnimated(false);
    EXPECT_FALSE(rec->indicatorDot());
    // The engine lives on this test's stack, so the screen lets go of it before the engine is
    // destroyed.
    screen->setAudioEngine(nullptr);
}

TEST_F(MasterViewControllerTest, SplitViewColumnLimitAndTableAboveTheToolbar) {
    screen = std::make_shared<MasterViewController>();
    screen->setFolder(dir.string());
    nav = std::make_shared<MyNavigationController>(screen);
    auto split = std::make_shared<sb::SplitViewController>();
    split->setViewControllers({nav, std::make_shared<sb::ViewController>()});
    window = std::make_shared<sb::Window>(sb::Rect(0, 0, 1024, 768));
    window->setRootViewController(split);
    window->makeKeyAndVisible();
    const struct {
        double width, maxColumn;
    } cases[] = {{1024, 400}, {801, 400}, {800, 350}, {700, 350}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        window->setSize({c.width, 768});
        window->layoutIfNeeded();
        EXPECT_EQ(split->maximumPrimaryColumnWidth(), c.maxColumn);
    }
    const sb::Rect view = screen->view()->bounds();
    // The toolbar takes the bottom 60 points of the screen's view and the table fills everything
    // above it.
    EXPECT_EQ(screen->toolbar()->bar()->frame(), sb::Rect(0, view.height() - 60, view.width(), 60));
    EXPECT_EQ(screen->tableView()->frame(), sb::Rect(0, 0, view.width(), view.height() - 60));
}

TEST_F(MasterViewControllerTest, KeyboardInsetsTheTableOnlyWhileOnScreen) {
    fs::create_directory(dir / "Takes");
    show();
    sb::TableView* table = screen->tableView();
    screen->tableView()->setContentOffset({0, 0});
    ASSERT_TRUE(ui::tap(screen->searchBar()->searchTextField()));
    ui::finishAnimations();
    const double tableBottom = table->convertRectTo(table->bounds(), nullptr).maxY();
    // The covered height is the table's bottom in window coordinates minus the keyboard's top;
    // content and scroll indicators are inset by exactly that.
    const double covered = tableBottom - sb::Keyboard::frame().minY();
    ASSERT_GT(covered, 0);
    EXPECT_EQ(table->contentInset().bottom, covered);
    EXPECT_EQ(table->scrollIndicatorInsets().bottom, covered);

    ASSERT_TRUE(ui::tapLabel("Cancel"));
    ui::finishAnimations();
    // Ending the search hides the keyboard and both insets return to zero.
    EXPECT_EQ(table->contentInset().bottom, 0);
    EXPECT_EQ(table->scrollIndicatorInsets().bottom, 0);

    // A covered screen no longer follows the keyboard.
    screen->enterFolder((dir / "Takes").string(), false);
    // With a subfolder screen pushed, the covered root ignores the keyboard and keeps a zero
    // inset.
    sb::Application::shared().keyboardWillShow(sb::Keyboard::frame());
    ui::finishAnimations();
    EXPECT_EQ(table->contentInset().bottom, 0);
    // The keyboard is hidden again so the shared application state does not carry into later
    // tests.
    sb::Application::shared().keyboardWillHide();
}

}  // namespace

namespace {

// The real application delegate with its window, root library screen and web server.
class LibraryAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = std::make_shared<AppDelegate>();
        // The backend factory is set before launch so the delegate's engine runs on the manual
        // backend.
        delegate->setAudioBackendFactory([] { return std::make_unique<sb::ManualAudioBackend>(); });
        sb::Application::shared().setDelegate(delegate);
    }
    void TearDown() override {
        // The web server is stopped if the delegate made one, and the loop run idle, before the
        // delegate is released.
        if (auto& server = delegate->webUploader()) server->stop();
        loop.runUntilIdle();
        ui::finishAnimations();
        delegate.reset();
    }
    void launch() {
        ASSERT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {}));
        root = delegate->masterViewController();
        // Launch is followed by an idle loop and finished animations so the root screen is fully
        // shown before use.
        loop.runUntilIdle();
        ui::finishAnimations();
    }
    WiFiDriveViewController* presentedDrive() {
        auto* presented = delegate->window()->rootViewController()->presentedViewController();
        // Null unless the root presents a navigation stack whose top controller is the drive
        // screen.
        auto* navc = dynamic_cast<sb::NavigationController*>(presented);
        return navc ? dynamic_cast<WiFiDriveViewController*>(navc->topViewController()) : nullptr;
    }
    fs::path libraryRoot() const { return Utils::documentsURL(); }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::shared_ptr<AppDelegate> delegate;
    MasterViewController* root = nullptr;
};

TEST_F(LibraryAppTest, WorldDotFollowsTheServerOnEveryScreenAndTheButtonOpensTheDrive) {
    fs::create_directories(libraryRoot() / "Loops");
    launch();
    auto loops = root->enterFolder((libraryRoot() / "Loops").string(), false);
    ASSERT_TRUE(root->toolbar()->wifiDriveButton() && loops->toolbar()->wifiDriveButton());
    EXPECT_FALSE(root->toolbar()->wifiDriveButton()->indicatorDot());
    EXPECT_FALSE(loops->toolbar()->wifiDriveButton()->indicatorDot());

    const auto& server = delegate->webUploader();
    // The server binds only to the local machine and does not announce itself.
    server->setBindAddress("127.0.0.1");
    server->setAnnouncementEnabled(false);
    ASSERT_TRUE(server->start(0, ""));
    // Starting the server sets the dot on the pushed screen and on the covered root alike;
    // stopping clears both.
    ASSERT_TRUE(loop.loop().runUntil([&] { return loops->toolbar()->wifiDriveButton()->indicatorDot(); }, 10));
    EXPECT_TRUE(root->toolbar()->wifiDriveButton()->indicatorDot()) << "the covered screen follows too";
    server->stop();
    ASSERT_TRUE(loop.loop().runUntil([&] { return !loops->toolbar()->wifiDriveButton()->indicatorDot(); }, 10));
    EXPECT_FALSE(root->toolbar()->wifiDriveButton()->indicatorDot());

    ASSERT_TRUE(ui::tapLabel("Web browser and WiFi drive"));
    ui::finishAnimations();
    WiFiDriveViewController* drive = presentedDrive();
    ASSERT_TRUE(drive);
    // The drive screen uses the delegate's own server and is shown as a custom-styled card.
    EXPECT_EQ(drive->webUploader(), server);
    EXPECT_EQ(drive->title(), "WiFi Drive");
    EXPECT_EQ(drive->navigationController()->modalPresentationStyle(), sb::ModalPresentationStyle::Custom)
        << "shown as a card over the library";
    EXPECT_EQ(drive->view()->bounds().size, sb::Size(300, 220)) << "the card holds the whole screen below its bar";
}

TEST_F(LibraryAppTest, ShowUrlClosesDialogsAndWalksDownOneScreenPerFolder) {
    fs::create_directories(libraryRoot() / "Band/Live");
    writeFile(libraryRoot() / "Band/Live/take.wav", "t");
    launch();
    auto* stack = delegate->navigationController();
    auto show = [&](const fs::path& p) {
        // A show link carries the percent-escaped path of a library item.
        return delegate->openURL(sb::Application::shared(), "sonabinder.show://" + sb::percentEscapePath(p.string()),
                                 {});
    };

    // The root itself opens nothing.
    EXPECT_TRUE(show(libraryRoot()));
    // A link to the root itself pushes nothing and opens nothing.
    EXPECT_EQ(stack->viewControllers().size(), 1u);
    EXPECT_EQ(root->openedPath(), "");

    ASSERT_TRUE(ui::tapLabel("Web browser and WiFi drive"));
    ui::finishAnimations();
    ASSERT_TRUE(presentedDrive());
    // A link to a file closes the presented drive, pushes one screen per folder on the way, opens
    // the file on the last one and selects its row.
    EXPECT_TRUE(show(libraryRoot() / "Band/Live/take.wav"));
    ui::finishAnimations();
    EXPECT_FALSE(presentedDrive());
    ASSERT_EQ(stack->viewControllers().size(), 3u);
    auto* band = dynamic_cast<MasterViewController*>(stack->viewControllers()[1].get());
    auto* live = dynamic_cast<MasterViewController*>(stack->viewControllers()[2].get());
    ASSERT_TRUE(band && live);
    EXPECT_EQ(band->title(), "Band");
    EXPECT_EQ(live->title(), "Live");
    EXPECT_EQ(live->folderLevel(), 2);
    EXPECT_EQ(live->openedPath(), (libraryRoot() / "Band/Live/take.wav").string());
    ASSERT_TRUE(waitForFirstList(*live, loop));
    ASSERT_GE(live->selectedRow(), 0);
    EXPECT_EQ(live->model().rowTexts(live->selectedRow()).first, "take.wav");

    // A second path starts again from this screen.
    EXPECT_TRUE(show(libraryRoot() / "Band"));
    ui::finishAnimations();
    ASSERT_EQ(stack->viewControllers().size(), 2u);
    EXPECT_EQ(stack->topViewController()->title(), "Band");
}

}  // namespace

namespace {

// A library screen previewing through the rig's player, the window's root, with its first list.
struct PreviewScreen {
    PreviewScreen(const fs::path& dir, sbtest::PlayerRig& rig)
        : screen(std::make_shared<MasterViewController>()),
          window(std::make_shared<sb::Window>(sb::Screen::main().bounds())) {
        screen->setFolder(dir.string());
        screen->preview().setPlayer(rig.player);
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        // Records whether the first listing arrived, checked by each test before it touches rows.
        listed = libtest::waitForFirstList(*screen, rig.loop);
    }
    std::shared_ptr<MasterViewController> screen;
    std::shared_ptr<sb::Window> window;
    bool listed = false;
};

// Previews play through the player on the engine's manual backend.
TEST(MasterViewControllerPreview, PreviewButtonPlaysAndStopsAudioRowsOnly) {
    sbtest::TempSandbox sandbox;
    sbtest::PlayerRig rig;
    const fs::path dir = Utils::documentsURL();
    fs::copy_file(rig.constantWav("a.wav", 1.0, 0.5f), dir / "a.wav");
    fs::copy_file(rig.constantWav("a2.wav", 1.0, 0.25f), dir / "a2.wav");
    libtest::writeFile(dir / "b.wav", "not audio at all");
    libtest::writeFile(dir / "notes.txt", "text");

    PreviewScreen shown(dir, rig);
    ASSERT_TRUE(shown.listed);
    auto& screen = shown.screen;
    auto& window = shown.window;
    auto row = [&](const char* name) { return screen->rowForItemWithPath((dir / name).string()); };

    // Only rows the screen treats as audio get a preview button; the text file has none, the .wav
    // that holds no audio has one.
    EXPECT_FALSE(screen->preview().buttonForRow(row("notes.txt")));
    auto* button = screen->preview().buttonForRow(row("a.wav"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibilityLabel(), "Preview play a.wav");
    ASSERT_TRUE(ui::tap(*button));
    EXPECT_TRUE(rig.player->isPlaying());
    ASSERT_TRUE(screen->preview().playingItem());
    EXPECT_EQ(screen->preview().playingItem()->name(), "a.wav");
    // Tapping the button plays the file without selecting its row; a second tap stops it.
    EXPECT_EQ(screen->selectedRow(), -1) << "the preview does not open the file";

    ASSERT_TRUE(ui::tap(*button));
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_FALSE(screen->preview().playingItem());

    // A file the player cannot load leaves its button stopped.
    auto* bad = screen->preview().buttonForRow(row("b.wav"));
    ASSERT_TRUE(bad);
    // A file the player cannot load leaves nothing playing.
    ASSERT_TRUE(ui::tap(*bad));
    EXPECT_FALSE(screen->preview().playingItem());
    EXPECT_FALSE(rig.player->isPlaying());

    // With auto-preview on, the end of a file moves on to the next audio row only.
    AudioEngine engine(std::make_shared<FilePlayer>());
    engine.setAutoPlayNext(true);
    screen->setAudioEngine(&engine);
    ASSERT_TRUE(ui::tap(*button));
    // The three .wav rows are adjacent, so the next row after each finish is known.
    ASSERT_EQ(row("a.wav") + 1, row("a2.wav"));
    ASSERT_EQ(row("a2.wav") + 1, row("b.wav"));
    // With auto-play-next on, a finish notification from the player moves on to a2.wav; the next
    // finish reaches b.wav, which cannot be loaded, so the run ends.
    sb::NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, rig.player.get());
    ASSERT_TRUE(screen->preview().playingItem());
    EXPECT_EQ(screen->preview().playingItem()->name(), "a2.wav");
    EXPECT_EQ(*rig.player->url(), dir / "a2.wav");
    sb::NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, rig.player.get());
    EXPECT_FALSE(screen->preview().playingItem()) << "b.wav is next and cannot be loaded: the run ends";

    // The document view's "StopPreview" ends a preview on every screen.
    ASSERT_TRUE(ui::tap(*button));
    ASSERT_TRUE(screen->preview().playingItem());
    // The stop notification ends the preview and the player.
    sb::NotificationCenter::defaultCenter().post(kStopPreviewNotification);
    EXPECT_FALSE(screen->preview().playingItem());
    EXPECT_FALSE(rig.player->isPlaying());

    // Leaving the screen ends a running preview.
    ASSERT_TRUE(ui::tap(*button));
    ASSERT_TRUE(rig.player->isPlaying());
    // Taking the screen off the window stops a running preview while the application is active.
    window->setRootViewController(std::make_shared<sb::ViewController>());
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_FALSE(screen->preview().playingItem());
    screen->setAudioEngine(nullptr);
}

TEST(MasterViewControllerPreview, RingFollowsThePlayedFractionOnTheManualClock) {
    sbtest::TempSandbox sandbox;
    sbtest::PlayerRig rig;
    const fs::path dir = Utils::documentsURL();
    fs::copy_file(rig.constantWav("a.wav", 1.0, 0.5f), dir / "a.wav");

    PreviewScreen shown(dir, rig);
    ASSERT_TRUE(shown.listed);
    auto& screen = shown.screen;
    auto& window = shown.window;

    CycleIndicatorView* ring = screen->preview().ring();
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isHidden());
    // The ring sits 1 point inside its button, 38 × 38, and is hidden until a preview plays.
    EXPECT_EQ(ring->frame(), sb::Rect(1, 1, 38, 38));
    EXPECT_EQ(ring->dotMode(), 2);
    EXPECT_EQ(ring->lineWidth(), 2);
    screen->preview().updatePosition();
    // With nothing loaded the length is zero, so the position stays 0 rather than dividing by
    // zero.
    EXPECT_EQ(ring->dotPos(), 0) << "nothing loaded: no length to divide by";

    auto* button = screen->preview().buttonForRow(0);
    ASSERT_TRUE(button);
    ASSERT_TRUE(ui::tap(*button));
    // Playing moves the ring into the tapped button, shows it and starts the update timer.
    EXPECT_EQ(ring->superview(), button);
    EXPECT_FALSE(ring->isHidden());
    EXPECT_TRUE(screen->preview().isTimerRunning());
    rig.run(0.5);
    // After half a unit of a one-unit file the ring shows the played fraction, within 0.1 of a
    // unit, and is past 0.3.
    EXPECT_NEAR(ring->dotPos(), rig.player->currentTime() / rig.player->length(), 0.1 / rig.player->length());
    EXPECT_GT(ring->dotPos(), 0.3);

    ASSERT_TRUE(ui::tap(*button));
    // Stopping hides the ring and stops the timer.
    EXPECT_TRUE(ring->isHidden());
    EXPECT_FALSE(screen->preview().isTimerRunning());

    // In the background, leaving the screen lets the preview play on.
    ASSERT_TRUE(ui::tap(*button));
    sb::Application::shared().setState(sb::Application::State::Background);
    window->setRootViewController(std::make_shared<sb::ViewController>());
    // In the background state leaving the screen lets the preview play on.
    EXPECT_TRUE(rig.player->isPlaying());
    EXPECT_TRUE(screen->preview().playingItem());
    // The state is set back to active and the preview stopped so later tests start silent.
    sb::Application::shared().setState(sb::Application::State::Active);
    screen->preview().stop();
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_FALSE(screen->preview().isTimerRunning());
}

}  // namespace

namespace {

TEST_F(MasterViewControllerTest, RowsAreDarkAudioRowsShowAPlayGlyphAndTheFooterSpansTheList) {
    show();
    auto* cell = cellNamed("beat.wav");
    ASSERT_TRUE(cell);
    // The preview buttons flip in when their rows are first laid out.
    ui::finishAnimations();
    // The window is rendered at scale 2 and saved so the pixel checks can be inspected.
    sb::Image picture = ui::render(*window, 2);
    ASSERT_TRUE(ui::savePicture(picture, "library-rows"));
    // An unmarked row shows the table's dark grey, not a white cell.
    const sb::Point inRow = cell->convertPointTo({cell->bounds().width() / 2, 4}, window.get());
    // The pixel 4 points into the row, halfway across, must be close to a 0.25 grey level.
    EXPECT_TRUE(ui::pixelNear(picture, inRow, sb::Color::whiteLevel(0.25), 0.05));
    // The preview button shows its play glyph.
    auto* button = screen->preview().buttonForRow(screen->rowForItemWithPath((dir / "beat.wav").string()));
    ASSERT_TRUE(button);
    const sb::Point centre = button->convertPointTo({button->bounds().width() / 2 + 1, button->bounds().height() / 2}, window.get());
    // The button's centre, offset one point to the right, must differ clearly from the row's grey,
    // so a glyph is drawn there.
    EXPECT_FALSE(ui::pixelNear(picture, centre, sb::Color::whiteLevel(0.25), 0.2));
    // The count stays centred under the list when the list becomes narrower (a split view column).
    window->setFrame({0, 0, 400, window->bounds().height()});
    window->layoutIfNeeded();
    auto footer = screen->tableView()->tableFooterView();
    ASSERT_TRUE(footer && !footer->subviews().empty());
    // After the window narrows to 400 the footer's label is exactly as wide as the table, which
    // keeps its text centred.
    EXPECT_EQ(footer->subviews().front()->frame().width(), screen->tableView()->bounds().width());
}

}  // namespace
