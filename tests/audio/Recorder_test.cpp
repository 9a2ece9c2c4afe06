/*
 * Drives the recording controller end to end on a test engine whose audio cycles are pushed by
 * hand. The fixture feeds 512-frame cycles through the backend, flips the record state, and runs
 * the main loop until the done block has delivered each take. Each take is then checked on disk
 * for format, length and content, and its name is checked against the chain and routing state.
 * Other tests cover cancel, stops the audio thread never sees, write and ring failures shown by
 * alert, the level meters, leftover-file discovery and duration. The testing overrides are static
 * and are reset after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "audio/NodeRig.h"
#include "audio/RecorderViewController.h"
#include "platform/audio/AudioFile.h"
#include "audio/RemoteAU.h"
#include "support/AudioFixtures.h"
#include "platform/audio/AudioFileSink.h"
#include "platform/audio/RoutingController.h"
#include "platform/audio/RoutingPort.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/testing/Driver.h"

namespace fs = std::filesystem;

namespace {

// One delivery of the done block: whether the take finished, the file it went to, and the name the
// controller gave it.
struct Take {
    bool finished = false;
    fs::path url;
    std::string name;
};

// An engine on the manual backend with a recorder registered in place of the rig's.
class RecorderTest : public ::testing::Test {
protected:
    sbtest::NodeRig rig;
    std::shared_ptr<RecorderViewController> recorder;
    std::vector<Take> takes;

    void SetUp() override {
        // load() runs before any controller is built; the done block appends every delivered take
        // so tests can wait on it, and setRecorder makes this controller the one the engine feeds.
        RecorderViewController::load();
        recorder = std::make_shared<RecorderViewController>(*rig.engine);
        recorder->setDoneBlock([this](bool finished, const fs::path& url, const std::string& name) {
            takes.push_back({finished, url, name});
        });
        rig.engine->setRecorder(recorder);
    }
    void TearDown() override {
        // Alerts left open by a failure test are dismissed and both testing overrides return to
        // their defaults, since they are static and would otherwise carry into the next test.
        for (auto& a : sb::AlertController::visibleAlerts()) a->pressButton("OK");
        sb::testing::finishAnimations();
        sb::AudioFileSink::setWriteLimitForTesting(-1);
        RecorderViewController::setRingSecondsForTesting(0);
    }
    static void setFormat(int format, int channels, int bits, int rate) {
        // Stores the four settings a take reads when it starts; the first test shows format 0
        // giving .wav, 1 .aif and 2 .caf, and the encoder test gives 3 .m4a.
        auto& d = sb::UserDefaults::standard();
        d.setIntegerForKey(format, "recording.format");
        d.setIntegerForKey(channels, "recording.channels");
        d.setIntegerForKey(bits, "recording.bits");
        d.setIntegerForKey(rate, "recording.samplerate");
    }
    // Cycles of 512 frames of a 0.5 amplitude ramp on both input channels.
    void push(int cycles) {
        std::vector<float> input(512);
        // Ramp from 0 up to 0.5 × 511/512 ≈ 0.499, so almost every frame carries signal.
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = 0.5f * float(i) / 512.0f;
        for (int i = 0; i < cycles; ++i) {
            // Each cycle gets its own two-channel copy of the ramp.
            std::vector<std::vector<float>> in(2, input);
            rig.backend->pull(512, &in);
        }
    }
    // The stop reaches the audio thread with the next cycle; the writer then finishes the take.
    bool stopAndFinish(std::size_t expectedTakes = 1) {
        recorder->setRecstate(false);
        push(1);
        return waitForTakes(expectedTakes);
    }
    bool waitForTakes(std::size_t n) {
        // Runs the main loop for at most 10 seconds until n takes have arrived; false means the
        // done block never got that far.
        return rig.loop.loop().runUntil([&] { return takes.size() >= n; }, 10.0);
    }
    static std::unique_ptr<sb::AudioFile> open(const fs::path& p) {
        auto f = sb::AudioFile::openForReading(p);
        // A file that cannot be opened gives null, so callers assert on it before reading.
        return f.ok() ? std::move(*f) : nullptr;
    }
};

TEST_F(RecorderTest, TakesHaveTheChosenFormatAndEveryPushedFrame) {
    const struct {
        int format, channels, bits, rate, cycles;
        const char* ext;
        std::int64_t frames;
    } cases[] = {
        // 2 s at the engine's 44,100 Hz, written at 48,000 Hz.
        {2, 1, 24, 48000, 173, "caf", 96000},
        {0, 2, 16, 44100, 3, "wav", 1536},
        {1, 2, 24, 44100, 5, "aif", 2560},
    };
    std::vector<fs::path> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        setFormat(c.format, c.channels, c.bits, c.rate);
        // Cleared per case so each case finds only its own take at index 0.
        takes.clear();
        recorder->setRecstate(true);
        ASSERT_TRUE(recorder->currentRecState());
        EXPECT_TRUE(rig.engine->recState());
        push(c.cycles);
        EXPECT_TRUE(recorder->isRecording());
        // stopAndFinish pushes one more cycle, yet the expected counts are exactly cycles × 512 (3
        // × 512 = 1536, 5 × 512 = 2560), so the stopping cycle adds no frames.
        ASSERT_TRUE(stopAndFinish());
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_TRUE(takes[0].finished);
        EXPECT_EQ(takes[0].name, "Recorded Audio");
        EXPECT_FALSE(rig.engine->recState()) << "the record state ends cleared";
        const fs::path url = takes[0].url;
        EXPECT_EQ(url.parent_path(), sb::sandbox::tmpDir());
        EXPECT_EQ(url.extension(), std::string(".") + c.ext);
        EXPECT_EQ(url.filename().string().rfind("recording-", 0), 0u) << url;
        // Earlier cases' files are still on disk, so a repeated name would mean one take overwrote
        // another.
        for (const auto& p : seen) EXPECT_NE(p, url) << "each take has its own file";
        seen.push_back(url);
        auto f = open(url);
        ASSERT_TRUE(f);
        const auto& d = f->fileDataFormat();
        EXPECT_EQ(d.channelsPerFrame, std::uint32_t(c.channels));
        EXPECT_EQ(d.bitsPerChannel, std::uint32_t(c.bits));
        EXPECT_EQ(d.sampleRate, c.rate);
        // Only an unconverted take matches frame for frame; the 48 kHz case pushes 173 × 512 =
        // 88,576 engine frames, about 96,400 after conversion, checked within 48000 × 0.02 = 960
        // of 96,000.
        if (c.rate == 44100) {
            EXPECT_EQ(f->lengthFrames(), c.frames);
            // recPosition counts the same frames the file holds.
            EXPECT_EQ(recorder->recPosition(), std::uint64_t(c.frames));
        } else {
            EXPECT_NEAR(double(f->lengthFrames()), double(c.frames), 48000 * 0.02);
        }
    }
}

TEST_F(RecorderTest, CancelDeletesTheTakeWithoutCallingTheDoneBlock) {
    // Also a take that the audio thread never took over: no cycle runs before the cancel.
    for (int cycles : {4, 0}) {
        SCOPED_TRACE(cycles);
        recorder->setRecstate(true);
        push(cycles);
        // recordURL is set as soon as the record state is, even when no cycle has run.
        const fs::path url = *recorder->recordURL();
        EXPECT_TRUE(fs::exists(url));
        recorder->cancelPress();
        EXPECT_FALSE(recorder->currentRecState());
        // This cycle lets the audio thread see the cancel; the file is gone once recordURL clears
        // on the main loop.
        push(1);
        ASSERT_TRUE(rig.loop.loop().runUntil([&] { return !recorder->recordURL(); }, 10.0));
        EXPECT_FALSE(fs::exists(url));
        // A cancelled take never reaches the done block and leaves nothing for
        // hasUnfinishedRecording to find.
        EXPECT_TRUE(takes.empty());
        EXPECT_FALSE(rig.engine->recState());
        EXPECT_FALSE(RecorderViewController::hasUnfinishedRecording());
    }
}

TEST_F(RecorderTest, ATakeTheAudioThreadNeverStartedStopsFromTheMainThread) {
    recorder->setRecstate(true);
    // No cycle runs between start and stop, so the main thread ends the take itself and delivers
    // an empty file.
    recorder->setRecstate(false);
    ASSERT_TRUE(waitForTakes(1));
    auto f = open(takes[0].url);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->lengthFrames(), 0);
    // The next take starts normally.
    recorder->setRecstate(true);
    EXPECT_TRUE(recorder->currentRecState());
    push(2);
    ASSERT_TRUE(stopAndFinish(2));
    // 2 × 512 = 1024 frames.
    EXPECT_EQ(open(takes[1].url)->lengthFrames(), 1024);

    // A take whose engine stops under it ends from the main thread too.
    recorder->setRecstate(true);
    push(3);
    rig.engine->audioController()->stop();
    // With the engine stopped no cycle carries the stop, yet all three pushed cycles, 3 × 512 =
    // 1536 frames, are kept.
    recorder->setRecstate(false);
    ASSERT_TRUE(waitForTakes(3));
    EXPECT_EQ(open(takes[2].url)->lengthFrames(), 1536);
}

TEST_F(RecorderTest, ANewTakeWaitsUntilThePreviousOneIsFinished) {
    sb::LogCapture log;
    recorder->setRecstate(true);
    push(2);
    recorder->setRecstate(false);
    push(1);  // the audio thread has ended the take; the finish has not run on the main loop yet
    // Refused while the previous take's finish is pending: the log line appears and the record
    // state stays off.
    recorder->setRecstate(true);
    EXPECT_TRUE(log.contains("Old recording not finished yet"));
    EXPECT_FALSE(recorder->currentRecState());
    ASSERT_TRUE(waitForTakes(1));
    // Once the done block has run, the same call starts a take.
    recorder->setRecstate(true);
    EXPECT_TRUE(recorder->currentRecState());
}

TEST_F(RecorderTest, TheNameFollowsTheSourceAndTheEffectsInOrder) {
    rig.registry->addSine("Synth", sb::fourCC("synt"), 440);
    rig.registry->addGain("Delay", sb::fourCC("dely"), 0.5f);
    rig.registry->addGain("Verb", sb::fourCC("verb"), 0.5f);
    EXPECT_EQ(recorder->suggestedName(), "Recorded Audio");
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeGenerator, sb::fourCC("synt")), 0);
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeEffect, sb::fourCC("dely")), 1);
    // Slot 2 stays empty; the name skips it and joins source and effects in slot order.
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeEffect, sb::fourCC("verb")), 3);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    // Left at 0 because the first cycle only switches the engine to the new chain.
    rig.pullConstant(0);  // the engine takes the new chain
    recorder->setRecstate(true);
    push(20);
    ASSERT_TRUE(stopAndFinish());
    EXPECT_EQ(takes[0].name, "Synth-Delay-Verb");
    // The take holds the source after its effects: a quarter of the sine's amplitude.
    auto f = open(takes[0].url);
    ASSERT_TRUE(f);
    std::vector<float> samples(std::size_t(f->lengthFrames()) * 2);
    ASSERT_TRUE(f->read(std::uint32_t(f->lengthFrames()), samples.data()).ok());
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    // Two 0.5 gains leave a quarter of the sine, so a peak above 0.05 shows the chain was
    // recorded.
    EXPECT_GT(peak, 0.05f);
}

TEST_F(RecorderTest, WithTheRoutingServiceConnectedTheNameIsItsSourcesTitle) {
    rig.registry->addGain("Delay", sb::fourCC("dely"), 0.5f);
    auto routing = rig.engine->audiobusController();
    auto port = rig.engine->receiverPort();
    port->setSources({{"240_bpm", "metro", "metro", 1}});
    port->setConnected(true);
    routing->setConnected(true);
    // With the routing service and its port connected, the source's title stands in for the
    // chain's source.
    EXPECT_EQ(recorder->suggestedName(), "metro");
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeEffect, sb::fourCC("dely")), 1);
    EXPECT_EQ(recorder->suggestedName(), "metro-Delay");
    port->setSources({{"240_bpm", "metro", "metro", 1}, {"out", "synth", "synth", 1}});
    // Several sources are joined with "+".
    EXPECT_EQ(recorder->suggestedName(), "metro+synth-Delay");
    port->setSources({});
    // An empty source list names the source "(JACK)".
    EXPECT_EQ(recorder->suggestedName(), "(JACK)-Delay");
    routing->setConnected(false);
    // Disconnecting the service brings back the default name, still followed by the effect.
    EXPECT_EQ(recorder->suggestedName(), "Recorded Audio-Delay");
}

TEST_F(RecorderTest, TheFilePlayerStartsWithItsTakeAndLeavesTheSourceAfterwards) {
    const fs::path song = rig.sandbox.path() / "Song.wav";
    sbtest::writeWav(song, sbtest::sine(44100));
    ASSERT_TRUE(rig.player->loadAudioURL(song));
    rig.engine->setRauAtSlot(RemoteAU::filePlayerEntry(), 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    rig.pullConstant(0);
    ASSERT_TRUE(rig.engine->sourceIsFilePlayer());
    ASSERT_FALSE(rig.player->isPlaying());
    sb::LogCapture log;
    recorder->setRecstate(true);
    // Setting the record state starts the player and logs it.
    EXPECT_TRUE(rig.player->isPlaying());
    EXPECT_TRUE(log.contains("Starting file player for self-recording.."));
    push(20);
    ASSERT_TRUE(stopAndFinish());
    EXPECT_EQ(takes[0].name, "Song");
    // After the take the player leaves slot 0, so the source is no longer the file player.
    EXPECT_EQ(rig.engine->rauAtSlot(0), nullptr);
    EXPECT_FALSE(rig.engine->sourceIsFilePlayer());
    auto audio = sbtest::readFile(takes[0].url);
    ASSERT_TRUE(audio);
    float peak = 0;
    for (float v : audio->samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.3f) << "the take holds the player's sine";
}

TEST_F(RecorderTest, CompressedTakesAskTheEncoderForTheChannelsShareOfTheBitRate) {
    const struct {
        std::uint32_t bitRate;
        double rate;
        std::uint32_t channels, expected;
    } cases[] = {
        {128000, 44100, 1, 64000},
        {256000, 22050, 1, 44100},
        {128000, 44100, 2, 128000},
        {64000, 22050, 2, 64000},
    };
    // Mono gets half the requested rate (128000 → 64000) while stereo keeps all of it; a 256000
    // mono request at 22,050 Hz comes back as 44100, not half.
    for (const auto& c : cases)
        EXPECT_EQ(RecorderViewController::encoderBitRate(c.bitRate, c.rate, c.channels), c.expected)
            << c.bitRate << " " << c.rate << " " << c.channels;

    sb::LogCapture log;
    // Format 3 mono at 16 bits; with 128,000 requested the log shows 64,000, matching the first
    // case above.
    setFormat(3, 1, 16, 44100);
    sb::UserDefaults::standard().setIntegerForKey(128000, "recording.bitrate");
    recorder->setRecstate(true);
    push(20);
    ASSERT_TRUE(stopAndFinish());
    EXPECT_TRUE(log.contains("Encoding with bit rate 64000"));
    auto f = open(takes[0].url);
    ASSERT_TRUE(f);
    EXPECT_EQ(takes[0].url.extension(), ".m4a");
    EXPECT_EQ(f->fileDataFormat().channelsPerFrame, 1u);
    // 20 × 512 = 10,240 frames, checked within 2,048 because the compressed length is not exact.
    EXPECT_NEAR(double(f->lengthFrames()), 20 * 512, 2048);
}

TEST_F(RecorderTest, AWriteFailureShowsTheErrorAndDeliversThePartialTake) {
    recorder->setRecstate(true);
    push(4);
    // A few more cycles fit, then the disk is full.
    sb::AudioFileSink::setWriteLimitForTesting(6 * 512 * 4);
    // Up to 200 single cycles, each followed by a 0.01-second turn of the main loop, until the
    // failure has ended and delivered the take.
    for (int i = 0; i < 200 && takes.empty(); ++i) {
        push(1);
        rig.loop.loop().runUntil([&] { return !takes.empty(); }, 0.01);
    }
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_TRUE(takes[0].finished);
    EXPECT_FALSE(recorder->currentRecState());
    EXPECT_FALSE(rig.engine->recState());
    auto alerts = sb::AlertController::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Recording Error");
    EXPECT_EQ(alerts[0]->message().rfind("Recording stopped unexpectedly, could not write to file!", 0), 0u);
    EXPECT_NE(alerts[0]->message().find("Error code: 28"), std::string::npos) << alerts[0]->message();
    // Lifted before reopening; TearDown resets it as well.
    sb::AudioFileSink::setWriteLimitForTesting(-1);
    auto f = open(takes[0].url);
    ASSERT_TRUE(f) << "the partial take still reads";
    // At least the 4 × 512 = 2,048 frames pushed before the limit.
    EXPECT_GE(f->lengthFrames(), 4 * 512);
    // The recorder takes the next take.
    push(2);
    recorder->setRecstate(true);
    EXPECT_TRUE(recorder->currentRecState());
}

TEST_F(RecorderTest, ARingThatRunsFullEndsTheTakeWithTheErrorAndKeepsWhatWasWritten) {
    // 4,096 frames of ring; two back-to-back slices of 4,096 overflow it unless the writer
    // drains in the microseconds between them, so a few tries are allowed.
    RecorderViewController::setRingSecondsForTesting(0.05);
    recorder->setRecstate(true);
    std::vector<std::vector<float>> in(2, std::vector<float>(8192, 0.25f));
    // Up to 50 slices of 8,192 frames, stopping once the take has ended by itself.
    for (int i = 0; i < 50 && recorder->currentRecState(); ++i) rig.backend->pull(8192, &in);
    ASSERT_FALSE(recorder->currentRecState()) << "the take ended by itself";
    ASSERT_TRUE(waitForTakes(1));
    auto alerts = sb::AlertController::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Recording Error");
    EXPECT_NE(alerts[0]->message().find("Error code: -1"), std::string::npos) << alerts[0]->message();
    auto f = open(takes[0].url);
    ASSERT_TRUE(f);
    // The file holds exactly the frames recPosition counted, and at least the ring's worth.
    EXPECT_EQ(std::uint64_t(f->lengthFrames()), recorder->recPosition());
    EXPECT_GE(f->lengthFrames(), 4096);
}

TEST_F(RecorderTest, LevelsAreSmoothedHeldAndNeverNaN) {
    auto& controller = *rig.engine->audioController();
    std::vector<float> left(512), right(512);
    sb::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = left.data();
    list.buffers[1] = right.data();
    // Left is a constant l and right a square between -r and +r; receive is called directly, with
    // no engine cycle.
    auto feed = [&](float l, float r, int times) {
        std::fill(left.begin(), left.end(), l);
        for (std::size_t i = 0; i < right.size(); ++i) right[i] = i % 2 ? r : -r;
        for (int i = 0; i < times; ++i) recorder->receive(controller, nullptr, {}, 512, list);
    };
    // A held peak stays for 100 quieter callbacks, then follows the signal.
    feed(0.0f, 0.1f, 1);
    // Peaks read as 19 × log10(amplitude), so 0.1 gives -19.
    EXPECT_NEAR(recorder->peakPowerForChannel(1), -19.0f, 1e-4);
    feed(0.0f, 1.0f, 1);
    // The 0 dB peak of full scale is held through these 100 quieter callbacks.
    feed(0.0f, 0.1f, 100);
    EXPECT_FLOAT_EQ(recorder->peakPowerForChannel(1), 0.0f);
    // The 101st quieter callback lets the peak fall to the current -19.
    feed(0.0f, 0.1f, 1);
    EXPECT_NEAR(recorder->peakPowerForChannel(1), -19.0f, 1e-4);
    feed(0.0f, 0.5f, 1);
    EXPECT_NEAR(recorder->peakPowerForChannel(1), 19.0f * std::log10(0.5f), 1e-4) << "a louder peak replaces at once";

    feed(0.0f, 1.0f, 40);
    // A silent channel reads the -160 floor.
    EXPECT_EQ(recorder->averagePowerForChannel(0), -160.0f) << "silence";
    EXPECT_EQ(recorder->peakPowerForChannel(0), -160.0f);
    EXPECT_FLOAT_EQ(recorder->peakPowerForChannel(1), 0.0f) << "full-scale square";
    EXPECT_NEAR(recorder->averagePowerForChannel(1), 0.0f, 1e-3);

    // Neither NaN and infinity in the input nor a zero-frame callback may turn a meter to NaN.
    feed(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3);
    for (int c = 0; c < 2; ++c) {
        EXPECT_FALSE(std::isnan(recorder->averagePowerForChannel(c)));
        EXPECT_FALSE(std::isnan(recorder->peakPowerForChannel(c)));
    }
    recorder->receive(controller, nullptr, {}, 0, list);
    EXPECT_FALSE(std::isnan(recorder->averagePowerForChannel(0)));
}

TEST_F(RecorderTest, LeftOverTakesAreFoundInFormatOrder) {
    const fs::path tmp = sb::sandbox::tmpDir();
    fs::create_directories(tmp);
    EXPECT_FALSE(RecorderViewController::hasUnfinishedRecording());
    // Only names starting with "recording-" count; the "tempfile-" file is ignored.
    std::ofstream(tmp / "recording-a1b2c3.caf") << "x";
    std::ofstream(tmp / "tempfile-a1b2c3.wav") << "x";
    EXPECT_EQ(RecorderViewController::hasUnfinishedRecording(), tmp / "recording-a1b2c3.caf");
    std::ofstream(tmp / "recording.aif") << "x";
    // With both present the .aif is returned, although the .caf was written first.
    EXPECT_EQ(RecorderViewController::hasUnfinishedRecording(), tmp / "recording.aif");
}

TEST_F(RecorderTest, DurationNeedsAnEngineRate) {
    recorder->setRecstate(true);
    push(4);
    // 4 × 512 = 2,048 frames at 44,100 Hz, about 0.0464 s.
    EXPECT_NEAR(recorder->recDuration(), 2048.0 / 44100.0, 1e-9);
    ASSERT_TRUE(stopAndFinish());
    AudioEngine bare(std::make_shared<FilePlayer>());
    RecorderViewController alone(bare);
    // An engine that has never run has no rate, so the duration comes back 0.
    EXPECT_EQ(alone.recDuration(), 0.0);
}

}  // namespace
