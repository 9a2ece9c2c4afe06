#include "app/NodeFolderWatcher.h"

#include <gtest/gtest.h>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/audio/TestNodeRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "support/TempSandbox.h"

namespace {

// A test registry whose nodes are "installed" in a folder.
struct FolderRegistry : sb::TestNodeRegistry {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> watchedFolders() const override { return {folder, folder / "missing"}; }
};

TEST(NodeFolderWatcher, InstallingIntoAWatchedFolderRefreshesTheEnginesLists) {
    sbtest::TempSandbox sandbox;
    sbtest::TempDir plugins;
    auto registry = std::make_shared<FolderRegistry>();
    registry->folder = plugins.path();
    registry->addGain("Gain", sb::fourCC("Gain"), 0.5f);

    sb::NodeRegistry::setShared(registry);
    struct Restore {
        ~Restore() { sb::NodeRegistry::setShared(nullptr); }
    } restore;
    AudioEngine engine(std::make_shared<FilePlayer>());
    ASSERT_TRUE(engine.setup(std::make_unique<sb::ManualAudioBackend>()));
    ASSERT_EQ(engine.componentLists()->remoteFilters().size(), 1u);
    EXPECT_TRUE(engine.componentLists()->remoteSources().empty());

    auto watcher = NodeFolderWatcher::watch(registry->watchedFolders(),
                                            [&] { engine.componentRegistrationsChanged(); });
    EXPECT_EQ(watcher->watchedCount(), 1u) << "a folder that does not exist is skipped";

    sb::LogCapture log;
    registry->addSine("Tone", sb::fourCC("Tone"), 440);
    std::filesystem::create_directory(plugins.path() / "tone.lv2");
    EXPECT_TRUE(sb::RunLoop::main().runUntil(
        [&] { return engine.componentLists()->remoteSources().size() == 1; }, 10));
    EXPECT_TRUE(log.contains("Got kAudioComponentRegistrationsChangedNotification notification"));
    EXPECT_TRUE(log.contains("*** Refreshing IAA list"));
    EXPECT_EQ(engine.componentLists()->remoteSources()[0]->name, "Tone");
}

}  // namespace
