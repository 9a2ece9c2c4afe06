#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/ui/View.h"

namespace sb {

// One or more lines of text, centred vertically in the bounds. Labels take no
// touches by default and have no background.
class Label : public View {
public:
    explicit Label(const Rect& frame = {});
    std::string className() const override { return "Label"; }

    const std::string& text() const { return text_; }
    // Plain text in the label's colour; forgets any coloured parts.
    void setText(const std::string& text);
    // Text made of parts in colours of their own (the label's font applies); text()
    // answers the parts joined.
    struct ColoredPart {
        std::string text;
        Color color;
    };
    void setColoredText(const std::vector<ColoredPart>& parts);
    const std::vector<ColoredPart>& coloredParts() const { return parts_; }
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& c);
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int n);
    LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreakMode m);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    // Shrinks the font (down to minimumScaleFactor of its size) until one line fits the width.
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool a);
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double f);
    std::optional<Color> shadowColor() const { return shadowColor_; }
    void setShadow(std::optional<Color> color, Size offset);

    // The font actually used for the current width.
    Font effectiveFont() const;
    // Where the text is drawn within bounds.
    Rect textRect() const;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void draw(Context& ctx, const Rect& rect) override;
    std::string accessibilityLabel() const override;
    std::string displayText() const override { return text_; }

private:
    // The text's size for the current text, font, width and line settings.
    Size measuredTextSize(const Font& font) const;

    std::string text_;
    std::vector<ColoredPart> parts_;
    Font font_ = Font::system(17);
    Color textColor_ = Color::black();
    std::optional<Color> highlightedTextColor_;
    TextAlignment alignment_ = TextAlignment::Left;
    int numberOfLines_ = 1;
    LineBreakMode lineBreak_ = LineBreakMode::TruncateTail;
    bool highlighted_ = false;
    bool enabled_ = true;
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};

    // Kept between frames while what they were made from stays the same.
    struct FittedFont {
        std::string text;
        Font font;
        double width = -1, minimumScaleFactor = 0;
        Font fitted;
    };
    mutable std::optional<FittedFont> fitted_;
    struct MeasuredText {
        std::string text;
        Font font;
        double width = -1;
        int numberOfLines = 0;
        LineBreakMode lineBreak = LineBreakMode::TruncateTail;
        Size size;
    };
    mutable std::optional<MeasuredText> measured_;
    TextDrawCache textCache_, shadowCache_;
};

}  // namespace sb
