/*
 * Draws through a Cairo context while keeping, beside Cairo's own save stack, a stack of State
 * entries for fill and stroke colour, global alpha, blend mode and whether a clip was set. save,
 * restore, pushGroup and popGroup move both stacks together. A context over an uncleared canvas
 * clears it lazily: settle runs before drawing, so leftover pixels go first, except that fillRect
 * and fillRoundedRect first try to write an opaque whole-canvas fill straight into the pixels.
 * Text goes through Pango layouts, which a TextDrawCache can keep between draws.
 */
#include "platform/graphics/Context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>

#include "platform/graphics/PangoText.h"

namespace sb {

// Borrows cr: owns_ stays false, so the destructor neither flushes nor destroys it.
Context::Context(cairo_t* cr) : cr_(cr) {}

// Owns the Cairo context it makes; the scale maps points onto the image's pixels, so at scale 2 a
// 10-point line covers 20 pixels.
Context::Context(const Image& target) : cr_(cairo_create(target.surface())), owns_(true) {
    cairo_scale(cr_, target.scale(), target.scale());
}

// Same as the owning constructor, but leftover pixels must be settled before the first drawing.
Context::Context(const Image& target, UnclearedTarget) : Context(target) { uncleared_ = true; }

// Settling here means an uncleared canvas nobody drew on still ends up cleared; flushing completes
// pending drawing on the surface before the owned context goes away.
Context::~Context() {
    settle();
    if (owns_) {
        cairo_surface_flush(cairo_get_target(cr_));
        cairo_destroy(cr_);
    }
}

void Context::save() {
    cairo_save(cr_);
    // The new top starts as a copy, so changes after save are undone by restore.
    state_.push_back(state_.back());
}

void Context::restore() {
    cairo_restore(cr_);
    // The bottom entry is never popped, so state_.back() stays valid even when restores outnumber
    // saves.
    if (state_.size() > 1) state_.pop_back();
}

void Context::clearTarget() {
    uncleared_ = false;
    cairo_save(cr_);
    // Resetting the clip lets the clear reach every pixel whatever clip is set; the surrounding
    // save/restore brings clip and operator back. Cairo's save does not hold the path and paint
    // leaves it alone, so a path built before settling survives.
    cairo_reset_clip(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

bool Context::fillCoversTarget(const Rect& rect) const {
    const State& s = state_.back();
    // Any of these makes the result depend on what the canvas held: a clip leaves pixels outside
    // it, other blend modes read the destination, and an effective alpha below 1 (colour alpha
    // times global alpha) lets it show through.
    if (s.clipped || (s.blend != BlendMode::Normal && s.blend != BlendMode::Copy) || s.fill.a * s.alpha < 1.0)
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // A rotation or skew could turn the rectangle into a shape that misses the corners, so only
    // scale and translation qualify.
    if (m.xy != 0 || m.yx != 0) return false;
    cairo_surface_t* target = cairo_get_target(cr_);
    // Only an image surface has a known pixel size and pixels that can be written directly.
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    Rect r = rect.standardized();
    // Corners are mapped to device pixels, with min and max covering a negative scale. With scale
    // 2 and no offset, a rect from 0,0 to 50,50 maps to 0..100 and covers a 100 by 100 surface.
    double x0 = m.xx * r.minX() + m.x0, x1 = m.xx * r.maxX() + m.x0;
    double y0 = m.yy * r.minY() + m.y0, y1 = m.yy * r.maxY() + m.y0;
    return std::min(x0, x1) <= 0 && std::min(y0, y1) <= 0 &&
           std::max(x0, x1) >= cairo_image_surface_get_width(target) &&
           std::max(y0, y1) >= cairo_image_surface_get_height(target);
}

void Context::fillTarget() {
    uncleared_ = false;
    // Clears the path as the fill it replaces would have done.
    cairo_new_path(cr_);
    // The pixel Cairo makes of the colour, written by hand: a large canvas fills faster so.
    const Color& c = state_.back().fill;
    // Renders the colour into a one-pixel ARGB32 surface, so the stored value is Cairo's own
    // premultiplied form of it.
    cairo_surface_t* one = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(one);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * state_.back().alpha);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(one);
    std::uint32_t pixel;
    std::memcpy(&pixel, cairo_image_surface_get_data(one), sizeof pixel);
    cairo_surface_destroy(one);

    cairo_surface_t* target = cairo_get_target(cr_);
    // Flushing before the pixels are written by hand and marking dirty after keeps Cairo in step
    // with the change.
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(target);
    const auto byte = static_cast<unsigned char>(pixel & 0xff);
    // When all four bytes match (opaque white gives four 0xff bytes), one memset covers every row,
    // padding included.
    if (pixel == byte * 0x01010101u) {
        std::memset(data, byte, static_cast<std::size_t>(stride) * h);
    } else {
        // Otherwise each row is filled on its own, because the stride can be wider than w pixels.
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
            std::fill_n(row, w, pixel);
        }
    }
    cairo_surface_mark_dirty(target);
}

void Context::translate(double x, double y) { cairo_translate(cr_, x, y); }
void Context::scale(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void Context::rotate(double radians) { cairo_rotate(cr_, radians); }

void Context::concat(const AffineTransform& t) {
    // AffineTransform's a, b, c, d, tx, ty map onto Cairo's xx, yx, xy, yy, x0, y0 in that order;
    // currentTransform reads them back the same way.
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr_, &m);
}

AffineTransform Context::currentTransform() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void Context::clipToRect(const Rect& r) {
    // Only the top entry is marked, so restore drops the flag together with Cairo's clip.
    state_.back().clipped = true;
    // Starting a new path keeps any half-built path out of the clip.
    cairo_new_path(cr_);
    addRect(r);
    cairo_clip(cr_);
}

void Context::clipToRoundedRect(const Rect& r, double radius) {
    state_.back().clipped = true;
    cairo_new_path(cr_);
    addRoundedRect(r, radius);
    cairo_clip(cr_);
}

void Context::clip(bool evenOdd) {
    state_.back().clipped = true;
    // The fill rule stays set on Cairo afterwards; fillPath sets its own each time.
    cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

void Context::beginPath() { cairo_new_path(cr_); }
void Context::moveTo(double x, double y) { cairo_move_to(cr_, x, y); }
void Context::lineTo(double x, double y) { cairo_line_to(cr_, x, y); }
void Context::curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    cairo_curve_to(cr_, c1x, c1y, c2x, c2y, x, y);
}

void Context::arc(double cx, double cy, double radius, double a0, double a1, bool clockwise) {
    // Cairo's positive direction is clockwise on a y-down surface.
    if (clockwise) cairo_arc(cr_, cx, cy, radius, a0, a1);
    else cairo_arc_negative(cr_, cx, cy, radius, a0, a1);
}

void Context::closePath() { cairo_close_path(cr_); }

void Context::addRect(const Rect& r) { cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height()); }

void Context::addRoundedRect(const Rect& rect, double radius) {
    Rect r = rect.standardized();
    // The radius is clamped to half the shorter side: 100 by 40 with radius 30 uses 20, so the
    // short ends become half circles.
    double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0) {
        addRect(r);
        return;
    }
    constexpr double pi = std::numbers::pi;
    // A new sub-path stops Cairo drawing a line from the current point to the first arc; each
    // later arc joins the previous one with a straight edge.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, r.maxX() - rad, r.minY() + rad, rad, -pi / 2, 0);
    cairo_arc(cr_, r.maxX() - rad, r.maxY() - rad, rad, 0, pi / 2);
    cairo_arc(cr_, r.minX() + rad, r.maxY() - rad, rad, pi / 2, pi);
    cairo_arc(cr_, r.minX() + rad, r.minY() + rad, rad, pi, 3 * pi / 2);
    cairo_close_path(cr_);
}

void Context::addEllipse(const Rect& rect) {
    Rect r = rect.standardized();
    // An empty rect adds nothing; scaling by zero would leave Cairo a matrix it cannot invert.
    if (r.width() <= 0 || r.height() <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, r.midX(), r.midY());
    // The unit circle drawn under this scale becomes the ellipse; restore brings the matrix back
    // before any stroke, so the line width is not stretched with it.
    cairo_scale(cr_, r.width() / 2, r.height() / 2);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(cr_);
    cairo_restore(cr_);
}

void Context::setSource(const Color& c) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a * state_.back().alpha); }

void Context::fillPath(bool evenOdd) {
    settle();
    cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    setSource(state_.back().fill);
    cairo_fill(cr_);
}

void Context::strokePath() {
    settle();
    setSource(state_.back().stroke);
    cairo_stroke(cr_);
}

void Context::setLineWidth(double w) { cairo_set_line_width(cr_, w); }

void Context::setLineCap(LineCap cap) {
    cairo_set_line_cap(cr_, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                            : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
}

void Context::setLineJoin(LineJoin join) {
    cairo_set_line_join(cr_, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                             : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
}

void Context::setLineDash(double phase, const std::vector<double>& lengths) {
    cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void Context::setBlendMode(BlendMode mode) {
    // The mode is kept in the state as well, because fillCoversTarget needs it and does not read
    // Cairo's operator back.
    state_.back().blend = mode;
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    switch (mode) {
        case BlendMode::Normal: op = CAIRO_OPERATOR_OVER; break;
        case BlendMode::SourceAtop: op = CAIRO_OPERATOR_ATOP; break;
        case BlendMode::SourceIn: op = CAIRO_OPERATOR_IN; break;
        case BlendMode::Copy: op = CAIRO_OPERATOR_SOURCE; break;
        case BlendMode::Clear: op = CAIRO_OPERATOR_CLEAR; break;
        case BlendMode::Multiply: op = CAIRO_OPERATOR_MULTIPLY; break;
        case BlendMode::Screen: op = CAIRO_OPERATOR_SCREEN; break;
        case BlendMode::DestinationOut: op = CAIRO_OPERATOR_DEST_OUT; break;
    }
    cairo_set_operator(cr_, op);
}

void Context::fillRect(const Rect& r) {
    // Every pixel is set: what the canvas held does not matter.
    if (uncleared_ && fillCoversTarget(r)) return fillTarget();
    cairo_new_path(cr_);
    addRect(r);
    fillPath();
}

void Context::strokeRect(const Rect& r) {
    cairo_new_path(cr_);
    addRect(r);
    strokePath();
}

void Context::clearRect(const Rect& r) {
    // Clearing ignores colour, alpha and blend mode; save/restore puts the operator back.
    settle();
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_new_path(cr_);
    addRect(r);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Context::fillRoundedRect(const Rect& r, double radius) {
    // Only square corners can cover every pixel, so a positive radius takes the ordinary route.
    if (uncleared_ && radius <= 0 && fillCoversTarget(r)) return fillTarget();
    cairo_new_path(cr_);
    addRoundedRect(r, radius);
    fillPath();
}

void Context::strokeRoundedRect(const Rect& r, double radius) {
    cairo_new_path(cr_);
    addRoundedRect(r, radius);
    strokePath();
}

void Context::fillEllipse(const Rect& r) {
    cairo_new_path(cr_);
    addEllipse(r);
    fillPath();
}

void Context::strokeEllipse(const Rect& r) {
    cairo_new_path(cr_);
    addEllipse(r);
    strokePath();
}

namespace {

// Stop colours take the global alpha; locations are passed on as given.
void addStops(cairo_pattern_t* p, const std::vector<GradientStop>& stops, double alpha) {
    for (const GradientStop& s : stops)
        cairo_pattern_add_color_stop_rgba(p, s.location, s.color.r, s.color.g, s.color.b, s.color.a * alpha);
}

}  // namespace

void Context::drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end, bool extend) {
    settle();
    cairo_pattern_t* p = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    addStops(p, stops, state_.back().alpha);
    // PAD repeats the end colours beyond the ends; NONE paints transparent there.
    cairo_pattern_set_extend(p, extend ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_set_source(cr_, p);
    // The paint covers the whole current clip, not a path.
    cairo_paint(cr_);
    cairo_pattern_destroy(p);
}

void Context::drawRadialGradient(const std::vector<GradientStop>& stops, Point c0, double r0, Point c1, double r1,
                                 bool extend) {
    settle();
    cairo_pattern_t* p = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    addStops(p, stops, state_.back().alpha);
    cairo_pattern_set_extend(p, extend ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_set_source(cr_, p);
    cairo_paint(cr_);
    cairo_pattern_destroy(p);
}

void Context::drawImage(const Image& image, const Rect& r, const Color* tint) {
    // A zero-size rectangle would give a zero scale below, and a null image has no surface to
    // draw.
    if (image.isNull() || r.width() == 0 || r.height() == 0) return;
    settle();
    cairo_save(cr_);
    cairo_translate(cr_, r.x(), r.y());
    // Maps the image's pixel grid onto r, so the clip rectangle below, in pixel units, is exactly
    // r.
    cairo_scale(cr_, r.width() / image.pixelWidth(), r.height() / image.pixelHeight());
    cairo_pattern_t* p = cairo_pattern_create_for_surface(image.surface());
    // PAD keeps the filter from blending edge pixels with transparency outside the image.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, image.pixelWidth(), image.pixelHeight());
    cairo_clip(cr_);
    // A template image with a tint serves only as a mask: the tint, times global alpha, shows
    // where the image has alpha. Otherwise the image's own colours are painted with the global
    // alpha.
    if (image.isTemplate() && tint) {
        cairo_set_source_rgba(cr_, tint->r, tint->g, tint->b, tint->a * state_.back().alpha);
        cairo_mask(cr_, p);
    } else {
        cairo_set_source(cr_, p);
        cairo_paint_with_alpha(cr_, state_.back().alpha);
    }
    cairo_pattern_destroy(p);
    cairo_restore(cr_);
}

void Context::fillRectWithPattern(const Rect& r, const Image& tile) {
    if (tile.isNull()) return;
    settle();
    cairo_save(cr_);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile.surface());
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // The pattern matrix maps user space to tile pixels: at scale 2, a 20-pixel tile repeats every
    // 10 points. It takes the user space current when the source is set, so tiles start at the
    // context origin rather than at r.
    cairo_matrix_init_scale(&m, tile.scale(), tile.scale());
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr_, p);
    cairo_new_path(cr_);
    addRect(r);
    cairo_clip(cr_);
    cairo_paint_with_alpha(cr_, state_.back().alpha);
    cairo_pattern_destroy(p);
    cairo_restore(cr_);
}

Size Context::drawText(const std::string& text, const Rect& r, const TextStyle& style) {
    return drawText(text, r, style, {});
}

namespace {

// A colour run as the layout's attributes hold it.
struct LayoutRun {
    guint start = 0, end = 0;
    guint16 r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const LayoutRun&, const LayoutRun&) = default;
};

std::vector<LayoutRun> layoutRuns(const std::string& text, const std::vector<TextColorRun>& runs, double alpha) {
    // Pango takes 16-bit channels, so 0.5 becomes 32768.
    auto channel = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    std::vector<LayoutRun> out;
    for (const auto& run : runs) {
        // A run starting at or past the end is dropped; one running past the end is cut at it.
        if (run.start >= text.size()) continue;
        out.push_back({static_cast<guint>(run.start), static_cast<guint>(std::min(text.size(), run.start + run.length)),
                       channel(run.color.r), channel(run.color.g), channel(run.color.b),
                       std::max<guint16>(1, channel(run.color.a * alpha))});
    }
    return out;
}

void applyRuns(PangoLayout* layout, const std::vector<LayoutRun>& runs) {
    if (runs.empty()) return;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const auto& run : runs) {
        // Each run gets a colour attribute and an alpha attribute over the same byte range.
        for (PangoAttribute* attr : {pango_attr_foreground_new(run.r, run.g, run.b), pango_attr_foreground_alpha_new(run.a)}) {
            attr->start_index = run.start;
            attr->end_index = run.end;
            pango_attr_list_insert(attrs, attr);
        }
    }
    pango_layout_set_attributes(layout, attrs);
    // The layout keeps its own reference to the list, so this one is dropped.
    pango_attr_list_unref(attrs);
}

}  // namespace

// One cached layout with every input that shaped it; fits and sameTarget decide whether drawText
// can draw it again as it is.
struct TextDrawCache::Entry {
    std::string text;
    Font font;
    double width = 0;
    int numberOfLines = 1;
    LineBreakMode lineBreak = LineBreakMode::TruncateTail;
    TextAlignment alignment = TextAlignment::Left;
    std::vector<LayoutRun> runs;
    PangoLayout* layout = nullptr;
    Size used;
    // What the layout was made for: the context's scale and rotation, and the target's font options.
    double matrix[4] = {};
    // scratch is reused by sameTarget so that checking does not create font options on every draw.
    cairo_font_options_t* targetOptions = cairo_font_options_create();
    cairo_font_options_t* scratch = cairo_font_options_create();

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        if (layout) g_object_unref(layout);
        cairo_font_options_destroy(targetOptions);
        cairo_font_options_destroy(scratch);
    }

    // Runs are compared as converted, global alpha included, so a changed alpha also makes a new
    // layout.
    bool fits(const std::string& t, const TextStyle& style, double w, const std::vector<LayoutRun>& r) const {
        return layout && width == w && numberOfLines == style.numberOfLines && lineBreak == style.lineBreak &&
               alignment == style.alignment && font == style.font && text == t && runs == r;
    }
    // Pango lays a context's text out again whenever it is told of the target, changed or
    // not: tell it only when the scale or the font options differ.
    bool sameTarget(cairo_t* cr) const {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        // Translation is left out: moving the text does not change its layout.
        if (m.xx != matrix[0] || m.yx != matrix[1] || m.xy != matrix[2] || m.yy != matrix[3]) return false;
        cairo_surface_get_font_options(cairo_get_target(cr), scratch);
        return cairo_font_options_equal(scratch, targetOptions);
    }
    void rememberTarget(cairo_t* cr) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        matrix[0] = m.xx;
        matrix[1] = m.yx;
        matrix[2] = m.xy;
        matrix[3] = m.yy;
        cairo_surface_get_font_options(cairo_get_target(cr), targetOptions);
    }
};

TextDrawCache::TextDrawCache() = default;
TextDrawCache::~TextDrawCache() = default;

Size Context::drawText(const std::string& text, const Rect& r, const TextStyle& style,
                       const std::vector<TextColorRun>& runs, TextDrawCache* cache) {
    // Empty text draws nothing and skips settling, so it leaves an uncleared canvas as it is.
    if (text.empty()) return {};
    settle();
    std::vector<LayoutRun> layoutRunList = layoutRuns(text, runs, state_.back().alpha);
    TextDrawCache::Entry* kept = cache ? cache->entry_.get() : nullptr;
    // made owns a newly built layout until the cache takes it; without a cache it is freed on
    // return.
    std::unique_ptr<PangoLayout, void (*)(gpointer)> made(nullptr, g_object_unref);
    PangoLayout* layout = nullptr;
    Size used;
    // A fitting layout whose target changed is refreshed in place and measured again; this counts
    // as a layout made.
    if (kept && kept->fits(text, style, r.width(), layoutRunList)) {
        if (!kept->sameTarget(cr_)) {
            pango_cairo_update_layout(cr_, kept->layout);
            kept->rememberTarget(cr_);
            kept->used = detail::layoutSize(kept->layout, style.numberOfLines);
            ++cache->made_;
        }
        layout = kept->layout;
        used = kept->used;
    } else {
        // A miss builds a new layout; with a cache it replaces the entry's old one and reuses the
        // Entry object.
        made.reset(detail::newDrawLayout(cr_));
        detail::configureLayout(made.get(), text, style.font, r.width(), style.numberOfLines, style.lineBreak,
                                style.alignment);
        applyRuns(made.get(), layoutRunList);
        used = detail::layoutSize(made.get(), style.numberOfLines);
        layout = made.get();
        if (cache) {
            if (!kept) {
                cache->entry_ = std::make_unique<TextDrawCache::Entry>();
                kept = cache->entry_.get();
            }
            kept->text = text;
            kept->font = style.font;
            kept->width = r.width();
            kept->numberOfLines = style.numberOfLines;
            kept->lineBreak = style.lineBreak;
            kept->alignment = style.alignment;
            // The runs were already applied above, so they can be moved into the entry.
            kept->runs = std::move(layoutRunList);
            kept->used = used;
            kept->rememberTarget(cr_);
            if (kept->layout) g_object_unref(kept->layout);
            kept->layout = made.release();
            ++cache->made_;
        }
    }
    cairo_save(cr_);
    cairo_new_path(cr_);
    addRect(r);
    // Clipping to r keeps non-wrapping or overflowing lines inside the rectangle.
    cairo_clip(cr_);
    // A one-line, non-wrapping layout has no width of its own: place it by hand.
    double x = r.x();
    if (pango_layout_get_width(layout) < 0) {
        // Pango cannot align without a width: in a width of 100, a 60-wide centred text starts 20
        // in.
        if (style.alignment == TextAlignment::Center) x += (r.width() - used.width) / 2;
        else if (style.alignment == TextAlignment::Right) x += r.width() - used.width;
    }
    cairo_move_to(cr_, x, r.y());
    // The style colour takes the global alpha here; run colours already carry it.
    setSource(style.color);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    return used;
}

Size Context::measureText(const std::string& text, const TextStyle& style, double maxWidth) {
    // Measuring uses the shared measuring layout, so this context's transform plays no part.
    return style.font.measure(text, maxWidth, style.numberOfLines, style.lineBreak);
}

void Context::pushGroup() {
    // Settling before the push clears the real canvas, not the group.
    settle();
    cairo_push_group(cr_);
    state_.push_back(state_.back());
    // Content inside starts at alpha 1 so the outer alpha is applied once, at popGroup.
    state_.back().alpha = 1.0;
}

void Context::popGroup(double alpha) {
    // Popping first makes back() the outer state, whose alpha multiplies the given one.
    if (state_.size() > 1) state_.pop_back();
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, alpha * state_.back().alpha);
}

}  // namespace sb
