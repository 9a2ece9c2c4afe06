/*
 * Checks AlsaCaptureVolume's static mapping between an element's raw capture values and a
 * fraction, in both directions, and that open returns null for a device without a capture volume.
 */
#include <gtest/gtest.h>

#include "platform/audio/AlsaCaptureVolume.h"

using sb::AlsaCaptureVolume;

namespace {

TEST(AlsaCaptureVolume, FractionsMapOntoTheElementsRangeBothWays) {
    const struct {
        long min, max, value;
        float fraction;
    } cases[] = {
        {0, 63, 0, 0.0f}, {0, 63, 63, 1.0f}, {0, 63, 32, 32.0f / 63}, {-20, 80, 30, 0.5f}, {0, 100, 123, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_FLOAT_EQ(AlsaCaptureVolume::fractionOf(c.value, c.min, c.max), c.fraction);
        // The round trip gives back the raw value, capped at max: for {0, 100, 123}, fractionOf
        // gives 1.0 and valueOf(1.0) gives 100 rather than 123, which is min(value, max).
        EXPECT_EQ(AlsaCaptureVolume::valueOf(c.fraction, c.min, c.max), std::min(c.value, c.max));
    }
    // 0.5 of 63 is 31.5, and the nearest raw value is 32.
    EXPECT_EQ(AlsaCaptureVolume::valueOf(0.5f, 0, 63), 32) << "the nearest raw value";
    EXPECT_EQ(AlsaCaptureVolume::valueOf(-1.0f, 0, 63), 0);
    EXPECT_EQ(AlsaCaptureVolume::valueOf(2.0f, 0, 63), 63);
    EXPECT_FLOAT_EQ(AlsaCaptureVolume::fractionOf(5, 7, 7), 0.0f) << "an empty range";
}

TEST(AlsaCaptureVolume, AMixerWithoutACaptureVolumeOffersNone) {
    EXPECT_EQ(AlsaCaptureVolume::open("hw:99"), nullptr);
    EXPECT_EQ(AlsaCaptureVolume::open("no-such-control-device"), nullptr);
}

}  // namespace
