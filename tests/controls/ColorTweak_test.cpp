/*
 * Tests that colorWithSaturation keeps a colour's hue and alpha while replacing its saturation and
 * brightness, and that it gives nothing when the colour or the requested saturation is NaN.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/ColorTweak.h"

using sb::Color;

TEST(ColorTweak, KeepsHueAndAlphaAndTakesTheNewSaturationAndBrightness) {
    struct Case {
        Color in;
        Color out;
    };
    const Case cases[] = {
        // Grey has hue 0, so its dot comes out red.
        {Color::gray(), Color::rgba(1, 0.2, 0.2, 1)},
        {Color::orange().withAlpha(0.5), Color::rgba(1, 0.6, 0.2, 0.5)},
        {Color::rgba(0, 0, 0.4, 1), Color::rgba(0.2, 0.2, 1, 1)},
    };
    for (const auto& c : cases) {
        // At saturation 0.8 and brightness 1.0 the strongest channel is 1 and the weakest 1 × (1 -
        // 0.8) = 0.2, which is why grey, taken as hue 0, comes out as (1, 0.2, 0.2).
        auto got = colorWithSaturation(c.in, 0.8, 1.0);
        ASSERT_TRUE(got) << c.in.toString();
        EXPECT_TRUE(got->near(c.out, 0.005)) << c.in.toString() << " -> " << got->toString();
    }
}

TEST(ColorTweak, AColourWithoutAnHsbFormGivesNothing) {
    EXPECT_FALSE(colorWithSaturation(Color::rgba(NAN, 0, 0, 1), 0.8, 1.0));
    EXPECT_FALSE(colorWithSaturation(Color::gray(), NAN, 1.0));
}
