#pragma once
#include <vector>

// The waveform view's arithmetic on times and columns, free of any view.
namespace WaveGeometry {

// The nearest multiple of the beat; a time exactly between two goes to the later one.
// Without a usable beat (not above 0, or not a number) the time stays as it is.
double snapToBeat(double t, double beat);
// The end that makes the length from start the nearest whole number of beats.
double snapEndToBeats(double end, double start, double beat);

// The hold-to-zoom window for a view of `width` points over a file of `total`
// seconds: one millisecond per point, at most half the file, at least 2 % of it.
double zoomWindowLength(double width, double total);

// The beat grid's line positions (before rounding) across a view `width` wide.
// scale: points per second; origin: the file time at x = 0 (the zoom window's start,
// else 0). Lines at or after `start` move right so that the grid runs from the start
// handle. Nothing when the beat is not above 0 or lines would fall closer than a point.
std::vector<double> gridLines(double width, double scale, double origin, double beat, double start);

}  // namespace WaveGeometry
