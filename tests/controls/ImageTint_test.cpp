#include <gtest/gtest.h>

#include "controls/ImageTint.h"
#include "platform/graphics/Context.h"
#include "platform/ui/testing/Driver.h"
#include "support/TempSandbox.h"

using namespace sb;
namespace ui = sb::testing;

namespace {
// An opaque square of the size with a half-transparent top row.
Image square(double side, double scale) {
    return Image::draw({side, side}, scale, [&](Context& ctx) {
        ctx.setFillColor(Color::blue());
        ctx.fillRect({0, 1, side, side - 1});
        ctx.setFillColor(Color::blue().withAlpha(0.5));
        ctx.fillRect({0, 0, side, 1});
    });
}
}  // namespace

TEST(ImageTint, CentresTheImageOnTheCanvasAndPaintsItInTheColour) {
    struct Case {
        double side;
        double scale;
        double origin;  // where the image lands on a 30 x 30 canvas
    };
    // 4.5 goes to 5: halves round away from zero.
    const Case cases[] = {{20, 1, 5}, {21, 1, 5}, {20, 2, 5}, {10, 1, 10}};
    const Color tint = Color::whiteLevel(0.3);
    for (const auto& c : cases) {
        Image out = tintedImageUsingColor(square(c.side, c.scale), tint, {30, 30});
        SCOPED_TRACE(c.side);
        EXPECT_EQ(out.size(), (Size{30, 30}));
        EXPECT_EQ(out.scale(), c.scale);
        double o = c.origin, end = c.origin + c.side;
        EXPECT_TRUE(out.pixelAt({o + 1.5, o + 2.5}).near(tint, 0.01));  // painted, full alpha
        EXPECT_TRUE(out.pixelAt({o + 1.5, o + 0.5}).near(tint.withAlpha(0.5), 0.02));  // keeps the image's alpha
        EXPECT_EQ(out.pixelAt({o - 0.5, o + 2.5}).a, 0);  // canvas stays transparent
        EXPECT_EQ(out.pixelAt({end + 0.5, o + 2.5}).a, 0);
        EXPECT_GT(out.pixelAt({end - 0.5, end - 0.5}).a, 0.99);
        if (c.side == 20 && c.scale == 1) {
            ASSERT_TRUE(ui::savePicture(out, "controls-tinted-image", sbtest::testPicturesDir()));
        }
    }
}
