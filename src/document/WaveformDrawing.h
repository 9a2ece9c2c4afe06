#pragma once
#include <optional>
#include <vector>

#include "platform/graphics/Color.h"

class Waveform;

// What the waveform view draws for a record, worked out without any drawing
// context: the background, one vertical peak line per column (negative half above
// the centre line, positive half below), the mean-square lines when a point holds
// two frames or more, and the zoom marker.
struct WaveformDrawing {
    using Color = sb::Color;
    struct Line {
        double x, y0, y1;
    };
    // Where the dragged handle stood before the zoom, and the zoom window (seconds).
    struct ZoomMarker {
        double zoomStart, zoomEnd, originalMark;
    };

    Color background = Color::whiteLevel(0.13);
    Color peakColor;
    std::vector<Line> peaks;
    Color meanSquareColor;
    std::vector<Line> meanSquares;
    std::optional<Line> marker;
    Color markerColor{0.5, 0, 0.8, 0.5};
    double lineWidth = 1;

    // width and height: the view's bounds; wave: zoomWave when zoomed, else fullWave.
    static WaveformDrawing make(const Waveform* wave, double width, double height, bool trimMode,
                                const std::optional<ZoomMarker>& zoom = std::nullopt);
};
