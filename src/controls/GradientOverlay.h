#pragma once
#include "platform/ui/View.h"

// A radial shade centred in the view: black at alpha 0.1 in the centre to black at
// alpha 0.4 at a radius of the smaller side, continued beyond it.
class GradientOverlay : public sb::View {
public:
    explicit GradientOverlay(const sb::Rect& frame = {});
    std::string className() const override { return "GradientOverlay"; }
    void draw(sb::Context& ctx, const sb::Rect& rect) override;
};
