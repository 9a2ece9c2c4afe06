/*
 * Tests that a watcher follows node folders that do not exist yet by watching their nearest
 * existing ancestor, and calls its callback when a watched node folder changes. The callback
 * passed to NodeFolderWatcher::watch calls componentRegistrationsChanged on an AudioEngine, so an
 * install shows up in the engine's remote lists. Both tests install the registry as the shared one
 * before the engine is set up, and clear it again on exit. They then run the main RunLoop until
 * each expected change is seen.
 */
#include "app/NodeFolderWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    // Further folders appended after the two fixed ones; the first test adds one that lies two
    // levels below the nearest existing folder.
    std::vector<std::filesystem::path> extra;
    std::vector<std::filesystem::path> watchedFolders() const override {
        // folder / "missing" never exists, so it checks that an absent folder whose parent is
        // already watched adds no second watch.
        std::vector<std::filesystem::path> out{folder, folder / "missing"};
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
};

struct SharedRegistry {
    // Installs r as the shared registry for the life of this object; the destructor resets it to
    // null so a later test does not see this test's registry.
    explicit SharedRegistry(std::shared_ptr<sb::NodeRegistry> r) { sb::NodeRegistry::setShared(std::move(r)); }
    ~SharedRegistry() { sb::NodeRegistry::setShared(nullptr); }
};

// A folder made after launch, two levels below the nearest existing one, then a node installed into it.
TEST(NodeFolderWatcher, AFolderMadeAfterLaunchIsWatchedOnceItAppears) {
    sbtest::TempSandbox sandbox;
    sbtest::TempDir home;
    auto registry = std::make_shared<FolderRegistry>();
    // system-lv2 exists from the start and is watched itself, while user/.lv2 is absent along with
    // user, so home is its nearest existing ancestor.
    registry->folder = home.path() / "system-lv2";
    std::filesystem::create_directory(registry->folder);
    const auto userFolder = home.path() / "user" / ".lv2";
    registry->extra = {userFolder};
    SharedRegistry shared(registry);
    AudioEngine engine(std::make_shared<FilePlayer>());
    ASSERT_TRUE(engine.setup(std::make_unique<sb::ManualAudioBackend>()));

    int refreshes = 0;
    auto watcher = NodeFolderWatcher::watch(registry->watchedFolders(), [&] {
        ++refreshes;
        engine.componentRegistrationsChanged();
    });
    auto watched = watcher->watchedPaths();
    std::sort(watched.begin(), watched.end());
    // Three folders give two watches: system-lv2 covers itself and its missing child, and home
    // covers user/.lv2. Sorting makes the comparison independent of the order in which watches
    // were added.
    EXPECT_EQ(watched, (std::vector<std::filesystem::path>{home.path(), registry->folder}));

    auto watchesUser = [&] {
        const auto paths = watcher->watchedPaths();
        return std::find(paths.begin(), paths.end(), home.path() / "user") != paths.end();
    };
    std::filesystem::create_directory(home.path() / "user");
    // Once user exists it is the nearest ancestor of user/.lv2, so home is dropped and the set
    // becomes system-lv2 plus user, which is still two watches.
    EXPECT_TRUE(sb::RunLoop::main().runUntil([&] { return watcher->watchedPaths().size() == 2 && watchesUser(); }, 10))
        << "the nearer parent takes over";
    EXPECT_EQ(refreshes, 0) << "no node folder changed yet";

    std::filesystem::create_directory(userFolder);
    // The node folder itself appearing counts as the first refresh.
    EXPECT_TRUE(sb::RunLoop::main().runUntil([&] { return refreshes == 1; }, 10)) << "the folder appeared";
    registry->addSine("Tone", sb::fourCC("Tone"), 440);
    std::filesystem::create_directory(userFolder / "tone.lv2");
    // tone.lv2 inside the now-watched folder brings the second refresh; addSine runs first so the
    // engine has a new source to list when the refresh comes.
    EXPECT_TRUE(sb::RunLoop::main().runUntil(
        [&] { return engine.componentLists()->remoteSources().size() == 1; }, 10));
    EXPECT_EQ(refreshes, 2);

    // Gone again: waited for in its parent once more.
    std::filesystem::remove_all(userFolder);
    // Waits for at least one refresh caused by the removal, and for user to be watched again as
    // the nearest ancestor.
    EXPECT_TRUE(sb::RunLoop::main().runUntil([&] { return refreshes >= 3 && watchesUser(); }, 10));
    const int before = refreshes;
    std::filesystem::create_directory(userFolder);
    // Counting from the value held before the re-creation keeps this check exact however many
    // refreshes the removal produced; with .lv2 back, user stops being watched.
    EXPECT_TRUE(sb::RunLoop::main().runUntil([&] { return refreshes == before + 1 && !watchesUser(); }, 10));
}

TEST(NodeFolderWatcher, InstallingIntoAWatchedFolderRefreshesTheEnginesLists) {
    sbtest::TempSandbox sandbox;
    sbtest::TempDir plugins;
    auto registry = std::make_shared<FolderRegistry>();
    registry->folder = plugins.path();
    registry->addGain("Gain", sb::fourCC("Gain"), 0.5f);

    // Installed before the engine is set up, so setup lists the Gain filter and no sources.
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
    // Two folders but one watch: plugins/missing is absent and its parent, plugins, is already in
    // the set.
    EXPECT_EQ(watcher->watchedPaths(), std::vector<std::filesystem::path>{plugins.path()})
        << "a folder that does not exist is waited for in its parent, which is watched already";

    // Capture starts before the install, so the log lines of the refresh it triggers are recorded.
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
