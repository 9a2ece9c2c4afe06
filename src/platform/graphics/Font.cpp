/*
 * Turns a font name into a Pango font description and builds Pango layouts for it, set for width,
 * line count, wrapping, truncation and alignment. Measuring layouts come from one shared Pango
 * context, drawing layouts from the Cairo context being drawn into; both get the same font
 * options. Font uses measuring layouts to answer sizes, the ascender, caret rectangles and the
 * byte index under a point, while Context uses the detail functions to draw.
 */
#include "platform/graphics/Font.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/graphics/PangoText.h"

namespace sb {

namespace {

struct FaceName {
    std::string family;
    bool bold = false;
    bool italic = false;
};

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "Play-Bold" -> Play, bold; "Arial-BoldItalicMT" -> Arial, bold italic; "ArialMT" -> Arial.
FaceName parseName(const std::string& name) {
    FaceName f;
    std::string n = name;
    // A trailing MT is dropped from the whole name first, then again from the face part.
    if (endsWith(n, "MT")) n.resize(n.size() - 2);
    auto dash = n.rfind('-');
    // A dash at 0 is not a separator; an unknown face such as Foo-Light keeps the whole name as
    // the family.
    if (dash != std::string::npos && dash > 0) {
        std::string face = n.substr(dash + 1);
        if (endsWith(face, "MT")) face.resize(face.size() - 2);
        bool known = false;
        if (face.find("Bold") != std::string::npos) f.bold = known = true;
        if (face.find("Italic") != std::string::npos || face.find("Oblique") != std::string::npos)
            f.italic = known = true;
        if (face == "Regular" || face == "Roman" || face == "Medium") known = true;
        if (known) n.resize(dash);
    }
    // An empty name falls back to the system family.
    f.family = n.empty() ? Font::kSystemFamily : n;
    return f;
}

void applyFontOptions(PangoContext* ctx) {
    cairo_font_options_t* opts = cairo_font_options_create();
    // Measuring and drawing layouts both get these options, unhinted metrics at resolution 72, so
    // a text measures the same as it draws.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx, opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_resolution(ctx, 72.0);
}

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};

}  // namespace

namespace detail {

PangoFontDescription* newFontDescription(const Font& font) {
    FaceName f = parseName(font.name());
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.family.c_str());
    pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Sizes below 1 are raised to 1; Pango takes the size in its own units, PANGO_SCALE per unit.
    pango_font_description_set_absolute_size(d, std::max(1.0, font.size()) * PANGO_SCALE);
    return d;
}

PangoLayout* newMeasureLayout() {
    // One measuring context for the main thread, where all text is laid out.
    static PangoContext* ctx = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        applyFontOptions(c);
        return c;
    }();
    return pango_layout_new(ctx);
}

PangoLayout* newDrawLayout(cairo_t* cr) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    applyFontOptions(pango_layout_get_context(layout));
    // The layout is told its context changed so it picks up the new options.
    pango_layout_context_changed(layout);
    return layout;
}

double configureLayout(PangoLayout* layout, const std::string& text, const Font& font, double maxWidth,
                       int numberOfLines, LineBreakMode mode, TextAlignment alignment) {
    PangoFontDescription* d = newFontDescription(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text.c_str(), -1);

    // A negative or infinite width means no width limit.
    bool finiteWidth = std::isfinite(maxWidth) && maxWidth >= 0;
    // Truncation needs a line limit: with numberOfLines 0 the truncating modes only wrap.
    bool truncates = numberOfLines > 0 && (mode == LineBreakMode::TruncateHead ||
                                           mode == LineBreakMode::TruncateTail ||
                                           mode == LineBreakMode::TruncateMiddle);
    pango_layout_set_wrap(layout, mode == LineBreakMode::CharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    // A one-line label that clips does not wrap; everything else wraps at the width.
    bool wraps = finiteWidth && (truncates || numberOfLines != 1);
    // With numberOfLines 1 and Clip the width is -1 and the text stays one line; 1 with
    // TruncateTail gets the width and ellipsizes; 0 with WordWrap wraps with no line limit.
    pango_layout_set_width(layout, wraps ? static_cast<int>(std::lround(maxWidth * PANGO_SCALE)) : -1);
    if (truncates && finiteWidth) {
        PangoEllipsizeMode e = mode == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                               : mode == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                       : PANGO_ELLIPSIZE_END;
        pango_layout_set_ellipsize(layout, e);
        // Negative height: at most that many lines, the last one ellipsized.
        pango_layout_set_height(layout, -numberOfLines);
    } else {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        pango_layout_set_height(layout, -1);
    }
    PangoAlignment a = alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                       : alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                           : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout, a);
    // Justified text keeps left alignment and stretches its lines.
    pango_layout_set_justify(layout, alignment == TextAlignment::Justified);
    // Answers the height the line limit allows.
    return layoutSize(layout, numberOfLines).height;
}

Size layoutSize(PangoLayout* layout, int numberOfLines) {
    PangoRectangle logical;
    int lines = pango_layout_get_line_count(layout);
    // Without a limit, or within it, the whole layout's extents are the size.
    if (numberOfLines <= 0 || lines <= numberOfLines) {
        pango_layout_get_extents(layout, nullptr, &logical);
        return {logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
    }
    double width = 0, bottom = 0;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int i = 0;
    do {
        PangoRectangle lr;
        pango_layout_iter_get_line_extents(it, nullptr, &lr);
        width = std::max(width, lr.width / double(PANGO_SCALE));
        bottom = (lr.y + lr.height) / double(PANGO_SCALE);
    } while (++i < numberOfLines && pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return {width, bottom};
}

}  // namespace detail

// Each of these parses the name again.
std::string Font::family() const { return parseName(name_).family; }
bool Font::isBold() const { return parseName(name_).bold; }
bool Font::isItalic() const { return parseName(name_).italic; }

double Font::lineHeight() const { return measure("Xg").height; }

double Font::ascender() const {
    std::unique_ptr<PangoLayout, LayoutDeleter> layout(detail::newMeasureLayout());
    detail::configureLayout(layout.get(), "X", *this, -1, 1, LineBreakMode::Clip, TextAlignment::Left);
    // The baseline of the one-line layout is its distance from the top, in points.
    return pango_layout_get_baseline(layout.get()) / double(PANGO_SCALE);
}

Size Font::measure(const std::string& text, double maxWidth, int numberOfLines, LineBreakMode mode) const {
    // Empty text measures zero, not a line's height.
    if (text.empty()) return {};
    std::unique_ptr<PangoLayout, LayoutDeleter> layout(detail::newMeasureLayout());
    double h = detail::configureLayout(layout.get(), text, *this, maxWidth, numberOfLines, mode,
                                       TextAlignment::Left);
    Size s = detail::layoutSize(layout.get(), numberOfLines);
    s.height = h;
    return s;
}

Rect Font::caretRect(const std::string& text, size_t byteIndex, double maxWidth) const {
    std::unique_ptr<PangoLayout, LayoutDeleter> layout(detail::newMeasureLayout());
    // An empty text still has one line of this font's height.
    detail::configureLayout(layout.get(), text, *this, maxWidth, 0, LineBreakMode::WordWrap, TextAlignment::Left);
    // Indices past the end are clamped to it, so the caret follows the last character.
    int index = static_cast<int>(std::min(byteIndex, text.size()));
    PangoRectangle strong;
    pango_layout_get_cursor_pos(layout.get(), index, &strong, nullptr);
    // The caret is a zero-width rectangle at the strong cursor position, as tall as its line.
    return {strong.x / double(PANGO_SCALE), strong.y / double(PANGO_SCALE), 0, strong.height / double(PANGO_SCALE)};
}

size_t Font::indexAtPoint(const std::string& text, Point p, double maxWidth) const {
    // Empty text has only index 0.
    if (text.empty()) return 0;
    std::unique_ptr<PangoLayout, LayoutDeleter> layout(detail::newMeasureLayout());
    detail::configureLayout(layout.get(), text, *this, maxWidth, 0, LineBreakMode::WordWrap, TextAlignment::Left);
    int index = 0, trailing = 0;
    // Pango answers the byte index of the character hit and, in trailing, how many characters past
    // it the point lies.
    pango_layout_xy_to_index(layout.get(), static_cast<int>(std::lround(p.x * PANGO_SCALE)),
                             static_cast<int>(std::lround(p.y * PANGO_SCALE)), &index, &trailing);
    // trailing counts characters past the index: step over whole UTF-8 sequences.
    size_t i = static_cast<size_t>(index);
    // For a two-byte character at index 0 with trailing 1, i steps to 1 and then over the
    // continuation byte to 2.
    for (; trailing > 0 && i < text.size(); --trailing) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::min(i, text.size());
}

}  // namespace sb
