/*
 * Drives a real-time-paced AudioEngine from the main thread while a second thread polls the
 * engine's host transport and the render thread feeds a peak meter in the recorder's place.
 * ThreadRig publishes a test registry of one sine source and two gains, builds the engine on a
 * null backend, installs the meter, starts the poller and lets a few cycles pass. Each test loads
 * a constant-valued song or fills slots, changes play state, slots or rate, and reads the meter
 * through peakOver. Teardown stops the poller before the engine goes, then clears the shared
 * registry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "audio/RecorderViewController.h"
#include "audio/RemoteAU.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/BlockAudioReceiver.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/TestNodeRegistry.h"
#include "support/AudioFixtures.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

// The engine renders on a thread of its own, paced in real time, while the test
// drives it from the main thread as the screens do, and a node asks the host's
// transport from a third thread all along.

using namespace sb;
namespace fs = std::filesystem;

namespace {

constexpr FourCC kSine = fourCC("sine");
constexpr FourCC kHalf = fourCC("half");
constexpr FourCC kQuarter = fourCC("qrtr");
// At 44.1 kHz the song holds 3.0 × 44100 = 132300 frames per channel.
constexpr double kSongSeconds = 3.0;

struct ThreadRig {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::shared_ptr<TestNodeRegistry> registry = std::make_shared<TestNodeRegistry>();
    std::shared_ptr<FilePlayer> player = std::make_shared<FilePlayer>();
    std::unique_ptr<AudioEngine> engine;
    // The loudest sample that reached the recorder's place since the last reset.
    std::shared_ptr<std::atomic<float>> peak = std::make_shared<std::atomic<float>>(0.0f);
    std::shared_ptr<AudioReceiver> receiver;
    std::thread node;
    // Set only by the destructor; the poller checks it once per pass.
    std::atomic<bool> nodeDone{false};
    // Counts only calls that return 0.
    std::atomic<int> transportAnswers{0};
    // Cleared for good by the first answer outside the song.
    std::atomic<bool> transportSane{true};

    ThreadRig() {
        registry->addSine("Sine", kSine, 441);
        registry->addGain("Half", kHalf, 0.5f);
        registry->addGain("Quarter", kQuarter, 0.25f);
        // Published before the engine and its backend are built, and cleared only after the engine
        // is gone.
        NodeRegistry::setShared(registry);
        engine = std::make_unique<AudioEngine>(player);
        engine->setup(std::make_unique<NullAudioBackend>());
        receiver = std::make_shared<BlockAudioReceiver>(
            [peak = peak](const void*, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& audio) {
                float m = 0;
                // Only the left buffer is scanned, as absolute values.
                for (std::uint32_t i = 0; i < frames; ++i) m = std::max(m, std::fabs(audio.buffers[0][i]));
                float seen = peak->load();
                // Raises the peak only: with a stored 0.25 and a block maximum of 0.5 the swap
                // stores 0.5; with a block maximum of 0.1 the loop never runs. A failed swap
                // reloads seen, so the loop also ends once another block has stored something
                // larger.
                while (m > seen && !peak->compare_exchange_weak(seen, m)) {
                }
            });
        engine->setRecorder(receiver);
        // Captures this, so it must be joined before any member it touches is destroyed.
        node = std::thread([this] {
            while (!nodeDone.load()) {
                bool playing = false, recording = false;
                double position = -1;
                if (engine->hostTransportState(&playing, &recording, &position) == 0) transportAnswers.fetch_add(1);
                // The position lies in the song, at whatever rate the engine runs.
                if (!(position >= 0 && position <= kSongSeconds * 48000 + 1)) transportSane.store(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        wait(0.05);
    }
    ~ThreadRig() {
        // The poller calls into the engine, so it is stopped and joined before the engine is
        // reset.
        nodeDone.store(true);
        node.join();
        engine.reset();
        NodeRegistry::setShared(nullptr);
    }

    // Real time passes while the main loop keeps up with it.
    void wait(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Sleeping and then running the main loop for the same 2 ms keeps timers and
            // main-thread work in step with the render thread.
            loop.runFor(0.002);
        }
    }
    bool waitUntil(const std::function<bool()>& done, double timeout) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        // Checked before the deadline, so a condition already met returns true at once.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            wait(0.01);
        }
        return true;
    }
    // The loudest sample reaching the recorder's place over `seconds`, once the last change has settled.
    float peakOver(double seconds) {
        // The first wait lets ramps from the last change finish, so they do not count toward the
        // peak.
        wait(0.1);
        peak->store(0);
        wait(seconds);
        return peak->load();
    }

    std::shared_ptr<RemoteAU> rau(FourCC type, FourCC subtype) const {
        for (const auto& c : registry->components())
            if (c.desc.componentType == type && c.desc.componentSubType == subtype) return RemoteAU::withComponent(c);
        return nullptr;
    }
    void setSlots(const std::array<std::shared_ptr<RemoteAU>, 4>& slots) {
        // All four slots are set on each call; a nullptr entry empties its slot. The ASSERT
        // returns only from setSlots, not from the calling test.
        for (int i = 0; i < 4; ++i) engine->setRauAtSlot(slots[std::size_t(i)], i);
        ASSERT_EQ(engine->updateIaaUnits(), 0);
    }
    // Loads a stereo song of one constant value and makes the player the source.
    void loadSong(float value) {
        sbtest::Audio a;
        // 132300 frames × 2 channels = 264600 interleaved samples, all equal to value.
        a.samples.assign(std::size_t(kSongSeconds * 44100) * 2, value);
        const fs::path song = sandbox.path() / "Song.wav";
        sbtest::writeWav(song, a, 32);
        ASSERT_TRUE(player->loadAudioURL(song));
        // The player alone, in slot 0; the other three slots are emptied.
        setSlots({RemoteAU::filePlayerEntry(), nullptr, nullptr, nullptr});
    }
};

}  // namespace

TEST(EngineThreads, PlaysPausesAndSeeksBesideTheAudioThread) {
    ThreadRig rig;
    rig.loadSong(0.5f);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Starts at 0, 0.5, 1.0 and 1.5 s, all well inside the 3 s song.
        const double from = 0.5 * round;
        rig.player->setStartTime(from);
        rig.player->play();
        ASSERT_TRUE(rig.player->isPlaying());
        EXPECT_NEAR(rig.peakOver(0.1), 0.5f, 1e-3f);
        EXPECT_GT(rig.player->currentTime(), from) << "the progress timer follows the audio thread";
        rig.player->pause();
        EXPECT_EQ(rig.peakOver(0.05), 0.0f) << "silent once the stop ramp has played";
    }
    // A play that runs to the end stops by itself.
    rig.player->setStartTime(kSongSeconds - 0.1);
    rig.player->play();
    EXPECT_TRUE(rig.waitUntil([&] { return !rig.player->isPlaying(); }, 5.0));
    // More than 10 answers shows the poller ran beside playback.
    EXPECT_GT(rig.transportAnswers.load(), 10);
    EXPECT_TRUE(rig.transportSane.load());
}

TEST(EngineThreads, RecordsThePlayerBesideTheAudioThread) {
    ThreadRig rig;
    RecorderViewController::load();
    auto recorder = std::make_shared<RecorderViewController>(*rig.engine);
    std::vector<fs::path> takes;
    recorder->setDoneBlock([&](bool finished, const fs::path& url, const std::string&) {
        if (finished) takes.push_back(url);
    });
    // Replaces the peak receiver, so this test reads the written takes instead of the meter.
    rig.engine->setRecorder(recorder);
    for (std::size_t take = 1; take <= 2; ++take) {
        SCOPED_TRACE(take);
        rig.loadSong(0.5f);
        rig.wait(0.05);
        recorder->setRecstate(true);
        EXPECT_TRUE(rig.player->isPlaying()) << "the player starts with a take of its own output";
        rig.wait(0.4);
        bool playing = false, recording = false;
        double position = 0;
        rig.engine->hostTransportState(&playing, &recording, &position);
        EXPECT_TRUE(recording);
        EXPECT_GT(position, 0);
        recorder->setRecstate(false);
        // A take counts only when the done block reports it finished, so exactly one new file is
        // expected per take.
        ASSERT_TRUE(rig.waitUntil([&] { return takes.size() == take; }, 10.0));
        auto audio = sbtest::readFile(takes.back());
        ASSERT_TRUE(audio);
        // About 0.4 s was recorded: more than 8820 frames (0.2 s) and fewer than 3 s.
        EXPECT_GT(audio->frames(), 44100 / 5);
        EXPECT_LT(audio->frames(), 44100 * 3);
        float peak = 0;
        for (float v : audio->samples) peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 0.5f, 1e-3f);
    }
    EXPECT_FALSE(rig.engine->recState());
    EXPECT_GT(rig.transportAnswers.load(), 10);
}

TEST(EngineThreads, SwapsSlotsBesideTheAudioThread) {
    ThreadRig rig;
    rig.loadSong(0.5f);
    rig.player->setLoop(true);
    rig.player->play();
    const auto sine = rig.rau(kNodeTypeGenerator, kSine);
    const auto half = rig.rau(kNodeTypeEffect, kHalf);
    const auto quarter = rig.rau(kNodeTypeEffect, kQuarter);
    const auto player = RemoteAU::filePlayerEntry();
    // Each step's peak is the sine's or the song's 0.5 times every gain in the chain: 0.5 × 0.25 ×
    // 0.5 = 0.0625 for sine, quarter, half.
    const struct {
        const char* what;
        std::array<std::shared_ptr<RemoteAU>, 4> slots;
        float peak;
    } steps[] = {
        {"sine", {sine, nullptr, nullptr, nullptr}, 0.5f},
        {"sine, half", {sine, half, nullptr, nullptr}, 0.25f},
        {"sine, quarter, half", {sine, quarter, half, nullptr}, 0.0625f},
        {"player, half moved to the last slot", {player, nullptr, nullptr, half}, 0.25f},
        {"the empty input", {nullptr, nullptr, nullptr, nullptr}, 0.0f},
    };
    // Two rounds, so every arrangement is rebuilt from the one before it, including from the empty
    // input back to the sine.
    for (int round = 0; round < 2; ++round) {
        for (const auto& s : steps) {
            SCOPED_TRACE(s.what);
            rig.setSlots(s.slots);
            EXPECT_NEAR(rig.peakOver(0.05), s.peak, 1e-3f);
        }
    }
    // The last step empties all four slots, so no node instance may remain.
    EXPECT_EQ(rig.registry->liveInstances(), 0);
    EXPECT_GT(rig.transportAnswers.load(), 10);
    EXPECT_TRUE(rig.transportSane.load());
}

TEST(EngineThreads, ChangesTheRateBesideTheAudioThread) {
    ThreadRig rig;
    rig.loadSong(0.5f);
    rig.player->setLoop(true);
    rig.player->play();
    auto controller = rig.engine->audioController();
    for (const double rate : {48000.0, 22050.0, 44100.0}) {
        SCOPED_TRACE(rate);
        // 48000, then 22050, then 44100; the 0.02 tolerance below allows for resampling the 44.1
        // kHz song.
        ASSERT_TRUE(controller->setAudioDescription(AudioStreamDescription::float32(rate, 2, false)));
        EXPECT_TRUE(controller->running());
        const double from = controller->sampleTime();
        EXPECT_NEAR(rig.peakOver(0.1), 0.5f, 0.02f);
        EXPECT_GT(controller->sampleTime(), from);
        EXPECT_TRUE(rig.player->isPlaying());
    }
    // The buffer size too, as the audio settings change it.
    controller->setPreferredBufferDuration(256.0 / 44100);
    EXPECT_NEAR(rig.peakOver(0.1), 0.5f, 0.02f);
    EXPECT_GT(rig.transportAnswers.load(), 10);
    EXPECT_TRUE(rig.transportSane.load());
}
