/*
 * Tests for Waveform::read, which fills a fixed-capacity record with each point's negative peak,
 * positive peak and mean square from an audio file, and returns the frames per point. Each test
 * writes a file into a temporary directory with the audio fixture helpers and reads it into a
 * fresh record. It then checks the points, the count, the return value, logged messages or the
 * whole-file peak. The last argument of read is a stop flag: the shared false flag lets a read run
 * to the end, and a true one shows a read abandoned. Points are checked either against worked
 * values or, across formats and lengths, as a hash of their exact bits.
 */
#include "document/Waveform.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "platform/foundation/Log.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

namespace fs = std::filesystem;
using sbtest::Audio;

namespace {
// Held false so every read below runs to completion; a true flag makes read stop, as the cancelled
// cases show.
const std::atomic<bool> kGoOn{false};
}

// Before any read the count is the full capacity, and every point and the frames per point are
// zero.
TEST(Waveform, NewRecordIsEmptyAtFullCapacity) {
    Waveform w(300);
    EXPECT_EQ(w.count(), 300);
    EXPECT_EQ(w.framesPerPoint(), 0);
    EXPECT_EQ(w.positivePeak(299), 0);
}

TEST(Waveform, ReadsPeaksAndMeanSquaresPerPoint) {
    sbtest::TempDir dir;
    // 100 points of 441 frames each: a 100 Hz sine fits 441 frames exactly.
    const Audio src = sbtest::sine(44100, 1, 44100, 100, 0.5f);
    sbtest::writeWav(dir.path() / "a.wav", src, 32);
    Waveform w(100);
    // 44100 frames over 100 points gives 441 per point; a 0.5 sine has peaks of 0.5 on both sides
    // and a mean square of 0.5 squared over 2, which is 0.125.
    EXPECT_DOUBLE_EQ(Waveform::read(dir.path() / "a.wav", w, 0, 0, kGoOn), 441.0);
    EXPECT_EQ(w.count(), 100);
    for (int i : {0, 50, 99}) {
        EXPECT_NEAR(w.negativePeak(i), 0.5f, 1e-3f);
        EXPECT_NEAR(w.positivePeak(i), 0.5f, 1e-3f);
        EXPECT_NEAR(w.meanSquare(i), 0.125f, 1e-3f);
    }
}

TEST(Waveform, ShortFileGivesOneFramePerPoint) {
    sbtest::TempDir dir;
    Audio src;
    src.channels = 1;
    for (int i = 0; i < 40; ++i) src.samples.push_back(i % 2 ? 0.25f : -0.5f);
    sbtest::writeWav(dir.path() / "short.wav", src, 32);
    Waveform w(100);
    sb::LogCapture log;
    // 40 frames over a capacity of 100 returns 40/100 = 0.4, while the count drops to 40 so each
    // point holds a single frame.
    EXPECT_DOUBLE_EQ(Waveform::read(dir.path() / "short.wav", w, 0, 0, kGoOn), 0.4);
    EXPECT_EQ(w.count(), 40);
    // Frame 0 is -0.5, so point 0 has a negative peak of 0.5, stored as a magnitude, and no
    // positive peak; frame 1 is 0.25, the other way round.
    EXPECT_EQ(w.negativePeak(0), 0.5f);
    EXPECT_EQ(w.positivePeak(0), 0.0f);
    EXPECT_EQ(w.positivePeak(1), 0.25f);
    EXPECT_EQ(w.negativePeak(1), 0.0f);
    EXPECT_TRUE(log.contains("end of file, breaking loop at 40 chunks"));
}

// Both channels are taken together: a silent left channel still shows the right one.
TEST(Waveform, StatisticsCoverBothChannels) {
    sbtest::TempDir dir;
    Audio src = sbtest::sine(8000, 2, 44100, 441, 0.75f);
    for (std::size_t i = 0; i < src.samples.size(); i += 2) src.samples[i] = 0;
    sbtest::writeWav(dir.path() / "right.wav", src, 32);
    Waveform w(10);
    Waveform::read(dir.path() / "right.wav", w, 0, 0, kGoOn);
    EXPECT_NEAR(w.positivePeak(3), 0.75f, 5e-3f);
    EXPECT_NEAR(w.negativePeak(3), 0.75f, 5e-3f);
    // The right channel alone averages 0.75 squared over 2; pooled with as many silent left
    // samples, that halves again.
    EXPECT_NEAR(w.meanSquare(3), 0.75f * 0.75f / 4, 5e-3f);  // half the samples are silent
}

TEST(Waveform, RangesAndFailures) {
    sbtest::TempDir dir;
    Audio src = sbtest::sine(44100, 2, 44100, 441, 0.5f);
    // Silences frames 22050 onwards in both channels, the second half of one second at 44100 Hz.
    for (std::int64_t i = 22050; i < 44100; ++i) src.samples[std::size_t(2 * i)] = src.samples[std::size_t(2 * i + 1)] = 0;
    sbtest::writeWav(dir.path() / "a.wav", src);
    Waveform w(50);
    // Start 0.5 s and end 0.75 s at 44100 Hz span frames 22050 to 33075, which is 11025 frames
    // over 50 points, 220.5 each, all inside the silent half.
    EXPECT_DOUBLE_EQ(Waveform::read(dir.path() / "a.wav", w, 0.5, 0.75, kGoOn), 11025.0 / 50);
    EXPECT_EQ(w.count(), 50);
    EXPECT_EQ(w.positivePeak(10), 0.0f);  // the second half is silent

    Waveform empty(50);
    empty.setPoint(3, 1, 1, 1);
    // A start beyond the one-second file returns 0 and clears the point set beforehand.
    EXPECT_EQ(Waveform::read(dir.path() / "a.wav", empty, 2.0, 0, kGoOn), 0);  // starts past the end
    EXPECT_EQ(empty.positivePeak(3), 0.0f);

    Waveform untouched(50);
    untouched.setPoint(3, 1, 1, 1);
    sb::LogCapture log;
    // A file that cannot be opened returns 0 and leaves the earlier point in place.
    EXPECT_EQ(Waveform::read(dir.path() / "missing.wav", untouched, 0, 0, kGoOn), 0);
    EXPECT_EQ(untouched.positivePeak(3), 1.0f);
    EXPECT_TRUE(log.contains("Could not open audio URL"));

    const std::atomic<bool> cancelled{true};
    Waveform stopped(50);
    Waveform::read(dir.path() / "a.wav", stopped, 0, 0, cancelled);
    // With the stop flag already set, no point is kept.
    EXPECT_EQ(stopped.count(), 0);
}

// Every point of every record, the count and the frames per point, bit for bit,
// across formats, lengths (odd counts, none a multiple of a read), ranges and
// files long enough to be read in parts. The hashes are of records read before
// the read was made faster.
TEST(Waveform, PointsAreBitExactAcrossFormatsAndLengths) {
    sbtest::TempDir dir;
    const struct {
        const char* name;
        sb::FourCC type;
        int bits;
        bool isFloat;
        int channels;
        std::int64_t frames;
        int capacity;
        double start, end;
        std::uint64_t hash;
    } cases[] = {
        {"long16.wav", sb::kAudioFileWAVEType, 16, false, 2, 1300001, 1900, 0, 0, 0xc9f79e8b9f07494aull},
        {"long24.wav", sb::kAudioFileWAVEType, 24, false, 1, 1200007, 1000, 1.5, 25.25, 0xb834824ea22ce8afull},
        {"f32.wav", sb::kAudioFileWAVEType, 32, true, 2, 50001, 300, 0, 0, 0xdfebc4703e6457e1ull},
        {"three.aif", sb::kAudioFileAIFFType, 16, false, 3, 40000, 77, 0.1, 0.7, 0xc0aa75eb8261c640ull},
        {"short.caf", sb::kAudioFileCAFType, 32, false, 2, 777, 1900, 0, 0, 0xa786f7d273750048ull},
        {"u8.wav", sb::kAudioFileWAVEType, 8, false, 1, 44100, 100, 0.5, 1.5, 0x982985caa3ce3087ull},
        {"tone.flac", 0, 0, false, 0, 0, 500, 0, 0, 0x42d3bb356976b77ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = dir.path() / c.name;
        // A case with no type reads a ready-made file from the fixtures directory instead of
        // writing noise.
        if (c.type == 0) {
            path = sbtest::fixturesDir() / c.name;
        } else {
            Audio src = sbtest::noise(c.frames, c.channels, 44100, 5);
            // Float files get a NaN, a negative zero, an over-range value and an infinity at fixed
            // sample positions, so the hash pins how each is taken.
            if (c.isFloat)
                for (const auto& [at, v] : {std::pair{0, NAN}, {3, -0.0f}, {40000, 1.5f}, {40001, INFINITY}})
                    src.samples[std::size_t(at)] = v;
            sbtest::writeFile(path, c.type, sbtest::pcmFormat(c.type, 44100, c.channels, c.bits, c.isFloat), src);
        }
        Waveform w(c.capacity);
        const double framesPerPoint = Waveform::read(path, w, c.start, c.end, kGoOn);
        EXPECT_EQ(framesPerPoint, w.framesPerPoint());
        std::uint64_t hash = sbtest::bitsHash(nullptr, 0);
        // The frames per point enters the hash after the count, as its two 32-bit halves, each
        // reinterpreted as a float.
        const auto fpp = std::bit_cast<std::uint64_t>(framesPerPoint);
        const float head[] = {float(w.count()), std::bit_cast<float>(std::uint32_t(fpp)),
                              std::bit_cast<float>(std::uint32_t(fpp >> 32))};
        hash = sbtest::bitsHash(head, 3, hash);
        // Hashes every slot up to the capacity, so slots beyond the count must also hold exactly
        // what the read leaves there.
        for (int i = 0; i < c.capacity; ++i) {
            const float p[] = {w.negativePeak(i), w.positivePeak(i), w.meanSquare(i)};
            hash = sbtest::bitsHash(p, 3, hash);
        }
        EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
    }
}

// The whole file's peak is given only when the read took in every sample of every
// channel: it is then the largest magnitude normalise would find, NaN passed over.
TEST(Waveform, WholeFilePeakOnlyWhenEverySampleWasTaken) {
    sbtest::TempDir dir;
    const struct {
        const char* name;
        std::int64_t frames;
        int channels;
        int capacity;
        double start;
        int nanAt;  // -1: none
        bool known;
    } cases[] = {
        {"stereo", 44100, 2, 100, 0, -1, true},
        {"long", 1100003, 2, 1900, 0, -1, true},
        // 4 frames in 3 points leave the last frame out of every point.
        {"tail", 4, 1, 3, 0, -1, true},
        {"nan inside", 5000, 2, 10, 0, 7, true},
        {"nan first", 5000, 2, 10, 0, 0, false},
        {"three channels", 5000, 3, 10, 0, -1, false},
        {"range", 44100, 2, 100, 0.25, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio src = sbtest::noise(c.frames, c.channels, 44100, 3);
        // The loudest sample sits in the last frame.
        src.samples.back() = -1.25f;
        if (c.nanAt >= 0) src.samples[std::size_t(c.nanAt)] = NAN;
        const fs::path path = dir.path() / "a.wav";
        sbtest::writeFile(path, sb::kAudioFileWAVEType,
                          sbtest::pcmFormat(sb::kAudioFileWAVEType, 44100, c.channels, 32, true), src);
        Waveform w(c.capacity);
        Waveform::read(path, w, c.start, 0, kGoOn);
        // -1 means no whole-file peak; "tail" shows the peak covers a frame that falls in no
        // point, and "nan inside" shows a NaN after the first sample is passed over.
        EXPECT_EQ(w.wholeFilePeak(), c.known ? 1.25f : -1.0f);
    }

    const std::atomic<bool> cancelled{true};
    Waveform stopped(10);
    Waveform::read(dir.path() / "a.wav", stopped, 0, 0, cancelled);
    // A read abandoned at once gives no whole-file peak, reported as a negative value.
    EXPECT_LT(stopped.wholeFilePeak(), 0);
}
