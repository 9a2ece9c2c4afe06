#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioRingBuffer.h"

using namespace sb;

namespace {

// Frame n of the test sequence: n on the left, -n on the right (exact in a float below 2^24).
float frameValue(std::size_t n, std::uint32_t channel) { return channel == 0 ? float(n) : -float(n); }

}  // namespace

TEST(AudioRingBuffer, TakesWhatFitsAndGivesWhatIsReady) {
    AudioRingBuffer ring(2, 6);
    ASSERT_EQ(ring.capacity(), 8u);
    std::vector<float> l = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, r = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10};
    const float* src[] = {l.data(), r.data()};
    EXPECT_EQ(ring.write(src, 2, 5), 5u);
    EXPECT_EQ(ring.writable(), 3u);
    EXPECT_EQ(ring.write(src, 2, 10), 3u);  // only what fits
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.readable(), 8u);

    std::vector<float> a(12, 0), b(12, 0);
    float* dst[] = {a.data(), b.data()};
    EXPECT_EQ(ring.read(dst, 2, 2, 6), 6u);  // at offset 2
    EXPECT_EQ(a, (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 1, 0, 0, 0, 0}));
    EXPECT_EQ(b, (std::vector<float>{0, 0, -1, -2, -3, -4, -5, -1, 0, 0, 0, 0}));
    EXPECT_EQ(ring.read(dst, 2, 0, 12), 2u);  // only what is ready
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(ring.read(dst, 2, 0, 12), 0u);

    ASSERT_EQ(ring.write(src, 2, 4), 4u);
    ring.discard();
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.writable(), 8u);
}

// Skipping drops frames in order, never more than are ready, across the wrap.
TEST(AudioRingBuffer, SkipDropsOnlyWhatIsReady) {
    AudioRingBuffer ring(2, 8);
    std::vector<float> l = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, r = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10};
    const float* src[] = {l.data(), r.data()};
    ASSERT_EQ(ring.write(src, 2, 6), 6u);
    EXPECT_EQ(ring.skip(4), 4u);
    ASSERT_EQ(ring.write(src, 2, 5), 5u);  // wraps
    EXPECT_EQ(ring.skip(3), 3u);
    std::vector<float> a(8, 0), b(8, 0);
    float* dst[] = {a.data(), b.data()};
    ASSERT_EQ(ring.read(dst, 2, 0, 1), 1u);
    EXPECT_EQ(a[0], 2);  // frames 5, 6 and 1 were skipped
    EXPECT_EQ(b[0], -2);
    EXPECT_EQ(ring.skip(100), 3u);
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.writable(), 8u);
    EXPECT_EQ(ring.skip(1), 0u);
}

// One thread, every place the end of the storage can fall: a write and then a read
// starting at each index, of each length up to the capacity, so that both split in
// two wherever they cross the end. Every sample read must be the one written.
TEST(AudioRingBuffer, WritesAndReadsAcrossTheEndKeepEverySample) {
    constexpr std::size_t kCapacity = 8;
    const float sentinel = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t start = 0; start < kCapacity; ++start) {
        for (std::size_t frames = 1; frames <= kCapacity; ++frames) {
            SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(frames) + " frames");
            AudioRingBuffer ring(2, kCapacity);
            ASSERT_EQ(ring.capacity(), kCapacity);
            // Older frames fill the storage first, so a part not copied shows as stale.
            std::vector<float> oldL(kCapacity, 1000.0f), oldR(kCapacity, -1000.0f);
            const float* old[] = {oldL.data(), oldR.data()};
            ASSERT_EQ(ring.write(old, 2, kCapacity), kCapacity);
            ASSERT_EQ(ring.skip(kCapacity), kCapacity);
            ASSERT_EQ(ring.write(old, 2, start), start);
            ASSERT_EQ(ring.skip(start), start);

            std::vector<float> l(frames), r(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                l[i] = frameValue(i + 1, 0);
                r[i] = frameValue(i + 1, 1);
            }
            const float* src[] = {l.data(), r.data()};
            ASSERT_EQ(ring.write(src, 2, frames), frames);
            std::vector<float> a(frames + 2, sentinel), b(frames + 2, sentinel);
            float* dst[] = {a.data(), b.data()};
            ASSERT_EQ(ring.read(dst, 2, 1, frames), frames);
            EXPECT_TRUE(std::isnan(a.front()) && std::isnan(b.front()) && std::isnan(a.back()) && std::isnan(b.back()))
                << "a sample outside the read changed";
            for (std::size_t i = 0; i < frames; ++i) {
                EXPECT_EQ(a[i + 1], l[i]) << "left frame " << i;
                EXPECT_EQ(b[i + 1], r[i]) << "right frame " << i;
            }
            EXPECT_EQ(ring.readable(), 0u);
        }
    }
}

TEST(AudioRingBuffer, MapsChannelCountsThatDiffer) {
    struct Case {
        const char* what;
        std::uint32_t ringChannels, srcChannels, dstChannels;
        std::vector<float> expected;  // the first frame per destination channel; NaN = left untouched
    };
    const float untouched = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"mono source into a stereo ring repeats it", 2, 1, 2, {1, 1}},
        {"stereo ring read to three channels repeats the last", 2, 2, 3, {1, -1, -1}},
        {"stereo ring read to mono keeps the left", 2, 2, 1, {1}},
        {"mono ring read to stereo repeats it", 1, 2, 2, {1, 1}},
        {"a missing destination is skipped", 2, 2, 2, {untouched, -1}},
    };
    for (const Case& c : cases) {
        AudioRingBuffer ring(c.ringChannels, 4);
        const float l = 1, r = -1;
        const float* src[] = {&l, &r};
        ASSERT_EQ(ring.write(src, c.srcChannels, 1), 1u) << c.what;
        std::vector<float> out(c.dstChannels, untouched);
        std::vector<float*> dst;
        for (auto& v : out) dst.push_back(&v);
        if (std::isnan(c.expected[0])) dst[0] = nullptr;
        EXPECT_EQ(ring.read(dst.data(), c.dstChannels, 0, 1), 1u) << c.what;
        for (std::size_t k = 0; k < out.size(); ++k) {
            if (std::isnan(c.expected[k])) EXPECT_TRUE(std::isnan(out[k])) << c.what;
            else EXPECT_EQ(out[k], c.expected[k]) << c.what << ", channel " << k;
        }
        EXPECT_EQ(ring.readable(), 0u) << c.what;
    }
}

// A writer thread writes a counting sequence in chunks of random size (up to
// three times the capacity, so it often fits only in part) while this thread
// reads chunks of other random sizes at random offsets: every frame must
// arrive once and in order, nothing outside the frames read may change, and
// the wrap-around falls at many places in a chunk, about a thousand times.
TEST(AudioRingBuffer, AWriterAndAReaderThreadKeepAnUnbrokenSequence) {
    constexpr std::size_t kFrames = 1'000'000;
    constexpr std::size_t kMaxChunk = 3000, kMaxOffset = 16;
    AudioRingBuffer ring(2, 1000);
    ASSERT_EQ(ring.capacity(), 1024u);
    std::atomic<bool> written{false};

    std::thread writer([&] {
        std::mt19937 rng(3);
        std::uniform_int_distribution<std::size_t> size(1, kMaxChunk);
        std::vector<float> l(kMaxChunk), r(kMaxChunk);
        const float* src[] = {l.data(), r.data()};
        std::size_t n = 0;
        while (n < kFrames) {
            const std::size_t want = std::min(size(rng), kFrames - n);
            for (std::size_t i = 0; i < want; ++i) {
                l[i] = frameValue(n + i, 0);
                r[i] = frameValue(n + i, 1);
            }
            const std::size_t taken = ring.write(src, 2, want);
            n += taken;
            if (taken < want) std::this_thread::yield();
        }
        written.store(true);
    });

    std::mt19937 rng(4);
    std::uniform_int_distribution<std::size_t> size(1, kMaxChunk), offsetOf(0, kMaxOffset);
    const float sentinel = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> a(kMaxOffset + kMaxChunk + 1), b(a.size());
    float* dst[] = {a.data(), b.data()};
    std::size_t n = 0;
    std::string fault;
    while (n < kFrames) {
        const std::size_t want = size(rng), offset = offsetOf(rng);
        std::fill(a.begin(), a.end(), sentinel);
        std::fill(b.begin(), b.end(), sentinel);
        const std::size_t got = ring.read(dst, 2, offset, want);
        if (got > want || ring.readable() > ring.capacity()) {
            fault = "read more than asked or held more than its capacity";
            break;
        }
        for (std::size_t i = 0; i < a.size() && fault.empty(); ++i) {
            const bool inside = i >= offset && i < offset + got;
            for (std::uint32_t c = 0; c < 2 && fault.empty(); ++c) {
                const float v = (c == 0 ? a : b)[i];
                if (inside && v != frameValue(n + i - offset, c))
                    fault = "frame " + std::to_string(n + i - offset) + " channel " + std::to_string(c) +
                            " is out of sequence";
                else if (!inside && !std::isnan(v))
                    fault = "sample " + std::to_string(i) + " channel " + std::to_string(c) + " is outside the read";
            }
        }
        if (!fault.empty()) break;
        n += got;
        if (got == 0) std::this_thread::yield();
    }
    // After a fault the writer may still wait for room.
    while (!written.load()) {
        ring.discard();
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(fault, "");
}
