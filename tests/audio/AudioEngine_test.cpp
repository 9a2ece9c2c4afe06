/*
 * Drives AudioEngine against a ManualAudioBackend and a manual main loop. An engine cycle happens
 * only when a test pulls frames, and main-thread work runs only when the loop is turned.
 * TestEngine stands in for the application through three callbacks that record what the engine
 * asks of it. AudioEngineTest builds one engine per test, runs setup and one settle cycle, and
 * TearDown drops it. The AudioEngineStart and AudioEngineLife tests build engines by hand to check
 * a failed start and what an engine's end leaves in shared state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "audio/AEInputChannel.h"
#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "audio/PlayerRig.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/BlockAudioReceiver.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/audio/RoutingController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

// A channel that renders nothing; stands for a hosted node in a slot.
struct SilentChannel : AudioChannel {
    // Leaves the buffer as it is; only its presence in a slot matters to the engine's checks.
    void render(AudioController&, const AudioTimeStamp&, std::uint32_t, AudioBufferList&) override {}
};

// An engine wired to a stand-in for the application.
struct TestEngine {
    // Declared before engine, so it is built first: members are initialised in declaration order
    // and the engine receives this player.
    std::shared_ptr<FilePlayer> player = std::make_shared<FilePlayer>();
    AudioEngine engine{player};
    // Read by the engine through isApplicationInBackground. Flipping it changes what the engine
    // sees on its next query, with no call needed.
    bool background = false;
    // Holds the last value the engine asked for, so a test can see whether the screen is kept on.
    bool idleTimerDisabled = false;
    std::vector<std::string> opened;
    // The lambdas capture this, so they read and write this object's fields for as long as it
    // lives.
    TestEngine() {
        engine.isApplicationInBackground = [this] { return background; };
        engine.setIdleTimerDisabled = [this](bool d) { idleTimerDisabled = d; };
        engine.openURL = [this](const std::string& url) { opened.push_back(url); };
    }
};

class AudioEngineTest : public ::testing::Test {
public:
    // The backend's raw pointer is taken before ownership moves into setup. The first settle runs
    // one cycle and turns the loop, so work that setup hands to the main thread has run before the
    // test body.
    void SetUp() override {
        app = std::make_unique<TestEngine>();
        auto b = std::make_unique<ManualAudioBackend>();
        backend = b.get();
        ASSERT_TRUE(engine().setup(std::move(b)));
        settle();
    }
    // Only the engine goes here. Loop and sandbox stay, so MaybeStop's loop can call TearDown then
    // SetUp to get a fresh engine on the same main loop.
    void TearDown() override { app.reset(); }
    AudioEngine& engine() { return app->engine; }
    FilePlayer& player() { return *app->player; }
    // One engine cycle (input: a constant on both channels), then the main loop catches up.
    void settle(float input = 0.0f) {
        std::vector<std::vector<float>> in(2, std::vector<float>(512, input));
        backend->pull(512, &in);
        loop.runFor(0.02);
    }
    // Loads one second of constant 0.5, which is 44100 frames or 88200 interleaved values, written
    // as 32-bit samples, then starts playback.
    void playSharedPlayer() {
        ASSERT_TRUE(player().loadAudioURL(rigFiles.constantWav("a.wav", 1.0, 0.5f)));
        player().play();
    }

    // The order is teardown order in reverse: app is destroyed first, so the engine goes before
    // the loop, the files and the sandbox it used.
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
    struct Files {
        sbtest::TempDir dir;
        // Interleaved stereo, so seconds times 44100 times 2 values. With seconds at 1.0 that is
        // 88200 values, all v.
        std::filesystem::path constantWav(const std::string& name, double seconds, float v) const {
            sbtest::Audio a;
            a.samples.assign(std::size_t(seconds * 44100) * 2, v);
            auto p = dir.path() / name;
            sbtest::writeWav(p, a, 32);
            return p;
        }
    } rigFiles;
    std::unique_ptr<TestEngine> app;
    // Points at the backend that was moved into setup. It is not owned here, so it is used only
    // while app holds that engine.
    ManualAudioBackend* backend = nullptr;
};

}  // namespace

// setup leaves input first and the player second in the controller's channel list. The input
// starts muted and is the source channel, with the level receiver as its one receiver.
TEST_F(AudioEngineTest, SetupBuildsTheEngineInOrderAndStartsIt) {
    auto c = engine().audioController();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->running());
    EXPECT_TRUE(player().isGraphRunning());
    EXPECT_TRUE(app->idleTimerDisabled);
    EXPECT_TRUE(AudioSession::shared().isActive());
    EXPECT_EQ(c->audioDescription(), AudioStreamDescription::float32(44100, 2, false));
    EXPECT_NEAR(c->preferredBufferDuration(), 512.0 / 44100, 1e-12);

    auto channels = c->channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0], std::static_pointer_cast<AudioChannel>(engine().inputChannel()));
    EXPECT_EQ(channels[1], std::static_pointer_cast<AudioChannel>(app->player));
    EXPECT_TRUE(engine().inputChannel()->isChannelMuted());
    EXPECT_EQ(engine().sourceChannel(), channels[0]);
    // Added after the message exchange.
    EXPECT_EQ(c->outputReceivers(engine().sourceChannel()),
              std::vector<std::shared_ptr<AudioReceiver>>{engine().levelReceiver()});

    auto in = engine().receiverPort();
    auto out = engine().senderPort();
    EXPECT_EQ(in->name(), "Audio Input");
    EXPECT_EQ(in->title(), "Recording Input");
    EXPECT_EQ(in->clientFormat(), c->audioDescription());
    EXPECT_EQ(out->name(), "Audio Output");
    EXPECT_EQ(out->title(), "Playback Output");
    EXPECT_EQ(out->componentDescription().componentType, fourCC("aurg"));
    EXPECT_EQ(out->componentDescription().componentSubType, fourCC("SnBd"));
    EXPECT_EQ(out->componentDescription().componentManufacturer, fourCC("tbrx"));
    EXPECT_TRUE(out->allowsConnectionsToSelf());

    // The sender port publishes the player's output.
    out->setConnected(true);
    // Once the sender port is connected, one cycle of playback leaves exactly one cycle's 512
    // frames in its ring.
    playSharedPlayer();
    settle();
    EXPECT_EQ(out->ring().readable(), 512u);
}

// setup answers true whenever the controller is made, even if starting fails. start then reports
// the real outcome: false while the backend fails, and true once it no longer does.
TEST(AudioEngineStart, ReportsItsRealResult) {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    TestEngine app;
    auto b = std::make_unique<ManualAudioBackend>();
    auto* backend = b.get();
    backend->setFailStart(true);
    LogCapture log;
    EXPECT_TRUE(app.engine.setup(std::move(b)));  // the controller exists
    EXPECT_FALSE(app.engine.audioController()->running());
    EXPECT_FALSE(app.player->isGraphRunning());
    EXPECT_TRUE(log.contains("Could not start the audio engine"));
    EXPECT_FALSE(app.engine.start());
    backend->setFailStart(false);
    EXPECT_TRUE(app.engine.start());
    EXPECT_TRUE(app.player->isGraphRunning());
}

// A second start on a running engine only logs. It does not restart the player graph, but it
// reactivates the session and asks again for the idle timer to be off.
TEST_F(AudioEngineTest, StartWhileRunningOnlyActivatesAndKeepsTheScreenOn) {
    app->idleTimerDisabled = false;
    (void)AudioSession::shared().setActive(false);
    LogCapture log;
    EXPECT_TRUE(engine().start());
    EXPECT_TRUE(log.contains("Audio engine already running: YES"));
    EXPECT_FALSE(log.contains("FilePlayer: startGraph"));
    EXPECT_TRUE(AudioSession::shared().isActive());
    EXPECT_TRUE(app->idleTimerDisabled);
}

TEST_F(AudioEngineTest, MaybeStopKeepsTheEngineWhileSomethingNeedsAudio) {
    struct Case {
        const char* what;
        std::function<void(AudioEngineTest&)> arrange;
        bool stops;
    };
    // Only the first case has nothing that needs audio. Each of the others keeps the engine
    // running.
    const Case cases[] = {
        {"nothing playing", [](AudioEngineTest&) {}, true},
        {"monitored input", [](AudioEngineTest& t) { t.engine().setMonitoring(true); }, false},
        {"routing connected", [](AudioEngineTest& t) { t.engine().audiobusController()->setConnected(true); }, false},
        {"active routing session",
         [](AudioEngineTest& t) { t.engine().audiobusController()->setMemberOfActiveSession(true); }, false},
        {"recording", [](AudioEngineTest& t) { t.engine().setRecState(true); }, false},
        {"player playing", [](AudioEngineTest& t) { t.playSharedPlayer(); }, false},
        {"hosted node", [](AudioEngineTest& t) { t.engine().setRunningUnitAtSlot(std::make_shared<SilentChannel>(), 2); },
         false},
    };
    // Each case starts from a fresh engine, so monitoring, routing or a recording from the
    // previous case cannot keep this one running.
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        c.arrange(*this);
        // When maybeStop stops, all four things go together: the controller, the player graph, the
        // kept-on screen and the active session.
        EXPECT_EQ(engine().maybeStop(), c.stops) << c.what;
        EXPECT_EQ(engine().audioController()->running(), !c.stops) << c.what;
        EXPECT_EQ(player().isGraphRunning(), !c.stops) << c.what;
        EXPECT_EQ(app->idleTimerDisabled, !c.stops) << c.what;
        EXPECT_EQ(AudioSession::shared().isActive(), !c.stops) << c.what;
    }
}

// The level is applied before the recorder sees the input: 0.8 × 0.5 = 0.4 at sample 10. While the
// input is muted, the output stays at 0.
TEST_F(AudioEngineTest, LevelScalesTheTakeAndTheMonitoredSoundAlikeWhetherMonitoredOrNot) {
    float seen = -1;
    auto recorder = std::make_shared<BlockAudioReceiver>(
        [&seen](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList& audio) { seen = audio.buffers[0][10]; });
    engine().setRecorder(recorder);
    engine().setRecLevel(0.5f);
    settle(0.8f);
    EXPECT_FLOAT_EQ(seen, 0.4f);
    EXPECT_EQ(backend->left()[10], 0.0f);  // muted: not heard
    engine().setMonitoring(true);
    EXPECT_TRUE(engine().isMonitoring());
    // Two cycles run after monitoring is turned on before the output is checked.
    settle(0.8f);
    settle(0.8f);
    EXPECT_FLOAT_EQ(seen, 0.4f);
    EXPECT_FLOAT_EQ(backend->left()[10], 0.4f);  // the fader at half: heard at half too
    EXPECT_FLOAT_EQ(backend->right()[10], 0.4f);

    // The recorder is added after the level receiver, so it is second on the source channel.
    auto c = engine().audioController();
    auto receivers = c->outputReceivers(engine().sourceChannel());
    ASSERT_EQ(receivers.size(), 2u);
    EXPECT_EQ(receivers[0], engine().levelReceiver());
    EXPECT_EQ(receivers[1], std::static_pointer_cast<AudioReceiver>(recorder));
}

// Setting the same recorder again only logs the call; nothing is removed or added. Null then
// removes it, which leaves only the level receiver.
TEST_F(AudioEngineTest, SetRecorderTwiceChangesNothingAndNullRemovesIt) {
    auto recorder = std::make_shared<BlockAudioReceiver>(
        [](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList&) {});
    engine().setRecorder(recorder);
    {
        LogCapture log;
        engine().setRecorder(recorder);
        EXPECT_TRUE(log.contains("setRecorder: "));
        EXPECT_FALSE(log.contains("Removing recorder"));
        EXPECT_FALSE(log.contains("Adding recorder"));
    }
    engine().setRecorder(nullptr);
    EXPECT_EQ(engine().recorder(), nullptr);
    EXPECT_EQ(engine().audioController()->outputReceivers(engine().sourceChannel()).size(), 1u);
}

// Connecting the receiver port turns monitoring on and disconnecting turns it off. Once
// "recording.abmonitor" is false, connecting leaves monitoring off.
TEST_F(AudioEngineTest, AutoMonitoringFollowsTheRoutingInput) {
    auto port = engine().receiverPort();
    port->setConnected(true);
    EXPECT_TRUE(engine().isMonitoring());
    port->setConnected(false);
    EXPECT_FALSE(engine().isMonitoring());

    UserDefaults::standard().setBoolForKey(false, "recording.abmonitor");
    port->setConnected(true);
    EXPECT_FALSE(engine().isMonitoring());
}

// While the port is connected, the recorder sees the port's 0.3 and not the device's 0.9. The ring
// gets one channel, yet buffer 1 reads 0.3.
TEST_F(AudioEngineTest, RoutingInputReplacesTheDeviceInputWhileConnected) {
    float seen = -1;
    auto recorder = std::make_shared<BlockAudioReceiver>(
        [&seen](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList& audio) { seen = audio.buffers[1][0]; });
    engine().setRecorder(recorder);
    auto port = engine().receiverPort();
    port->setConnected(true);
    std::vector<float> v(512, 0.3f);
    const float* ch[1] = {v.data()};
    port->ring().write(ch, 1, 512);
    settle(0.9f);
    EXPECT_FLOAT_EQ(seen, 0.3f);
}

TEST_F(AudioEngineTest, RemoteControlEventsBecomeNotifications) {
    // Event values 1 to 3 each map to one notification. Value 7 maps to none and is logged as
    // unknown.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, AudioEngine::RemoteTogglePlayNotification},
        {2, AudioEngine::RemoteToggleRecordNotification},
        {3, AudioEngine::RemoteRewindNotification},
        {7, nullptr},
    };
    for (auto [value, name] : cases) {
        std::vector<std::string> posted;
        auto& nc = NotificationCenter::defaultCenter();
        // The empty name catches every notification, and the prefix keeps only the engine's remote
        // ones.
        nc.addObserver(this, "", nullptr, [&](const Notification& n) {
            if (n.name.rfind("AudioEngineRemote", 0) == 0) posted.push_back(n.name);
        });
        LogCapture log;
        engine().remoteControlEvent(value);
        // Nothing is posted during the call itself; the posting waits for the loop to run.
        EXPECT_TRUE(posted.empty());  // handed to the main thread, not run here
        loop.runUntilIdle();
        // Removed each pass, since the handler holds a reference to this pass's posted vector.
        nc.removeObserver(this);
        if (name) {
            EXPECT_EQ(posted, std::vector<std::string>{name});
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_TRUE(log.contains("REMOTE: unknown event: 7"));
        }
    }
}

// With playback started and the start time set to 0.5, the position is 0.5 × 44100 = 22050 frames.
TEST_F(AudioEngineTest, HostTransportAnswer) {
    bool playing = false, recording = false;
    double position = -1;
    playSharedPlayer();
    player().setStartTime(0.5);
    EXPECT_EQ(engine().hostTransportState(&playing, &recording, &position), 0);
    EXPECT_TRUE(playing);
    EXPECT_FALSE(recording);
    EXPECT_DOUBLE_EQ(position, 0.5 * 44100);

    // After the player stops, recording alone still makes playing read true, and the position
    // comes from the recorded position. Any of the three outputs may be null.
    player().stop();
    engine().setRecState(true);
    engine().setRecordedPosition(1234);
    EXPECT_EQ(engine().hostTransportState(&playing, &recording, nullptr), 0);
    EXPECT_EQ(engine().hostTransportState(nullptr, nullptr, &position), 0);
    EXPECT_TRUE(playing);
    EXPECT_TRUE(recording);
    EXPECT_DOUBLE_EQ(position, 1234);
}

// A routing disconnect while in the background stops the player at once. The finish notification
// is counted without turning the loop, and the controller stops too.
TEST_F(AudioEngineTest, RoutingDisconnectInTheBackgroundStopsThePlayerAndTheEngine) {
    auto routing = engine().audiobusController();
    routing->setConnected(true);
    playSharedPlayer();
    app->background = true;
    int finished = 0;
    NotificationCenter::defaultCenter().addObserver(this, FilePlayerDidFinishNotification,
                                                    &player(),
                                                    [&](const Notification&) { ++finished; });
    EXPECT_TRUE(engine().audioController()->running());
    routing->setConnected(false);
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player().isPlaying());
    EXPECT_FALSE(engine().audioController()->running());
}

// Two checks made before the alert is dismissed both get false, but only one alert is shown. After
// dismissal a granted check answers true without a new alert.
TEST_F(AudioEngineTest, DeniedMicrophoneShowsOneAlertAtATime) {
    AudioSession::shared().setRecordPermissionForTesting(false);
    int alerts = 0;
    std::function<void()> dismiss;
    engine().presentAlert = [&](const std::string& title, const std::string& message, std::function<void()> d) {
        EXPECT_EQ(title, "Microphone access");
        EXPECT_NE(message.find("Settings > Privacy > Microphone"), std::string::npos);
        ++alerts;
        dismiss = std::move(d);
    };
    std::vector<bool> answers;
    engine().checkMicAccess([&](bool granted) { answers.push_back(granted); });
    engine().checkMicAccess([&](bool granted) { answers.push_back(granted); });
    // Answers arrive through the main loop, so the loop is turned for up to 5.0 until both have
    // come.
    EXPECT_TRUE(loop.loop().runUntil([&] { return answers.size() == 2; }, 5.0));
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(alerts, 1);
    dismiss();
    EXPECT_FALSE(engine().isMicrophoneAlertShown());
    AudioSession::shared().setRecordPermissionForTesting(true);
    engine().checkMicAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_TRUE(loop.loop().runUntil([&] { return answers.size() == 3; }, 5.0));
    EXPECT_TRUE(answers.back());
    EXPECT_EQ(alerts, 1);
}

// Only an engine that has been set up becomes live. When it is destroyed, live and the shared
// player are cleared and the session is released. Its denial and interruption do not carry over to
// the next permission request.
TEST(AudioEngineLife, TheSharedPlayerIsTheLiveEnginesAndItsEndReleasesTheSession) {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    EXPECT_EQ(AudioEngine::live(), nullptr);
    {
        TestEngine first;
        ASSERT_TRUE(first.engine.setup(std::make_unique<ManualAudioBackend>()));
        TestEngine second;  // made while the first lives: not the live one
        EXPECT_EQ(AudioEngine::live(), &first.engine);
        EXPECT_EQ(FilePlayer::sharedPlayer(), first.player);

        first.engine.setRunningUnitAtSlot(std::make_shared<SilentChannel>(), 0);
        EXPECT_TRUE(first.engine.iaaRunning());
        EXPECT_FALSE(second.engine.iaaRunning());
        first.engine.setRunningUnitAtSlot(nullptr, 0);
        EXPECT_TRUE(first.engine.maybeStop());
        EXPECT_FALSE(first.engine.audioController()->running());

        EXPECT_TRUE(first.engine.start());
        AudioSession::shared().setRecordPermissionForTesting(false);
        AudioSession::shared().beginInterruption();
    }
    EXPECT_EQ(AudioEngine::live(), nullptr);
    EXPECT_EQ(FilePlayer::sharedPlayer(), nullptr);
    EXPECT_FALSE(AudioSession::shared().isActive());
    EXPECT_FALSE(AudioSession::shared().isInterrupted());
    std::optional<bool> granted;
    // The permission answer is posted onto the loop before it is stored, so granted is written on
    // the thread that reads it.
    AudioSession::shared().requestRecordPermission([&](bool g) { loop.loop().post([&, g] { granted = g; }); });
    ASSERT_TRUE(loop.loop().runUntil([&] { return granted.has_value(); }, 5.0));
    EXPECT_TRUE(*granted) << "the denial was the first engine's";
}

// The engine is destroyed before the denied answer comes back. Neither the callback nor an alert
// may run afterwards.
TEST(AudioEngineLife, AMicrophoneAnswerAfterTheEngineWentReachesNothing) {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    bool answered = false;
    {
        TestEngine app;
        ASSERT_TRUE(app.engine.setup(std::make_unique<ManualAudioBackend>()));
        app.engine.presentAlert = [&](const std::string&, const std::string&, std::function<void()>) {
            ADD_FAILURE() << "no alert after the engine went";
        };
        AudioSession::shared().setRecordPermissionForTesting(false);
        app.engine.checkMicAccess([&](bool) { answered = true; });
    }
    // The answer comes from another thread and then through the main loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Waiting 100 ms first gives the answer time to be posted, so turning the loop to idle would
    // deliver it if anything were still listening.
    loop.runUntilIdle();
    EXPECT_FALSE(answered);
}
