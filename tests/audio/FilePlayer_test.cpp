#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>

#include "audio/FilePlayer.h"
#include "platform/audio/MidiFile.h"
#include "platform/audio/MidiSequencer.h"
#include "platform/audio/SamplerUnit.h"
#include "platform/foundation/Log.h"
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

namespace {

// A stereo 32-bit float file at 44.1 kHz from per-frame values.
std::filesystem::path floatWav(const PlayerRig& rig, const std::string& name, const std::vector<float>& mono) {
    sbtest::Audio a;
    for (float v : mono) a.samples.insert(a.samples.end(), {v, v});
    auto p = rig.dir.path() / name;
    sbtest::writeWav(p, a, 32);
    return p;
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

// A format-0 MIDI file at 120 bpm, 480 ticks per beat, of raw timed messages.
struct TimedMessage {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};
void writeRawMidi(const std::filesystem::path& path, const std::vector<TimedMessage>& messages) {
    std::vector<std::uint8_t> body = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    std::uint32_t last = 0;
    for (const auto& m : messages) {
        std::uint32_t d = m.tick - last;
        last = m.tick;
        std::uint8_t tmp[5];
        int n = 0;
        tmp[n++] = d & 0x7F;
        while (d >>= 7) tmp[n++] = std::uint8_t(0x80 | (d & 0x7F));
        while (n) body.push_back(tmp[--n]);
        body.insert(body.end(), m.bytes.begin(), m.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto size = std::uint32_t(body.size());
    out.insert(out.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)});
    out.insert(out.end(), body.begin(), body.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

}  // namespace

// A 44.1 kHz file looped on a 48 kHz device sounds exactly like a file that holds
// the region several times over, played through: the seam keeps the converter's history.
TEST(FilePlayer, AResampledLoopSoundsLikeTheRegionPlayedThrough) {
    const std::size_t region = 11025;  // 0.25 s
    std::vector<float> music(44100), repeated;
    for (std::size_t i = 0; i < music.size(); ++i)
        music[i] = float(0.3 * std::sin(2 * M_PI * 441 * double(i) / 44100) + 0.1 * std::sin(2 * M_PI * 1234.5 * double(i) / 44100));
    for (int k = 0; k < 6; ++k) repeated.insert(repeated.end(), music.begin(), music.begin() + region);
    std::vector<float> out[2];
    for (int k = 0; k < 2; ++k) {
        PlayerRig rig(48000);
        auto& p = *rig.player;
        ASSERT_TRUE(p.loadAudioURL(k == 0 ? floatWav(rig, "looped.wav", music) : floatWav(rig, "through.wav", repeated)));
        if (k == 0) {
            p.setRegionEnd(0.25);
            p.setLoop(true);
        }
        p.play();
        rig.run(1.2);  // almost five passes
        out[k] = rig.left;
    }
    ASSERT_GE(out[0].size(), 57000u);
    float diff = 0, peak = 0;
    for (std::size_t i = 0; i < 57000; ++i) {
        diff = std::max(diff, std::fabs(out[0][i] - out[1][i]));
        peak = std::max(peak, std::fabs(out[1][i]));
    }
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(20 * std::log10(std::max(1e-12f, diff) / peak), -90.0);
}

// The fades of a resampled loop reach silence on every seam, the thousandth as the first.
TEST(FilePlayer, LoopFadesStayOnTheSeamOverAThousandPasses) {
    PlayerRig rig(48000);
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.constantWav("ones.wav", 0.1, 1.0f)));
    const double len = 400;  // file frames a pass: 435.37 device frames
    p.setRegionEnd(len / 44100);
    p.setLoop(true);
    p.setFadeIn(0.001);
    p.setFadeOut(0.001);
    p.play();
    rig.run(1001 * len / 44100);
    const double perPass = len * 48000 / 44100;
    for (int k = 1; k <= 1000; ++k) {
        const double seam = k * perPass;
        const auto before = std::size_t(std::floor(seam)), after = before + 1;
        ASSERT_LT(std::min(rig.left[before], rig.left[after]), 0.025f) << "pass " << k;
        ASSERT_NEAR(rig.left[std::size_t(seam + perPass / 2)], 1.0f, 1e-3f) << "pass " << k;
        // Halfway through the 44.1-frame fade-in.
        ASSERT_NEAR(rig.left[std::size_t(std::llround(seam + 22.05 * 48000 / 44100))], 0.5f, 0.025f) << "pass " << k;
    }
}

// Pause ramps out over the next 256 frames; playing on from the current time
// starts after them, so nothing is heard twice.
TEST(FilePlayer, PlayingOnAfterAPauseRepeatsNothing) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.clockWav("clock.wav", 2.0)));
    p.play();
    rig.run(0.2);
    const float before = rig.left.back();
    // As the loop button does while playing.
    p.pause();
    p.setLoop(true);
    p.setStartTime(p.currentTime());
    p.play();
    const std::size_t at = rig.left.size();
    rig.cycle();
    rig.cycle();
    EXPECT_NEAR(rig.left[at + 128], (before + 129 / 44100.0f) * 0.5f, 1e-6);  // halfway down the ramp
    EXPECT_NEAR(rig.left[at + 512 + 300], before + (256 + 300 + 1) / 44100.0f, 1e-6);
}

// A start anywhere sends each channel the program and controllers set before it, and
// a new file starts from reset channels: an organ part sustains, a piano one decays.
TEST(FilePlayer, MidiStartsWithTheProgramsInForceAndLoadsResetThem) {
    if (!SamplerUnit::findGeneralMidiSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    PlayerRig rig;
    auto& p = *rig.player;
    const auto organ = rig.dir.path() / "organ.mid", plain = rig.dir.path() / "plain.mid";
    // Beat 4 (2 s): a note held for 4 s.
    const TimedMessage note[] = {{1920, {0x90, 60, 100}}, {5760, {0x80, 60, 0}}};
    writeRawMidi(organ, {{0, {0xB0, 7, 127}}, {0, {0xC0, 19}}, note[0], note[1]});
    writeRawMidi(plain, {note[0], note[1]});
    // Late (1.5-1.7 s into the note) over early (0.1-0.3 s) loudness.
    auto sustain = [&](const std::filesystem::path& file, double from) {
        EXPECT_TRUE(p.loadMidiURL(file));
        p.setStartTime(from);
        const std::size_t at = rig.left.size() + std::size_t((2.0 - from) * 44100);
        p.play();
        rig.run(2.0 - from + 1.8);
        p.stop();
        rig.run(0.1);
        return rms(rig.left, at + 4410, at + 13230) > 0 ? rms(rig.left, at + 66150, at + 74970) / rms(rig.left, at + 4410, at + 13230) : 0;
    };
    EXPECT_GT(sustain(organ, 0), 0.7);
    EXPECT_LT(sustain(plain, 0), 0.5);  // the organ's program did not carry over
    EXPECT_GT(sustain(organ, 1.5), 0.7);  // chased from before the start
}

// A full-velocity chord peaks near -6 dBFS, as loud as a well-made audio file.
TEST(FilePlayer, MidiIsAsLoudAsAudio) {
    if (!SamplerUnit::findGeneralMidiSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    PlayerRig rig;
    auto& p = *rig.player;
    const auto chord = rig.dir.path() / "chord.mid";
    writeRawMidi(chord, {{0, {0x90, 60, 127}}, {0, {0x90, 64, 127}}, {0, {0x90, 67, 127}}, {960, {0x80, 60, 0}},
                         {960, {0x80, 64, 0}}, {960, {0x80, 67, 0}}});
    ASSERT_TRUE(p.loadMidiURL(chord));
    p.play();
    rig.run(1.0);
    const float peak = std::max(sbtest::peak(rig.left, 0, rig.left.size()), sbtest::peak(rig.right, 0, rig.right.size()));
    EXPECT_GT(20 * std::log10(peak), -9.0);
    EXPECT_LT(20 * std::log10(peak), -3.0);
}

namespace {

// The sequencer rendered straight into 512-frame cycles: each play of {seconds, frames}
// after the one before was stopped and its sound cut; the last play's output, left and right.
std::array<std::vector<float>, 2> renderDirectly(const std::filesystem::path& mid,
                                                 const std::vector<std::pair<double, std::size_t>>& plays) {
    SamplerUnit sampler;
    EXPECT_TRUE(sampler.initialize(44100));
    sampler.sendMIDIEvent(0xB0, 7, 100);
    MidiSequencer sequencer;
    auto file = MidiFile::read(mid);
    EXPECT_TRUE(file);
    auto shared = std::make_shared<const MidiFile>(std::move(*file));
    sequencer.setSequence(shared);
    std::array<std::vector<float>, 2> out;
    std::vector<float> l(512), r(512);
    AudioBufferList audio;
    audio.numberBuffers = 2;
    audio.buffers[0] = l.data();
    audio.buffers[1] = r.data();
    auto cycle = [&] {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        sequencer.render(sampler, 44100, 512, audio);
    };
    for (const auto& [seconds, frames] : plays) {
        if (sequencer.isPlaying()) {
            sequencer.stop();
            sampler.allSoundOff();
            cycle();
        }
        EXPECT_TRUE(sequencer.setTime(shared->tempoMap().beatsForSeconds(seconds)));
        EXPECT_TRUE(sequencer.start());
        out = {};
        while (out[0].size() < frames) {
            cycle();
            out[0].insert(out[0].end(), l.begin(), l.end());
            out[1].insert(out[1].end(), r.begin(), r.end());
        }
    }
    return out;
}

// Largest difference between the rig's output from `at` and `expected`, over frames [from, to).
float largestDifference(const PlayerRig& rig, std::size_t at, const std::array<std::vector<float>, 2>& expected,
                        std::size_t from, std::size_t to) {
    EXPECT_GE(rig.left.size(), at + to);
    float d = 0;
    for (std::size_t i = from; i < to && at + i < rig.left.size(); ++i)
        d = std::max({d, std::fabs(rig.left[at + i] - expected[0][i]), std::fabs(rig.right[at + i] - expected[1][i])});
    return d;
}

}  // namespace

// The synthesiser renders ahead on a thread of its own, yet a region's start and a
// seek while playing sound as the sequencer rendered into each engine cycle, and
// the position is the one heard, not the one rendered.
TEST(FilePlayer, MidiRenderedAheadSoundsAsRenderedInTheCycle) {
    if (!SamplerUnit::findGeneralMidiSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    PlayerRig rig;
    auto& p = *rig.player;
    auto mid = rig.dir.path() / "song.mid";
    std::vector<sbtest::MidiNote> chords, bass;
    for (int s = 0; s < 32; ++s) {
        for (int k = 0; k < 3; ++k) chords.push_back({s * 0.25, 0.5, 60 + 4 * k + s % 5});
        if (s % 2 == 0) bass.push_back({s * 0.25, 1.0, 36 + s % 7});
    }
    sbtest::writeMidi(mid, {chords, bass}, 120);
    ASSERT_TRUE(p.loadMidiURL(mid));

    // A region from 1 s to 2 s: the play starts at its start and stops after its end.
    p.setRegionStart(1.0);
    p.setRegionEnd(2.0);
    std::size_t at = rig.left.size();
    p.play();
    rig.run(1.5);
    EXPECT_FALSE(p.isPlaying());
    const auto region = renderDirectly(mid, {{1.0, 44100}});
    EXPECT_GT(sbtest::peak(region[0], 0, 44100), 0.05f);
    EXPECT_LE(largestDifference(rig, at, region, 0, 44100), 1e-6f);

    // Another play, then a seek while playing, as the position slider makes it:
    // the old play ramps out in one cycle and the new one starts in the next.
    p.setRegionStart(0);
    p.setRegionEnd(0);
    p.setStartTime(0.25);
    at = rig.left.size();
    p.play();
    rig.run(0.5);
    const std::size_t played = rig.left.size() - at;
    EXPECT_LE(largestDifference(rig, at, renderDirectly(mid, {{1.0, 48640}, {0.25, played}}), 0, played), 1e-6f);
    p.pause();
    p.setStartTime(2.5);
    p.play();
    at = rig.left.size() + 512;
    rig.run(1.0);
    const auto seek = renderDirectly(mid, {{1.0, 48640}, {0.25, played + 512}, {2.5, 44100}});
    EXPECT_GT(sbtest::peak(seek[0], 0, 44100), 0.05f);
    const std::size_t after = rig.left.size() - at;
    EXPECT_LE(largestDifference(rig, at, seek, 0, after), 1e-6f);
    // The position is the one heard, not the one rendered ahead.
    EXPECT_NEAR(p.getCurrentTime(), 2.5 + double(after) / 44100, 1e-6);
    EXPECT_EQ(p.midiRenderer().underrunFrames(), 0u);
}

// The render thread works while there is sound to make: a pause ramps the sound out
// and cuts it, the thread sleeps, and leaving the engine stops it.
TEST(FilePlayer, MidiRenderThreadSleepsAfterAPauseAndStopsWhenTheEngineLetsGo) {
    if (!SamplerUnit::findGeneralMidiSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    PlayerRig rig;
    auto& p = *rig.player;
    auto mid = rig.dir.path() / "held.mid";
    sbtest::writeMidi(mid, {{{0, 8, 60}, {0, 8, 64}}}, 120);
    ASSERT_TRUE(p.loadMidiURL(mid));
    auto& renderer = p.midiRenderer();
    p.play();
    rig.run(0.5);
    EXPECT_TRUE(renderer.isRendering());
    const float level = sbtest::peak(rig.left, rig.left.size() - 512, rig.left.size());
    EXPECT_GT(level, 0.05f);
    p.pause();
    const std::size_t at = rig.left.size();
    rig.cycle();
    // Ramped out from the level it had.
    EXPECT_NEAR(std::fabs(rig.left[at]), level, level * 0.9f);
    EXPECT_LT(sbtest::peak(rig.left, at + 192, at + 256), level / 4);
    EXPECT_EQ(sbtest::peak(rig.left, at + 256, at + 512), 0.0f);
    rig.run(3.0);
    EXPECT_FALSE(renderer.isRendering());
    EXPECT_LT(sbtest::peak(rig.left, rig.left.size() - 44100, rig.left.size()), 1e-6f);

    p.play();
    rig.run(0.2);
    EXPECT_TRUE(renderer.isRendering());
    EXPECT_TRUE(renderer.isRunning());
    rig.controller->removeChannels({rig.player});
    rig.run(0.1);  // torn down once the audio thread has let go
    EXPECT_FALSE(renderer.isRunning());
}

// Far more notes at one instant than the synthesiser has voices (256): they play,
// the newest taking the voices of older ones, while the main thread's changes stay
// short and FluidSynth's complaints (one per event once its queue overflows) do not
// fill the log.
TEST(FilePlayer, MidiCrowdAtOneInstantHoldsNeitherTheMainThreadNorTheLog) {
    if (!SamplerUnit::findGeneralMidiSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    PlayerRig rig;
    auto& p = *rig.player;
    auto mid = rig.dir.path() / "crowd.mid";
    std::vector<std::vector<sbtest::MidiNote>> tracks(65534);  // and the tempo track: the most a file holds
    for (std::size_t t = 0; t < tracks.size(); ++t) tracks[t] = {{0, 2, 36 + int(t % 60)}};
    sbtest::writeMidi(mid, tracks, 120);
    sb::LogCapture capture;
    ASSERT_TRUE(p.loadMidiURL(mid));
    p.play();
    // Changes made while the crowd is rendered.
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        p.setStartTime(0);
        p.play();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5) << i;
        rig.run(0.1);
    }
    rig.run(0.5);
    float level = 0;
    for (float x : rig.left) {
        ASSERT_TRUE(std::isfinite(x));
        level = std::max(level, std::fabs(x));
    }
    EXPECT_GT(level, 0.01f);
    const auto lines = capture.lines();
    EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("FluidSynth") != std::string::npos; }),
              1);
}
