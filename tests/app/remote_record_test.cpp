// A host's record command in the whole application: it reaches the topmost library
// screen, which opens the recorder and starts a take, and stops it the next time.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppDelegate.h"
#include "audio/AudioEngine.h"
#include "audio/RecorderViewController.h"
#include "controls/MyNavigationController.h"
#include "document/DetailViewController.h"
#include "document/WholeAppFixture.h"
#include "library/MasterViewController.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "support/AudioFixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;

// Runs the whole application in the phone layout with a ManualAudioBackend, so audio reaches a
// take only when a test calls backend->pull.
class RemoteRecordInApp : public WholeAppTest<> {
protected:
    bool phone() const override { return true; }
    // The factory keeps a raw pointer to the backend it hands over, so backend is null until the
    // factory runs; the tests pull from it only after launch().
    void launch() {
        RecorderViewController::load();
        delegate->setAudioBackendFactory([this] {
            auto b = std::make_unique<sb::ManualAudioBackend>();
            backend = b.get();
            return b;
        });
        ASSERT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {}));
        settle();
    }
    // Stands for a host's record command: it posts the same notification that the engine's remote
    // event 2 posts.
    static void toggle() {
        sb::NotificationCenter::defaultCenter().post(AudioEngine::RemoteToggleRecordNotification);
    }
    sb::ManualAudioBackend* backend = nullptr;
};

TEST_F(RemoteRecordInApp, RecordCommandPopsToTheTopmostLibraryScreenAndRecordsThere) {
    const fs::path takes = Utils::documentsURL() / "Takes";
    fs::create_directories(takes);
    sbtest::writeWav(takes / "a.wav", sbtest::sine(4410), 16);
    auto& defaults = sb::UserDefaults::standard();
    // Both recording options are set off before launch(), and the take below is expected to hold
    // exactly the pulled frames.
    defaults.setBoolForKey(false, "recording.normalize");
    defaults.setBoolForKey(false, "recording.autoopen");
    launch();

    // A sub-folder's screen with the document pane above it on the phone's one stack.
    auto* stack = delegate->navigationController();
    auto sub = delegate->masterViewController()->enterFolder(takes.string(), false);
    ASSERT_TRUE(sub);
    // The folder's rows fill in over later main-loop turns. A negative row means the file is not
    // listed yet, so openFile waits for it.
    ASSERT_TRUE(settleUntil([&] { return sub->rowForItemWithPath((takes / "a.wav").string()) >= 0; }));
    sub->openFile((takes / "a.wav").string());
    settle();
    ASSERT_EQ(stack->topViewController(), delegate->detailViewController());

    toggle();
    // The command leaves the sub-folder's screen on top at once, with no settle between.
    EXPECT_EQ(stack->topViewController(), sub.get());
    auto rec = RecorderViewController::currentRecorder();
    ASSERT_TRUE(rec);
    // Recording starts later on the main loop, which is turned with a limit of 10 until the
    // recorder reports a take under way.
    ASSERT_TRUE(loop.loop().runUntil([&] { return rec->currentRecState(); }, 10));
    settle();
    ASSERT_TRUE(rec->navigationController());
    EXPECT_TRUE(rec->navigationController()->presentingViewController());
    // Three cycles of 512 frames go into the take, so it must hold 3 × 512 = 1536 frames.
    for (int i = 0; i < 3; ++i) backend->pull(512);

    toggle();
    EXPECT_FALSE(rec->currentRecState());
    backend->pull(512);
    ASSERT_TRUE(settleUntil([&] { return fs::exists(takes / "Recorded Audio.wav"); }));
    auto audio = sbtest::readFile(takes / "Recorded Audio.wav");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames(), 3 * 512);
    EXPECT_EQ(RecorderViewController::currentRecorder(), rec) << "the recorder stays for the next take";
}

// With the Info card over the library, the command is logged and dropped: no recorder is made and
// the engine does not record.
TEST_F(RemoteRecordInApp, RecordCommandWhileACardCoversTheLibraryIsDropped) {
    launch();
    ASSERT_TRUE(ui::tapLabel("Info"));
    settle();
    sb::LogCapture log;
    toggle();
    settle();
    EXPECT_TRUE(log.contains("openAndToggleRecorder: Hmm, no recview..."));
    EXPECT_FALSE(RecorderViewController::currentRecorder());
    EXPECT_FALSE(delegate->audioEngine().recState());
}

}  // namespace
