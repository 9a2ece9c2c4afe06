/*
 * Exercises the unit chooser on screen: it builds choosers, shows them in a window inside a
 * navigation stack, taps them, and checks the rows, titles and delegate calls that follow. The
 * fixture sets up a chooser the way the recorder's source slot does. It either makes the chooser
 * the navigation root or pushes it over a plain root, so that closing can be observed. Cells are
 * read only after scrolling them into view and laying out the table. A Recorder delegate keeps
 * every selection in order. The static title helpers are checked without a screen. The download
 * test serves an icon from a local HTTP server and replaces the application's external opener to
 * catch the store link.
 */
#include "audio/RAUViewController.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "audio/ComponentLists.h"
#include "audio/NodeActivity.h"
#include "audio/NodeRig.h"
#include "platform/audio/Lv2NodeRegistry.h"
#include "platform/audio/TestNodeRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/net/ImageLoader.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

namespace ui = sb::testing;
using sb::fourCC;
using sb::TestNodeRegistry;
using Row = RAUViewController::Row;

// Builds a unit from a test component made by `make`, which defaults to a generator, with
// manufacturer "Test". An empty group falls back to the unit's own name, so a unit forms a row by
// itself unless callers give several units one shared group, as the multi-port test does with
// "synth.lv2".
std::shared_ptr<RemoteAU> unit(const std::string& name, sb::FourCC subtype, const std::string& group = "",
                               sb::NodeComponent (*make)(const std::string&, sb::FourCC, sb::FourCC) =
                                   &TestNodeRegistry::generatorComponent) {
    auto c = make(name, subtype, fourCC("Test"));
    c.group = group.empty() ? name : group;
    return RemoteAU::withComponent(c);
}

// Counts the delegate's selections and keeps each chosen unit in order. A null entry stands for
// the none row.
struct Recorder : RAUViewControllerDelegate {
    std::vector<std::shared_ptr<RemoteAU>> chosen;
    int calls = 0;
    void rauViewControllerSelectedRAU(RAUViewController&, std::shared_ptr<RemoteAU> rau) override {
        ++calls;
        chosen.push_back(std::move(rau));
    }
};

class ChooserTest : public ::testing::Test {
protected:
    // Finishes pending animations before the window and navigation controller are released. It
    // also resets the external opener, because the download test installs a lambda that captures
    // its own locals by reference.
    void TearDown() override {
        ui::finishAnimations();
        sb::Application::shared().setExternalOpener({});
        window.reset();
        nav.reset();
    }
    // A chooser set up the way the recorder sets one up for the source slot.
    std::shared_ptr<RAUViewController> sourceChooser(std::vector<std::shared_ptr<RemoteAU>> units,
                                                     std::vector<NodeListItem> downloads = {}) {
        // Setter order mirrors the source slot: grouped units become section 1, download items
        // become section 2, and the none and player rows make up section 0.
        auto c = std::make_shared<RAUViewController>(sb::TableViewStyle::Grouped);
        c->setDelegate(delegate);
        c->setIncludeFakePlayer(true);
        c->setRemoteAUs(RemoteAU::groupedRaus(units));
        c->setDownloadableItems(std::move(downloads));
        c->setTitle("Choose source");
        c->setIaaHeaderTitle("Inter-App Audio sources");
        c->setNoneTitle("Main In");
        c->setNoneSubTitle("Hardware input");
        c->setNoneImage(sb::Image::named("iaa_mic"));
        return c;
    }
    // When root is the chooser, the chooser is the whole stack. Otherwise it is pushed over root
    // without animation, so a test can see it being popped back to root.
    void show(const std::shared_ptr<sb::ViewController>& root, const std::shared_ptr<RAUViewController>& chooser) {
        nav = std::make_shared<sb::NavigationController>(root);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        // Skipping the push when root is the chooser keeps the controller from being pushed onto
        // itself.
        if (chooser != root) nav->pushViewController(chooser, false);
        ui::finishAnimations();
    }
    void show(const std::shared_ptr<RAUViewController>& chooser) { show(chooser, chooser); }
    // Scrolls without animation and forces layout before asking for the cell, so rows below the
    // visible area still yield a cell.
    static std::shared_ptr<sb::TableViewCell> cell(RAUViewController& c, int section, int row) {
        auto ip = sb::IndexPath::forRow(row, section);
        c.tableView().scrollToRow(ip, sb::TableViewScrollPosition::None, false);
        c.tableView().layoutIfNeeded();
        return c.tableView().cellForRow(ip);
    }
    static std::vector<std::string> unitTitles(RAUViewController& c) {
        std::vector<std::string> titles;
        // Section 1 holds the unit rows. The titles come back in display order, which is what the
        // sort tests compare.
        for (int i = 0; i < c.tableView().numberOfRowsInSection(1); ++i) titles.push_back(cell(c, 1, i)->textLabel().text());
        return titles;
    }

    sbtest::TempSandbox sandbox;
    // Lets tests step the main loop themselves, as the icon download wait does with runUntil.
    sbtest::ManualMainLoop loop;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<sb::NavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST_F(ChooserTest, SourceRowsNameTheInputAndTheFilePlayerAndReportTheChoice) {
    auto piano = unit("Piano", fourCC("Pian"), "", &TestNodeRegistry::instrumentComponent);
    auto chooser = sourceChooser({unit("Tone", fourCC("Tone")), piano});
    show(chooser);

    // Section 0 is the none row followed by the file player row, which appears because
    // setIncludeFakePlayer(true) was called.
    auto none = cell(*chooser, 0, 0);
    EXPECT_EQ(none->textLabel().text(), "Main In");
    EXPECT_EQ(none->detailTextLabel()->text(), "Hardware input");
    auto player = cell(*chooser, 0, 1);
    EXPECT_EQ(player->textLabel().text(), "File Player");
    EXPECT_EQ(player->detailTextLabel()->text(), "Process current audio file");
    EXPECT_EQ(chooser->titleForHeaderInSection(chooser->tableView(), 1), "Inter-App Audio sources");
    // Rows are in name order: Piano comes first even though it was passed second.
    EXPECT_EQ(unitTitles(*chooser), (std::vector<std::string>{"Piano", "Tone"}));
    // An instrument's subtitle warns that it stays silent without MIDI, while a generator's is
    // just its type name.
    EXPECT_EQ(cell(*chooser, 1, 0)->detailTextLabel()->text(), "Instrument (silent without MIDI)");
    EXPECT_EQ(cell(*chooser, 1, 1)->detailTextLabel()->text(), "Generator");

    ASSERT_TRUE(ui::tapLabel("Main In"));
    ASSERT_TRUE(ui::tapLabel("File Player"));
    ASSERT_TRUE(ui::tapLabel("Piano"));
    ASSERT_EQ(delegate->calls, 3);
    // The none row reports a null unit. The player row reports the shared filePlayerEntry object,
    // compared by pointer.
    EXPECT_EQ(delegate->chosen[0], nullptr);
    EXPECT_EQ(delegate->chosen[1], RemoteAU::filePlayerEntry());
    EXPECT_EQ(delegate->chosen[2], piano);
    EXPECT_EQ(nav->topViewController(), chooser.get()) << "the chooser leaves closing to its delegate";
}

// A bare chooser still has three sections. Section 0 stays empty because it has neither a none
// image nor a player, an empty unit list gets the footer, and no downloads means section 2 has no
// header.
TEST_F(ChooserTest, EmptyListsShowTheFooterAndNoNoneRowWithoutImageOrPlayer) {
    auto chooser = std::make_shared<RAUViewController>(sb::TableViewStyle::Grouped);
    chooser->setIaaHeaderTitle("Inter-App Audio effects");
    show(chooser);
    auto& table = chooser->tableView();
    EXPECT_EQ(table.numberOfSections(), 3);
    EXPECT_EQ(table.numberOfRowsInSection(0), 0);
    EXPECT_EQ(chooser->titleForFooterInSection(table, 1), "No compatible apps installed.");
    EXPECT_EQ(chooser->titleForHeaderInSection(table, 2), "") << "no downloads, no header";
    // A none image alone is enough to bring the none row back once the table reloads.
    chooser->setNoneImage(sb::Image::named("iaa_empty"));
    table.reloadData();
    EXPECT_EQ(table.numberOfRowsInSection(0), 1);
}

// Both "Synth" units share the group "synth.lv2", so they collapse into one row titled from their
// shared words. Tapping that row opens a second chooser instead of calling the delegate.
TEST_F(ChooserTest, PortsOfOneApplicationFormOneRowThatOpensTheirSubList) {
    auto a = unit("Synth (A)", fourCC("SynA"), "synth.lv2");
    auto b = unit("Synth (B)", fourCC("SynB"), "synth.lv2");
    auto chooser = sourceChooser({a, b, unit("Tone", fourCC("Tone"))});
    show(chooser);
    auto row = cell(*chooser, 1, 0);
    EXPECT_EQ(row->textLabel().text(), "Synth");
    EXPECT_EQ(row->detailTextLabel()->text(), "Multiple ports");
    EXPECT_EQ(row->accessoryType(), sb::TableViewCellAccessoryType::DisclosureIndicator);

    ASSERT_TRUE(ui::tapLabel("Synth"));
    ui::finishAnimations();
    EXPECT_EQ(delegate->calls, 0);
    auto* sub = dynamic_cast<RAUViewController*>(nav->topViewController());
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub, chooser.get());
    EXPECT_EQ(sub->title(), "Synth");
    // The sub-list shows only section 1. It has no sort button, and its section header replaces
    // the slot's header.
    EXPECT_EQ(sub->titleForHeaderInSection(sub->tableView(), 1), "MULTIPLE PORTS");
    EXPECT_EQ(sub->sortButton(), nullptr);
    EXPECT_EQ(sub->tableView().numberOfRowsInSection(0), 0);
    EXPECT_EQ(sub->tableView().numberOfRowsInSection(2), 0);
    EXPECT_EQ(unitTitles(*sub), (std::vector<std::string>{"Synth (A)", "Synth (B)"}));
    ASSERT_TRUE(ui::tapLabel("Synth (B)"));
    ASSERT_EQ(delegate->calls, 1);
    EXPECT_EQ(delegate->chosen[0], b);
}

// The units are passed in no particular order, and only "synth 10" is marked as recently used.
TEST_F(ChooserTest, SortButtonSwitchesBetweenNaturalNameOrderAndLastUse) {
    auto chooser = sourceChooser({unit("synth 10", fourCC("Sy10")), unit("Synth 2", fourCC("Sy02")),
                                  unit("Alpha", fourCC("Alph"))});
    NodeActivity::markActive("synth 10");
    show(chooser);
    ASSERT_NE(chooser->sortButton(), nullptr);
    EXPECT_EQ(chooser->sortButton()->title(), "A-Z");
    // Natural order ignores case and compares numbers by value, so "Synth 2" comes before "synth
    // 10".
    EXPECT_EQ(unitTitles(*chooser), (std::vector<std::string>{"Alpha", "Synth 2", "synth 10"}));

    ASSERT_TRUE(ui::tapLabel("A-Z"));
    EXPECT_EQ(chooser->sortButton()->title(), "◷");
    EXPECT_EQ(chooser->sortMode(), 1);
    // Last-use order puts the unit marked active first. The never-used units follow in name order.
    EXPECT_EQ(unitTitles(*chooser), (std::vector<std::string>{"synth 10", "Alpha", "Synth 2"}));

    ASSERT_TRUE(ui::tapLabel("◷"));
    EXPECT_EQ(chooser->sortButton()->title(), "A-Z");
    EXPECT_EQ(unitTitles(*chooser), (std::vector<std::string>{"Alpha", "Synth 2", "synth 10"}));
}

// The second case has no shared word but a shared prefix "AB". The third has neither and falls
// back to the first name. The last case shows that the title stops before a parenthesis even when
// the words inside it match.
TEST(ChooserTitles, GroupTitleIsTheSharedWordsElseTheSharedPrefixElseTheFirstName) {
    struct Case {
        std::vector<std::string> names;
        std::string title;
    };
    const Case cases[] = {
        {{"Synth (A)", "Synth (B)"}, "Synth"},
        {{"AB1", "AB2"}, "AB"},
        {{"X", "Y"}, "X"},
        {{"Big Room Verb", "Big Room"}, "Big Room"},
        {{"Drum (Kit (1))", "Drum (Kit (2))"}, "Drum"},
    };
    for (const Case& c : cases) {
        Row group;
        // Every unit gets the same subtype, because only the names feed the title.
        for (const auto& n : c.names) group.push_back(unit(n, fourCC("Abcd")));
        EXPECT_EQ(RAUViewController::commonPrefixForRAUs(group), c.title) << c.names[0];
    }
    // Splits on spaces only, so a parenthesised word stays whole.
    EXPECT_EQ(RAUViewController::wordComponentsOfString("Synth (A) x"),
              (std::vector<std::string>{"Synth", "(A)", "x"}));
}

TEST(ChooserTitles, TypeNames) {
    // Only the four types below have names. Any other type, such as "aufx", gives an empty string.
    EXPECT_EQ(RAUViewController::nameForType(fourCC("aurg")), "Generator");
    EXPECT_EQ(RAUViewController::nameForType(fourCC("auri")), "Instrument");
    EXPECT_EQ(RAUViewController::nameForType(fourCC("aurm")), "Music Effect");
    EXPECT_EQ(RAUViewController::nameForType(fourCC("aurx")), "Effect");
    EXPECT_EQ(RAUViewController::nameForType(fourCC("aufx")), "");
}

// A PNG of 80 x 80 pixels in one colour.
std::string redPng(const sbtest::TempDir& dir) {
    // The 80 x 80 image at scale 1.0 becomes the bytes the server returns. The test later expects
    // it to be shown 40 points wide.
    auto image = sb::Image::blank({80, 80}, 1.0, sb::Color::rgba(1, 0, 0, 1));
    auto path = dir.path() / "red.png";
    EXPECT_TRUE(image.savePng(path).ok());
    return sbtest::readBytes(path);
}

TEST_F(ChooserTest, DownloadRowNamesItsTypeShowsItsIconAndClosesBeforeTheStorePageOpens) {
    sbtest::TempDir dir;
    const std::string png = redPng(dir);
    httplib::Server server;
    // Answers only under /apps_www/ followed by the item's icon path. The icon therefore loads
    // only if the chooser builds its URL from the icon host plus that prefix.
    server.Get("/apps_www/icons/loop.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png, "image/png");
    });
    // Binding to any free port lets parallel runs avoid a fixed port. The host string below is
    // built from the port returned.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // Waits for the listener thread for up to 500 polls of 10 ms, because listen_after_bind runs
    // on another thread.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The icon host uses plain http, which the loader must be told to allow. The flag is reset at
    // the end of the test.
    sb::ImageLoader::shared().setAllowsPlainHttpForTesting(true);

    NodeListItem item{{"name", "Loop Box"},   {"type", "aurx"},
                      {"subtype", "LpBx"},     {"manufacturer", "tbrx"},
                      {"icon", "icons/loop.png"}, {"url", "https://example.com/loopbox"}};
    auto root = std::make_shared<sb::ViewController>();
    auto chooser = sourceChooser({}, {item});
    chooser->setIconHost("http://127.0.0.1:" + std::to_string(port));
    show(root, chooser);
    EXPECT_EQ(chooser->titleForHeaderInSection(chooser->tableView(), 2), "Available for download");
    auto row = cell(*chooser, 2, 0);
    EXPECT_EQ(row->textLabel().text(), "Loop Box");
    EXPECT_EQ(row->detailTextLabel()->text(), "Effect");
    EXPECT_TRUE(loop.loop().runUntil(
        [&] {
            const sb::Image& shown = row->imageView().image();
            // The pixel at (20, 20) is the centre of the 40-wide image. A red value above 0.9
            // shows that the downloaded icon replaced any placeholder.
            return shown && shown.size().width == 40 && shown.pixelAt({20, 20}).r > 0.9;
        },
        20));

    std::vector<std::pair<std::string, bool>> opened;  // URL, and whether the chooser was still on top
    // Records each URL together with whether the chooser was still on top at the moment of
    // opening. Returning true reports that the open succeeded.
    sb::Application::shared().setExternalOpener([&](const std::string& url) {
        opened.emplace_back(url, nav->topViewController() == chooser.get());
        return true;
    });
    ASSERT_TRUE(ui::tapLabel("Loop Box"));
    ui::finishAnimations();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "https://example.com/loopbox");
    // The chooser pops itself before the store page opens and never reports a selection for a
    // download row.
    EXPECT_FALSE(opened[0].second) << "closed first";
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(delegate->calls, 0);

    sb::ImageLoader::shared().setAllowsPlainHttpForTesting(false);
    // The server is stopped before the join, because listen_after_bind returns only after stop.
    server.stop();
    thread.join();
}

}  // namespace

namespace {

// What the chooser offers with the plug-ins installed on this machine (mda-lv2 in CI).
TEST_F(ChooserTest, InstalledPluginsAreListedGroupedByPackage) {
    // Returns null when the mda plug-ins are missing, and the test then skips instead of failing.
    auto mda = sbtest::mdaRegistry();
    if (!mda) GTEST_SKIP() << "mda-lv2 is not installed";
    ComponentLists lists(mda);
    lists.refreshAUList();
    // Recognises mda units by "/mda/" in the component identifier. Units without a component never
    // match.
    auto isMda = [](const std::shared_ptr<RemoteAU>& r) { return r->comp && r->comp->identifier.find("/mda/") != std::string::npos; };
    ASSERT_TRUE(std::any_of(lists.remoteSources().begin(), lists.remoteSources().end(), isMda));
    ASSERT_TRUE(std::any_of(lists.remoteFilters().begin(), lists.remoteFilters().end(), isMda));

    auto root = std::make_shared<sb::ViewController>();
    auto chooser = sourceChooser(lists.remoteSources());
    show(root, chooser);
    // Saves a rendering of the screen for inspection. The assertion only checks that the picture
    // was written.
    ASSERT_TRUE(ui::savePicture(ui::renderScreen(), "unit-chooser-installed-sources"));
    // The mda sources ship in one package and were never used: one row opening them all.
    int mdaRow = -1;
    // Reads remoteAUs() by table row index and keeps the last mda row found.
    for (int i = 0; i < chooser->tableView().numberOfRowsInSection(1); ++i) {
        const Row& row = chooser->remoteAUs()[std::size_t(i)];
        if (isMda(row.front())) mdaRow = i;
    }
    ASSERT_GE(mdaRow, 0);
    auto row = cell(*chooser, 1, mdaRow);
    EXPECT_EQ(row->detailTextLabel()->text(), "Multiple ports");
    ASSERT_TRUE(ui::tap(*row));
    ui::finishAnimations();
    auto* sub = dynamic_cast<RAUViewController*>(nav->topViewController());
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(ui::savePicture(ui::renderScreen(), "unit-chooser-installed-package"));
    std::vector<std::string> subtitles;
    for (int i = 0; i < sub->tableView().numberOfRowsInSection(1); ++i) {
        subtitles.push_back(cell(*sub, 1, i)->detailTextLabel()->text());
    }
    // The one package row opens a list that mixes generators and instruments.
    EXPECT_NE(std::find(subtitles.begin(), subtitles.end(), "Generator"), subtitles.end());
    EXPECT_NE(std::find(subtitles.begin(), subtitles.end(), "Instrument (silent without MIDI)"), subtitles.end());
}

}  // namespace
