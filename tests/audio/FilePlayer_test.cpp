#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio/FilePlayer.h"
#include "platform/audio/SamplerUnit.h"
#include "platform/foundation/NotificationCenter.h"
#include "audio/PlayerRig.h"

using namespace sb;
using sbtest::PlayerRig;

namespace {

struct FinishCounter {
    explicit FinishCounter(const FilePlayer* player) {
        NotificationCenter::defaultCenter().addObserver(this, FilePlayerDidFinishNotification, player,
                                                        [this](const Notification&) { ++count; });
    }
    ~FinishCounter() { NotificationCenter::defaultCenter().removeObserver(this); }
    int count = 0;
};

struct ProgressRecorder : FilePlayerDelegate {
    void filePlayerProgress(FilePlayer& p) override { times.push_back(p.currentTime()); }
    std::vector<double> times;
};

}  // namespace

TEST(FilePlayer, RegionStopsAtItsEndFinishesOnceAndIsSilentAfterwards) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.clockWav("three.wav", 3.0)));
    EXPECT_EQ(p.type(), FilePlayer::Audio);
    EXPECT_DOUBLE_EQ(p.length(), 3.0);
    auto progress = std::make_shared<ProgressRecorder>();
    p.setDelegate(progress);
    FinishCounter finished(&p);
    p.setRegionStart(1);
    p.setRegionEnd(2);
    p.play();
    EXPECT_DOUBLE_EQ(p.startTime(), 1.0);  // moved to the region start

    rig.run(1.05);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(finished.count, 0);  // 2.05 s: past the end but within 0.1 s
    EXPECT_DOUBLE_EQ(p.currentTime(), 2.0);
    ASSERT_FALSE(progress->times.empty());
    EXPECT_GE(progress->times.front(), 1.0);

    rig.run(0.1);
    EXPECT_EQ(finished.count, 1);
    EXPECT_FALSE(p.isPlaying());
    rig.run(0.5);
    EXPECT_EQ(finished.count, 1);

    // The region's samples in order, from 1 s up to 2 s, then nothing.
    EXPECT_FLOAT_EQ(rig.left[0], 1.0f);
    EXPECT_FLOAT_EQ(rig.left[22050], 1.5f);
    EXPECT_FLOAT_EQ(rig.right[44099], float(88199 / 44100.0));
    EXPECT_EQ(sbtest::peak(rig.left, 44100, rig.left.size()), 0.0f);
    EXPECT_EQ(sbtest::peak(rig.right, 44100, rig.right.size()), 0.0f);
}

TEST(FilePlayer, PauseRampsOutOver256FramesAndResetsTheUnit) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("half.wav", 2.0, 0.5f)));
    p.play();
    rig.run(0.1);
    p.pause();
    const std::size_t at = rig.left.size();
    rig.cycle();
    for (std::uint32_t k = 0; k < 256; ++k) ASSERT_FLOAT_EQ(rig.left[at + k], 0.5f * (1.0f - k / 256.0f)) << k;
    EXPECT_EQ(sbtest::peak(rig.left, at + 256, at + 512), 0.0f);
    EXPECT_EQ(p.filePlayerUnit().currentPlayTime(), -1);
    rig.run(0.1);
    EXPECT_EQ(sbtest::peak(rig.left, at, rig.left.size()), 0.5f);
    EXPECT_EQ(sbtest::peak(rig.left, at + 256, rig.left.size()), 0.0f);
}

TEST(FilePlayer, ShortBufferRampsInOverItsLength) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("one.wav", 1.0, 1.0f)));
    p.setStartTime(0.5);  // inside the region: a soft start
    p.play();
    rig.cycle(128);
    for (std::uint32_t k = 0; k < 128; ++k) ASSERT_FLOAT_EQ(rig.left[k], k / 128.0f) << k;
}

TEST(FilePlayer, PauseThenPlayAtOnceRampsOutThenStartsTheNewPlay) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.clockWav("clock.wav", 2.0)));
    p.play();
    rig.run(0.2);
    const float before = rig.left.back();
    p.pause();
    p.setStartTime(1.0);
    p.play();
    EXPECT_TRUE(p.isPlaying());
    const std::size_t at = rig.left.size();
    rig.cycle();
    // The old play ramps out from where it was...
    EXPECT_NEAR(rig.left[at], before + 1 / 44100.0f, 1e-6);
    EXPECT_EQ(sbtest::peak(rig.left, at + 256, at + 512), 0.0f);
    // ...and the new one starts in the next buffer at 1 s, ramping in.
    rig.cycle();
    EXPECT_FLOAT_EQ(rig.left[at + 512], 0.0f);
    EXPECT_FLOAT_EQ(rig.left[at + 512 + 300], float((44100 + 300) / 44100.0));
    rig.run(0.2);
    EXPECT_NEAR(p.currentTime(), 1.2, 0.05);
}

TEST(FilePlayer, LoadingAnotherFileWhilePlayingLetsTheOldOneRampOut) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("a.wav", 2.0, 0.5f)));
    p.play();
    rig.run(0.1);
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("b.wav", 2.0, 0.25f)));  // the first file is closed here
    const std::size_t at = rig.left.size();
    rig.cycle();
    EXPECT_FLOAT_EQ(rig.left[at], 0.5f);
    EXPECT_EQ(sbtest::peak(rig.left, at + 256, at + 512), 0.0f);
    p.play();
    rig.run(0.1);
    EXPECT_FLOAT_EQ(rig.left.back(), 0.25f);
}

TEST(FilePlayer, LoopsFadeInOnEveryPass) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("ones.wav", 2.0, 1.0f)));
    FinishCounter finished(&p);
    p.setRegionStart(0.5);
    p.setRegionEnd(1.0);
    p.setLoop(true);
    p.setFadeIn(0.1);
    p.play();
    rig.run(1.6);
    const std::size_t len = 22050, fin = 4410;
    for (std::size_t pass = 0; pass < 3; ++pass) {
        const std::size_t s = pass * len;
        EXPECT_FLOAT_EQ(rig.left[s], 0.0f) << pass;
        EXPECT_NEAR(rig.left[s + fin / 2], 0.5f, 1e-4) << pass;
        EXPECT_FLOAT_EQ(rig.left[s + fin], 1.0f) << pass;
        EXPECT_FLOAT_EQ(rig.right[s + len - 1], 1.0f) << pass;
    }
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(finished.count, 0);
    const double t = p.getCurrentTime();
    EXPECT_GE(t, 0.5);
    EXPECT_LE(t, 1.0);
}

TEST(FilePlayer, FadeOutAtTheRegionEnd) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("ones.wav", 1.0, 1.0f)));
    p.setRegionEnd(0.5);
    p.setFadeOut(0.1);
    p.play();
    rig.run(0.6);
    EXPECT_FLOAT_EQ(rig.left[22050 - 4410], 1.0f);
    EXPECT_NEAR(rig.left[22050 - 2205], 0.5f, 1e-4);
    EXPECT_LT(rig.left[22049], 1e-3f);
    EXPECT_EQ(sbtest::peak(rig.left, 22050, rig.left.size()), 0.0f);
}

// With a steady signal, every level change the player makes (a start inside
// the region, volume changes while playing, a pause, a pause and play at once)
// is gradual: no sample differs from the one before by more than the level
// over one de-click ramp.
TEST(FilePlayer, StartsStopsAndVolumeChangesMoveTheLevelWithoutASingleStep) {
    PlayerRig rig;
    auto& p = *rig.player;
    constexpr float kLevel = 0.5f;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("half.wav", 2.0, kLevel)));
    p.setStartTime(0.5);  // inside the region: a soft start
    p.play();
    rig.run(0.1);
    p.setVolume(0.2f);
    rig.run(0.1);
    EXPECT_FLOAT_EQ(rig.left.back(), kLevel * 0.2f);
    p.setVolume(1.0f);
    rig.run(0.1);
    EXPECT_FLOAT_EQ(rig.left.back(), kLevel);
    p.pause();
    p.play();
    rig.run(0.1);
    EXPECT_FLOAT_EQ(rig.left.back(), kLevel);
    p.pause();
    rig.run(0.1);
    EXPECT_EQ(rig.left.back(), 0.0f);

    const float allowed = kLevel / float(FilePlayer::kRampFrames) * 1.001f;
    for (const auto* channel : {&rig.left, &rig.right}) {
        float before = 0;  // silence before the first buffer
        for (std::size_t i = 0; i < channel->size(); ++i) {
            ASSERT_LE(std::fabs((*channel)[i] - before), allowed) << "frame " << i;
            before = (*channel)[i];
        }
    }
}

TEST(FilePlayer, VolumeIsAppliedOnce) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("half.wav", 1.0, 0.5f)));
    p.setVolume(0.5f);
    p.play();
    rig.run(0.1);
    EXPECT_FLOAT_EQ(rig.left.back(), 0.25f);
    EXPECT_FLOAT_EQ(p.channelVolume(), 1.0f);
}

TEST(FilePlayer, StartTimeRules) {
    struct Case {
        double regionStart, regionEnd, startTime;
        double playsFrom;
        bool softStart;
    };
    const Case cases[] = {
        {2, 0, 1, 2, false},   // before the region: its start, no ramp
        {2, 0, 3, 3, true},    // inside the region: ramps in
        {1, 5, 7, 1, false},   // past the region end: the region start
        {0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        PlayerRig rig;
        auto& p = *rig.player;
        ASSERT_TRUE(p.loadAudioURL(rig.clockWav("eight.wav", 8.0)));
        p.setRegionStart(c.regionStart);
        p.setRegionEnd(c.regionEnd);
        p.setStartTime(c.startTime);
        p.play();
        EXPECT_DOUBLE_EQ(p.startTime(), c.playsFrom);
        rig.cycle();
        EXPECT_FLOAT_EQ(rig.left[300], float(c.playsFrom + 300 / 44100.0)) << c.startTime;
        if (c.softStart) EXPECT_FLOAT_EQ(rig.left[0], 0.0f);
        else EXPECT_FLOAT_EQ(rig.left[0], float(c.playsFrom));
    }
}

TEST(FilePlayer, SetStartTimeIsClampedToTheFile) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("one.wav", 1.0, 0.1f)));
    const std::pair<double, double> cases[] = {{-1, 0}, {0.25, 0.25}, {5, 1.0}};
    for (auto [in, out] : cases) {
        p.setStartTime(in);
        EXPECT_DOUBLE_EQ(p.startTime(), out);
        EXPECT_DOUBLE_EQ(p.currentTime(), out);
    }
}

TEST(FilePlayer, PlayWithNothingLoadedOrWhilePlayingDoesNothing) {
    PlayerRig rig;
    auto& p = *rig.player;
    p.play();
    EXPECT_FALSE(p.isPlaying());
    ASSERT_TRUE(p.loadAudioURL(rig.clockWav("clock.wav", 1.0)));
    p.play();
    rig.run(0.2);
    p.play();  // ignored: it plays on from where it is
    rig.run(0.1);
    EXPECT_NEAR(p.currentTime(), 0.3, 0.05);
    EXPECT_GT(rig.left.back(), 0.25f);
}

TEST(FilePlayer, LoadAudioURLOfATextFileAnswersFalse) {
    PlayerRig rig;
    auto text = rig.dir.path() / "notes.txt";
    std::ofstream(text) << "These are notes, not audio.\n";
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("a.wav", 0.5, 0.1f)));
    EXPECT_FALSE(p.loadAudioURL(text));
    EXPECT_FALSE(p.url().has_value());
    EXPECT_FALSE(p.loadMidiURL(text));
    EXPECT_FALSE(p.loadAudioURL(rig.dir.path() / "missing.wav"));
    // Nothing is left to play: the earlier file stays silent.
    EXPECT_EQ(p.length(), 0.0);
    p.play();
    rig.run(0.1);
    EXPECT_FALSE(p.isPlaying());
    EXPECT_EQ(rig.left.back(), 0.0f);
}

TEST(FilePlayer, MidiLastsItsLongestTrackAndIsAudible) {
    if (!SamplerUnit::findGeneralMidiSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    PlayerRig rig;
    auto& p = *rig.player;
    auto mid = rig.dir.path() / "song.mid";
    std::vector<sbtest::MidiNote> eight, twelve;
    for (int b = 0; b < 8; ++b) eight.push_back({double(b), 1.0, 60 + b % 5});
    for (int b = 0; b < 12; ++b) twelve.push_back({double(b), 1.0, 48 + b % 7});
    sbtest::writeMidi(mid, {eight, twelve}, 120);
    ASSERT_TRUE(p.loadMidiURL(mid));
    EXPECT_EQ(p.type(), FilePlayer::Midi);
    EXPECT_DOUBLE_EQ(p.length(), 6.0);
    FinishCounter finished(&p);
    p.play();
    rig.run(1.0);
    EXPECT_GT(sbtest::peak(rig.left, 0, rig.left.size()), 0.01f);
    EXPECT_NEAR(p.getCurrentTime(), 1.0, 0.05);
    rig.run(5.0);
    EXPECT_EQ(finished.count, 0);
    rig.run(0.2);
    EXPECT_EQ(finished.count, 1);
    EXPECT_FALSE(p.isPlaying());
}

TEST(FilePlayer, FollowsTheEngineRate) {
    PlayerRig rig(48000);
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.clockWav("clock.wav", 2.0)));
    p.play();
    rig.run(1.0);
    // 44.1 kHz material converted to the engine's 48 kHz keeps its time.
    EXPECT_NEAR(p.getCurrentTime(), 1.0, 0.02);
    EXPECT_NEAR(rig.left[48000], 1.0f, 1e-3);
}

TEST(FilePlayer, AFileGoneBeforePlayDoesNotClaimToPlay) {
    PlayerRig rig;
    auto& p = *rig.player;
    const auto f = rig.constantWav("gone.wav", 1.0, 0.5f);
    ASSERT_TRUE(p.loadAudioURL(f));
    std::filesystem::remove(f);
    p.setUrl(std::nullopt);  // as the library does when a previewed file vanished
    p.play();
    EXPECT_FALSE(p.isPlaying());
    rig.run(0.1);
    EXPECT_EQ(sbtest::peak(rig.left, 0, rig.left.size()), 0.0f);
}
