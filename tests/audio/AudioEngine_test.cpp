#include <gtest/gtest.h>

#include <algorithm>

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
#include "platform/ui/Application.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

// A channel that renders nothing; stands for a hosted node in a slot.
struct SilentChannel : AudioChannel {
    void render(AudioController&, const AudioTimeStamp&, std::uint32_t, AudioBufferList&) override {}
};

class AudioEngineTest : public ::testing::Test {
public:
    void SetUp() override {
        UserDefaults::resetStandard();
        AudioSession::shared().resetForTesting();
        auto b = std::make_unique<ManualAudioBackend>();
        backend = b.get();
        ASSERT_TRUE(AudioEngine::setup(std::move(b)));
        settle();
    }
    void TearDown() override {
        AudioEngine::teardownForTesting();
        FilePlayer::sharedPlayer()->setUrl(std::nullopt);
        Application::shared().setState(Application::State::Inactive);
        AudioSession::shared().resetForTesting();
    }
    // One engine cycle (input: a constant on both channels), then the main loop catches up.
    void settle(float input = 0.0f) {
        std::vector<std::vector<float>> in(2, std::vector<float>(512, input));
        backend->pull(512, &in);
        loop.runFor(0.02);
    }
    void playSharedPlayer() {
        auto p = FilePlayer::sharedPlayer();
        ASSERT_TRUE(p->loadAudioURL(rigFiles.constantWav("a.wav", 1.0, 0.5f)));
        p->play();
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
    struct Files {
        sbtest::TempDir dir;
        std::filesystem::path constantWav(const std::string& name, double seconds, float v) const {
            sbtest::Audio a;
            a.samples.assign(std::size_t(seconds * 44100) * 2, v);
            auto p = dir.path() / name;
            sbtest::writeWav(p, a, 32);
            return p;
        }
    } rigFiles;
    ManualAudioBackend* backend = nullptr;
};

}  // namespace

TEST_F(AudioEngineTest, SetupBuildsTheEngineInOrderAndStartsIt) {
    auto c = AudioEngine::audioController();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->running());
    EXPECT_TRUE(FilePlayer::sharedPlayer()->isGraphRunning());
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
    EXPECT_TRUE(AudioSession::shared().isActive());
    EXPECT_EQ(c->audioDescription(), AudioStreamDescription::float32(44100, 2, false));
    EXPECT_NEAR(c->preferredBufferDuration(), 512.0 / 44100, 1e-12);

    auto channels = c->channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0], std::static_pointer_cast<AudioChannel>(AudioEngine::inputChannel()));
    EXPECT_EQ(channels[1], std::static_pointer_cast<AudioChannel>(FilePlayer::sharedPlayer()));
    EXPECT_TRUE(AudioEngine::inputChannel()->isChannelMuted());
    EXPECT_EQ(AudioEngine::sourceChannel(), channels[0]);
    // Added after the message exchange.
    EXPECT_EQ(c->outputReceivers(AudioEngine::sourceChannel()),
              std::vector<std::shared_ptr<AudioReceiver>>{AudioEngine::levelReceiver()});

    auto in = AudioEngine::receiverPort();
    auto out = AudioEngine::senderPort();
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
    playSharedPlayer();
    settle();
    EXPECT_EQ(out->ring().readable(), 512u);
}

TEST(AudioEngineStart, ReportsItsRealResult) {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    UserDefaults::resetStandard();
    auto b = std::make_unique<ManualAudioBackend>();
    auto* backend = b.get();
    backend->setFailStart(true);
    LogCapture log;
    EXPECT_TRUE(AudioEngine::setup(std::move(b)));  // the controller exists
    EXPECT_FALSE(AudioEngine::audioController()->running());
    EXPECT_FALSE(FilePlayer::sharedPlayer()->isGraphRunning());
    EXPECT_TRUE(log.contains("Could not start the audio engine"));
    EXPECT_FALSE(AudioEngine::start());
    backend->setFailStart(false);
    EXPECT_TRUE(AudioEngine::start());
    EXPECT_TRUE(FilePlayer::sharedPlayer()->isGraphRunning());
    AudioEngine::teardownForTesting();
}

TEST_F(AudioEngineTest, StartWhileRunningOnlyActivatesAndKeepsTheScreenOn) {
    Application::shared().setIdleTimerDisabled(false);
    (void)AudioSession::shared().setActive(false);
    LogCapture log;
    EXPECT_TRUE(AudioEngine::start());
    EXPECT_TRUE(log.contains("Audio engine already running: YES"));
    EXPECT_FALSE(log.contains("FilePlayer: startGraph"));
    EXPECT_TRUE(AudioSession::shared().isActive());
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
}

TEST_F(AudioEngineTest, MaybeStopKeepsTheEngineWhileSomethingNeedsAudio) {
    struct Case {
        const char* what;
        std::function<void(AudioEngineTest&)> arrange;
        bool stops;
    };
    const Case cases[] = {
        {"nothing playing", [](AudioEngineTest&) {}, true},
        {"monitored input", [](AudioEngineTest&) { AudioEngine::setMonitoring(true); }, false},
        {"routing connected", [](AudioEngineTest&) { AudioEngine::audiobusController()->setConnected(true); }, false},
        {"active routing session",
         [](AudioEngineTest&) { AudioEngine::audiobusController()->setMemberOfActiveSession(true); }, false},
        {"recording", [](AudioEngineTest&) { AudioEngine::setRecState(true); }, false},
        {"player playing", [](AudioEngineTest& t) { t.playSharedPlayer(); }, false},
        {"hosted node", [](AudioEngineTest&) { AudioEngine::setRunningUnitAtSlot(std::make_shared<SilentChannel>(), 2); },
         false},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        c.arrange(*this);
        EXPECT_EQ(AudioEngine::maybeStop(), c.stops) << c.what;
        EXPECT_EQ(AudioEngine::audioController()->running(), !c.stops) << c.what;
        EXPECT_EQ(FilePlayer::sharedPlayer()->isGraphRunning(), !c.stops) << c.what;
        EXPECT_EQ(Application::shared().isIdleTimerDisabled(), !c.stops) << c.what;
        EXPECT_EQ(AudioSession::shared().isActive(), !c.stops) << c.what;
    }
}

TEST_F(AudioEngineTest, RecorderGetsTheSourceScaledByTheLevelWhetherMonitoredOrNot) {
    float seen = -1;
    auto recorder = std::make_shared<BlockAudioReceiver>(
        [&seen](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList& audio) { seen = audio.buffers[0][10]; });
    AudioEngine::setRecorder(recorder);
    AudioEngine::setRecLevel(0.5f);
    settle(0.8f);
    EXPECT_FLOAT_EQ(seen, 0.4f);
    EXPECT_EQ(backend->left()[10], 0.0f);  // muted: not heard
    AudioEngine::setMonitoring(true);
    EXPECT_TRUE(AudioEngine::isMonitoring());
    settle(0.8f);
    settle(0.8f);
    EXPECT_FLOAT_EQ(seen, 0.4f);
    EXPECT_FLOAT_EQ(backend->left()[10], 0.8f);  // what the receivers change is not heard

    auto c = AudioEngine::audioController();
    auto receivers = c->outputReceivers(AudioEngine::sourceChannel());
    ASSERT_EQ(receivers.size(), 2u);
    EXPECT_EQ(receivers[0], AudioEngine::levelReceiver());
    EXPECT_EQ(receivers[1], std::static_pointer_cast<AudioReceiver>(recorder));
}

TEST_F(AudioEngineTest, SetRecorderTwiceChangesNothingAndNullRemovesIt) {
    auto recorder = std::make_shared<BlockAudioReceiver>(
        [](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList&) {});
    AudioEngine::setRecorder(recorder);
    {
        LogCapture log;
        AudioEngine::setRecorder(recorder);
        EXPECT_TRUE(log.contains("setRecorder: "));
        EXPECT_FALSE(log.contains("Removing recorder"));
        EXPECT_FALSE(log.contains("Adding recorder"));
    }
    AudioEngine::setRecorder(nullptr);
    EXPECT_EQ(AudioEngine::recorder(), nullptr);
    EXPECT_EQ(AudioEngine::audioController()->outputReceivers(AudioEngine::sourceChannel()).size(), 1u);
}

TEST_F(AudioEngineTest, AutoMonitoringFollowsTheRoutingInput) {
    auto port = AudioEngine::receiverPort();
    port->setConnected(true);
    EXPECT_TRUE(AudioEngine::isMonitoring());
    port->setConnected(false);
    EXPECT_FALSE(AudioEngine::isMonitoring());

    UserDefaults::standard().setBoolForKey(false, "recording.abmonitor");
    port->setConnected(true);
    EXPECT_FALSE(AudioEngine::isMonitoring());
}

TEST_F(AudioEngineTest, RoutingInputReplacesTheDeviceInputWhileConnected) {
    float seen = -1;
    auto recorder = std::make_shared<BlockAudioReceiver>(
        [&seen](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList& audio) { seen = audio.buffers[1][0]; });
    AudioEngine::setRecorder(recorder);
    auto port = AudioEngine::receiverPort();
    port->setConnected(true);
    std::vector<float> v(512, 0.3f);
    const float* ch[1] = {v.data()};
    port->ring().write(ch, 1, 512);
    settle(0.9f);
    EXPECT_FLOAT_EQ(seen, 0.3f);
}

TEST_F(AudioEngineTest, RemoteControlEventsBecomeNotifications) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, AudioEngine::RemoteTogglePlayNotification},
        {2, AudioEngine::RemoteToggleRecordNotification},
        {3, AudioEngine::RemoteRewindNotification},
        {7, nullptr},
    };
    for (auto [value, name] : cases) {
        std::vector<std::string> posted;
        auto& nc = NotificationCenter::defaultCenter();
        nc.addObserver(this, "", nullptr, [&](const Notification& n) {
            if (n.name.rfind("AudioEngineRemote", 0) == 0) posted.push_back(n.name);
        });
        LogCapture log;
        AudioEngine::remoteControlEvent(value);
        EXPECT_TRUE(posted.empty());  // handed to the main thread, not run here
        loop.runUntilIdle();
        nc.removeObserver(this);
        if (name) {
            EXPECT_EQ(posted, std::vector<std::string>{name});
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_TRUE(log.contains("REMOTE: unknown event: 7"));
        }
    }
}

TEST_F(AudioEngineTest, HostTransportAnswer) {
    bool playing = false, recording = false;
    double position = -1;
    playSharedPlayer();
    FilePlayer::sharedPlayer()->setStartTime(0.5);
    EXPECT_EQ(AudioEngine::hostTransportState(&playing, &recording, &position), 0);
    EXPECT_TRUE(playing);
    EXPECT_FALSE(recording);
    EXPECT_DOUBLE_EQ(position, 0.5 * 44100);

    FilePlayer::sharedPlayer()->stop();
    AudioEngine::setRecState(true);
    SetRecordedPosition(1234);
    EXPECT_EQ(AudioEngine::hostTransportState(&playing, &recording, nullptr), 0);
    EXPECT_EQ(AudioEngine::hostTransportState(nullptr, nullptr, &position), 0);
    EXPECT_TRUE(playing);
    EXPECT_TRUE(recording);
    EXPECT_DOUBLE_EQ(position, 1234);
}

TEST_F(AudioEngineTest, RoutingDisconnectInTheBackgroundStopsThePlayerAndTheEngine) {
    auto routing = AudioEngine::audiobusController();
    routing->setConnected(true);
    playSharedPlayer();
    Application::shared().setState(Application::State::Background);
    int finished = 0;
    NotificationCenter::defaultCenter().addObserver(this, FilePlayerDidFinishNotification,
                                                    FilePlayer::sharedPlayer().get(),
                                                    [&](const Notification&) { ++finished; });
    EXPECT_TRUE(AudioEngine::audioController()->running());
    routing->setConnected(false);
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(FilePlayer::sharedPlayer()->isPlaying());
    EXPECT_FALSE(AudioEngine::audioController()->running());
}

TEST_F(AudioEngineTest, DeniedMicrophoneShowsOneAlertAtATime) {
    AudioSession::shared().setRecordPermissionForTesting(false);
    int alerts = 0;
    std::function<void()> dismiss;
    AudioEngine::setAlertPresenter([&](const std::string& title, const std::string& message, std::function<void()> d) {
        EXPECT_EQ(title, "Microphone access");
        EXPECT_NE(message.find("Settings > Privacy > Microphone"), std::string::npos);
        ++alerts;
        dismiss = std::move(d);
    });
    std::vector<bool> answers;
    AudioEngine::checkMicAccess([&](bool granted) { answers.push_back(granted); });
    AudioEngine::checkMicAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_TRUE(loop.loop().runUntil([&] { return answers.size() == 2; }, 5.0));
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(alerts, 1);
    dismiss();
    EXPECT_FALSE(AudioEngine::isMicrophoneAlertShown());
    AudioSession::shared().setRecordPermissionForTesting(true);
    AudioEngine::checkMicAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_TRUE(loop.loop().runUntil([&] { return answers.size() == 3; }, 5.0));
    EXPECT_TRUE(answers.back());
    EXPECT_EQ(alerts, 1);
}
