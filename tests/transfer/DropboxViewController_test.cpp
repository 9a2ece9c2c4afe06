/*
 * Tests the Dropbox browser against a fake linked cloud whose server can hold files, split
 * listings into pages and fail chosen routes. present() builds a browser for a folder, records
 * what its done block hands back, and shows it inside a navigation controller the fixture keeps.
 * open() also waits until the first listing ends. The fixture installs a player factory, so every
 * preview the browser starts is a ScriptedPlayer the test can reach through players and advance by
 * hand. The remaining helpers find rows, preview buttons and toolbar items by the names and labels
 * a user would see.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/CycleIndicatorView.h"
#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/UiFixture.h"
#include "transfer/CloudPreviewPlayer.h"
#include "transfer/CloudSupport.h"
#include "transfer/DropboxViewController.h"

using namespace sb;
using cloudtest::frontAlert;
using cloudtest::settle;

namespace {

// A preview player the test drives: it records its link and waits to be told.
struct ScriptedPlayer : CloudPreviewPlayer {
    // Keeps the link it was made for, so a test can check which temporary link the browser asked
    // for.
    explicit ScriptedPlayer(std::string u) : url(std::move(u)) {}
    Status status() const override { return state; }
    // Nothing plays until the test calls the stored callback itself, for example pending(true)
    // once the status is ReadyToPlay.
    void preroll(std::function<void(bool)> done) override { pending = std::move(done); }
    // Clearing the callback lets a test see, through an empty pending, that a preroll was
    // withdrawn.
    void cancelPendingPrerolls() override { pending = nullptr; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    // The fixed position of 1 s into 4 s is a quarter, which the preview test expects back as the
    // cycle view's dot position of 0.25.
    double currentTime() const override { return 1; }
    double duration() const override { return 4; }
    // Reports the new status to whatever observer the browser attached, as a real player would
    // when its state changes.
    void become(Status s) {
        state = s;
        if (onStatusChange) onStatusChange(s);
    }
    std::string url;
    Status state = Status::Unknown;
    std::function<void(bool)> pending;
    bool playing = false;
};

}  // namespace

class DropboxBrowserTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Each player the browser creates is appended to players in creation order, so
        // players.size() counts the previews started.
        CloudPreviewPlayer::setFactory([this](const std::string& url) {
            auto p = std::make_shared<ScriptedPlayer>(url);
            players.push_back(p);
            return p;
        });
    }
    void TearDown() override {
        // The factory captures this fixture, so it is cleared before the fixture is destroyed.
        CloudPreviewPlayer::setFactory(nullptr);
        nav.reset();
        UiTest::TearDown();
    }
    // A listing that never ends fails the test through EXPECT_TRUE, but the browser is still
    // returned.
    std::shared_ptr<DropboxViewController> open(const std::string& folder = "") {
        auto browser = present(folder);
        EXPECT_TRUE(settle([&] { return !browser->activityView()->isAnimating(); }));
        return browser;
    }
    // Shown; its listing may still run.
    std::shared_ptr<DropboxViewController> present(const std::string& folder = "") {
        auto browser = std::make_shared<DropboxViewController>();
        browser->setFolder(folder);
        browser->setTitle("Dropbox");
        // Unlinking calls this with both values empty, while importing passes a set of items and
        // the browser's folder, "" for the root.
        browser->setDoneBlock([this](std::optional<std::set<CloudItemPtr>> items, std::optional<std::string> f) {
            done = true;
            picked = items;
            pickedFolder = f;
        });
        // The controller is stored in the fixture so tests can pop levels from it and read its top
        // view controller.
        nav = Utils::makeNavCtrl2WithRoot(browser);
        root->present(nav, false);
        ui::finishAnimations();
        return browser;
    }
    std::vector<std::string> names(const DropboxViewController& b) {
        std::vector<std::string> out;
        for (const auto& i : b.filelist()) out.push_back(i->name);
        return out;
    }
    // Returns -1 when no entry has that name.
    int rowOf(const DropboxViewController& b, const std::string& name) {
        for (std::size_t i = 0; i < b.filelist().size(); ++i)
            if (b.filelist()[i]->name == name) return static_cast<int>(i);
        return -1;
    }
    // Yields nullptr when the row has no cell or its accessory is not a CloudPreviewButton, which
    // is how tests show that a row has no preview.
    CloudPreviewButton* previewButton(DropboxViewController& b, const std::string& name) {
        auto cell = b.tableView()->cellForRow(IndexPath::forRow(rowOf(b, name), 0));
        return cell ? dynamic_cast<CloudPreviewButton*>(cell->accessoryView().get()) : nullptr;
    }
    // Only items with a custom view are compared, so the flexible space is never matched.
    bool toolbarShows(DropboxViewController& b, const std::string& label) {
        for (auto& item : b.toolBar()->items())
            if (item->customView() && (item->customView()->accessibilityLabel() == label)) return true;
        return false;
    }

    cloudtest::LinkedCloud cloud;
    std::shared_ptr<MyNavigationController> nav;
    std::vector<std::shared_ptr<ScriptedPlayer>> players;
    bool done = false;
    std::optional<std::set<CloudItemPtr>> picked;
    std::optional<std::string> pickedFolder;
};

// Runs once with a working account and once with a broken one, and dismisses the browser at the
// end of each pass so the next pass opens a fresh one.
TEST_F(DropboxBrowserTest, AccountHeaderReadsConnectingThenTheNameOrNotConnected) {
    cloud.retryQuickly(0.05);
    for (bool broken : {false, true}) {
        cloud.server.setAccountBroken(broken);
        auto b = open();
        EXPECT_EQ(b->headerView()->currentTitle(), "ACCOUNT: (connecting...)");
        b->updateAccountInfo();
        // The header first reads "(connecting...)" and changes only after the account request has
        // answered, whether it succeeded or failed.
        ASSERT_TRUE(settle([&] { return b->accountInfoString().has_value(); }));
        EXPECT_EQ(b->headerView()->currentTitle(), broken ? "ACCOUNT: (not connected)" : "ACCOUNT: Test User");
        // Two tones: the word dimmer than the account.
        b->headerView()->layoutSubviews();
        const auto& parts = b->headerView()->titleLabel().coloredParts();
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].text, "ACCOUNT: ");
        EXPECT_EQ(parts[0].color, Color::whiteLevel(0.5));
        EXPECT_EQ(parts[1].color, Color::whiteLevel(0.8));
        root->dismiss(false);
        ui::finishAnimations();
    }
}

// Six entries in pages of two need three pages: one list_folder call and then two continue calls,
// which the count below checks. Folders sort ahead of files, case is ignored ("beats" before
// "Drums"), and numbers compare by value ("track 2" before "Track 10").
TEST_F(DropboxBrowserTest, APagedListingShowsEachEntryOnceFoldersFirstInNaturalOrder) {
    cloud.server.setPageSize(2);
    for (const char* f : {"/Track 10.wav", "/bank.sf2", "/track 2.wav", "/song.mid"}) cloud.server.addFile(f, "x");
    cloud.server.addFolder("/Drums");
    cloud.server.addFolder("/beats");
    auto b = open();
    EXPECT_EQ(names(*b), (std::vector<std::string>{"beats", "Drums", "bank.sf2", "song.mid", "track 2.wav", "Track 10.wav"}));
    EXPECT_EQ(cloud.server.count("/2/files/list_folder/continue"), 2);
    // Only audio that is neither a SoundFont nor MIDI gets a preview button.
    for (const char* name : {"bank.sf2", "song.mid", "Drums"}) EXPECT_EQ(previewButton(*b, name), nullptr) << name;
    ASSERT_NE(previewButton(*b, "track 2.wav"), nullptr);
    EXPECT_EQ(previewButton(*b, "track 2.wav")->accessibilityLabel(), "Preview play track 2.wav");
    auto cell = b->tableView()->cellForRow(IndexPath::forRow(rowOf(*b, "bank.sf2"), 0));
    // Index 2 of the sorted list is bank.sf2, whose single-byte content "x" is shown as "1 Bytes".
    EXPECT_EQ(cell->detailTextLabel()->text(), formatDate(*b->filelist()[2]->date) + " \u2022 1 Bytes");

    // The account header over the rows, the rows over the toolbar.
    ui::finishAnimations();
    // The rendered screen is sampled at one point inside the header and one point inside a row,
    // and each pixel is compared with the grey level that part should be drawn in.
    const Image shot = ui::renderScreen();
    (void)ui::savePicture(shot, "cloud-browser");
    const Point header = b->headerView()->convertPointTo({5, 16}, nullptr);
    EXPECT_TRUE(ui::pixelNear(shot, header, Color::whiteLevel(0.13)));
    const Point rowPoint = cell->convertPointTo({cell->bounds().width() - 80, 4}, nullptr);
    EXPECT_TRUE(ui::pixelNear(shot, rowPoint, Color::whiteLevel(0.25)));
}

// A folder that does not exist leads to an alert quoting the server's error and leaves the list
// empty.
TEST_F(DropboxBrowserTest, AFailedListingShowsDropboxErrorAndAnEmptyList) {
    auto b = open("/missing");
    EXPECT_EQ(frontAlert().first, "Dropbox error");
    EXPECT_NE(frontAlert().second.find("path/not_found"), std::string::npos);
    EXPECT_TRUE(b->filelist().empty());
}

// The 503 answer carries an HTML body, and the alert must give the status and its reason phrase
// rather than that markup.
TEST_F(DropboxBrowserTest, AnHtmlErrorPageShowsTheStatusAndItsReasonNotTheMarkup) {
    cloud.retryQuickly(0.05);
    cloud.server.failNextWith("/2/files/list_folder", 503, 5, std::nullopt,
                              "<html><head><title>503</title></head><body><h1>Service Unavailable</h1></body></html>\n",
                              "text/html");
    open();
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("Dropbox error"),
                                           std::string("The cloud service answered with status 503 Service Unavailable.")));
}

// Both the listing and the account request are answered with 429, so the browser shows its busy
// label while the activity indicator keeps spinning.
TEST_F(DropboxBrowserTest, WhileTheServiceAsksToWaitTheBrowserSaysSoAndClosingSendsNothingMore) {
    cloud.retryQuickly(1.0);
    for (const char* route : {"/2/files/list_folder", "/2/users/get_current_account"})
        cloud.server.failNext(route, 429, 100, 3600);
    auto b = present();
    b->updateAccountInfo();
    ASSERT_TRUE(settle([&] { return !b->busyLabel()->isHidden() && cloud.server.count("/2/users/get_current_account") > 0; }));
    EXPECT_EQ(b->busyLabel()->text(), "Dropbox is busy: waiting 1 s");
    EXPECT_TRUE(b->activityView()->isAnimating());

    // The Cancel of the browser dismisses its navigation stack.
    root->dismiss(true);
    ui::finishAnimations();
    // For 1.5 s after the dismissal, neither route may receive another request, and no alert may
    // appear afterwards.
    EXPECT_TRUE(cloud.sendsNothingMore({"/2/files/list_folder", "/2/users/get_current_account"}, 1.5));
    ui::runUntilIdle();
    EXPECT_TRUE(ui::alerts().empty());
}

// The new level's listing is held back by a 429; popping that level must stop its requests.
TEST_F(DropboxBrowserTest, GoingBackFromALevelEndsItsListing) {
    cloud.retryQuickly(1.0);
    cloud.server.addFolder("/Deep");
    auto b = open();
    cloud.server.failNext("/2/files/list_folder", 429, 100, 3600);
    auto deeper = b->enterFolder("/deep", false);
    ASSERT_TRUE(settle([&] { return deeper->busyLabel() && !deeper->busyLabel()->isHidden(); }));
    nav->popViewControllerAnimated(false);
    ui::finishAnimations();
    EXPECT_TRUE(cloud.sendsNothingMore({"/2/files/list_folder"}, 1.5));
}

TEST_F(DropboxBrowserTest, TappingAFileSelectsItAndAllFoldersImportsOnlyFolders) {
    cloud.server.addFile("/a.wav", "x");
    cloud.server.addFolder("/Loops");
    cloud.server.addFolder("/Kits");
    auto b = open();
    EXPECT_FALSE(toolbarShows(*b, "Import selected items"));

    // Picking a file row turns on edit mode with that one item selected, and the Import button
    // appears.
    ASSERT_TRUE(ui::pickRow(*b->tableView(), IndexPath::forRow(rowOf(*b, "a.wav"), 0)));
    EXPECT_TRUE(b->isEditing());
    ASSERT_TRUE(b->actionList().has_value());
    ASSERT_EQ(b->actionList()->size(), 1u);
    EXPECT_EQ((*b->actionList()->begin())->name, "a.wav");
    EXPECT_TRUE(toolbarShows(*b, "Import selected items"));
    // Import first, then a flexible space, then ALL.
    const auto& items = b->toolBar()->items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->customView()->accessibilityLabel(), "Import selected items");
    EXPECT_FALSE(items[1]->customView());
    EXPECT_EQ(items[2]->customView()->accessibilityLabel(), "Select all");

    // Tapping it again in edit mode clears the selection: the hint and ALL remain.
    ASSERT_TRUE(ui::pickRow(*b->tableView(), IndexPath::forRow(rowOf(*b, "a.wav"), 0)));
    EXPECT_TRUE(b->actionList()->empty());
    EXPECT_FALSE(toolbarShows(*b, "Import selected items"));
    EXPECT_TRUE(toolbarShows(*b, "Select all"));

    // Select all asks what to select; "Folders" chooses only the two folders, and advance lets
    // that choice take effect before the selection is read.
    ASSERT_TRUE(ui::tapLabel("Select all"));
    ASSERT_TRUE(ui::pressAlertButton("Folders"));
    ui::advance(1);
    ASSERT_EQ(b->actionList()->size(), 2u);
    for (const auto& i : *b->actionList()) EXPECT_TRUE(i->isDirectory());

    // Import hands the two folders to the done block along with the folder the browser was opened
    // on, "" here.
    ASSERT_TRUE(ui::tapLabel("Import selected items"));
    ASSERT_TRUE(done);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->size(), 2u);
    EXPECT_EQ(pickedFolder, "");
}

TEST_F(DropboxBrowserTest, AFolderOpensALevelTitledByItsLowerCasePath) {
    cloud.server.addFile("/My Songs/Take.wav", "x");
    auto b = open();
    // My Songs is the only entry, so it sits in row 0.
    ASSERT_TRUE(ui::pickRow(*b->tableView(), IndexPath::forRow(0, 0)));
    ui::finishAnimations();
    auto* next = dynamic_cast<DropboxViewController*>(nav->topViewController());
    ASSERT_NE(next, nullptr);
    // The next level's title and folder are the lower-cased name and path.
    EXPECT_EQ(next->title(), "my songs");
    EXPECT_EQ(next->folder(), "/my songs");
    ASSERT_TRUE(settle([&] { return !next->filelist().empty(); }));
    EXPECT_EQ(next->filelist()[0]->name, "Take.wav");
}

TEST_F(DropboxBrowserTest, UnlinkingAsksThenForgetsTheAccountAndClosesWithNothing) {
    auto b = open();
    // Tapping the account header offers to unlink.
    ui::tap(*b->headerView());
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("Dropbox"), std::string("Do you want to unlink the current account?")));
    ASSERT_TRUE(ui::pressAlertButton("Yes"));
    ui::advance(1);
    EXPECT_TRUE(done);
    EXPECT_FALSE(picked.has_value());
    EXPECT_FALSE(pickedFolder.has_value());
    // Answering Yes closes the browser with both values empty and leaves no authorised client.
    EXPECT_EQ(DropboxClient::authorizedClient(), nullptr);
}

TEST_F(DropboxBrowserTest, PreviewPlaysTheLinkStopsOnASecondPressAndDropsLateAnswers) {
    cloud.server.addFile("/one.wav", "1");
    cloud.server.addFile("/two.wav", "2");
    auto b = open();

    ui::tap(*previewButton(*b, "one.wav"));
    ASSERT_TRUE(settle([&] { return !players.empty(); }));
    EXPECT_NE(players[0]->url.find("/tmplink/one.wav"), std::string::npos);
    EXPECT_EQ(b->playingItem()->name, "one.wav");
    // The player becomes ready, the browser then prerolls it, and the test finishes the preroll to
    // start playback.
    players[0]->become(CloudPreviewPlayer::Status::ReadyToPlay);
    ASSERT_TRUE(players[0]->pending);
    players[0]->pending(true);
    EXPECT_TRUE(players[0]->playing);
    EXPECT_FALSE(b->cycleView()->isHidden());
    ui::advance(0.2);
    EXPECT_DOUBLE_EQ(b->cycleView()->dotPos(), 0.25);

    // Another row's button switches the preview.
    ui::tap(*previewButton(*b, "two.wav"));
    EXPECT_FALSE(players[0]->playing);
    ASSERT_TRUE(settle([&] { return players.size() == 2; }));
    EXPECT_EQ(b->playingItem()->name, "two.wav");

    // The same button again stops it.
    ui::tap(*previewButton(*b, "two.wav"));
    EXPECT_EQ(b->playingItem(), nullptr);
    EXPECT_EQ(b->previewPlayer(), nullptr);

    // A link that arrives after the preview stopped starts nothing.
    ui::tap(*previewButton(*b, "one.wav"));
    b->stopPreview();
    settle([&] { return cloud.server.count("/2/files/get_temporary_link") == 3; });
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_EQ(players.size(), 2u);
    EXPECT_EQ(b->playingItem(), nullptr);
}
