#include <gtest/gtest.h>

#include "audio/AudioEngine.h"
#include "audio/PlayerRig.h"
#include "platform/foundation/NotificationCenter.h"
#include "library/MasterViewController.h"
#include "library/MyNavigationController.h"
#include "platform/ui/Button.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/Toolbar.h"
#include "library/LibraryTestSupport.h"
#include "library/Utils.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;

class MasterViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Utils::rememberNewFile(std::nullopt);
        dir = Utils::documentsURL();
        writeFile(dir / "beat.wav", std::string(1000, 'x'));
        setMTime(dir / "beat.wav", sb::secondsSince1970(*sb::parseDate("2024-05-06 07:08:09")));
        fs::create_directory(dir / "Loops");
    }
    void TearDown() override {
        window.reset();
        nav.reset();
        screen.reset();
        Utils::rememberNewFile(std::nullopt);
    }
    void show() {
        screen = std::make_shared<MasterViewController>();
        screen->setFolder(dir.string());
        screen->setTitle("Library");
        nav = std::make_shared<MyNavigationController>(screen);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        ASSERT_TRUE(loop.loop().runUntil([&] { return screen->model().filelist() != nullptr; }, 10));
        loop.runUntilIdle();
    }
    sb::TableViewCell* cellNamed(const std::string& name) {
        int row = screen->model().rowForItemWithPath((dir / name).string());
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
    EXPECT_EQ(screen->rowTexts(1).second, "2024-05-06 07:08:09 • 1000 Bytes");
}

TEST_F(MasterViewControllerTest, ArrivingFileIsGreyedUntilCompleteThenThePendingFileIsSelected) {
    show();
    writeFile(dir / "take.wav", "abc");
    Utils::rememberNewFile((dir / "take.wav").string());
    ASSERT_TRUE(loop.loop().runUntil([&] { return cellNamed("take.wav") != nullptr; }, 5));
    auto* cell = cellNamed("take.wav");
    EXPECT_DOUBLE_EQ(cell->contentView().alpha(), 0.5);
    EXPECT_FALSE(cell->isUserInteractionEnabled());
    EXPECT_EQ(screen->selectedRow(), -1);

    loop.runFor(1.0);
    cell = cellNamed("take.wav");
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->contentView().alpha(), 1.0);
    EXPECT_TRUE(cell->isUserInteractionEnabled());
    EXPECT_EQ(screen->rowTexts(screen->selectedRow()).first, "take.wav");
    EXPECT_FALSE(Utils::lastNewFile());
}

TEST_F(MasterViewControllerTest, LeavingTheScreenStopsWatching) {
    show();
    EXPECT_TRUE(screen->model().isWatching());
    window->setRootViewController(std::make_shared<sb::ViewController>());
    nav.reset();
    EXPECT_FALSE(screen->model().isWatching());
    EXPECT_TRUE(screen->model().cancelFilelistUpdate());
}

TEST_F(MasterViewControllerTest, EditModeSwitchesBetweenTheHintAndTheActionSets) {
    show();
    ASSERT_EQ(screen->currentToolbarSet(), MasterViewController::ToolbarSet::Normal);
    EXPECT_FALSE(screen->actionList());

    screen->toggleEditState();
    loop.runUntilIdle();
    EXPECT_EQ(screen->currentToolbarSet(), MasterViewController::ToolbarSet::Hint);
    EXPECT_TRUE(ui::findView("Select files & folders\nto move or delete."));
    ASSERT_TRUE(screen->actionList());
    EXPECT_TRUE(screen->actionList()->empty());

    ASSERT_TRUE(ui::pickRow(*screen->tableView(), sb::IndexPath::forRow(1, 0)));
    EXPECT_EQ(screen->currentToolbarSet(), MasterViewController::ToolbarSet::Action);
    EXPECT_EQ(screen->toolBar()->items(), screen->actionButtonItems());
    EXPECT_EQ(screen->actionList()->size(), 1u);
    EXPECT_EQ(screen->selectedRow(), -1) << "a tap in edit mode marks the row instead of selecting it";
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "nor does it open anything";

    ASSERT_TRUE(ui::pickRow(*screen->tableView(), sb::IndexPath::forRow(1, 0)));
    EXPECT_EQ(screen->currentToolbarSet(), MasterViewController::ToolbarSet::Hint);

    screen->toggleEditState();
    EXPECT_EQ(screen->currentToolbarSet(), MasterViewController::ToolbarSet::Normal);
    EXPECT_FALSE(screen->actionList());
}

TEST(MasterViewControllerRows, ToolbarButtonsNarrowOnSmallToolbars) {
    const struct {
        double toolbar, button;
    } cases[] = {{768, 46}, {322, 46}, {320, 46}, {300, 43}, {280, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toolbar);
        EXPECT_EQ(MasterViewController::toolbarButtonWidth(c.toolbar), c.button);
    }
}

TEST(MasterViewControllerRows, FooterTexts) {
    EXPECT_EQ(MasterViewController::footerText(std::nullopt), "LOADING...");
    EXPECT_EQ(MasterViewController::footerText(0), "NO ITEMS");
    EXPECT_EQ(MasterViewController::footerText(1), "1 ITEM");
    EXPECT_EQ(MasterViewController::footerText(2), "2 ITEMS");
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
        EXPECT_EQ(MasterViewController::ageText(MasterViewController::daysBetweenDate(then, now)), c.text);
    }
    EXPECT_EQ(MasterViewController::daysBetweenDate(std::nullopt, now), 0);
}

TEST_F(MasterViewControllerTest, SystemFoldersAndTrashRowsHaveTheirOwnSubtitles) {
    fs::create_directories(Utils::trashcanURL() / "2024-01-01 10:00:00");
    setMTime(Utils::trashcanURL() / "2024-01-01 10:00:00", sb::secondsSince1970(sb::now()) - 30 * 3600);
    fs::create_directories(Utils::localDocumentsURL());
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    show();
    auto subtitle = [&](const fs::path& p) { return screen->rowTexts(screen->rowForItemWithPath(p.string())).second; };
    EXPECT_EQ(subtitle(Utils::trashcanURL()), "Deleted items");
    EXPECT_EQ(subtitle(Utils::localDocumentsLinkURL()), "Shared with computer");
    EXPECT_EQ(subtitle(dir / "Loops").size(), std::string("yyyy-MM-dd HH:mm:ss").size());

    ASSERT_TRUE(ui::pickRow("Trash"));
    loop.runFor(1.0);
    auto* trash = dynamic_cast<MasterViewController*>(nav->topViewController());
    ASSERT_TRUE(trash);
    ASSERT_TRUE(loop.loop().runUntil([&] { return trash->model().filelist() != nullptr; }, 10));
    EXPECT_EQ(trash->rowTexts(0), (std::pair<std::string, std::string>{"2024-01-01 10:00:00", "Yesterday"}));
}

TEST_F(MasterViewControllerTest, FoldersOpenAsNewScreensAndFilesAreSelected) {
    writeFile(dir / "Loops/inner.wav", "ab");
    show();
    EXPECT_EQ(screen->footerLabelText(), "2 ITEMS");
    ASSERT_TRUE(ui::pickRow("beat.wav"));
    EXPECT_EQ(screen->rowTexts(screen->selectedRow()).first, "beat.wav");
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    ASSERT_TRUE(ui::pickRow("Loops"));
    loop.runFor(1.0);
    auto* loops = dynamic_cast<MasterViewController*>(nav->topViewController());
    ASSERT_TRUE(loops);
    EXPECT_EQ(loops->title(), "Loops");
    EXPECT_EQ(loops->folderLevel(), 1);
    ASSERT_TRUE(loop.loop().runUntil([&] { return loops->model().filelist() != nullptr; }, 10));
    loop.runUntilIdle();
    EXPECT_EQ(ui::visibleCellTexts(*loops->tableView()), std::vector<std::string>{"inner.wav"});
    EXPECT_EQ(loops->footerLabelText(), "1 ITEM");
    EXPECT_FALSE(screen->model().isWatching()) << "the covered screen stops following its folder";
}

TEST_F(MasterViewControllerTest, TitleLongPressShowsTheContainerOfTheRootButGoesNoFurther) {
    show();
    screen->titleLongPressBegan();
    loop.runFor(1.0);
    auto* up = dynamic_cast<MasterViewController*>(nav->topViewController());
    ASSERT_TRUE(up && up != screen.get());
    EXPECT_EQ(up->title(), "..");
    ASSERT_TRUE(loop.loop().runUntil([&] { return up->model().filelist() != nullptr; }, 10));
    EXPECT_GE(up->rowForItemWithPath((dir / ".." / dir.filename()).string()), 0) << "the root's own folder is listed";

    up->titleLongPressBegan();
    loop.runFor(1.0);
    EXPECT_EQ(nav->topViewController(), up) << "nothing above the container";
}

TEST_F(MasterViewControllerTest, SortButtonAndSearch) {
    const int savedMode = FileListModel::sortMode();
    FileListModel::setSortMode(0);
    show();
    ASSERT_TRUE(screen->sortButton());
    EXPECT_EQ(screen->sortButton()->currentTitle(), "SORTED BY NAME");
    ASSERT_TRUE(ui::tapLabel("SORTED BY NAME"));
    EXPECT_EQ(FileListModel::sortMode(), 1);
    EXPECT_EQ(screen->sortButton()->currentTitle(), "SORTED BY DATE");

    auto* bar = screen->searchBar();
    EXPECT_EQ(screen->tableView()->contentOffset().y, bar->frame().height()) << "the bar waits above the list";
    screen->tableView()->setContentOffset({0, 0});  // pulled down
    ASSERT_TRUE(ui::tap(bar->searchTextField()));
    EXPECT_EQ(screen->footerLabelText(), "NO ITEMS") << "an empty field searches for nothing";
    ASSERT_TRUE(ui::typeText("beat"));
    EXPECT_EQ(ui::visibleCellTexts(*screen->tableView()), std::vector<std::string>{"beat.wav"});
    EXPECT_FALSE(screen->sortButton());
    EXPECT_TRUE(ui::findView("SEARCH RESULTS"));
    ASSERT_TRUE(ui::typeText("zzz"));
    EXPECT_EQ(screen->footerLabelText(), "NO ITEMS");

    ASSERT_TRUE(ui::tapLabel("Cancel"));
    EXPECT_EQ(screen->footerLabelText(), "2 ITEMS");
    EXPECT_EQ(bar->text(), "");
    window->layoutIfNeeded();
    EXPECT_TRUE(ui::findView("SORTED BY DATE"));
    EXPECT_FALSE(ui::findView("SEARCH RESULTS"));
    FileListModel::setSortMode(savedMode);
}

}  // namespace

namespace {

// Previews play through the player on the engine's manual backend.
TEST(MasterViewControllerPreview, PreviewButtonPlaysAndStopsAudioRowsOnly) {
    sbtest::TempSandbox sandbox;
    sbtest::PlayerRig rig;
    const fs::path dir = Utils::documentsURL();
    fs::copy_file(rig.constantWav("a.wav", 1.0, 0.5f), dir / "a.wav");
    fs::copy_file(rig.constantWav("a2.wav", 1.0, 0.25f), dir / "a2.wav");
    libtest::writeFile(dir / "b.wav", "not audio at all");
    libtest::writeFile(dir / "notes.txt", "text");

    auto screen = std::make_shared<MasterViewController>();
    screen->setFolder(dir.string());
    screen->setPreviewPlayer(rig.player);
    auto window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return screen->model().filelist() != nullptr; }, 10));
    rig.loop.runUntilIdle();
    auto row = [&](const char* name) { return screen->rowForItemWithPath((dir / name).string()); };

    EXPECT_FALSE(screen->previewButtonForRow(row("notes.txt")));
    auto* button = screen->previewButtonForRow(row("a.wav"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibilityLabel(), "Preview play a.wav");
    ASSERT_TRUE(ui::tap(*button));
    EXPECT_TRUE(rig.player->isPlaying());
    ASSERT_TRUE(screen->playingItem());
    EXPECT_EQ(screen->playingItem()->name(), "a.wav");
    EXPECT_EQ(screen->selectedRow(), -1) << "the preview does not open the file";

    ASSERT_TRUE(ui::tap(*button));
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_FALSE(screen->playingItem());

    // A file the player cannot load leaves its button stopped.
    auto* bad = screen->previewButtonForRow(row("b.wav"));
    ASSERT_TRUE(bad);
    ASSERT_TRUE(ui::tap(*bad));
    EXPECT_FALSE(screen->playingItem());
    EXPECT_FALSE(rig.player->isPlaying());

    // With auto-preview on, the end of a file moves on to the next audio row only.
    const bool savedAuto = AudioEngine::autoPlayNext();
    AudioEngine::setAutoPlayNext(true);
    ASSERT_TRUE(ui::tap(*button));
    ASSERT_EQ(row("a.wav") + 1, row("a2.wav"));
    ASSERT_EQ(row("a2.wav") + 1, row("b.wav"));
    sb::NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, rig.player.get());
    ASSERT_TRUE(screen->playingItem());
    EXPECT_EQ(screen->playingItem()->name(), "a2.wav");
    EXPECT_EQ(*rig.player->url(), dir / "a2.wav");
    sb::NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, rig.player.get());
    EXPECT_FALSE(screen->playingItem()) << "b.wav is next and cannot be loaded: the run ends";
    AudioEngine::setAutoPlayNext(savedAuto);

    // The document view's "StopPreview" ends a preview on every screen.
    ASSERT_TRUE(ui::tap(*button));
    ASSERT_TRUE(screen->playingItem());
    sb::NotificationCenter::defaultCenter().post("StopPreview");
    EXPECT_FALSE(screen->playingItem());
    EXPECT_FALSE(rig.player->isPlaying());

    // Leaving the screen ends a running preview.
    ASSERT_TRUE(ui::tap(*button));
    ASSERT_TRUE(rig.player->isPlaying());
    window->setRootViewController(std::make_shared<sb::ViewController>());
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_FALSE(screen->playingItem());
}

}  // namespace
