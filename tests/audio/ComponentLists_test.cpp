/*
 * Tests the component lists. The covered behaviour is packing four-character codes, checking
 * entries of a downloadable node list, and fetching that list from a local HTTP server, with a
 * stored fetch date that limits refetches. It also covers splitting installed units into sources
 * and filters ordered by last use, grouping units into rows, and building routing titles. The
 * fixture starts an httplib server on a free loopback port before it creates a ComponentLists over
 * a test registry. It then points the maker host at that server and allows plain http. Fetch
 * results arrive through callbacks, so tests spin the main run loop until a callback fires or the
 * request count changes.
 */
#include "audio/ComponentLists.h"
#include "audio/RoutingTitles.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/NodeActivity.h"
#include "platform/audio/TestNodeRegistry.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempSandbox.h"

namespace {

using sb::fourCC;
using sb::TestNodeRegistry;

TEST(FourCharCode, PacksFourCharactersBigEndianElseZero) {
    struct Case {
        const char* text;
        std::uint32_t code;
    };
    // Each character fills one byte, with the first in the highest byte, so "aurx" packs to
    // 0x61757278. Three characters, five characters or none all give zero rather than a partial
    // code.
    for (const Case& c : {Case{"aurx", 0x61757278u}, Case{"aur", 0u}, Case{"aurxx", 0u}, Case{"", 0u},
                          Case{"\xC3\xA4" "bcd", 0xC3A46263u}}) {
        EXPECT_EQ(FourCharCodeFromString(c.text), c.code) << c.text;
    }
}

TEST(FourCharCode, DescriptionTakesTheItemsCodesAndZeroForMissingOrNonText) {
    // The manufacturer is given as a number, not text, so its code reads as zero. The flags key is
    // absent, which also yields zero.
    NodeListItem item{{"type", "aurg"}, {"subtype", "SnBd"}, {"manufacturer", 7}};
    auto d = ComponentDescriptionFromDictionary(item);
    EXPECT_EQ(d.componentType, fourCC("aurg"));
    EXPECT_EQ(d.componentSubType, fourCC("SnBd"));
    EXPECT_EQ(d.componentManufacturer, 0u);
    EXPECT_EQ(d.componentFlags, 0u);
}

// A valid generator entry. Each case below overwrites one key of a fresh copy, so every rejection
// comes from that key alone.
NodeListItem goodItem() {
    return {{"name", "Loop Box"}, {"type", "aurg"},   {"subtype", "LpBx"},
            {"manufacturer", "tbrx"}, {"icon", "icons/loopbox.png"}, {"url", "https://example.com/loopbox"}};
}

TEST(NodeListValidation, KeepsOnlyUsableEntriesAndDropsUnsafeIcons) {
    struct Case {
        const char* what;
        const char* key;
        sb::Value value;
        bool kept;
        bool iconKept;
    };
    // Each row gives the key to overwrite, its new value, whether the entry survives and whether
    // its icon survives. A bad icon only strips the icon. A bad name, type, subtype or store page,
    // or 300-character text, drops the whole entry.
    const Case cases[] = {
        {"valid", "name", "Loop Box", true, true},
        {"empty name", "name", "", false, false},
        {"name not text", "name", 3, false, false},
        {"other type", "type", "aufx", false, false},
        {"short subtype", "subtype", "Lp", false, false},
        {"plain-http store page", "url", "http://example.com/loopbox", false, false},
        {"store page of another scheme", "url", "itms-apps://example.com/x", false, false},
        {"icon climbing out", "icon", "../secret.png", true, false},
        {"absolute icon", "icon", "/etc/passwd", true, false},
        {"icon with a scheme", "icon", "https://evil.example/x.png", true, false},
        {"over-long text", "name", std::string(300, 'x'), false, false},
    };
    for (const Case& c : cases) {
        NodeListItem item = goodItem();
        item[c.key] = c.value;
        auto kept = NodeList::validatedItem(sb::Value(item));
        ASSERT_EQ(kept.has_value(), c.kept) << c.what;
        if (kept) {
            EXPECT_EQ(kept->contains("icon"), c.iconKept) << c.what;
        }
    }
    EXPECT_FALSE(NodeList::validatedItem(sb::Value("not a dictionary")));
    // validatedList needs an array at the top level; a lone dictionary yields an empty list, not a
    // list of one.
    EXPECT_TRUE(NodeList::validatedList(sb::Value(goodItem())).empty()) << "a document that is not an array";
}

// The node list served by a local server, and the lists over a test registry.
class ComponentListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler runs on the server thread. The counter is atomic, and body, type and status
        // are read under the mutex because tests change them from the main thread.
        server_.Get("/apps_www/iaa_nodes.json", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            std::lock_guard l(mutex_);
            res.status = status_;
            res.set_content(body_, contentType_);
        });
        // Binding first makes the port known before the server listens. The loop then waits up to
        // 5 seconds (500 × 10 ms) for the server to run.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(server_.is_running());
        registry_ = std::make_shared<TestNodeRegistry>();
        lists_ = std::make_unique<ComponentLists>(registry_);
        // The host uses plain http, which fetching refuses unless the testing switch below is on.
        lists_->setMakerHost("http://127.0.0.1:" + std::to_string(port_));
        lists_->setAllowsPlainHttpForTesting(true);
    }
    void TearDown() override {
        // The lists are reset before the server stops. Stopping makes listen return, so the join
        // that follows can finish.
        lists_.reset();
        server_.stop();
        thread_.join();
    }
    void serve(std::string body, std::string type = "application/json") {
        std::lock_guard l(mutex_);
        body_ = std::move(body);
        contentType_ = std::move(type);
    }
    // Fetches now and waits for the outcome; true when the list was stored.
    bool fetch() {
        // runUntil spins the main run loop for up to 20 seconds until the callback has set stored.
        // On timeout, value_or reports false.
        std::optional<bool> stored;
        lists_->fetchDownloadableIaaList([&](bool s) { stored = s; });
        EXPECT_TRUE(sb::RunLoop::main().runUntil([&] { return stored.has_value(); }, 20));
        return stored.value_or(false);
    }
    // Gives a request that should not come time to arrive.
    void settle() {
        // The predicate never holds, so the loop always runs the full 0.3 seconds.
        sb::RunLoop::main().runUntil([] { return false; }, 0.3);
    }

    sbtest::TempSandbox sandbox_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::string body_ = "[]";
    std::string contentType_ = "application/json";
    int status_ = 200;
    std::shared_ptr<TestNodeRegistry> registry_;
    std::unique_ptr<ComponentLists> lists_;
};

TEST_F(ComponentListsTest, FetchesWhenNothingIsCachedOrTheLastFetchIsOlderThan1800Seconds) {
    // The first fetch happens despite a fresh date because nothing is cached. After that, only the
    // date's age against 1800 seconds decides.
    auto& defaults = sb::UserDefaults::standard();
    // Nothing cached: fetched even with a fresh date.
    defaults.setDateForKey(sb::now(), NodeList::kLastFetchKey);
    serve(sb::Json::dump(sb::Value(sb::Value::Array{sb::Value(goodItem())})));
    EXPECT_TRUE(lists_->maybeFetchDownloadableIaaList());
    EXPECT_TRUE(sb::RunLoop::main().runUntil([&] { return lists_->cachedNodeList().has_value(); }, 20));
    EXPECT_EQ(requests_.load(), 1);

    struct Case {
        double ago;
        bool fetches;
    };
    // 1799 seconds ago is inside the window: no request goes out, the log line appears, and the
    // count is unchanged after settling. 1801 is past the window, so a request reaches the server.
    for (const Case& c : {Case{1799, false}, Case{1801, true}}) {
        const int before = requests_.load();
        // The double is truncated to whole seconds before it is subtracted from now.
        defaults.setDateForKey(sb::now() - std::chrono::seconds(static_cast<int>(c.ago)), NodeList::kLastFetchKey);
        sb::LogCapture log;
        EXPECT_EQ(lists_->maybeFetchDownloadableIaaList(), c.fetches) << c.ago;
        if (c.fetches) {
            EXPECT_TRUE(sb::RunLoop::main().runUntil([&] { return requests_.load() > before; }, 20));
        } else {
            EXPECT_TRUE(log.contains("*** Not fetching downloadable IAA node list"));
            settle();
            EXPECT_EQ(requests_.load(), before) << c.ago;
        }
    }
}

TEST_F(ComponentListsTest, StoresOnlyValidEntriesAndListsThoseNotInstalled) {
    // Installed: an instrument whose codes match a listed generator (the type is not compared).
    registry_->add({TestNodeRegistry::instrumentComponent("Keys", fourCC("Keys"), fourCC("tbrx"))});
    registry_->addGain("Gain", fourCC("Gain"), 0.5f);
    lists_->refreshAUList();

    NodeListItem keys = goodItem();
    keys["name"] = "Keys";
    keys["subtype"] = "Keys";
    NodeListItem echo = goodItem();
    echo["name"] = "Echo";
    echo["type"] = "aurx";
    echo["subtype"] = "Echo";
    NodeListItem bad = goodItem();
    bad["url"] = "http://example.com/plain";
    // Of the five elements, the plain-http entry and the string are dropped, which stores Loop
    // Box, Keys and Echo. Keys is installed, which leaves one downloadable source and one filter,
    // Echo with type aurx.
    serve(sb::Json::dump(sb::Value(sb::Value::Array{sb::Value(goodItem()), sb::Value(keys), sb::Value(bad),
                                                     sb::Value(echo), sb::Value("junk")})));
    ASSERT_TRUE(fetch());

    auto stored = sb::UserDefaults::standard().arrayForKey(NodeList::kCachedListKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 3u) << "the plain-http entry and the junk are not stored";
    EXPECT_TRUE(sb::UserDefaults::standard().dateForKey(NodeList::kLastFetchKey));
    ASSERT_EQ(lists_->downloadableSources().size(), 1u);
    EXPECT_EQ(lists_->downloadableSources()[0].at("name").stringValue(), "Loop Box");
    ASSERT_EQ(lists_->downloadableFilters().size(), 1u);
    EXPECT_EQ(lists_->downloadableFilters()[0].at("name").stringValue(), "Echo");
}

TEST_F(ComponentListsTest, AnHtmlAnswerOrAFailedFetchLeavesTheStoredListUnchanged) {
    serve(sb::Json::dump(sb::Value(sb::Value::Array{sb::Value(goodItem())})));
    ASSERT_TRUE(fetch());
    auto& defaults = sb::UserDefaults::standard();
    const auto listBefore = defaults.arrayForKey(NodeList::kCachedListKey);
    const auto dateBefore = defaults.dateForKey(NodeList::kLastFetchKey);

    // HTML fails to parse, and a 404 fails to fetch even with a valid body. In both cases the
    // cached array and fetch date stay as the first fetch left them.
    serve("<html><body>Maintenance</body></html>", "text/html");
    {
        sb::LogCapture log;
        EXPECT_FALSE(fetch());
        EXPECT_TRUE(log.contains("Could not parse IAA node list"));
    }
    serve("[]");
    {
        std::lock_guard l(mutex_);
        status_ = 404;
    }
    {
        sb::LogCapture log;
        EXPECT_FALSE(fetch()) << "an error status is no list";
        EXPECT_TRUE(log.contains("Could not fetch IAA node list"));
    }
    EXPECT_EQ(defaults.arrayForKey(NodeList::kCachedListKey), listBefore);
    EXPECT_EQ(defaults.dateForKey(NodeList::kLastFetchKey), dateBefore);
    ASSERT_EQ(lists_->downloadableSources().size(), 1u);
}

TEST_F(ComponentListsTest, APlainHttpHostIsRefusedWithoutTheTestSwitch) {
    // With the switch off, the fetch fails before any request is sent, so the count is still zero
    // after settling.
    lists_->setAllowsPlainHttpForTesting(false);
    sb::LogCapture log;
    EXPECT_FALSE(fetch());
    settle();
    EXPECT_EQ(requests_.load(), 0);
    EXPECT_TRUE(log.contains("only https is allowed"));
}

TEST_F(ComponentListsTest, CachedListIsReadBackThroughTheSameChecks) {
    NodeListItem bad = goodItem();
    bad["icon"] = "../../x.png";
    // Of the three stored elements, the number is dropped and the climbing icon is removed. That
    // leaves two entries, and the second has no icon.
    sb::UserDefaults::standard().setArrayForKey({sb::Value(goodItem()), sb::Value(bad), sb::Value(7)},
                                                 NodeList::kCachedListKey);
    lists_->loadCachedNodeList();
    ASSERT_TRUE(lists_->cachedNodeList());
    ASSERT_EQ(lists_->cachedNodeList()->size(), 2u);
    EXPECT_FALSE((*lists_->cachedNodeList())[1].contains("icon"));
}

TEST_F(ComponentListsTest, InstalledListsAreSplitAndSortedByLastUseThenNaturalName) {
    registry_->addSine("synth 10", fourCC("Sy10"), 440);
    registry_->addSine("Synth 2", fourCC("Sy02"), 440);
    registry_->addSine("Alpha", fourCC("Alph"), 440);
    registry_->addGain("Gain", fourCC("Gain"), 0.5f);
    registry_->add({TestNodeRegistry::instrumentComponent("Piano", fourCC("Pian"))});
    lists_->refreshAUList();
    auto names = [](const ComponentLists::RauList& list) {
        std::vector<std::string> n;
        for (const auto& r : list) n.push_back(r->name);
        return n;
    };
    // Unused units sort by natural name regardless of case, so Synth 2 comes before synth 10
    // because 2 is less than 10 as a number. The instrument is listed among the sources.
    EXPECT_EQ(names(lists_->remoteSources()), (std::vector<std::string>{"Alpha", "Piano", "Synth 2", "synth 10"}));
    EXPECT_EQ(names(lists_->remoteFilters()), (std::vector<std::string>{"Gain"}));

    // Marking synth 10 active moves it to the front, and the rest keep their natural order.
    NodeActivity::markActive("synth 10");
    lists_->refreshAUList();
    EXPECT_EQ(names(lists_->remoteSources()), (std::vector<std::string>{"synth 10", "Alpha", "Piano", "Synth 2"}));

    auto gain = TestNodeRegistry::effectComponent("Gain", fourCC("Gain")).desc;
    ASSERT_TRUE(lists_->findRau(gain));
    EXPECT_EQ(lists_->findRau(gain)->name, "Gain");
    // findRau also compares the type, so with a generator type the gain effect is no longer found.
    // arrayContainsRAUWithACD ignores the type and still matches.
    gain.componentType = sb::kNodeTypeGenerator;
    EXPECT_FALSE(lists_->findRau(gain)) << "the type counts when finding";
    EXPECT_TRUE(ComponentLists::arrayContainsRAUWithACD(lists_->remoteFilters(), gain)) << "but not when listing";
}

TEST(RemoteAUGrouping, JoinsConsecutiveUnitsUsedTogetherOrShippedTogether) {
    sbtest::TempSandbox sandbox;
    // Each unit's subtype is the first four characters of its name, and its group is the given
    // bundle name.
    auto make = [](const std::string& name, const std::string& group) {
        auto c = TestNodeRegistry::generatorComponent(name, FourCharCodeFromString(name.substr(0, 4)));
        c.group = group;
        return RemoteAU::withComponent(c);
    };
    auto a = make("SynA", "synth.lv2"), b = make("SynB", "synth.lv2"), c = make("Solo", "solo.lv2"),
         d = make("DrmA", "drums.lv2"), e = make("DrmB", "drums.lv2"), f = make("Othr", "");
    // Only the drums bundle is marked active, so its two units share a time and form the first
    // row. The synth pair joins by bundle although neither was used. Solo and the ungrouped unit
    // each stand alone.
    NodeActivity::markActive("drums.lv2");
    auto rows = RemoteAU::groupedRaus({d, e, a, b, c, f});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (RemoteAU::Row{d, e})) << "same last-active time";
    EXPECT_EQ(rows[1], (RemoteAU::Row{a, b})) << "never used, same bundle";
    EXPECT_EQ(rows[2], (RemoteAU::Row{c}));
    EXPECT_EQ(rows[3], (RemoteAU::Row{f}));
}

}  // namespace

namespace {

TEST(RoutingTitles, PortTitlesAndTheirJoinedSourceTitle) {
    struct Case {
        RoutingPortInfo port;
        std::string title;
    };
    // A JACK peer shows only the port name in parentheses, or "(Unknown)" when the name is empty.
    // Other peers show their full name and add the port name only when the last field exceeds 1
    // and the port name is not empty.
    const Case cases[] = {
        {{"Main", "JACK", "JACK", 1}, "(Main)"},
        {{"", "JACK", "JACK", 1}, "(Unknown)"},
        {{"Bus 2", "Synth", "Synth Pro", 2}, "Synth Pro (Bus 2)"},
        {{"Bus 1", "Synth", "Synth Pro", 1}, "Synth Pro"},
        {{"", "Synth", "Synth Pro", 3}, "Synth Pro"},
    };
    for (const Case& c : cases) EXPECT_EQ(prettyTitleVyr(c.port), c.title) << c.title;

    auto named = [](const std::string& peer) { return RoutingPortInfo{"", peer, peer, 1}; };
    // An empty list gives "(JACK)". Titles join with "+", and "Alphabet Soup+Beta M" is kept at 20
    // characters. With "Beta Max" the text is longer, so the title becomes the first name plus a
    // count of the others.
    EXPECT_EQ(recursiveTitle({}), "(JACK)");
    EXPECT_EQ(recursiveTitle({named("Alpha")}), "Alpha");
    EXPECT_EQ(recursiveTitle({named("Alpha"), named("Beta")}), "Alpha+Beta");
    EXPECT_EQ(recursiveTitle({named("Alphabet Soup"), named("Beta Max")}), "Alphabet Soup + 1 more")
        << "21 characters joined";
    EXPECT_EQ(recursiveTitle({named("Alphabet Soup"), named("Beta M")}), "Alphabet Soup+Beta M") << "20 characters";
}

}  // namespace
