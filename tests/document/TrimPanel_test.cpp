/*
 * Tests TrimPanel's static helpers without any views: reading a tempo from a file name, picking
 * the opening tempo from the name or a stored value, the snap time for a tempo, the fade, clock
 * and length texts, and the nudge step for each button tag.
 */
#include "document/TrimPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(TrimPanelTempo, ReadsTheTempoInTheNameWithinBounds) {
    // Four hundred nines must be rejected as out of range rather than read as a tempo.
    const std::string longDigits(400, '9');
    const struct {
        std::string name;
        float found;    // findBpmInString
        // Where findBpmInString finds nothing and gives 0, guessBpm falls back to 120.
        float guessed;  // guessBpm
    } cases[] = {
        {"loop 96bpm.wav", 96, 96},
        {"drums_120-BPM.caf", 120, 120},
        {"take.wav", 0, 120},
        {"/library/sets/beat 90bpm.wav", 90, 90},
        {"loop96Bpm.aif", 96, 96},
        {"1bpm.wav", 1, 1},
        {"999bpm.wav", 999, 999},
        // Out of range: no tempo, so the stored one or 120 takes over.
        {"0bpm.wav", 0, 120},
        {"1000bpm.wav", 0, 120},
        {"99999999999bpm.wav", 0, 120},
        {longDigits + "bpm.wav", 0, 120},
        // Only the name counts, without its extension.
        {"/music/120bpm/take.wav", 0, 120},
        {"take.96bpm", 0, 120},
    };
    for (const auto& c : cases) {
        // The trace is cut to 40 characters so the 400-digit name stays readable in failures.
        SCOPED_TRACE(c.name.substr(0, 40));
        EXPECT_EQ(Utils::findBpmInString(c.name), c.found);
        EXPECT_EQ(TrimPanel::guessBpm(c.name), c.guessed);
    }
}

TEST(TrimPanelTempo, OpeningTempoPrefersTheNameThenTheStoredTempo) {
    const struct {
        const char* name;
        double stored;
        // A name with no usable tempo falls back to the stored tempo; a stored value of 0, -5,
        // 5000 or NaN gives 120 instead.
        double bpm;
    } cases[] = {
        {"beat 90bpm.wav", 100, 90},
        {"beat.wav", 100, 100},
        {"beat.wav", 0, 120},
        {"beat.wav", -5, 120},
        {"beat.wav", 5000, 120},
        {"beat.wav", NAN, 120},
        {"beat 0bpm.wav", 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
        EXPECT_DOUBLE_EQ(TrimPanel::openingBpm(c.name, c.stored), c.bpm);
    }
    // The snap time is one beat, 60 / bpm: 100 bpm gives 0.6 s and 120 gives 0.5 s.
    EXPECT_DOUBLE_EQ(TrimPanel::snapTimeForBpm(100), 0.6);
    EXPECT_DOUBLE_EQ(TrimPanel::snapTimeForBpm(120), 0.5);
    // Never an infinite, zero or negative beat.
    for (double bpm : {0.0, -1.0, 1e12, double(INFINITY), double(NAN)}) EXPECT_DOUBLE_EQ(TrimPanel::snapTimeForBpm(bpm), 0.5);
}

TEST(TrimPanelTexts, FadeAndSelectionTexts) {
    const struct {
        double seconds;
        const char* text;
    } fades[] = {{0, "OFF"}, {0.003, "3 ms"}, {0.25, "250 ms"}, {1, "1.000 s"}, {1.5, "1.500 s"}, {999, "999.000 s"}};
    for (const auto& f : fades) EXPECT_EQ(TrimPanel::fadeTimeText(f.seconds), f.text) << f.seconds;

    EXPECT_EQ(TrimPanel::clockText(0), "00:00.000");
    EXPECT_EQ(TrimPanel::clockText(10), "00:10.000");
    EXPECT_EQ(TrimPanel::clockText(61.25), "01:01.250");
    // In beats the length is (end - start) / beat: (2 - 0) / 0.5 = 4 and (2.25 - 1) / 0.5 = 2.5.
    EXPECT_EQ(TrimPanel::lengthText(0, 2, true, 0.5), "4 beats");
    EXPECT_EQ(TrimPanel::lengthText(1, 2.25, true, 0.5), "2.5 beats");
    EXPECT_EQ(TrimPanel::lengthText(0, 2, false, 0.5), "00:02.000");
    // A beat that is no length falls back to the time.
    EXPECT_EQ(TrimPanel::lengthText(0, 2, true, 0), "00:02.000");
}

TEST(TrimPanelNudge, TagsGiveTheSteps) {
    const struct {
        // Tags -1 and 1 both give -100 ms, while -6 and 6 both give 100 ms; 0, 7 and -7 give no
        // step.
        int tag, ms;
    } cases[] = {{-1, -100}, {-3, -1}, {-6, 100}, {1, -100}, {4, 1}, {6, 100}, {0, 0}, {7, 0}, {-7, 0}};
    for (const auto& c : cases) EXPECT_EQ(TrimPanel::nudgeMilliseconds(c.tag), c.ms) << c.tag;
}

}  // namespace
