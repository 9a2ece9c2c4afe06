/*
 * Checks AudioFilePlayerUnit's scheduling against a file whose frame i holds the value i, so each
 * output sample names the file frame it came from. Renderer stands for the render thread: it keeps
 * a running sample time, waits for the unit to buffer, renders n frames and keeps the left
 * channel. The tests set the file and a region, give a start timestamp, render in blocks, and
 * check which file frames land at which output frames and what lastRender and currentPlayTime
 * report.
 */
#include <gtest/gtest.h>

#include "platform/audio/AudioFilePlayerUnit.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

// Frame i of the file holds i (both channels).
std::filesystem::path countingWav(const sbtest::TempDir& dir, std::int64_t frames) {
    sbtest::Audio a;
    a.rate = 1000;
    a.samples.resize(std::size_t(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) a.samples[2 * i] = a.samples[2 * i + 1] = float(i);
    auto p = dir.path() / "count.wav";
    // Written as 32-bit samples; the values only reach 199, small whole numbers that read back
    // exactly.
    sbtest::writeWav(p, a, 32);
    return p;
}

struct Renderer {
    explicit Renderer(AudioFilePlayerUnit& u) : unit(u) {}
    AudioFilePlayerUnit& unit;
    double sampleTime = 0;
    std::vector<float> left;
    void render(std::uint32_t n) {
        std::vector<float> l(n, 0), r(n, 0);
        AudioBufferList list;
        list.numberBuffers = 2;
        list.buffers[0] = l.data();
        list.buffers[1] = r.data();
        AudioTimeStamp t;
        t.sampleTime = sampleTime;
        // Waits up to 5 (in the unit's own units) for the unit's buffered audio, so a render does
        // not output silence just because reading behind it is slow.
        unit.waitUntilBuffered(5);
        unit.render(t, n, list);
        sampleTime += n;
        left.insert(left.end(), l.begin(), l.end());
    }
};

}  // namespace

TEST(AudioFilePlayerUnit, StartsAtItsSampleTimeAndLoopsARegion) {
    sbtest::TempDir dir;
    AudioFilePlayerUnit unit;
    unit.setOutputSampleRate(1000);
    unit.setScheduledFile(countingWav(dir, 100), 1000);
    ScheduledAudioFileRegion r;
    r.startFrame = 10;
    r.framesToPlay = 5;
    r.loopCount = 2;  // three passes
    ASSERT_TRUE(unit.scheduleRegion(r));
    ASSERT_TRUE(unit.prime());
    AudioTimeStamp start;
    // The buffers cover 0-63, 64-127 and so on, so 70 falls 6 frames into the second, the
    // startOffset checked below.
    start.sampleTime = 70;  // inside the second 64-frame buffer
    ASSERT_TRUE(unit.setStartTimeStamp(start, 7));
    Renderer out(unit);
    out.render(64);
    EXPECT_EQ(unit.currentPlayTime(), -1);
    out.render(64);
    EXPECT_TRUE(unit.lastRender().started);
    EXPECT_EQ(unit.lastRender().startOffset, 6u);
    EXPECT_EQ(unit.lastRender().tag, 7u);
    EXPECT_EQ(out.left[69], 0.0f);
    const float expected[] = {10, 11, 12, 13, 14, 10, 11, 12, 13, 14, 10, 11, 12, 13, 14, 0};
    // The five frames 10 to 14, three times, from output frame 70, then silence at 85.
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(out.left[70 + i], expected[i]) << i;
    // The play time goes on past the schedule.
    out.render(64);
    // After three renders the output has reached 192; 192 - 70 = 122 frames have played since the
    // start, 58 of them in the second buffer and 64 in the third.
    EXPECT_EQ(unit.currentPlayTime(), 58 + 64);
    unit.reset();
    out.render(64);
    EXPECT_EQ(unit.currentPlayTime(), -1);
}

// A start given while a region is playing does not cut it off; it waits until the running play is
// reset from the render thread.
TEST(AudioFilePlayerUnit, ANewStartWaitsUntilTheCurrentPlayStops) {
    sbtest::TempDir dir;
    AudioFilePlayerUnit unit;
    unit.setOutputSampleRate(1000);
    const auto file = countingWav(dir, 200);
    auto schedule = [&](std::int64_t from) {
        unit.setScheduledFile(file, 1000);
        ScheduledAudioFileRegion r;
        r.startFrame = from;
        r.framesToPlay = 100;
        ASSERT_TRUE(unit.scheduleRegion(r));
        AudioTimeStamp now;
        // A sample time of -1 starts the play at the next render, as the first render shows by
        // beginning at frame 0.
        now.sampleTime = -1;
        ASSERT_TRUE(unit.setStartTimeStamp(now));
    };
    Renderer out(unit);
    schedule(0);
    out.render(16);
    schedule(100);
    out.render(16);
    // Frame 16 is the first of the second render and still holds 16 from the first region, not
    // 100.
    EXPECT_EQ(out.left[16], 16.0f);  // still the first play
    unit.resetFromRenderThread();
    out.render(16);
    EXPECT_EQ(out.left[32], 100.0f);
    EXPECT_TRUE(unit.lastRender().started);
    // Called after resetFromRenderThread, on the test's own thread, as the last step of the test.
    unit.reclaim();
}
