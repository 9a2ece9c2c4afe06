#pragma once
#include <optional>
#include <vector>

class Waveform;

// What the waveform view draws for a record, worked out without any drawing
// context: the background, one vertical peak line per column (negative half above
// the centre line, positive half below), the mean-square lines when a point holds
// two frames or more, and the zoom marker.
struct WaveformDrawing {
    struct Color {
        double r = 0, g = 0, b = 0, a = 1;
        bool operator==(const Color&) const = default;
    };
    struct Line {
        double x, y0, y1;
    };
    // Where the dragged handle stood before the zoom, and the zoom window (seconds).
    struct ZoomMarker {
        double zoomStart, zoomEnd, originalMark;
    };

    Color background{0.13, 0.13, 0.13, 1};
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
