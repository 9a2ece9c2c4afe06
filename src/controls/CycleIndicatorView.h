#pragma once
#include <optional>

#include "platform/ui/View.h"

// A thin ring or arc drawn from a position between 0 and 1: the preview ring of
// the file lists. Touches pass through it.
class CycleIndicatorView : public sb::View {
public:
    explicit CycleIndicatorView(const sb::Rect& frame = {});
    std::string className() const override { return "CycleIndicatorView"; }

    // Stroke colour; black while none is set.
    std::optional<sb::Color> color() const { return color_; }
    void setColor(std::optional<sb::Color> color);
    // Position around the ring, 0 to 1 (1 = one full turn). Values outside are
    // taken to the nearest end; a value that is not a number counts as 0.
    double dotPos() const { return dotPos_; }
    void setDotPos(double pos);
    // 0: a short arc that begins at the position; 1: from the position on to
    // 3 o'clock; 2 and any other value: from 3 o'clock to the position.
    int dotMode() const { return dotMode_; }
    void setDotMode(int mode);
    // Takes effect at the next redraw.
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }

    void draw(sb::Context& ctx, const sb::Rect& rect) override;

private:
    std::optional<sb::Color> color_;
    double dotPos_ = 0;
    int dotMode_ = 0;
    double lineWidth_ = 3;
};
