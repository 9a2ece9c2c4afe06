#pragma once
#include "platform/ui/View.h"

class WaveView;

// The transparent overlay of the waveform view: in trim mode the fade-in and
// fade-out wedges (when not zoomed) and, with snapping on, the beat grid.
class FadeView : public sb::View {
public:
    static constexpr sb::Color kWedgeColor{0, 0.25, 0.5, 0.4};
    static constexpr sb::Color kGridColor{0.3, 0.5, 1.0, 0.5};

    FadeView(const sb::Rect& frame, WaveView* waveView);
    std::string className() const override { return "FadeView"; }
    void draw(sb::Context& ctx, const sb::Rect& rect) override;

private:
    WaveView* waveView_;  // the owner: not owned
};
