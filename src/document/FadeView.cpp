/*
 * In trim mode, draws translucent wedges over the waveform where the fades at the two trim handles
 * run, and vertical beat lines when snap is on. It ignores touches and takes every position,
 * length and flag from the WaveView it points to.
 */
#include "document/FadeView.h"

#include <cmath>

#include "document/WaveGeometry.h"
#include "document/WaveView.h"

FadeView::FadeView(const sb::Rect& frame, WaveView* waveView) : View(frame), waveView_(waveView) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void FadeView::draw(sb::Context& ctx, const sb::Rect&) {
    const double W = bounds().width(), H = bounds().height();
    const WaveView* w = waveView_;
    if (!w || !w->trimMode()) return;
    const double total = w->totalLength();

    // Wedges are drawn only in the unzoomed view.
    if (!w->isZoomed() && total > 0) {
        // Points per second, with edges floored and offset by half a point to hit pixel centers.
        // For example, W = 300 and total = 60 give s = 5, so start 10 gives x0 = 50.5 and a 2 s
        // fade gives x1 = 60.5.
        const double s = W / total;
        const double x0 = sb::floorF(float(s * w->startPos())) + 0.5;
        const double x1 = x0 + w->fadeIn() * s;
        const double x2 = sb::floorF(float(s * w->endPos())) + 0.5;
        const double x3 = x2 - w->fadeOut() * s;
        // A wedge from the handle's edge to where its fade ends, pointing at mid-height.
        auto wedge = [&](double edge, double inner) {
            ctx.moveTo(edge, 0);
            ctx.lineTo(inner, 0);
            ctx.lineTo(edge, H / 2);
            ctx.lineTo(inner, H);
            ctx.lineTo(edge, H);
            ctx.closePath();
        };
        ctx.beginPath();
        wedge(x0, x1);
        wedge(x2, x3);
        ctx.setFillColor(kWedgeColor);
        ctx.fillPath();
    }

    if (!w->trimSnap()) return;
    std::vector<double> xs;
    if (w->isZoomed()) {
        const double span = w->zoomEnd() - w->zoomStart();
        // Zoomed grids use the zoom window's scale and origin. Both cases anchor the beats at the
        // trim start.
        if (span > 0) xs = WaveGeometry::gridLines(W, W / span, w->zoomStart(), w->snapTime(), w->startPos());
    } else if (total > 0) {
        xs = WaveGeometry::gridLines(W, W / total, 0, w->snapTime(), w->startPos());
    }
    if (xs.empty()) return;
    ctx.setLineWidth(1);
    ctx.beginPath();
    for (double x : xs) {
        // Each line is rounded to a whole point and moved half a point so the 1-point stroke stays
        // crisp.
        const double px = sb::roundHalfAwayF(float(x)) + 0.5;
        ctx.moveTo(px, 1);
        ctx.lineTo(px, H - 2);
    }
    ctx.setStrokeColor(kGridColor);
    ctx.strokePath();
}
