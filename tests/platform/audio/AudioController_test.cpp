/*
 * Drives AudioController through ManualAudioBackend, whose pull runs one render cycle when the
 * test asks, so mixing, filters, receivers, input gain, message passing and format changes can be
 * checked sample by sample. Rig builds a stereo, non-interleaved float controller with input,
 * output and the hardware rate, and keeps a raw pointer to the backend it hands over. Each test
 * adds channels, filters or receivers, starts the controller, pulls, and reads the backend's left
 * and right buffers. Main-thread work runs through pollMessages or the ManualMainLoop. The last
 * tests use NullAudioBackend and the default backend in real time, waiting on sampleTime up to a
 * time limit.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/audio/AudioController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/BlockAudioReceiver.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/RoutingPort.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/ManualMainLoop.h"

using namespace sb;

namespace {

// Renders one constant value and counts its teardowns.
struct ConstantChannel : AudioChannel {
    explicit ConstantChannel(float v) : value(v) {}
    // Writes the same value into every frame of every buffer, so any level heard at the output
    // comes from volume, pan, mute, filters or receivers.
    void render(AudioController&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& audio) override {
        for (std::uint32_t b = 0; b < audio.numberBuffers; ++b)
            for (std::uint32_t i = 0; i < frames; ++i) audio.buffers[b][i] = value;
    }
    // Counted so a test can tell whether the controller tore the channel down before releasing it.
    void teardown() override { ++teardowns; }
    float value;
    int teardowns = 0;
};

// out = in * factor + offset
struct AffineFilter : AudioFilter {
    AffineFilter(float f, float o) : factor(f), offset(o) {}
    // Pulls the upstream audio first, then transforms it in place, so two filters on one channel
    // compose in the order they are added.
    int filter(AudioController&, AudioProducer producer, void* token, const AudioTimeStamp&, std::uint32_t frames,
               AudioBufferList& audio) override {
        // The producer fills `audio` with what comes before this filter; without this call the
        // filter would transform whatever the buffers held already.
        producer(token, audio, frames);
        for (std::uint32_t b = 0; b < audio.numberBuffers; ++b)
            for (std::uint32_t i = 0; i < frames; ++i) audio.buffers[b][i] = audio.buffers[b][i] * factor + offset;
        return 0;
    }
    float factor, offset;
};

// One controller on a manual backend, with its own main loop, for one test or one case of a table.
struct Rig {
    sbtest::ManualMainLoop loop;
    ManualAudioBackend* backend = nullptr;
    std::shared_ptr<AudioController> controller;
    explicit Rig(double deviceRate = 44100) {
        auto b = std::make_unique<ManualAudioBackend>(deviceRate);
        // The controller takes ownership of the backend below; this pointer stays valid only as
        // long as `controller` lives.
        backend = b.get();
        // kOptionUseHardwareSampleRate lets the backend's device rate override the 44100 asked for
        // here, as the 48000 Rig in FollowsTheHardwareRateAndTellsObservers shows.
        controller = *AudioController::create(AudioStreamDescription::float32(44100, 2, false),
                                              AudioController::kOptionEnableInput |
                                                  AudioController::kOptionEnableOutput |
                                                  AudioController::kOptionUseHardwareSampleRate,
                                              std::move(b));
    }
    // Runs one cycle of `frames` frames, feeding both input channels the constant `input`.
    void pull(std::uint32_t frames = 64, float input = 0.0f) {
        std::vector<std::vector<float>> in(2, std::vector<float>(frames, input));
        backend->pull(frames, &in);
    }
};

}  // namespace

TEST(AudioController, MixesChannelsWithVolumePanAndMute) {
    struct Case {
        float volume, pan;
        bool muted;
        float left, right;
    };
    // A 0.5 source: volume 0.5 halves both sides to 0.25, pan -1 silences the right, pan 0.5
    // halves only the left to 0.25, and mute silences both.
    const Case cases[] = {
        {1, 0, false, 0.5f, 0.5f},
        {0.5f, 0, false, 0.25f, 0.25f},
        {1, -1, false, 0.5f, 0.0f},
        {1, 0.5f, false, 0.25f, 0.5f},
        {1, 0, true, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto ch = std::make_shared<ConstantChannel>(0.5f);
        ch->setChannelVolume(c.volume);
        ch->setChannelPan(c.pan);
        ch->setChannelMuted(c.muted);
        // A second, silent channel makes this a real mix of two sources; adding 0.0 must leave the
        // first channel's levels as they are.
        rig.controller->addChannels({ch, std::make_shared<ConstantChannel>(0.0f)});
        ASSERT_TRUE(rig.controller->start());
        rig.pull();
        // Frame 10 is read rather than frame 0, away from the start of the buffer.
        EXPECT_FLOAT_EQ(rig.backend->left()[10], c.left) << c.volume << " " << c.pan;
        EXPECT_FLOAT_EQ(rig.backend->right()[10], c.right) << c.volume << " " << c.pan;
    }
}

TEST(AudioController, FiltersApplyInTheOrderAdded) {
    Rig rig;
    auto ch = std::make_shared<ConstantChannel>(1.0f);
    rig.controller->addChannels({ch});
    rig.controller->addFilter(std::make_shared<AffineFilter>(2.0f, 0.0f), ch);
    // Applied in order, the value is 1 * 2 + 0.5 = 2.5; in reverse order it would be (1 + 0.5) * 2
    // = 3.
    rig.controller->addFilter(std::make_shared<AffineFilter>(1.0f, 0.5f), ch);
    ASSERT_TRUE(rig.controller->start());
    rig.pull();
    EXPECT_FLOAT_EQ(rig.backend->left()[0], 2.5f);  // (1 * 2) + 0.5
}

// Receivers see the channel's audio even when the channel is muted, and each sees what the one
// before it wrote.
TEST(AudioController, OutputReceiversWorkInPlaceInOrderWhateverTheMute) {
    Rig rig;
    auto ch = std::make_shared<ConstantChannel>(0.5f);
    ch->setChannelMuted(true);
    std::vector<float> seen;
    auto doubler = std::make_shared<BlockAudioReceiver>(
        [&](const void* src, const AudioTimeStamp&, std::uint32_t n, AudioBufferList& a) {
            // An output receiver is told which channel it is hearing.
            EXPECT_EQ(src, ch.get());
            for (std::uint32_t i = 0; i < n; ++i) a.buffers[0][i] *= 2;
        });
    auto reader = std::make_shared<BlockAudioReceiver>(
        [&](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList& a) { seen.push_back(a.buffers[0][0]); });
    rig.controller->addChannels({ch});
    rig.controller->addOutputReceiver(doubler, ch);
    rig.controller->addOutputReceiver(reader, ch);
    ASSERT_TRUE(rig.controller->start());
    rig.pull();
    ASSERT_EQ(seen.size(), 1u);
    // The reader runs after the doubler: 0.5 doubled is 1.0, although the muted channel puts 0 at
    // the output.
    EXPECT_FLOAT_EQ(seen[0], 1.0f);
    EXPECT_FLOAT_EQ(rig.backend->left()[0], 0.0f);
    ch->setChannelMuted(false);
    // The check follows a second pull, so it does not depend on the unmute taking effect in the
    // first cycle after it.
    rig.pull();
    rig.pull();
    EXPECT_FLOAT_EQ(rig.backend->left()[0], 1.0f);  // the receivers' change is heard
}

// The port gets the channel's own signal and the output gets the receivers' result: 0.5 published,
// 0.25 heard after the halver.
TEST(AudioController, SenderPortPublishesTheChannelBeforeItsReceiversChangeIt) {
    Rig rig;
    auto ch = std::make_shared<ConstantChannel>(0.5f);
    auto halver = std::make_shared<BlockAudioReceiver>(
        [](const void*, const AudioTimeStamp&, std::uint32_t n, AudioBufferList& a) {
            for (std::uint32_t b = 0; b < a.numberBuffers; ++b)
                for (std::uint32_t i = 0; i < n; ++i) a.buffers[b][i] *= 0.5f;
        });
    auto port = std::make_shared<RoutingSenderPort>("out", "Out", AudioComponentDescription{});
    port->setConnected(true);
    rig.controller->addChannels({ch});
    rig.controller->addOutputReceiver(halver, ch);
    rig.controller->setRoutingSenderPort(port, ch);
    ASSERT_TRUE(rig.controller->start());
    rig.pull();
    rig.pull();
    EXPECT_FLOAT_EQ(rig.backend->left()[10], 0.25f);
    float published[2][128];
    float* planes[2] = {published[0], published[1]};
    // Two pulls of 64 frames put 128 frames into the port's ring, all of which must be readable
    // from position 0.
    ASSERT_EQ(port->ring().read(planes, 2, 0, 128), 128u);
    EXPECT_FLOAT_EQ(published[0][100], 0.5f);
    EXPECT_FLOAT_EQ(published[1][100], 0.5f);
}

// The input gain scales the input in the engine, unless the device has a capture volume of its own.
TEST(AudioController, InputGainGoesToTheDevicesOwnVolumeWhereItHasOne) {
    // Without a device volume the engine scales the input: 0.8 at gain 0.5 is heard as 0.4. With
    // one, the device is set to 0.5 and the input passes unscaled at 0.8.
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device);
        Rig rig;
        if (device) rig.backend->setDeviceGain(0.25f);
        else rig.backend->setInputGainAvailable(true);
        EXPECT_TRUE(rig.controller->inputGainAvailable());
        // With a device volume, the controller's gain starts from the device's value, 0.25;
        // otherwise it starts at unity.
        EXPECT_FLOAT_EQ(rig.controller->inputGain(), device ? 0.25f : 1.0f);
        float heard = -1;
        rig.controller->addInputReceiver(std::make_shared<BlockAudioReceiver>(
            [&](const void*, const AudioTimeStamp&, std::uint32_t, AudioBufferList& a) { heard = a.buffers[0][0]; }));
        ASSERT_TRUE(rig.controller->start());
        rig.controller->setInputGain(0.5f);
        EXPECT_FLOAT_EQ(rig.controller->inputGain(), 0.5f);
        rig.pull(64, 0.8f);
        EXPECT_FLOAT_EQ(heard, device ? 0.8f : 0.4f) << "the device scales its own input";
        if (device) {
            EXPECT_FLOAT_EQ(*rig.backend->deviceInputGain(), 0.5f);
        }
    }
}

// An input receiver runs before the channels of the same cycle, so a channel can play the input it
// was just given.
TEST(AudioController, InputReceiversRunBeforeTheChannelsOfTheSameCycle) {
    Rig rig;
    float lastInput = -1;
    std::vector<std::string> order;
    auto receiver = std::make_shared<BlockAudioReceiver>(
        [&](const void* src, const AudioTimeStamp&, std::uint32_t, AudioBufferList& a) {
            // An input receiver gets no source channel.
            EXPECT_EQ(src, nullptr);
            lastInput = a.buffers[0][0];
            order.push_back("input");
        });
    struct EchoChannel : AudioChannel {
        float* from;
        std::vector<std::string>* order;
        void render(AudioController&, const AudioTimeStamp&, std::uint32_t n, AudioBufferList& a) override {
            order->push_back("channel");
            // Writes the last input into both output buffers, so the left output shows what the
            // receiver saw.
            for (std::uint32_t i = 0; i < n; ++i) a.buffers[0][i] = a.buffers[1][i] = *from;
        }
    };
    auto echo = std::make_shared<EchoChannel>();
    echo->from = &lastInput;
    echo->order = &order;
    rig.controller->addInputReceiver(receiver);
    rig.controller->addChannels({echo});
    rig.controller->setInputGain(0.5f);
    ASSERT_TRUE(rig.controller->start());
    rig.pull(64, 0.8f);
    EXPECT_EQ(order, (std::vector<std::string>{"input", "channel"}));
    // 0.8 at gain 0.5 gives 0.4, so the receiver saw the input after the gain and in the same
    // cycle.
    EXPECT_FLOAT_EQ(rig.backend->left()[0], 0.4f);  // this cycle's input, with the input gain
}

// Removing a channel takes effect on the next cycle, and the last reference is dropped on the main
// thread only when its messages are polled.
TEST(AudioController, RemovedChannelIsReleasedOnlyAfterTheAudioThreadLetsGo) {
    Rig rig;
    auto ch = std::make_shared<ConstantChannel>(0.5f);
    std::weak_ptr<ConstantChannel> weak = ch;
    rig.controller->addChannels({ch});
    ASSERT_TRUE(rig.controller->start());
    rig.pull();
    rig.controller->removeChannels({ch});
    auto* raw = ch.get();
    // The test's own reference goes, so only the controller can still be keeping the channel
    // alive.
    ch.reset();
    rig.controller->pollMessages();
    EXPECT_FALSE(weak.expired());  // the audio thread has not taken the change yet
    EXPECT_EQ(raw->teardowns, 0);
    rig.pull();
    // The removed channel is no longer mixed: the output falls to silence.
    EXPECT_EQ(rig.backend->left()[0], 0.0f);
    EXPECT_FALSE(weak.expired());  // let go, but released on the main thread only
    rig.controller->pollMessages();
    EXPECT_TRUE(weak.expired());
}

// The first block runs on the audio thread during a cycle and the answer comes back on the main
// loop; once stopped, both still run later and not inside the call.
TEST(AudioController, MessageExchangeRunsOnTheAudioThreadAndAlsoWhenStopped) {
    Rig rig;
    ASSERT_TRUE(rig.controller->start());
    bool onAudio = false, answered = false;
    rig.controller->performAsynchronousMessageExchange([&] { onAudio = AudioThread::isCurrent(); },
                                                       [&] { answered = true; });
    rig.controller->pollMessages();
    // Polling before any cycle has run does not answer: the first block has not run yet.
    EXPECT_FALSE(answered);
    rig.pull();
    EXPECT_TRUE(onAudio);
    // The answer block is run by the main loop, so the loop must turn before `answered` is set.
    rig.loop.runFor(0.02);
    EXPECT_TRUE(answered);

    rig.controller->stop();
    bool ran = false;
    answered = false;
    rig.controller->performAsynchronousMessageExchange([&] { ran = true; }, [&] { answered = true; });
    EXPECT_FALSE(answered);  // asynchronous even now
    rig.loop.runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(answered);
}

// A message sent from the audio thread waits until the main thread polls for it.
TEST(AudioController, AudioThreadMessagesReachTheMainThread) {
    Rig rig;
    struct Box {
        int got = 0;
    } box;
    ASSERT_TRUE(rig.controller->start());
    rig.controller->performAsynchronousMessageExchange(
        [&] {
            const int v = 42;
            rig.controller->sendMessageToMainThread(
                [](void* ctx, const void* data, std::size_t) { static_cast<Box*>(ctx)->got = *static_cast<const int*>(data); },
                &box, &v, sizeof v);
        },
        nullptr);
    rig.pull();
    // The cycle has run and sent the message, but nothing has delivered it yet.
    EXPECT_EQ(box.got, 0);
    rig.controller->pollMessages();
    EXPECT_EQ(box.got, 42);
}

TEST(AudioController, StartReportsAFailingDevice) {
    Rig rig;
    rig.backend->setFailStart(true);
    EXPECT_FALSE(rig.controller->start());
    EXPECT_FALSE(rig.controller->running());
    // With the device failing to start, a pull does not run a cycle.
    EXPECT_FALSE(rig.backend->pull(64));
}

// A 48000 device overrides the 44100 asked for, and observers are told about the format and the
// input becoming available.
TEST(AudioController, FollowsTheHardwareRateAndTellsObservers) {
    Rig rig(48000);
    std::vector<std::string> keys;
    // Registered under the empty key, this observer is expected to hear both the description key
    // and the input key.
    rig.controller->observers().add("", [&](const std::string& k) { keys.push_back(k); });
    ASSERT_TRUE(rig.controller->start());
    EXPECT_EQ(rig.controller->audioDescription().sampleRate, 48000);
    EXPECT_TRUE(rig.controller->audioInputAvailable());
    EXPECT_NE(std::find(keys.begin(), keys.end(), AudioController::kAudioDescriptionKey), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), AudioController::kAudioInputAvailableKey), keys.end());
}

// A new rate reopens the device at it; the session is asked for it; a refused
// format or a device that does not restart leaves the old format in place.
TEST(AudioController, NewAudioDescriptionReopensTheDevice) {
    // A rate the backend follows is taken while running: 48000 for output and input, one format
    // notification, and the session's preferred rate set to match.
    Rig rig;
    rig.backend->setFollowsRequestedRate(true);
    ASSERT_TRUE(rig.controller->start());
    int formatChanges = 0;
    rig.controller->observers().add(AudioController::kAudioDescriptionKey, [&](const std::string&) { ++formatChanges; });
    ASSERT_TRUE(rig.controller->setAudioDescription(AudioStreamDescription::float32(48000, 2, false)));
    EXPECT_EQ(rig.controller->audioDescription().sampleRate, 48000);
    EXPECT_EQ(rig.controller->inputAudioDescription().sampleRate, 48000);
    EXPECT_EQ(AudioSession::shared().preferredSampleRate(), 48000);
    EXPECT_EQ(formatChanges, 1);
    EXPECT_TRUE(rig.controller->running());
    // The device's buffer keeps its duration: 512 frames at 44.1 kHz are 557 at 48 kHz.
    EXPECT_DOUBLE_EQ(rig.controller->currentBufferDuration(), 557 / 48000.0);

    const struct {
        const char* what;
        AudioStreamDescription format;
    } refused[] = {
        {"one channel", AudioStreamDescription::float32(44100, 1, false)},
        {"interleaved", AudioStreamDescription::float32(44100, 2, true)},
        {"no rate", AudioStreamDescription::float32(0, 2, false)},
    };
    // Each refused format keeps 48000 Hz, two channels, non-interleaved, exactly as before.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(rig.controller->setAudioDescription(r.format));
        EXPECT_EQ(rig.controller->audioDescription(), AudioStreamDescription::float32(48000, 2, false));
    }

    // A device that fails to reopen at 96000 leaves the controller reporting 48000.
    rig.backend->setFailStart(true);
    EXPECT_FALSE(rig.controller->setAudioDescription(AudioStreamDescription::float32(96000, 2, false)));
    EXPECT_EQ(rig.controller->audioDescription().sampleRate, 48000);
}

// A stopped engine takes the new rate for its next start.
TEST(AudioController, NewAudioDescriptionWhileStopped) {
    // The buffer duration again keeps its length in time: 512 frames at 44100 are 256 frames at
    // 22050.
    Rig rig;
    rig.backend->setFollowsRequestedRate(true);
    ASSERT_TRUE(rig.controller->setAudioDescription(AudioStreamDescription::float32(22050, 2, false)));
    EXPECT_FALSE(rig.controller->running());
    ASSERT_TRUE(rig.controller->start());
    EXPECT_EQ(rig.controller->audioDescription().sampleRate, 22050);
    EXPECT_DOUBLE_EQ(rig.controller->currentBufferDuration(), 256 / 22050.0);
}

// Interruptions of the shared session reach observers of this controller as two notifications,
// began then ended, in order.
TEST(AudioController, ReportsSessionInterruptions) {
    Rig rig;
    std::vector<std::string> got;
    auto& nc = NotificationCenter::defaultCenter();
    // The empty name with the controller as sender catches every notification the controller
    // posts.
    nc.addObserver(&got, "", rig.controller.get(), [&](const Notification& n) { got.push_back(n.name); });
    AudioSession::shared().beginInterruption();
    AudioSession::shared().endInterruption();
    // Removed before the assertions, so later session events cannot call a lambda that refers to
    // this test's vector.
    nc.removeObserver(&got);
    EXPECT_EQ(got, (std::vector<std::string>{AudioController::SessionInterruptionBeganNotification,
                                             AudioController::SessionInterruptionEndedNotification}));
}

// With no device the null backend still renders, keeping time with the wall clock rather than as
// fast as it can.
TEST(NullAudioBackend, KeepsTimeWithoutADevice) {
    sbtest::ManualMainLoop loop;
    auto controller = *AudioController::create(AudioStreamDescription::float32(44100, 2, false),
                                               AudioController::kOptionEnableOutput,
                                               std::make_unique<NullAudioBackend>());
    auto ch = std::make_shared<ConstantChannel>(0.1f);
    controller->addChannels({ch});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(controller->start());
    // Waits for four 512-frame buffers, with a 5 s limit so a stalled backend fails instead of
    // hanging.
    while (controller->sampleTime() < 4 * 512 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    controller->stop();
    EXPECT_GE(controller->sampleTime(), 4 * 512);
    // Paced in real time: four buffers take about 46 ms, never a burst.
    EXPECT_GE(elapsed, 3 * 512 / 44100.0);
}

// With no backend given, create picks the one named "portaudio", which must keep time with or
// without a real device.
TEST(PortAudioBackend, StartsAtOnceAndKeepsTimeWithOrWithoutADevice) {
    sbtest::ManualMainLoop loop;
    auto controller = *AudioController::create(AudioStreamDescription::float32(44100, 2, false),
                                               AudioController::kOptionEnableOutput);
    EXPECT_EQ(controller->backend().name(), "portaudio");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(controller->start());
    // The device opens on its own queue: start never waits for it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    // Eight 512-frame buffers, 4096 frames, must pass within the 10 s limit.
    while (controller->sampleTime() < 8 * 512 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(controller->sampleTime(), 8 * 512);
    controller->stop();
}

// The real backends reopen at the new rate and keep time there.
TEST(AudioBackends, ReopenAtANewRate) {
    // Passing nullptr gives the default backend, as in the test above; the other case uses
    // NullAudioBackend.
    for (const bool portAudio : {false, true}) {
        SCOPED_TRACE(portAudio ? "portaudio" : "null");
        sbtest::ManualMainLoop loop;
        auto controller = *AudioController::create(
            AudioStreamDescription::float32(44100, 2, false), AudioController::kOptionEnableOutput,
            portAudio ? nullptr : std::make_unique<NullAudioBackend>());
        ASSERT_TRUE(controller->start());
        ASSERT_TRUE(controller->setAudioDescription(AudioStreamDescription::float32(48000, 2, false)));
        EXPECT_EQ(controller->audioDescription().sampleRate, 48000);
        EXPECT_TRUE(controller->running());
        const double from = controller->sampleTime();
        const auto t0 = std::chrono::steady_clock::now();
        // Four buffers at the new rate: 512 frames at 44100 keep their duration as 557 frames at
        // 48000.
        while (controller->sampleTime() < from + 4 * 557 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(controller->sampleTime(), from + 4 * 557);
        controller->stop();
    }
}
