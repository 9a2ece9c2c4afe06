// The LV2 registry looks plug-ins up in the background, keeps what it read in a
// cache, reads again only the bundles that changed, and nodes load off the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "audio/AERemoteAudioUnit.h"
#include "audio/ComponentLists.h"
#include "audio/NodeRig.h"
#include "audio/RAUViewController.h"
#include "platform/audio/Lv2NodeRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/Fifo.h"
#include "support/Lv2Bundles.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

std::vector<std::string> identifiers(NodeRegistry& registry) {
    std::vector<std::string> out;
    for (const auto& c : registry.components()) out.push_back(c.identifier + " " + c.name);
    return out;
}

// A registry on `folder` alone with the cache file given, once it has looked.
std::shared_ptr<Lv2NodeRegistry> scanned(const std::filesystem::path& folder, const std::filesystem::path& cache) {
    setenv("LV2_PATH", folder.c_str(), 1);
    auto registry = std::make_shared<Lv2NodeRegistry>(cache);
    unsetenv("LV2_PATH");
    registry->waitUntilScanned();
    return registry;
}

// Replaces the file's text with text of the same length and gives it back its time:
// its stamp is unchanged, so only a reader of the file can tell.
void scribbleKeepingStamp(const std::filesystem::path& file) {
    const auto time = std::filesystem::last_write_time(file);
    const auto size = std::filesystem::file_size(file);
    std::ofstream(file, std::ios::trunc) << "#" << std::string(size - 2, 'x') << "\n";
    std::filesystem::last_write_time(file, time);
}

// Gives the bundle and its files a time an hour ago: a settled bundle, which the
// registry does not look at again by itself.
void age(const std::filesystem::path& bundle) {
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : std::filesystem::directory_iterator(bundle)) std::filesystem::last_write_time(e.path(), past);
    std::filesystem::last_write_time(bundle, past);
}

// Writes the text into the FIFO once a reader opens it (a thread of its own).
std::thread feed(const std::filesystem::path& fifo, std::string text) {
    return std::thread([fifo, text = std::move(text)] { std::ofstream(fifo) << text; });
}

struct ScanTest : ::testing::Test {
    sbtest::TempSandbox sandbox;
    sbtest::TempDir plugins;
    std::filesystem::path cache = sandbox.path() / "scan.json";

    void bundle(const std::string& folder, const std::string& uri, const std::string& name) {
        sbtest::writeGainBundle(plugins.path() / folder, uri, name, sbtest::fixturePluginBinary(), "data.ttl");
    }
};

TEST_F(ScanTest, AStartWithUnchangedBundlesTakesTheListFromTheCache) {
    bundle("a.lv2", "urn:scan:a", "Gain A");
    bundle("b.lv2", "urn:scan:b", "Gain B");
    const auto first = identifiers(*scanned(plugins.path(), cache));
    ASSERT_EQ(first, (std::vector<std::string>{"urn:scan:a Gain A", "urn:scan:b Gain B"}));
    ASSERT_TRUE(std::filesystem::exists(cache));

    // Unreadable data with the same stamps: the cache answers, the files are not read.
    scribbleKeepingStamp(plugins.path() / "a.lv2" / "data.ttl");
    scribbleKeepingStamp(plugins.path() / "b.lv2" / "data.ttl");
    EXPECT_EQ(identifiers(*scanned(plugins.path(), cache)), first);
    // Without the cache the same files give nothing.
    EXPECT_TRUE(identifiers(*scanned(plugins.path(), {})).empty());
}

TEST_F(ScanTest, ARefreshReadsOnlyTheBundlesThatChangedAndDropsThoseThatWent) {
    bundle("a.lv2", "urn:scan:a", "Gain A");
    bundle("b.lv2", "urn:scan:b", "Gain B");
    auto registry = scanned(plugins.path(), cache);
    scribbleKeepingStamp(plugins.path() / "a.lv2" / "data.ttl");  // read again, A would be gone
    std::filesystem::remove_all(plugins.path() / "b.lv2");
    bundle("c.lv2", "urn:scan:c", "Gain C");

    RunLoop::main().runUntilIdle();  // what the first scan told
    int told = 0;
    NotificationCenter::defaultCenter().addObserver(this, NodeRegistry::kComponentsChangedNotification, nullptr,
                                                    [&](const Notification&) { ++told; });
    registry->refresh();
    registry->waitUntilScanned();
    EXPECT_EQ(identifiers(*registry), (std::vector<std::string>{"urn:scan:a Gain A", "urn:scan:c Gain C"}));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return told == 1; }, 10));
    NotificationCenter::defaultCenter().removeObserver(this);
    // The cache holds the new set for the next start.
    EXPECT_EQ(identifiers(*scanned(plugins.path(), cache)), identifiers(*registry));
}

TEST_F(ScanTest, TheListsFillInWhenTheScanEndsAndTheChooserSaysSoMeanwhile) {
    sbtest::ManualMainLoop loop;
    std::filesystem::create_directories(plugins.path() / "slow.lv2");
    ASSERT_TRUE(sbtest::makeFifo(plugins.path() / "slow.lv2" / "data.ttl"));
    bundle("slow.lv2", "urn:scan:slow", "Slow Gain");
    age(plugins.path() / "slow.lv2");

    setenv("LV2_PATH", plugins.path().c_str(), 1);
    auto registry = std::make_shared<Lv2NodeRegistry>(cache);
    unsetenv("LV2_PATH");
    // The scan waits on the FIFO; everything here answers meanwhile.
    ComponentLists lists(registry);
    lists.refreshAUList();
    EXPECT_TRUE(lists.filling());
    EXPECT_TRUE(lists.remoteFilters().empty());
    auto chooser = std::make_shared<RAUViewController>();
    auto footer = [&] {
        chooser->setRemoteAUs(RemoteAU::groupedRaus(lists.remoteFilters()));
        chooser->setFilling(lists.filling());
        return chooser->titleForFooterInSection(chooser->tableView(), 1);
    };
    EXPECT_EQ(footer(), "LOADING...");

    int changed = 0;
    NotificationCenter::defaultCenter().addObserver(this, ComponentLists::kChangedNotification, &lists,
                                                    [&](const Notification&) { ++changed; });
    auto writer = feed(plugins.path() / "slow.lv2" / "data.ttl", sbtest::gainPluginData("urn:scan:slow", "Slow Gain"));
    // Writing the FIFO made the bundle look just changed, so the scan may take one more look.
    EXPECT_TRUE(loop.loop().runUntil([&] { return changed >= 1 && !lists.filling(); }, 10));
    writer.join();
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_FALSE(lists.filling());
    ASSERT_EQ(lists.remoteFilters().size(), 1u);
    EXPECT_EQ(lists.remoteFilters()[0]->name, "Slow Gain");
    EXPECT_EQ(footer(), "");
    chooser->setRemoteAUs({});
    EXPECT_EQ(chooser->titleForFooterInSection(chooser->tableView(), 1), "No compatible apps installed.");
}

TEST_F(ScanTest, ANodeLoadsOffTheMainThreadAndTheEngineTakesItWhenReady) {
    // The fixture's gain under a data file that is a FIFO: each read of the plugin waits for the test.
    const auto slow = plugins.path() / "slow.lv2";
    std::filesystem::create_directories(slow);
    ASSERT_TRUE(sbtest::makeFifo(slow / "data.ttl"));
    sbtest::writeGainBundle(slow, "urn:sonabinder:test:mono-gain", "Slow Gain", sbtest::fixturePluginBinary(),
                            "data.ttl");
    age(slow);
    const std::string data = sbtest::gainPluginData("urn:sonabinder:test:mono-gain", "Slow Gain");
    auto scanWriter = feed(slow / "data.ttl", data);
    auto registry = sbtest::registryOn(plugins.path().string());
    scanWriter.join();
    auto gain = sbtest::componentNamed(*registry, "urn:sonabinder:test:mono-gain");
    ASSERT_TRUE(gain);

    sbtest::NodeRig rig(registry);
    rig.engine->setRauAtSlot(gain, 1);
    int status = -1;
    rig.engine->updateIaaUnitsInBackground([&](int s) { status = s; });
    // The loader waits on the plugin's data; the main loop goes on.
    rig.pullConstant(1.0f);
    rig.loop.runFor(0.5);
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(rig.engine->runningUnitAtSlot(1));

    auto loadWriter = feed(slow / "data.ttl", data);
    EXPECT_TRUE(rig.loop.loop().runUntil([&] { return status != -1; }, 10));
    loadWriter.join();
    EXPECT_EQ(status, 0);
    auto* node = dynamic_cast<AERemoteAudioUnit*>(rig.engine->runningUnitAtSlot(1).get());
    ASSERT_TRUE(node);
    // The chain changes through the engine's message exchange: a cycle or two later.
    for (int i = 0; i < 3; ++i) rig.pullConstant(1.0f);
    ASSERT_FALSE(rig.recordedLeft.empty());
    EXPECT_FLOAT_EQ(rig.recordedLeft.back(), 0.5f);  // the gain's default
}

TEST_F(ScanTest, ANodeThatFailsToLoadInTheBackgroundEmptiesItsSlotAndAnswersTheStatus) {
    auto lv2 = sbtest::testBundleRegistry();
    auto hollow = sbtest::componentNamed(*lv2, "urn:sonabinder:test:hollow");
    ASSERT_TRUE(hollow);
    sbtest::NodeRig rig(lv2);
    rig.engine->setRauAtSlot(hollow, 1);
    int status = -1;
    rig.engine->updateIaaUnitsInBackground([&](int s) { status = s; });
    EXPECT_TRUE(rig.loop.loop().runUntil([&] { return status != -1; }, 10));
    EXPECT_EQ(status, kNodeErrFailed);
    EXPECT_EQ(rig.engine->rauAtSlot(1), nullptr);
}

}  // namespace
