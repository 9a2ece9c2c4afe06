#include "document/WaveformDrawing.h"

#include <gtest/gtest.h>

#include "document/Waveform.h"

using Color = WaveformDrawing::Color;

namespace {
std::shared_ptr<Waveform> record(int count, double framesPerPoint) {
    auto w = std::make_shared<Waveform>(count);
    w->setFramesPerPoint(framesPerPoint);
    for (int i = 0; i < count; ++i) w->setPoint(i, 0.01f * i, 0.02f * i, 0.005f * i);
    return w;
}
}  // namespace

TEST(WaveformDrawing, NothingButTheBackgroundWithoutPoints) {
    auto d = WaveformDrawing::make(nullptr, 100, 50, false);
    EXPECT_EQ(d.background, Color::whiteLevel(0.13));
    EXPECT_TRUE(d.peaks.empty());
    Waveform none(0);
    EXPECT_TRUE(WaveformDrawing::make(&none, 100, 50, false).peaks.empty());
    EXPECT_TRUE(WaveformDrawing::make(record(10, 4).get(), 0, 50, false).peaks.empty());
}

// Negative peaks above the centre line, positive below, scaled by half the height less 2.
TEST(WaveformDrawing, PeakLinesPerColumn) {
    auto w = record(20, 4);  // two points per column over 10 columns
    auto d = WaveformDrawing::make(w.get(), 10, 100, false);
    ASSERT_EQ(d.peaks.size(), 10u);
    for (int j = 0; j < 10; ++j) {
        const int last = 2 * j + 1;  // the larger of the column's two points
        EXPECT_DOUBLE_EQ(d.peaks[j].x, j + 0.5);
        EXPECT_NEAR(d.peaks[j].y0, 50 - (0.01 * last * 48 + 0.5), 1e-5);
        EXPECT_NEAR(d.peaks[j].y1, 50 + (0.02 * last * 48 + 0.5), 1e-5);
        EXPECT_NEAR(d.meanSquares[j].y0, 50 - (0.005 * last * 48 + 0.5), 1e-5);
        EXPECT_NEAR(d.meanSquares[j].y1, 50 + (0.005 * last * 48 + 0.5), 1e-5);
    }
}

// Fewer points than columns: columns without a new point repeat the last one, and
// with under two frames a point only the peaks show, in the lighter colour.
TEST(WaveformDrawing, FewPointsRepeatColumnsInOneColour) {
    auto w = record(4, 1);
    auto d = WaveformDrawing::make(w.get(), 10, 100, false);
    ASSERT_EQ(d.peaks.size(), 10u);
    EXPECT_TRUE(d.meanSquares.empty());
    EXPECT_EQ(d.peakColor, (Color{0, 0.5, 0.8, 1}));
    // o = 0.4: column j takes the points below 0.4 j not taken yet: 0, -, 1, -, -, 2, -, 3, -, -.
    const int point[] = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
    for (int j = 0; j < 10; ++j) EXPECT_NEAR(d.peaks[j].y1, 50 + (0.02 * point[j] * 48 + 0.5), 1e-5) << j;
}

TEST(WaveformDrawing, ColoursFollowTrimModeAndDensity) {
    struct Case {
        double fpp;
        bool trim;
        Color peak, meanSquare;
    } cases[] = {
        {1.5, false, {0, 0.5, 0.8, 1}, {}},
        {1.5, true, {0, 0.8, 0.5, 1}, {}},
        {2.0, false, {0, 0.325, 0.52, 1}, {0, 0.5, 0.8, 1}},
        {500, true, {0, 0.52, 0.325, 1}, {0, 0.8, 0.5, 1}},
    };
    for (const auto& c : cases) {
        auto d = WaveformDrawing::make(record(30, c.fpp).get(), 30, 40, c.trim);
        EXPECT_EQ(d.peakColor, c.peak) << c.fpp << c.trim;
        EXPECT_EQ(d.meanSquares.empty(), c.fpp < 2);
        if (c.fpp >= 2) {
            EXPECT_EQ(d.meanSquareColor, c.meanSquare);
        }
    }
}

TEST(WaveformDrawing, ZoomMarkerStandsWhereTheHandleWas) {
    auto d = WaveformDrawing::make(record(30, 4).get(), 300, 80, true, WaveformDrawing::ZoomMarker{10, 12, 11.005});
    ASSERT_TRUE(d.marker);
    EXPECT_DOUBLE_EQ(d.marker->x, 151.5);  // 150.75 rounds to 151
    EXPECT_EQ(d.marker->y0, 2);
    EXPECT_EQ(d.marker->y1, 78);
    EXPECT_EQ(d.markerColor, (Color{0.5, 0, 0.8, 0.5}));
    EXPECT_FALSE(WaveformDrawing::make(record(30, 4).get(), 300, 80, true).marker);
}
