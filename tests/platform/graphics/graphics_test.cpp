/*
 * Tests the drawing layer: rectangle and transform maths, rounding helpers, colours and HSB
 * conversion, font names and text measurement, drawing images at a pixel scale, PNG saving and
 * loading with a size bound, tinting and resizing, text layout caching, canvases that start empty,
 * and the bundled named images. Image::draw runs a callback on a Context over a canvas of a given
 * point size and scale. The tests then probe the result pixel by pixel or compare whole pictures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedImages.h"
#include "platform/ui/testing/Driver.h"
#include "support/Fifo.h"
#include "support/TempSandbox.h"

using namespace sb;

TEST(Geometry, RectHelpers) {
    // A Rect is origin then size, so it spans x 10 to 40 and y 20 to 60, and midY is 40.
    Rect r{10, 20, 30, 40};
    EXPECT_EQ(r.minX(), 10);
    EXPECT_EQ(r.maxX(), 40);
    EXPECT_EQ(r.midY(), 40);
    // inset(dx, dy) moves each edge inward: the origin gains 5 and 10, and the size loses twice
    // that, giving 20 by 20.
    EXPECT_EQ(r.inset(5, 10), Rect(15, 30, 20, 20));
    // The insets go top, left, bottom, right. x gains 2 and y gains 1. The width loses 2+4 to give
    // 24, and the height loses 1+3 to give 36.
    EXPECT_EQ(r.inset(EdgeInsets{1, 2, 3, 4}), Rect(12, 21, 24, 36));
    EXPECT_TRUE(r.contains(Point{10, 20}));
    EXPECT_FALSE(r.contains(Point{40, 30}));  // max edge is outside
    // The rect at 39,59 overlaps by one point. The one starting at x 40 only touches the max edge,
    // so it does not intersect.
    EXPECT_TRUE(r.intersects(Rect{39, 59, 5, 5}));
    EXPECT_FALSE(r.intersects(Rect{40, 20, 5, 5}));
    EXPECT_EQ(r.intersection(Rect{0, 0, 20, 30}), Rect(10, 20, 10, 10));
    // integral grows the rect outward to whole numbers: x 0.5 to 2.5 becomes 0 to 3, and y 1.2 to
    // 3.2 becomes 1 to 4.
    EXPECT_EQ(Rect(0.5, 1.2, 2.0, 2.0).integral(), Rect(0, 1, 3, 3));
    // A negative width is flipped: x 10 with width -4 covers 6 to 10.
    EXPECT_EQ(Rect(10, 10, -4, 6).standardized(), Rect(6, 10, 4, 6));
}

TEST(Geometry, TransformsComposeAndInvert) {
    AffineTransform t = AffineTransform::makeTranslation(10, 5).scaled(2, 3);  // scale first, then move
    // Traced: (1,1) scaled by (2,3) gives (2,3), and moving by (10,5) gives (12,8).
    EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 8}));
    Point back = t.inverted().apply(Point{12, 8});
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    AffineTransform r = AffineTransform::makeRotation(std::numbers::pi / 2);
    Point p = r.apply(Point{1, 0});
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    // Applying a transform to a rect maps its corners and returns their bounding box.
    EXPECT_EQ(AffineTransform::makeScale(2, 2).apply(Rect{-1, -1, 2, 2}), Rect(-2, -2, 4, 4));
    // A zero scale cannot be inverted, and inverted() then returns the identity.
    EXPECT_TRUE(AffineTransform::makeScale(0, 1).inverted().isIdentity());
}

TEST(Geometry, RoundingHalvesAwayFromZero) {
    struct Case {
        double in, out;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {4.5, 5}, {4.49, 4}, {-0.5, -1}, {0.0, 0}};
    for (auto c : cases) EXPECT_EQ(roundHalfAway(c.in), c.out) << c.in;
    EXPECT_EQ(roundHalfAwayF(4.5f), 5.0f);
    // floorF rounds toward negative infinity, so -1.5 gives -2.
    EXPECT_EQ(floorF(-1.5f), -2.0f);
}

TEST(ColorTest, NamedColoursAndHsb) {
    EXPECT_EQ(Color::orange(), Color::rgba(1, 0.5, 0));
    EXPECT_EQ(Color::yellow(), Color::rgba(1, 1, 0));
    EXPECT_EQ(Color::gray(), Color::whiteLevel(0.5));
    EXPECT_EQ(Color::clear().a, 0);
    auto hsb = Color::orange().toHSB();
    // Orange is full red and half green, so its hue is 30 degrees, stored as a fraction of a full
    // turn.
    EXPECT_NEAR(hsb.hue, 30.0 / 360.0, 1e-9);
    EXPECT_NEAR(hsb.saturation, 1, 1e-9);
    EXPECT_TRUE(Color::hsb(hsb.hue, hsb.saturation, hsb.brightness).near(Color::orange(), 1e-9));
    // A gray has no saturation.
    EXPECT_EQ(Color::gray().toHSB().saturation, 0);
}

TEST(FontTest, NamesMapToFamilyAndFace) {
    // A name of the form Family-Face is split at the dash, and the face decides bold and italic. A
    // name with no dash can still map to a shorter family, as "ArialMT" does.
    EXPECT_EQ(Font("Play-Bold", 16).family(), "Play");
    EXPECT_TRUE(Font("Play-Bold", 16).isBold());
    EXPECT_FALSE(Font("Play", 16).isBold());
    EXPECT_EQ(Font("ArialMT", 23).family(), "Arial");
    EXPECT_EQ(Font("Helvetica-BoldOblique", 10).family(), "Helvetica");
    EXPECT_TRUE(Font("Helvetica-BoldOblique", 10).isItalic());
}

TEST(FontTest, MeasuresWrapsAndLimitsLines) {
    Font f("Play", 16);
    // One line measures about one lineHeight high. Wrapping at 100 points keeps within the width
    // and needs more than three lines. A two-line limit with tail truncation gives two line
    // heights, and empty text measures zero.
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
    // At scale 2, a 10-point image is 20 pixels wide. pixelAt takes points, so {2,5} lies in the
    // red left half and {7,5} in the clear right half.
    EXPECT_EQ(img.pixelWidth(), 20);
    EXPECT_EQ(img.size(), (Size{10, 10}));
    EXPECT_TRUE(img.pixelAt({2, 5}).near(Color::red()));
    EXPECT_TRUE(img.pixelAt({7, 5}).near(Color::clear()));

    sbtest::TempDir dir;
    ASSERT_TRUE(img.savePng(dir.path() / "a.png"));
    // The scale passed to loadPng turns the stored pixels back into the same point size.
    auto loaded = Image::loadPng(dir.path() / "a.png", 2.0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), img.size());
    EXPECT_TRUE(loaded->pixelAt({2, 5}).near(Color::red()));
    // loadPng returns a result that tests false on failure, such as a missing file.
    EXPECT_FALSE(Image::loadPng(dir.path() / "missing.png"));
}

TEST(ImageTest, APictureLargerThanTheBoundIsRefusedBeforeDecoding) {
    // 3 KB of one-bit PNG that would decode into 25 million pixels.
    const std::filesystem::path huge = std::filesystem::path(SB_FIXTURES_DIR) / "icon-5000x5000-1bit.png";
    // The picture must be refused before it is decoded, so the call returns within 100 ms and its
    // error mentions the size.
    ASSERT_GT(5000u * 5000u, Image::kMaxPngPixels);
    const auto start = std::chrono::steady_clock::now();
    auto loaded = Image::loadPng(huge);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("too large"), std::string::npos);

    sbtest::TempDir dir;
    // Opening a FIFO for reading normally waits for a writer. loadPng must return without waiting
    // and report failure.
    ASSERT_TRUE(sbtest::makeFifo(dir.path() / "icon.png"));
    sb::Result<Image> fromFifo = Image();
    ASSERT_TRUE(sbtest::returnsWithoutWaitingOn(dir.path() / "icon.png", [&] { fromFifo = Image::loadPng(dir.path() / "icon.png"); }));
    EXPECT_FALSE(fromFifo);
    // A file named .png that holds text fails on its content.
    std::ofstream(dir.path() / "text.png") << "not a picture at all, but long enough";
    EXPECT_FALSE(Image::loadPng(dir.path() / "text.png"));
}

TEST(ImageTest, TintKeepsAlphaAndResizeKeepsScale) {
    Image img = Image::draw({4, 4}, 1.0, [](Context& ctx) {
        ctx.setFillColor(Color::blue().withAlpha(0.5));
        ctx.fillRect({0, 0, 2, 4});
    });
    // Tinting keeps each pixel's alpha and replaces its colour: half-alpha blue becomes half-alpha
    // orange, and clear pixels stay clear.
    Image t = img.tinted(Color::orange());
    EXPECT_TRUE(t.pixel(0, 0).near(Color::orange().withAlpha(0.5), 0.02));
    EXPECT_EQ(t.pixel(3, 0).a, 0);
    // Growing to 8 points at scale 1 gives 8 pixels, and pixel (1,4) still lies in the filled left
    // half.
    Image big = img.resized({8, 8});
    EXPECT_EQ(big.pixelWidth(), 8);
    EXPECT_TRUE(big.pixel(1, 4).near(Color::blue().withAlpha(0.5), 0.03));
}

TEST(ContextTest, RoundedRectsEllipsesAndText) {
    Image img = Image::draw({100, 40}, 1.0, [](Context& ctx) {
        ctx.setFillColor(Color::white());
        ctx.fillRect({0, 0, 100, 40});
        ctx.setFillColor(Color::black());
        // A radius of half the side turns the 40 by 40 rect into a disc, so the corner pixel stays
        // white.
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
    // Scans the text box for strongly red pixels to find how far the drawn text reaches across.
    int minX = 1000, maxX = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 40; x < 100; ++x)
            if (img.pixel(x, y).r > 0.8 && img.pixel(x, y).g < 0.3) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    // Right-aligned: the ink ends at the right edge and starts one text width before it.
    EXPECT_GE(maxX, 96);
    // The ink may start no earlier than the right edge minus the measured width, allowing one
    // pixel of antialiasing.
    EXPECT_GE(minX, 100 - width - 1);
}

namespace {

// A line of text drawn at a fractional place over white, through a cache or not.
Image textPicture(double scale, const std::string& text, const TextStyle& style, double width,
                  const std::vector<TextColorRun>& runs, TextDrawCache* cache, Point at = {3.5, 2.25}) {
    // The white fill first gives cached and uncached drawings the same background to compare
    // against.
    return Image::draw({220, 40}, scale, [&](Context& ctx) {
        ctx.setFillColor(Color::white());
        ctx.fillRect({0, 0, 220, 40});
        ctx.drawText(text, {at.x, at.y, width, 30}, style, runs, cache);
    });
}

}  // namespace

TEST(TextDrawCacheTest, TheKeptLayoutDrawsAgainAsANewOneWould) {
    TextStyle style;
    style.font = Font("Play", 15);
    TextDrawCache cache;
    textPicture(2, "Recording 1.wav", style, 200, {}, &cache);
    // Another canvas, another place: the layout is kept.
    Image again = textPicture(2, "Recording 1.wav", style, 200, {}, &cache, {7.3, 5.1});
    // One layout for two drawings at different places shows the cache ignores position. The second
    // drawing must still match an uncached one pixel for pixel.
    EXPECT_EQ(cache.layoutsMade(), 1);
    EXPECT_TRUE(sb::testing::samePixels(again, textPicture(2, "Recording 1.wav", style, 200, {}, nullptr, {7.3, 5.1})));
}

TEST(TextDrawCacheTest, AChangeOfTextFontColourWidthOrScaleDrawsAsANewLayoutWould) {
    TextStyle base;
    base.font = Font("Play", 15);
    auto with = [&](const std::function<void(TextStyle&)>& change) {
        TextStyle s = base;
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
        TextStyle style;
        double width;
        std::vector<TextColorRun> runs;
        double scale;
        int layouts;  // a colour alone needs no new layout
    };
    const std::string text = "Recording 1.wav";
    // Each row changes one input from the base drawing. layouts is 2 when the change needs a new
    // layout and 1 when only the whole text colour changes. A colour run over part of the text
    // still needs a new layout.
    const std::vector<Case> cases = {
        {"text", "Recording 2.wav", base, 200, {}, 2, 2},
        {"face", text, with([](TextStyle& s) { s.font = Font("Play-Bold", 15); }), 200, {}, 2, 2},
        {"font size", text, with([](TextStyle& s) { s.font = Font("Play", 18); }), 200, {}, 2, 2},
        {"colour", text, with([](TextStyle& s) { s.color = Color::red(); }), 200, {}, 2, 1},
        {"colour of a part", text, base, 200, {{0, 9, Color::blue()}}, 2, 2},
        {"width", text, base, 60, {}, 2, 2},
        {"alignment", text, with([](TextStyle& s) { s.alignment = TextAlignment::Right; }), 200, {}, 2, 2},
        {"scale", text, base, 200, {}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextDrawCache cache;
        Image before = textPicture(2, text, base, 200, {}, &cache);
        // before fills the cache. after must match an uncached drawing and differ from before, so
        // a stale layout reused by mistake would show.
        Image after = textPicture(c.scale, c.text, c.style, c.width, c.runs, &cache);
        EXPECT_EQ(cache.layoutsMade(), c.layouts);
        EXPECT_TRUE(sb::testing::samePixels(after, textPicture(c.scale, c.text, c.style, c.width, c.runs, nullptr)));
        EXPECT_FALSE(sb::testing::samePixels(after, before));
    }
}

TEST(ImageTest, ACanvasShowsOnlyWhatIsDrawnWhateverItsMemoryHeldBefore) {
    const Size size{300, 200};
    const Rect whole{{0, 0}, size};
    auto fill = [](Rect r, Color c) {
        return [r, c](Context& ctx) {
            ctx.setFillColor(c);
            ctx.fillRect(r);
        };
    };
    struct Case {
        const char* what;
        std::function<void(Context&)> draw;
    };
    // The cases include fills that leave parts uncovered, fall just short of an edge, are
    // translucent, are clipped, or are faded by context alpha, as well as text. The last three
    // cover every pixel opaquely, where the old memory must not show either.
    const std::vector<Case> cases = {
        {"nothing drawn", [](Context&) {}},
        {"a part filled", fill({10, 10, 50, 50}, Color::blue())},
        {"the whole filled short of an edge", fill({0, 0, 299.75, 200}, Color::blue())},
        {"the whole filled translucent", fill(whole, Color::blue().withAlpha(0.5))},
        {"the whole filled under a clip",
         [&](Context& ctx) {
             ctx.clipToRect({0, 0, 100, 100});
             fill(whole, Color::blue())(ctx);
         }},
        {"the whole filled at half alpha",
         [&](Context& ctx) {
             ctx.setAlpha(0.5);
             fill(whole, Color::blue())(ctx);
         }},
        {"text first",
         [](Context& ctx) { ctx.drawText("Recording", {10, 10, 200, 30}, TextStyle{}); }},
        {"the whole filled opaque", fill(whole, Color::blue())},
        {"the whole filled white", fill(whole, Color::white())},
        {"the whole and a little more filled opaque", fill({-0.3, -0.3, 300.6, 200.6}, Color::rgba(0.2, 0.4, 0.6))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pictures of the same size leave their pixels in memory the next canvas may get.
        for (int i = 0; i < 3; ++i) Image::draw(size, 2, fill(whole, Color::red()));
        // drawn must equal a reference drawn by the same callback onto Image::blank, so any red
        // left from the earlier canvases makes them differ.
        Image drawn = Image::draw(size, 2, c.draw);
        Image reference = Image::blank(size, 2);
        {
            Context ctx(reference);
            c.draw(ctx);
        }
        EXPECT_TRUE(sb::testing::samePixels(drawn, reference));
    }
}

TEST(NamedImagesTest, EveryNameLoadsAsTintableTemplate) {
    auto names = NamedImages::names();
    // names() must include each of these names.
    for (const char* n : {"rec", "paste", "world", "import", "add_folder", "trash", "move", "folder", "play", "pause"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const auto& n : names) {
        Image img = Image::named(n);
        // Every listed name loads and is a template image, so it can be tinted.
        ASSERT_TRUE(img) << n;
        EXPECT_TRUE(img.isTemplate()) << n;
    }
    // An unknown name yields an image that tests false.
    EXPECT_FALSE(Image::named("no-such-image"));

    Image rec = Image::named("rec").tinted(Color::orange());
    // The record icon is 24 by 24 points, and its corner pixel is fully transparent.
    EXPECT_EQ(rec.size(), (Size{24, 24}));
    // The record icon is a filled disc in the middle.
    EXPECT_TRUE(rec.pixelAt({12, 12}).near(Color::orange(), 0.02));
    EXPECT_EQ(rec.pixelAt({0.5, 0.5}).a, 0);
}
