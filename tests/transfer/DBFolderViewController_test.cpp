/*
 * Tests the folder picker that chooses a Dropbox destination: its header and button texts, and,
 * against LinkedCloud's fake service, listing, folder creation, cancelling and behaviour under
 * rate limits. The fixture presents each picker inside a navigation controller on the UiTest root.
 * It records every value passed to the done block in chosen, so a test compares exactly what the
 * picker answered and how often. open waits until the listing has ended; present returns at once.
 */
#include <gtest/gtest.h>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ToggleButton.h"
#include "library/EditNameViewController.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/UiFixture.h"
#include "transfer/CloudSupport.h"
#include "transfer/DBFolderViewController.h"

using namespace sb;
using cloudtest::frontAlert;
using cloudtest::settle;

// Each case builds a fresh picker, so the texts depend only on its sources. The count is the set's
// size, and an empty set still takes the plural forms.
TEST(DBFolderTexts, HeaderAndButtonFollowTheNumberOfSources) {
    struct Case {
        std::set<std::string> sources;
        const char* header;
        const char* button;
    };
    for (const Case& c : {Case{{"/a"}, "Exporting 1 item to Dropbox\nChoose destination folder", "Export item here"},
                          Case{{"/a", "/b", "/c"}, "Exporting 3 items to Dropbox\nChoose destination folder",
                               "Export items here"},
                          Case{{}, "Exporting 0 items to Dropbox\nChoose destination folder", "Export items here"}}) {
        DBFolderViewController picker;
        picker.setSources(c.sources);
        EXPECT_EQ(picker.headerText(), c.header);
        EXPECT_EQ(picker.moveButtonTitle(), c.button);
    }
    // A picker whose folder was never set joins the name to the root as "/New Folder". After
    // setFolder, the name follows the folder with a single slash.
    DBFolderViewController atRoot;
    EXPECT_EQ(atRoot.pathForNewFolder("New Folder"), "/New Folder");
    atRoot.setFolder("/Music");
    EXPECT_EQ(atRoot.pathForNewFolder("New Folder"), "/Music/New Folder");
}

class DBFolderPickerTest : public UiTest {
protected:
    // The navigation controller, which holds the picker, is released before the base fixture tears
    // down the UI.
    void TearDown() override {
        nav.reset();
        UiTest::TearDown();
    }
    std::shared_ptr<DBFolderViewController> open(const std::string& folder) {
        auto picker = present(folder);
        // The picker is taken to be listed once its activity view stops animating, with settle's
        // 20 s limit.
        EXPECT_TRUE(settle([&] { return !picker->activityView()->isAnimating(); }));
        return picker;
    }
    // Shown; its listing may still run.
    std::shared_ptr<DBFolderViewController> present(const std::string& folder) {
        auto picker = std::make_shared<DBFolderViewController>();
        picker->setFolder(folder);
        picker->setTitle("Dropbox");
        picker->setSources({"/lib/a.wav"});
        // Each answer is appended rather than overwritten, so a second answer shows up. nullopt
        // means no folder was chosen.
        picker->setDoneBlock([this](std::optional<std::string> f) { chosen.push_back(f); });
        nav = Utils::makeNavCtrl2WithRoot(picker);
        root->present(nav, false);
        ui::finishAnimations();
        return picker;
    }
    // Types the name into the open "Create Folder" dialog and confirms it.
    void createFolder(DBFolderViewController& picker, const std::string& name) {
        picker.addFolderPress();
        ui::finishAnimations();
        // The name dialog arrives as a navigation controller presented over nav, with the editor
        // on top. If either is missing, the ASSERT returns from this helper only, and the test
        // records the failure.
        auto* dialogNav = dynamic_cast<NavigationController*>(nav->presentedViewController());
        ASSERT_NE(dialogNav, nullptr);
        auto* dialog = dynamic_cast<EditNameViewController*>(dialogNav->topViewController());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), "Create Folder");
        EXPECT_EQ(dialog->txtField()->text(), "New Folder");
        dialog->txtField()->setText(name);
        dialog->renameTapped();
    }

    cloudtest::LinkedCloud cloud;
    std::shared_ptr<MyNavigationController> nav;
    std::vector<std::optional<std::string>> chosen;
};

TEST_F(DBFolderPickerTest, ListsOnlyFoldersOfEveryPageSorted) {
    // With a page size of 2, the six entries span three pages, so the picker must follow
    // continuations to see every folder. song.wav is a file and must be left out.
    cloud.server.setPageSize(2);
    for (const char* f : {"/Music/zeta", "/Music/Take 2", "/Music/Beta", "/Music/take 10", "/Music/alpha"})
        cloud.server.addFolder(f);
    cloud.server.addFile("/Music/song.wav", "x");
    auto picker = open("/Music");
    // Case ignored, digits compared as text.
    EXPECT_EQ(picker->filelist(), (std::vector<std::string>{"/Music/alpha", "/Music/Beta", "/Music/take 10", "/Music/Take 2",
                                                            "/Music/zeta"}));
    // Cells show only the last path component, in the same order as filelist.
    EXPECT_EQ(ui::visibleCellTexts(*picker->tableView()),
              (std::vector<std::string>{"alpha", "Beta", "take 10", "Take 2", "zeta"}));
    // donePress answers the folder the picker shows.
    picker->donePress();
    EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{"/Music"}));
}

TEST_F(DBFolderPickerTest, ANewFolderIsCreatedInsideTheLevelAndEntered) {
    cloud.server.addFolder("/Music");
    auto picker = open("/Music");
    createFolder(*picker, "New Folder");
    // A successful creation pushes a second picker for the new folder onto the stack.
    ASSERT_TRUE(settle([&] { return nav->viewControllers().size() == 2; }));
    ui::finishAnimations();
    EXPECT_EQ(cloud.server.createdFolders(), (std::vector<std::string>{"/Music/New Folder"}));
    auto* next = dynamic_cast<DBFolderViewController*>(nav->topViewController());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->folder(), "/Music/New Folder");
    EXPECT_EQ(next->title(), "New Folder");
    // The name dialog has gone once the new level is entered.
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST_F(DBFolderPickerTest, ATakenOrUnusableNameIsRefusedWithoutAskingTheService) {
    cloud.server.addFolder("/Music/Loops");
    auto picker = open("/Music");
    // "loops" differs from the existing "Loops" only in case and is refused as taken; ".." is
    // refused as unusable. Each round closes the alert and dismisses the dialog before the next
    // one opens.
    for (const char* name : {"loops", ".."}) {
        createFolder(*picker, name);
        ui::finishAnimations();
        EXPECT_EQ(frontAlert().first, "Create Folder") << name;
        EXPECT_EQ(frontAlert().second, std::string(name) == ".." ? "This name can't be used for a folder, please choose another one."
                                                                 : "An item with that name already exists.");
        ASSERT_TRUE(ui::pressAlertButton("OK"));
        ui::advance(1);
        picker->dismiss(false);
        ui::finishAnimations();
    }
    // Neither refused name reached the fake service.
    EXPECT_TRUE(cloud.server.createdFolders().empty());
}

TEST_F(DBFolderPickerTest, CancelAndUnlinkAnswerNoFolder) {
    auto picker = open("");
    picker->cancelPress();
    // accountPress asks for confirmation, and "Yes" makes the picker answer nullopt a second time,
    // after the cancel.
    picker->accountPress();
    ASSERT_TRUE(ui::pressAlertButton("Yes"));
    ui::advance(1);
    EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST_F(DBFolderPickerTest, WhileTheServiceAsksToWaitThePickerSaysSoAndClosingSendsNothingMore) {
    // The fake asks for 3600 s on both routes, but retryQuickly(1.0) caps each wait at 1 s, which
    // is the wait the busy label reports.
    cloud.retryQuickly(1.0);
    for (const char* route : {"/2/files/list_folder", "/2/users/get_current_account"})
        cloud.server.failNext(route, 429, 100, 3600);
    // present rather than open, because the listing never completes while the service keeps
    // refusing.
    auto picker = present("");
    picker->updateAccountInfo();
    // Waits until the busy label shows and the account request has gone out, so both retried
    // routes are in play.
    ASSERT_TRUE(settle([&] {
        return !picker->busyLabel()->isHidden() && cloud.server.count("/2/users/get_current_account") > 0;
    }));
    EXPECT_EQ(picker->busyLabel()->text(), "Dropbox is busy: waiting 1 s");

    // Cancel answers no folder; the batch engine then dismisses the picker.
    picker->cancelPress();
    // The test dismisses the picker itself, through the root.
    root->dismiss(true);
    ui::finishAnimations();
    // For 1.5 s after the close, longer than the 1 s wait, neither route is requested again, so a
    // retry left pending would have shown up.
    EXPECT_TRUE(cloud.sendsNothingMore({"/2/files/list_folder", "/2/users/get_current_account"}, 1.5));
    ui::runUntilIdle();
    // No failure alert surfaces after the picker has closed.
    EXPECT_TRUE(ui::alerts().empty());
    EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{std::nullopt}));
}
