#pragma once
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace sb {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class BlendMode { Normal, SourceAtop, SourceIn, Copy, Clear, Multiply, Screen, DestinationOut };

// A stretch of a text (byte offsets) drawn in its own colour.
struct TextColorRun {
    std::size_t start = 0;
    std::size_t length = 0;
    Color color;
};

struct GradientStop {
    double location;  // 0 to 1
    Color color;
};

// The layout of the text a view last drew, kept so that drawing the same text in the
// same font, width, line settings and colour runs at the same scale does not lay it
// out again. Any change of these lays it out anew. One per text a view draws.
class TextDrawCache {
public:
    TextDrawCache();
    ~TextDrawCache();
    TextDrawCache(const TextDrawCache&) = delete;
    TextDrawCache& operator=(const TextDrawCache&) = delete;

    // How many layouts drawing through this cache has made.
    int layoutsMade() const { return made_; }

private:
    friend class Context;
    struct Entry;
    std::unique_ptr<Entry> entry_;
    int made_ = 0;
};

// A drawing context in points over Cairo: a thin wrapper that keeps fill and
// stroke colours, a global alpha and a blend mode in its save/restore state.
class Context {
public:
    // Borrows cr; its current transform maps points to device pixels.
    explicit Context(cairo_t* cr);
    // Draws into the image's pixels, in points (the image's scale is applied).
    explicit Context(const Image& target);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Settles a canvas not cleared yet (see Image::draw) before handing out Cairo.
    cairo_t* cairo() {
        settle();
        return cr_;
    }

    void save();
    void restore();
    void translate(double x, double y);
    void scale(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform& t);
    AffineTransform currentTransform() const;

    void clipToRect(const Rect& r);
    void clipToRoundedRect(const Rect& r, double radius);
    // Clips to the current path and clears it.
    void clip(bool evenOdd = false);

    // Paths.
    void beginPath();
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
    // Angles in radians from 3 o'clock; clockwise on screen (y down) when clockwise is set.
    void arc(double cx, double cy, double radius, double startAngle, double endAngle, bool clockwise = true);
    void closePath();
    void addRect(const Rect& r);
    void addRoundedRect(const Rect& r, double radius);
    void addEllipse(const Rect& r);
    void fillPath(bool evenOdd = false);
    void strokePath();

    // State.
    void setFillColor(const Color& c) { state_.back().fill = c; }
    void setStrokeColor(const Color& c) { state_.back().stroke = c; }
    void setLineWidth(double w);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(double phase, const std::vector<double>& lengths);
    // Multiplies the alpha of everything drawn afterwards.
    void setAlpha(double alpha) { state_.back().alpha = alpha; }
    double alpha() const { return state_.back().alpha; }
    void setBlendMode(BlendMode mode);

    // Shapes.
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void clearRect(const Rect& r);
    void fillRoundedRect(const Rect& r, double radius);
    void strokeRoundedRect(const Rect& r, double radius);
    void fillEllipse(const Rect& r);
    void strokeEllipse(const Rect& r);

    // Gradients fill the current clip; extend continues the end colours beyond the ends.
    void drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end, bool extend = true);
    void drawRadialGradient(const std::vector<GradientStop>& stops, Point startCenter, double startRadius,
                            Point endCenter, double endRadius, bool extend = true);

    // Scales the image into the rectangle; a template image is painted in tint (when given).
    void drawImage(const Image& image, const Rect& r, const Color* tint = nullptr);
    // Tiles the image over the rectangle, starting at the context's origin.
    void fillRectWithPattern(const Rect& r, const Image& tile);

    // Text laid out in the rectangle's width from its top; clipped to the rectangle
    // when the style does not truncate. Answers the size of the drawn lines.
    Size drawText(const std::string& text, const Rect& r, const TextStyle& style);
    // The same with stretches in colours of their own; the rest takes the style's colour.
    // With a cache, the layout it holds is drawn again when it fits.
    Size drawText(const std::string& text, const Rect& r, const TextStyle& style, const std::vector<TextColorRun>& runs,
                  TextDrawCache* cache = nullptr);
    static Size measureText(const std::string& text, const TextStyle& style, double maxWidth);

    // Everything drawn until popGroup is composited at once with the alpha.
    void pushGroup();
    void popGroup(double alpha);

private:
    friend class Image;
    struct State {
        Color fill = Color::black();
        Color stroke = Color::black();
        double alpha = 1.0;
        BlendMode blend = BlendMode::Normal;
        bool clipped = false;
    };
    // Draws into a canvas whose pixels are left over from earlier use: they are cleared
    // before the first drawing, unless that drawing is an opaque fill of the whole canvas.
    struct UnclearedTarget {};
    Context(const Image& target, UnclearedTarget);
    void settle() {
        if (uncleared_) clearTarget();
    }
    void clearTarget();
    // Sets every pixel of the target to the fill colour (opaque).
    void fillTarget();
    // An opaque fill of the rectangle would set every pixel of the target.
    bool fillCoversTarget(const Rect& r) const;
    void setSource(const Color& c);
    cairo_t* cr_;
    bool owns_ = false;
    bool uncleared_ = false;
    std::vector<State> state_{State{}};
};

}  // namespace sb
