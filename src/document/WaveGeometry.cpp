/*
 * Does the waveform view's time and position arithmetic on plain numbers: it snaps times to beats,
 * sizes the hold-to-zoom window and places beat-grid lines, with no view state.
 */
#include "document/WaveGeometry.h"

#include <algorithm>
#include <cmath>

namespace WaveGeometry {

namespace {
// Rejects zero, negative, NaN and infinite beats, which would make fmod meaningless.
bool usableBeat(double beat) { return std::isfinite(beat) && beat > 0; }
}  // namespace

double snapToBeat(double t, double beat) {
    if (!usableBeat(beat)) return t;
    // The half-beat offset turns fmod's floor into rounding: with t = 1.3 and a beat of 0.5,
    // fmod(1.55, 0.5) = 0.05, giving 1.3 - 0.05 + 0.25 = 1.5.
    return t - std::fmod(t + beat / 2, beat) + beat / 2;
}

double snapEndToBeats(double end, double start, double beat) {
    if (!usableBeat(beat)) return end;
    // With start 0.2, end 1.3 and a beat of 0.5 the length 1.1 rounds to 1.0, giving an end of
    // 1.2.
    return end - std::fmod(end - start + beat / 2, beat) + beat / 2;
}

double zoomWindowLength(double width, double total) {
    // For example, 375 points give 0.375 s, raised to 1.2 s for a 60-second file.
    double w = width * 0.001;
    if (w > total * 0.5)
        w = total * 0.5;
    else if (w < total * 0.02)
        w = total * 0.02;
    return w;
}

std::vector<double> gridLines(double width, double scale, double origin, double beat, double start) {
    std::vector<double> xs;
    // The check scale * beat >= 1 keeps lines at least a point apart.
    if (!(width > 0) || !usableBeat(beat) || !std::isfinite(scale) || !(scale * beat >= 1)) return xs;
    // The offset of the start handle within its beat, in points, computed in float precision.
    const double shift = scale * double(std::fmod(float(start + 0.0001), float(beat)));
    // Lines left of the view are skipped; a shifted one moves less than a beat.
    const double first = std::max(0.0, std::floor(origin / beat) - 1);
    for (double k = first;; ++k) {
        const double fileTime = k * beat;
        double x = scale * (fileTime - origin);
        if (fileTime >= start) x += shift;
        xs.push_back(x);
        // The last line pushed lies at or past the right edge.
        if (x >= width) break;
    }
    return xs;
}

}  // namespace WaveGeometry
