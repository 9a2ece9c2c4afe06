/*
 * Tests view drawing, hit testing, coordinate conversion, autoresizing, layout passes and
 * hierarchy rules, using the shared UI fixture. Rendering tests build views under the root view,
 * take a picture of the window and either sample single pixels with pixelNear or scan rows for ink
 * of one colour. Some tests also save the picture under a name. Label and button tests check both
 * the drawn output and the state read back through accessors. The remaining tests work on geometry
 * and view trees without drawing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "UiFixture.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

using namespace sb;

using ViewTest = UiTest;

TEST_F(ViewTest, CornerRadiusBorderAndBackgroundRender) {
    auto v = std::make_shared<View>(Rect{10, 10, 100, 60});
    v->setBackgroundColor(Color::red());
    v->setCornerRadius(12);
    v->setBorder(3, Color::blue());
    rootView().addSubview(v);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "view-corner-border"));
    // (11, 11) is inside the frame but within the 12-point rounded corner, so the white background
    // shows there instead of red.
    EXPECT_TRUE(ui::pixelNear(img, {11, 11}, Color::white()));   // cut corner
    // x 11.5 is 1.5 points into a frame that starts at x 10, so it falls inside the 3-point
    // border.
    EXPECT_TRUE(ui::pixelNear(img, {11.5, 40}, Color::blue()));  // left border
    EXPECT_TRUE(ui::pixelNear(img, {60, 40}, Color::red()));
    EXPECT_TRUE(ui::pixelNear(img, {111, 40}, Color::white()));  // just outside
}

TEST_F(ViewTest, AlphaHiddenTransformAndClippingShowInThePicture) {
    auto half = std::make_shared<View>(Rect{0, 0, 50, 50});
    half->setBackgroundColor(Color::black());
    half->setAlpha(0.5);
    auto hidden = std::make_shared<View>(Rect{60, 0, 50, 50});
    hidden->setBackgroundColor(Color::black());
    hidden->setHidden(true);
    auto scaled = std::make_shared<View>(Rect{100, 100, 40, 40});  // centre (120, 120)
    scaled->setBackgroundColor(Color::green());
    // Scaling by 2 about the centre (120, 120) turns the 40-point square into 80 points spanning
    // 80..160, which the frame check below confirms.
    scaled->setTransform(AffineTransform::makeScale(2, 2));
    auto clip = std::make_shared<View>(Rect{200, 200, 20, 20});
    clip->setClipsToBounds(true);
    // In window coordinates the child spans 210..250, but the clip view ends at 220. So (215, 215)
    // shows blue and (225, 225) stays white.
    auto child = std::make_shared<View>(Rect{10, 10, 40, 40});
    child->setBackgroundColor(Color::blue());
    clip->addSubview(child);
    for (auto& v : {half, hidden, scaled, clip}) rootView().addSubview(v);
    Image img = picture();
    // Black at alpha 0.5 over white blends to 0.5 grey. (85, 25) lies inside the hidden view,
    // which draws nothing.
    EXPECT_TRUE(ui::pixelNear(img, {25, 25}, Color::whiteLevel(0.5)));
    EXPECT_TRUE(ui::pixelNear(img, {85, 25}, Color::white()));
    EXPECT_TRUE(ui::pixelNear(img, {85, 85}, Color::green()));  // scaled frame is (80, 80, 80, 80)
    EXPECT_EQ(scaled->frame(), Rect(80, 80, 80, 80));
    EXPECT_TRUE(ui::pixelNear(img, {215, 215}, Color::blue()));
    EXPECT_TRUE(ui::pixelNear(img, {225, 225}, Color::white()));  // clipped away
}

TEST_F(ViewTest, LabelDrawsItsTextInItsColourAndAlignment) {
    auto label = std::make_shared<Label>(Rect{0, 0, 200, 40});
    label->setText("Hello");
    label->setFont(Font("Play-Bold", 24));
    label->setTextColor(Color::red());
    label->setTextAlignment(TextAlignment::Center);
    rootView().addSubview(label);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "label-centred"));
    // The origin starts huge so that the first red pixel replaces it through min. The size fields
    // stay unused, because the right and bottom edges go into maxX and maxY.
    Rect ink{1e9, 1e9, 0, 0};
    double maxX = -1, maxY = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (img.pixel(x, y).r > 0.8 && img.pixel(x, y).g < 0.4) {
                ink.origin.x = std::min(ink.origin.x, double(x));
                ink.origin.y = std::min(ink.origin.y, double(y));
                maxX = std::max(maxX, double(x));
                maxY = std::max(maxY, double(y));
            }
    // maxX stays -1 when no red ink is found, and this assertion stops the test before the
    // centring checks use it.
    ASSERT_GT(maxX, 0);
    // This is the midpoint of the ink's left and right edges. Centred text in a 200-wide label
    // puts it near x 100, and the vertical midpoint near y 20 of 40.
    double mid = (ink.origin.x + maxX) / 2;
    EXPECT_NEAR(mid, 100, 3);                    // centred horizontally
    EXPECT_NEAR((ink.origin.y + maxY) / 2, 20, 4);  // and vertically
    EXPECT_EQ(label->accessibilityLabel(), "Hello");
    EXPECT_EQ(label->accessibilityLanguage(), "en");
}

TEST_F(ViewTest, LabelDrawsColouredPartsEachInItsColour) {
    auto label = std::make_shared<Label>(Rect{0, 0, 200, 40});
    label->setFont(Font("Play-Bold", 24));
    label->setTextColor(Color::black());
    // text() joins the parts, so two "MMM" parts read back as "MMMMMM".
    label->setColoredText({{"MMM", Color::red()}, {"MMM", Color::blue()}});
    EXPECT_EQ(label->text(), "MMMMMM");
    rootView().addSubview(label);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "label-coloured-parts"));
    // Ink of each colour, the red part left of the blue one, and none in the label's own colour.
    double redMax = -1, blueMin = 1e9;
    bool black = false;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            const Color c = img.pixel(x, y);
            // Each colour test needs one channel high and the other two low. That excludes the
            // white background, the other part's colour and edges blended with white. Any dark
            // pixel counts as ink in the label's own black.
            if (c.r > 0.8 && c.g < 0.3 && c.b < 0.3) redMax = std::max(redMax, double(x));
            if (c.b > 0.8 && c.r < 0.3 && c.g < 0.3) blueMin = std::min(blueMin, double(x));
            if (c.r < 0.2 && c.g < 0.2 && c.b < 0.2) black = true;
        }
    ASSERT_GT(redMax, 0);
    ASSERT_LT(blueMin, 200);
    // The red part must end before the blue part starts, which shows the parts are drawn in order.
    EXPECT_LT(redMax, blueMin);
    EXPECT_FALSE(black);

    // Plain text again takes the label's colour.
    label->setText("MMM");
    // setText is expected to clear the coloured parts, so the label's single text colour applies
    // again.
    EXPECT_TRUE(label->coloredParts().empty());
}

// A label keeps its text's measure and layout between frames: after a change it
// shows what a new label made with the changed settings shows.
TEST_F(ViewTest, ALabelDrawnAgainAfterAChangeShowsWhatANewLabelShows) {
    // Each call builds an identical label. A fresh label with the change applied is the reference
    // for a label that was drawn once and then changed.
    auto make = [](bool fitsWidth) {
        auto l = std::make_shared<Label>(Rect{0, 0, 160, 30});
        l->setText("Recording 1.wav");
        l->setFont(Font("Play", 15));
        l->setAdjustsFontSizeToFitWidth(fitsWidth);
        return l;
    };
    struct Case {
        const char* what;
        std::function<void(Label&)> change;
        // This is the render scale for the after image. The before image is always drawn at 2, so
        // the "scale" case, which changes nothing, compares a 2x render with a 1x render.
        double scale = 2;
        bool fitsWidth = false;
    };
    const std::vector<Case> cases = {
        {"text", [](Label& l) { l.setText("Recording 22.wav"); }},
        {"face", [](Label& l) { l.setFont(Font("Play-Bold", 15)); }},
        {"font size", [](Label& l) { l.setFont(Font("Play", 19)); }},
        {"colour", [](Label& l) { l.setTextColor(Color::red()); }},
        {"coloured parts", [](Label& l) { l.setColoredText({{"Recording ", Color::red()}, {"1.wav", Color::blue()}}); }},
        {"narrower", [](Label& l) { l.setFrame({0, 0, 70, 30}); }},
        {"shorter", [](Label& l) { l.setFrame({0, 0, 160, 18}); }},
        {"narrower, the font fitted to the width", [](Label& l) { l.setFrame({0, 0, 90, 30}); }, 2, true},
        {"scale", [](Label&) {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto label = make(c.fitsWidth);
        // Drawing before the change fills whatever the label keeps between frames, and the change
        // must then make the label draw from the new settings.
        Image before = ui::render(*label, 2);
        c.change(*label);
        Image after = ui::render(*label, c.scale);
        auto fresh = make(c.fitsWidth);
        c.change(*fresh);
        // The changed label must match a fresh one and must also differ from its own earlier
        // image, so every change is visible.
        EXPECT_TRUE(ui::samePixels(after, ui::render(*fresh, c.scale)));
        EXPECT_FALSE(ui::samePixels(after, before));
    }
}

TEST_F(ViewTest, ButtonShowsTitleColourPerStateAndImage) {
    auto b = std::make_shared<Button>(Rect{20, 20, 120, 44});
    b->setBackgroundColor(Color::black());
    b->setTitle("Play");
    b->setTitleColor(Color::white());
    b->setTitleColor(Color::yellow(), ControlStateSelected);
    b->setFont(Font("Play-Bold", 16));
    rootView().addSubview(b);
    EXPECT_EQ(b->accessibilityLabel(), "Play");
    // The title colour for the current state is read back from titleLabel only after a layout
    // pass.
    window->layoutIfNeeded();
    EXPECT_EQ(b->titleLabel().textColor(), Color::white());
    b->setSelected(true);
    window->layoutIfNeeded();
    EXPECT_EQ(b->titleLabel().textColor(), Color::yellow());
    Image img = picture();
    bool yellowInk = false;
    // titleRect is in button coordinates. Converting it to nullptr gives window coordinates, which
    // match the picture's pixels.
    Rect tr = b->convertRectTo(b->titleRect(), nullptr);
    for (int y = int(tr.minY()); y < int(tr.maxY()); ++y)
        for (int x = int(tr.minX()); x < int(tr.maxX()); ++x)
            if (img.pixel(x, y).near(Color::yellow(), 0.1)) yellowInk = true;
    EXPECT_TRUE(yellowInk);

    b->setImage(Image::named("rec"));
    window->layoutIfNeeded();
    Rect ir = b->imageRect();
    Rect tr2 = b->titleRect();
    EXPECT_EQ(ir.size, (Size{24, 24}));
    EXPECT_NEAR(tr2.minX(), ir.maxX(), 1e-9);  // image left of the title
    // With image and title side by side and centred in a 120-wide button, the left margin ir.minX
    // equals the right margin 120 - tr2.maxX. So ir.minX + tr2.maxX comes to about 120.
    EXPECT_NEAR(ir.minX() + tr2.maxX(), 120, 1.0);  // the pair is centred in the bounds
    Image withImage = picture();
    ASSERT_TRUE(ui::savePicture(withImage, "button-image-title"));
    Point c = b->convertPointTo(ir.center(), nullptr);
    EXPECT_TRUE(ui::pixelNear(withImage, c, Color::white(), 0.05));  // template tinted white
}

TEST_F(ViewTest, HitTestingHonoursHiddenAlphaInteractionAndTransforms) {
    auto back = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto hidden = std::make_shared<View>(Rect{0, 0, 100, 100});
    hidden->setHidden(true);
    auto clear = std::make_shared<View>(Rect{0, 0, 100, 100});
    clear->setAlpha(0);
    auto inert = std::make_shared<View>(Rect{0, 0, 100, 100});
    inert->setUserInteractionEnabled(false);
    // All four views cover the same square and are added in this order, so back is lowest. The
    // hidden, fully transparent and non-interactive views above it are passed over, so the hit
    // lands on back.
    for (auto& v : {back, hidden, clear, inert}) rootView().addSubview(v);
    EXPECT_EQ(window->hitTest({50, 50}), back.get());

    auto moved = std::make_shared<View>(Rect{200, 200, 20, 20});
    moved->setTransform(AffineTransform::makeScale(3, 3));  // covers 180..240
    rootView().addSubview(moved);
    EXPECT_EQ(window->hitTest({185, 185}), moved.get());
    // (175, 185) is just left of the scaled view's edge at 180, so the hit falls through to the
    // root view.
    EXPECT_EQ(window->hitTest({175, 185}), &rootView());

    // The scale is 3 about the centre, which is 210 in the window and 10 in the view. 185 is 25
    // left of that centre, which is 25/3 in view units, and 10 - 25/3 = 5/3.
    Point inMoved = moved->convertPointFrom({185, 185}, nullptr);
    EXPECT_NEAR(inMoved.x, 5.0 / 3.0, 1e-9);
    Point back2 = moved->convertPointTo(inMoved, nullptr);
    EXPECT_NEAR(back2.x, 185, 1e-9);
    // A 5-point width in the unscaled back view becomes 5/3 in the moved view's units.
    EXPECT_NEAR(back->convertRectTo({10, 10, 5, 5}, moved.get()).size.width, 5.0 / 3.0, 1e-9);
}

// The parent grows from 100x100 to 200x150, so width grows by 100 and height by 50. Flexible parts
// share the growth in proportion to their sizes. With both margins flexible, the left margin 10
// and right margin 70 share 100, so x moves by 100*10/80. With top and height flexible, 10 and 20
// share 50.
TEST_F(ViewTest, AutoresizingFollowsTheMask) {
    struct Case {
        unsigned mask;
        Rect expected;
    } cases[] = {
        {AutoresizingNone, {10, 10, 20, 20}},
        {AutoresizingFlexibleWidth, {10, 10, 120, 20}},
        {AutoresizingFlexibleLeftMargin, {110, 10, 20, 20}},
        {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin, {10 + 100 * 10.0 / 80, 10, 20, 20}},
        {AutoresizingFlexibleHeight | AutoresizingFlexibleTopMargin, {10, 10 + 50 * 10.0 / 30, 20, 20 + 50 * 20.0 / 30}},
        {AutoresizingFlexibleWidth | AutoresizingFlexibleHeight, {10, 10, 120, 70}},
    };
    for (const auto& c : cases) {
        auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
        auto child = std::make_shared<View>(Rect{10, 10, 20, 20});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 200, 150});
        EXPECT_NEAR(child->frame().x(), c.expected.x(), 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().y(), c.expected.y(), 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().width(), c.expected.width(), 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().height(), c.expected.height(), 1e-9) << c.mask;
    }
}

namespace {
// Counts layoutSubviews calls and lays nothing out, so each pass the window runs shows up as one
// increment.
struct CountingView : View {
    using View::View;
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
};
}  // namespace

TEST_F(ViewTest, LayoutRunsOncePerRequestAndOnResize) {
    auto v = std::make_shared<CountingView>(Rect{0, 0, 50, 50});
    rootView().addSubview(v);
    window->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    window->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    // Two requests before a single pass still produce only one layout.
    v->setNeedsLayout();
    v->setNeedsLayout();
    window->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 2);
    // A size change makes the next pass lay the view out again.
    v->setFrame({0, 0, 60, 50});
    window->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 3);
    v->setFrame({5, 5, 60, 50});  // a move alone does not lay out
    window->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 3);
}

TEST_F(ViewTest, TagsAndHierarchy) {
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto c = std::make_shared<View>();
    b->setTag(7);
    a->addSubview(b);
    a->addSubview(c);
    rootView().addSubview(a);
    EXPECT_EQ(a->viewWithTag(7), b.get());
    EXPECT_EQ(a->viewWithTag(8), nullptr);
    // b reaches the window through a and the root view.
    EXPECT_EQ(b->window(), window.get());
    a->bringSubviewToFront(b.get());
    EXPECT_EQ(a->subviews().back(), b);
    c->addSubview(b);  // moves
    EXPECT_EQ(a->subviews().size(), 1u);
    EXPECT_EQ(b->superview(), c.get());
    // Adding a view to itself, or to one of its own descendants, is expected to change nothing, so
    // a stays under the root view.
    a->addSubview(a);  // refused
    c->addSubview(a);  // a cycle: refused
    EXPECT_EQ(a->superview(), &rootView());
    b->removeFromSuperview();
    // Taking b out of c detaches it from the window, so window() becomes null.
    EXPECT_EQ(b->window(), nullptr);
}
