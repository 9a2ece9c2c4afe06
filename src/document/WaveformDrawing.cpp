/*
 * Turns a Waveform's per-point peak and mean-square values into vertical lines, one per whole unit
 * of width, so a view can stroke them without further arithmetic. Each column takes the largest
 * values of the points that fall into it. When a point covers fewer than two frames, only peaks
 * are produced, in the lighter colour. An optional marker maps a mark from the zoom window onto
 * the width.
 */
#include "document/WaveformDrawing.h"

#include <algorithm>
#include <cmath>

#include "document/Waveform.h"

WaveformDrawing WaveformDrawing::make(const Waveform* wave, double width, double height, bool trimMode,
                                      const std::optional<ZoomMarker>& zoom) {
    WaveformDrawing d;
    const int columns = int(width);
    if (zoom && zoom->zoomEnd != zoom->zoomStart) {
        // Example: width 400, window 10 to 20, mark 15 gives 400 / 10 * 5 = 200, then 200.5, so a
        // one-wide line lands on a pixel centre.
        const double x = double(std::round(float(width / (zoom->zoomEnd - zoom->zoomStart) *
                                                 (zoom->originalMark - zoom->zoomStart)))) + 0.5;
        d.marker = Line{x, 2, height - 2};
    }
    const int count = wave ? wave->count() : 0;
    if (count <= 0 || columns <= 0) return d;

    const double fpp = wave->framesPerPoint();
    const double mid = height / 2;
    const double scale = height / 2 - 2;
    const double perColumn = double(count) / columns;
    // Fewer than two frames a point: the peaks alone, in the lighter colour.
    if (fpp < 2) d.peakColor = trimMode ? Color{0, 0.8, 0.5, 1} : Color{0, 0.5, 0.8, 1};
    else d.peakColor = trimMode ? Color{0, 0.52, 0.325, 1} : Color{0, 0.325, 0.52, 1};
    d.meanSquareColor = trimMode ? Color{0, 0.8, 0.5, 1} : Color{0, 0.5, 0.8, 1};

    d.peaks.reserve(std::size_t(columns));
    int next = 0;
    float negMax = 0, posMax = 0;
    for (int j = 1; j <= columns; ++j) {
        const double upTo = perColumn * j;
        // The maxima are reset only when this column's bound passes the next unread point. With
        // 100 points over 400 columns (0.25 each), column 1 reads point 0 and columns 2 to 4
        // repeat it.
        if (upTo > next) {
            negMax = posMax = 0;
            for (; next < upTo && next < count; ++next) {
                negMax = std::max(negMax, wave->negativePeak(next));
                posMax = std::max(posMax, wave->positivePeak(next));
            }
        }
        d.peaks.push_back(Line{j - 0.5, mid - (negMax * scale + 0.5), mid + (posMax * scale + 0.5)});
    }
    if (fpp < 2) return d;

    d.meanSquares.reserve(std::size_t(columns));
    next = 0;
    float msMax = 0;
    for (int k = 1; k <= columns; ++k) {
        // Unlike the peaks' fractional bound, this bound is truncated, so a column whose truncated
        // end does not pass the next point repeats the previous value.
        const int end = int(perColumn * k);
        if (next < end) {
            msMax = 0;
            for (; next < end && next < count; ++next) msMax = std::max(msMax, wave->meanSquare(next));
        }
        d.meanSquares.push_back(Line{k - 0.5, mid - (msMax * scale + 0.5), mid + (msMax * scale + 0.5)});
    }
    return d;
}
