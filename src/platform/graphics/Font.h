#pragma once
#include <limits>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace sb {

enum class TextAlignment { Left, Center, Right, Justified, Natural };

enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

// A font by name and size in points. Names follow the platform's style: "Play",
// "Play-Bold", "ArialMT"; a "-Bold"/"-Italic" suffix selects the face and families
// not installed fall back through fontconfig.
class Font {
public:
    Font() = default;  // the system font at 17 points
    Font(std::string name, double size) : name_(std::move(name)), size_(size) {}
    static Font named(const std::string& name, double size) { return Font(name, size); }
    static Font system(double size) { return Font(kSystemFamily, size); }
    static Font boldSystem(double size) { return Font(std::string(kSystemFamily) + "-Bold", size); }

    const std::string& name() const { return name_; }
    double size() const { return size_; }
    Font withSize(double size) const { return Font(name_, size); }
    // The fontconfig family and face the name stands for.
    std::string family() const;
    bool isBold() const;
    bool isItalic() const;

    // Height of one line of text (ascent + descent) and the ascent, in points.
    double lineHeight() const;
    double ascender() const;
    // Size of the text laid out in at most maxWidth points (infinity: one line per
    // paragraph) and at most numberOfLines lines (0: no limit).
    Size measure(const std::string& text, double maxWidth = std::numeric_limits<double>::infinity(),
                 int numberOfLines = 0, LineBreakMode mode = LineBreakMode::WordWrap) const;
    // Text editing: where the caret before the byte index stands (a zero-width
    // rectangle one line high) and the byte index nearest to a point, for text laid
    // out from (0, 0) in at most maxWidth points with word wrapping.
    Rect caretRect(const std::string& text, size_t byteIndex,
                   double maxWidth = std::numeric_limits<double>::infinity()) const;
    size_t indexAtPoint(const std::string& text, Point p,
                        double maxWidth = std::numeric_limits<double>::infinity()) const;

    friend bool operator==(const Font&, const Font&) = default;

    static constexpr const char* kSystemFamily = "Sans";

private:
    std::string name_ = kSystemFamily;
    double size_ = 17;
};

// How a run of text is drawn.
struct TextStyle {
    Font font;
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::Left;
    LineBreakMode lineBreak = LineBreakMode::TruncateTail;
    int numberOfLines = 1;  // 0: as many as needed
};

}  // namespace sb
