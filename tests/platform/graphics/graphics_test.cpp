#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <numbers>

#include "platform/graphics/Color.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedImages.h"
#include "support/Fifo.h"
#include "support/TempSandbox.h"

using namespace sb;

TEST(Geometry, RectHelpers) {
    Rect r{10, 20, 30, 40};
    EXPECT_EQ(r.minX(), 10);
    EXPECT_EQ(r.maxX(), 40);
    EXPECT_EQ(r.midY(), 40);
    EXPECT_EQ(r.inset(5, 10), Rect(15, 30, 20, 20));
    EXPECT_EQ(r.inset(EdgeInsets{1, 2, 3, 4}), Rect(12, 21, 24, 36));
    EXPECT_TRUE(r.contains(Point{10, 20}));
    EXPECT_FALSE(r.contains(Point{40, 30}));  // max edge is outside
    EXPECT_TRUE(r.intersects(Rect{39, 59, 5, 5}));
    EXPECT_FALSE(r.intersects(Rect{40, 20, 5, 5}));
    EXPECT_EQ(r.intersection(Rect{0, 0, 20, 30}), Rect(10, 20, 10, 10));
    EXPECT_EQ(Rect(0.5, 1.2, 2.0, 2.0).integral(), Rect(0, 1, 3, 3));
    EXPECT_EQ(Rect(10, 10, -4, 6).standardized(), Rect(6, 10, 4, 6));
}

TEST(Geometry, TransformsComposeAndInvert) {
    AffineTransform t = AffineTransform::makeTranslation(10, 5).scaled(2, 3);  // scale first, then move
    EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 8}));
    Point back = t.inverted().apply(Point{12, 8});
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    AffineTransform r = AffineTransform::makeRotation(std::numbers::pi / 2);
    Point p = r.apply(Point{1, 0});
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    EXPECT_EQ(AffineTransform::makeScale(2, 2).apply(Rect{-1, -1, 2, 2}), Rect(-2, -2, 4, 4));
    EXPECT_TRUE(AffineTransform::makeScale(0, 1).inverted().isIdentity());
}

TEST(Geometry, RoundingHalvesAwayFromZero) {
    struct Case {
        double in, out;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {4.5, 5}, {4.49, 4}, {-0.5, -1}, {0.0, 0}};
    for (auto c : cases) EXPECT_EQ(roundHalfAway(c.in), c.out) << c.in;
    EXPECT_EQ(roundHalfAwayF(4.5f), 5.0f);
    EXPECT_EQ(floorF(-1.5f), -2.0f);
}

TEST(ColorTest, NamedColoursAndHsb) {
    EXPECT_EQ(Color::orange(), Color::rgba(1, 0.5, 0));
    EXPECT_EQ(Color::yellow(), Color::rgba(1, 1, 0));
    EXPECT_EQ(Color::gray(), Color::whiteLevel(0.5));
    EXPECT_EQ(Color::clear().a, 0);
    auto hsb = Color::orange().toHSB();
    EXPECT_NEAR(hsb.hue, 30.0 / 360.0, 1e-9);
    EXPECT_NEAR(hsb.saturation, 1, 1e-9);
    EXPECT_TRUE(Color::hsb(hsb.hue, hsb.saturation, hsb.brightness).near(Color::orange(), 1e-9));
    EXPECT_EQ(Color::gray().toHSB().saturation, 0);
}

TEST(FontTest, NamesMapToFamilyAndFace) {
    EXPECT_EQ(Font("Play-Bold", 16).family(), "Play");
    EXPECT_TRUE(Font("Play-Bold", 16).isBold());
    EXPECT_FALSE(Font("Play", 16).isBold());
    EXPECT_EQ(Font("ArialMT", 23).family(), "Arial");
    EXPECT_EQ(Font("Helvetica-BoldOblique", 10).family(), "Helvetica");
    EXPECT_TRUE(Font("Helvetica-BoldOblique", 10).isItalic());
}

TEST(FontTest, MeasuresWrapsAndLimitsLines) {
    Font f("Play", 16);
    Size one = f.measure("Hello");
    EXPECT_GT(one.width, 20);
    EXPECT_NEAR(one.height, f.lineHeight(), 0.5);
    EXPECT_GT(Font("Play-Bold", 16).measure("Hello").width, one.width);
    std::string longText = "one two three four five six seven eight nine ten eleven twelve";
    Size wrapped = f.measure(longText, 100);
    EXPECT_LE(wrapped.width, 100);
    EXPECT_GT(wrapped.height, 3 * f.lineHeight() - 1);
    Size two = f.measure(longText, 100, 2, LineBreakMode::TruncateTail);
    EXPECT_NEAR(two.height, 2 * f.lineHeight(), 1.0);
    EXPECT_EQ(f.measure(""), Size{});
}

TEST(ImageTest, DrawsAtScaleAndRoundTripsPng) {
    Image img = Image::draw({10, 10}, 2.0, [](Context& ctx) {
        ctx.setFillColor(Color::red());
        ctx.fillRect({0, 0, 5, 10});
    });
    EXPECT_EQ(img.pixelWidth(), 20);
    EXPECT_EQ(img.size(), (Size{10, 10}));
    EXPECT_TRUE(img.pixelAt({2, 5}).near(Color::red()));
    EXPECT_TRUE(img.pixelAt({7, 5}).near(Color::clear()));

    sbtest::TempDir dir;
    ASSERT_TRUE(img.savePng(dir.path() / "a.png"));
    auto loaded = Image::loadPng(dir.path() / "a.png", 2.0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), img.size());
    EXPECT_TRUE(loaded->pixelAt({2, 5}).near(Color::red()));
    EXPECT_FALSE(Image::loadPng(dir.path() / "missing.png"));
}

TEST(ImageTest, APictureLargerThanTheBoundIsRefusedBeforeDecoding) {
    // 3 KB of one-bit PNG that would decode into 25 million pixels.
    const std::filesystem::path huge = std::filesystem::path(SB_FIXTURES_DIR) / "icon-5000x5000-1bit.png";
    ASSERT_GT(5000u * 5000u, Image::kMaxPngPixels);
    const auto start = std::chrono::steady_clock::now();
    auto loaded = Image::loadPng(huge);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("too large"), std::string::npos);

    sbtest::TempDir dir;
    ASSERT_TRUE(sbtest::makeFifo(dir.path() / "icon.png"));
    sb::Result<Image> fromFifo = Image();
    ASSERT_TRUE(sbtest::returnsWithoutWaitingOn(dir.path() / "icon.png", [&] { fromFifo = Image::loadPng(dir.path() / "icon.png"); }));
    EXPECT_FALSE(fromFifo);
    std::ofstream(dir.path() / "text.png") << "not a picture at all, but long enough";
    EXPECT_FALSE(Image::loadPng(dir.path() / "text.png"));
}

TEST(ImageTest, TintKeepsAlphaAndResizeKeepsScale) {
    Image img = Image::draw({4, 4}, 1.0, [](Context& ctx) {
        ctx.setFillColor(Color::blue().withAlpha(0.5));
        ctx.fillRect({0, 0, 2, 4});
    });
    Image t = img.tinted(Color::orange());
    EXPECT_TRUE(t.pixel(0, 0).near(Color::orange().withAlpha(0.5), 0.02));
    EXPECT_EQ(t.pixel(3, 0).a, 0);
    Image big = img.resized({8, 8});
    EXPECT_EQ(big.pixelWidth(), 8);
    EXPECT_TRUE(big.pixel(1, 4).near(Color::blue().withAlpha(0.5), 0.03));
}

TEST(ContextTest, RoundedRectsEllipsesAndText) {
    Image img = Image::draw({100, 40}, 1.0, [](Context& ctx) {
        ctx.setFillColor(Color::white());
        ctx.fillRect({0, 0, 100, 40});
        ctx.setFillColor(Color::black());
        ctx.fillRoundedRect({0, 0, 40, 40}, 20);  // a disc
        TextStyle style;
        style.font = Font("Play-Bold", 20);
        style.color = Color::red();
        style.alignment = TextAlignment::Right;
        ctx.drawText("WW", {40, 0, 60, 40}, style);
    });
    EXPECT_TRUE(img.pixel(1, 1).near(Color::white()));   // outside the disc's corner
    EXPECT_TRUE(img.pixel(20, 20).near(Color::black()));
    double width = Font("Play-Bold", 20).measure("WW").width;
    int minX = 1000, maxX = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 40; x < 100; ++x)
            if (img.pixel(x, y).r > 0.8 && img.pixel(x, y).g < 0.3) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    // Right-aligned: the ink ends at the right edge and starts one text width before it.
    EXPECT_GE(maxX, 96);
    EXPECT_GE(minX, 100 - width - 1);
}

TEST(NamedImagesTest, EveryNameLoadsAsTintableTemplate) {
    auto names = NamedImages::names();
    for (const char* n : {"rec", "paste", "world", "import", "add_folder", "trash", "move", "folder", "play", "pause"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const auto& n : names) {
        Image img = Image::named(n);
        ASSERT_TRUE(img) << n;
        EXPECT_TRUE(img.isTemplate()) << n;
    }
    EXPECT_FALSE(Image::named("no-such-image"));

    Image rec = Image::named("rec").tinted(Color::orange());
    EXPECT_EQ(rec.size(), (Size{24, 24}));
    // The record icon is a filled disc in the middle.
    EXPECT_TRUE(rec.pixelAt({12, 12}).near(Color::orange(), 0.02));
    EXPECT_EQ(rec.pixelAt({0.5, 0.5}).a, 0);
}
