/*
 * Tests the MIDI plotter view by building standard MIDI files in memory, writing them to a
 * temporary folder and loading them into a 200 x 128 plotter. Smf lays out the header and track
 * chunks, TrackBuilder turns events at absolute beats into one track body, and delta encodes the
 * gaps between events. Each test then checks some of these: the rendered picture's pixels, the
 * note lines for a given size, the track count, the length in beats and seconds, and the log lines
 * written while loading.
 */
#include "document/MidiPlotter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/foundation/Log.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using sb::Color;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Written into the header's division field as two big-endian bytes (0x00, 0x60); TrackBuilder
// multiplies beats by it, so one beat is 96 delta ticks.
constexpr std::uint16_t kTicks = 96;  // per beat

// A small standard MIDI file built up in memory.
struct Smf {
    // Format 0 holds a single track; the tempo test uses format 1 with a tempo track first.
    std::uint16_t format = 0;
    std::vector<Bytes> tracks;

    // The header chunk is "MThd", a length of 6, then format, track count and division as
    // big-endian 16-bit values; only the low byte of format and track count is filled, so up to
    // 255 tracks fit. Each track follows as "MTrk" plus its 32-bit big-endian body length.
    Bytes bytes() const {
        Bytes f = {'M',
                   'T',
                   'h',
                   'd',
                   0,
                   0,
                   0,
                   6,
                   0,
                   std::uint8_t(format),
                   0,
                   std::uint8_t(tracks.size()),
                   std::uint8_t(kTicks >> 8),
                   std::uint8_t(kTicks & 0xFF)};
        for (const auto& body : tracks) {
            const auto n = std::uint32_t(body.size());
            // For example, a 12-byte body gets the length bytes 0, 0, 0, 12.
            f.insert(f.end(), {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                               std::uint8_t(n)});
            f.insert(f.end(), body.begin(), body.end());
        }
        return f;
    }
};

// Writes a variable-length quantity: 7 bits per byte, the most significant group first, with 0x80
// set on every byte but the last. For example, 200 ticks gives 0x48 first, then 200 >> 7 = 1 is
// put in front as 0x81, giving 0x81 0x48; 0 gives a single 0x00.
void delta(Bytes& b, std::uint32_t ticks) {
    Bytes v{std::uint8_t(ticks & 0x7F)};
    while (ticks >>= 7) v.insert(v.begin(), std::uint8_t(0x80 | (ticks & 0x7F)));
    b.insert(b.end(), v.begin(), v.end());
}

// Builds one track from events at absolute beats, given in any order; events of
// the same beat keep the order they were given in.
struct TrackBuilder {
    // Each entry is an absolute beat and the raw event bytes, without their delta time.
    std::vector<std::pair<double, Bytes>> events;

    TrackBuilder& tempo(double beat, std::uint32_t bpm) {
        // A tempo meta event stores microseconds per beat in 24 bits; 120 bpm gives 500000.
        const std::uint32_t us = 60000000u / bpm;
        events.push_back({beat, {0xFF, 0x51, 0x03, std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)}});
        return *this;
    }
    TrackBuilder& on(double beat, int channel, int key, int velocity) {
        // A note-on status is 0x90 plus the channel, so channel must be 0 to 15.
        events.push_back({beat, {std::uint8_t(0x90 | channel), std::uint8_t(key), std::uint8_t(velocity)}});
        return *this;
    }
    TrackBuilder& off(double beat, int channel, int key) {
        // A note-off with velocity 0.
        events.push_back({beat, {std::uint8_t(0x80 | channel), std::uint8_t(key), 0}});
        return *this;
    }
    // The end-of-track event is pushed last, so the stable sort keeps it after any event at the
    // same beat.
    Bytes end(double beat) {
        events.push_back({beat, {0xFF, 0x2F, 0x00}});
        std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Bytes body;
        double at = 0;
        for (const auto& [when, bytes] : events) {
            // After sorting, each gap is non-negative; it is rounded to whole ticks, so events at
            // beats 1.0 and 3.0 get deltas 96 and 192.
            delta(body, std::uint32_t(std::lround((when - at) * kTicks)));
            at = when;
            body.insert(body.end(), bytes.begin(), bytes.end());
        }
        return body;
    }
};

// Returns the path so a test can write and load in one expression.
std::filesystem::path writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Whether every pixel of the picture is fully transparent.
bool blank(const sb::Image& img) {
    // Only alpha is checked, so any drawn colour counts as not blank.
    for (int y = 0; y < img.pixelHeight(); ++y)
        for (int x = 0; x < img.pixelWidth(); ++x)
            if (img.pixel(x, y).a > 0) return false;
    return true;
}

class MidiPlotterTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A 200 x 128 frame gives 128 points for the 128 MIDI keys.
        plotter = std::make_shared<MidiPlotter>(sb::Rect{0, 0, 200, 128});
        rootView().addSubview(plotter);
    }
    std::filesystem::path file(const std::string& name, const Bytes& bytes) {
        return writeFile(dir.path() / name, bytes);
    }
    // Renders the plotter, saves the picture under a "document-midiplot-" name in the test
    // pictures folder as a failing expectation if saving fails, and returns it for pixel checks.
    sb::Image shot(const std::string& name) {
        auto img = ui::render(*plotter);
        EXPECT_TRUE(ui::savePicture(img, "document-midiplot-" + name, sbtest::testPicturesDir()));
        return img;
    }

    // Each test gets its own temporary folder for the files it writes.
    sbtest::TempDir dir;
    std::shared_ptr<MidiPlotter> plotter;
};

}  // namespace

TEST_F(MidiPlotterTest, StartsEmptyTransparentAndUntouchable) {
    EXPECT_FALSE(plotter->isOpaque());
    EXPECT_FALSE(plotter->isUserInteractionEnabled());
    EXPECT_EQ(plotter->nTracks(), 0u);
    EXPECT_EQ(plotter->songLength(), 0.0);
    EXPECT_TRUE(blank(shot("empty")));
}

// A 4-beat file in a 200 x 128 view: 50 points a beat, one point a pitch step.
// Each note is a line of width 2 around y = 128 - key, from its start to its
// end, in its channel's colour with alpha velocity / 128.
TEST_F(MidiPlotterTest, DrawsEachNoteByBeatsPitchChannelAndVelocity) {
    struct Note {
        int channel, key, velocity;
        double start, end;
        Color color;
    };
    // Channels 14 and 15 share one colour; velocity 127 gives alpha 127/128, 64 gives 0.5 and 32
    // gives 0.25.
    const Note notes[] = {
        {0, 60, 127, 1.0, 3.0, Color::rgba(1, 0.2, 0.2, 127.0 / 128)},
        {5, 100, 127, 0.0, 1.0, Color::rgba(0.2, 0.2, 1, 127.0 / 128)},
        {2, 20, 64, 2.0, 4.0, Color::rgba(0.75, 1, 0.2, 0.5)},
        {14, 40, 127, 0.0, 0.5, Color::rgba(0.5, 0.2, 0.5, 127.0 / 128)},
        {15, 30, 127, 0.0, 0.5, Color::rgba(0.5, 0.2, 0.5, 127.0 / 128)},
        {3, 90, 32, 3.0, 4.0, Color::rgba(0.2, 1, 0.2, 0.25)},
    };
    TrackBuilder t;
    for (const auto& n : notes) t.on(n.start, n.channel, n.key, n.velocity).off(n.end, n.channel, n.key);
    Smf smf;
    // Ending the track at beat 4 makes the song 4 beats wide, so each beat is 50 points.
    smf.tracks.push_back(t.end(4.0));
    plotter->loadMidiFile(file("notes.mid", smf.bytes()));
    ASSERT_EQ(plotter->nTracks(), 1u);
    ASSERT_DOUBLE_EQ(plotter->numberOfBeats(), 4.0);

    const auto img = shot("notes");
    for (const auto& n : notes) {
        // Probes sample pixel centres: key 60 is drawn at y = 68 and covers rows 67 to 69, so row
        // is 67.5; a note from beat 1 to 3 runs from x1 = 50 to x2 = 150.
        const double row = 128 - n.key - 0.5, x1 = n.start * 50, x2 = n.end * 50;
        const std::string name = "channel " + std::to_string(n.channel) + " key " + std::to_string(n.key);
        EXPECT_TRUE(ui::pixelNear(img, {(x1 + x2) / 2, row}, n.color))
            << name << ": " << img.pixelAt({(x1 + x2) / 2, row}).toString();
        EXPECT_TRUE(ui::pixelNear(img, {x1 + 1, row + 1}, n.color)) << name;
        EXPECT_TRUE(ui::pixelNear(img, {x2 - 1, row}, n.color)) << name;
        // Notes ending at beat 4 reach x2 = 200, the right edge, so there is no pixel after them
        // to probe.
        if (x2 < 199) {
            EXPECT_EQ(img.pixelAt({x2 + 1, row}).a, 0) << name << " ends at its end";
        }
        // Notes starting at beat 0 begin on the left edge, with no pixel before them.
        if (x1 > 1) {
            EXPECT_EQ(img.pixelAt({x1 - 1, row}).a, 0) << name << " starts at its start";
        }
        // Two points above and below the probe row lies outside a line of width 2.
        EXPECT_EQ(img.pixelAt({(x1 + x2) / 2, row - 2}).a, 0) << name << " is two points high";
        EXPECT_EQ(img.pixelAt({(x1 + x2) / 2, row + 2}).a, 0) << name << " is two points high";
    }
}

// Pitch to height in single precision, halves away from zero; note 0 on the
// bottom edge. The stroke keeps the channel colour's float components and
// velocity / 128 as alpha.
TEST_F(MidiPlotterTest, PlacesPitchesByRoundedHeight) {
    struct Case {
        double height;
        int key;
        double y;
    };
    // The expected y is height minus the rounded key * height / 128, so key 0 lands on height and
    // a height of 0 puts every key at 0.
    const Case cases[] = {
        {128, 0, 128}, {128, 127, 1}, {100, 64, 50}, {100, 2, 98},  // 1.5625 -> 2
        {100, 127, 1},                                              // 99.21875 -> 99
        {64, 1, 63},                                                // 0.5 -> 1
        {64, 3, 62},                                                // 1.5 -> 2
        {0, 100, 0},
    };
    for (const auto& c : cases) {
        TrackBuilder t;
        Smf smf;
        // The note covers the whole 2-beat song, so its line spans the full width from 0 to 300.
        smf.tracks.push_back(t.on(0, 0, c.key, 100).off(2, 0, c.key).end(2));
        // The same file name is rewritten on every pass; each load replaces the previous song.
        plotter->loadMidiFile(file("pitch.mid", smf.bytes()));
        const auto lines = plotter->noteLines(300, c.height);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].y, c.y) << "key " << c.key << " in " << c.height;
        EXPECT_EQ(lines[0].x1, 0);
        EXPECT_EQ(lines[0].x2, 300);
        // Channel 0's colour is compared in float components, so the expected colour uses float
        // literals; alpha is 100 / 128 = 0.78125.
        EXPECT_EQ(lines[0].color, Color::rgba(1.0f, 0.2f, 0.2f, 100.0 / 128));
    }
}

TEST_F(MidiPlotterTest, SongLengthFollowsTheTempoMapOverTheLongestTrack) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::uint32_t>> tempos;  // beat, beats per minute
        double conductorEnd;
        std::vector<double> trackEnds;
        double beats, seconds;
    };
    // With no tempo event, 120 bpm is used: 8 beats last 4 s. At 120 then 60 bpm, 4 beats take 2 s
    // and 4 more take 4 s, 6 s in all. At 240 bpm the longest track's 10 beats last 2.5 s.
    const Case cases[] = {
        {"default tempo", {}, 0, {8}, 8, 4},
        {"120 bpm", {{0, 120}}, 0, {8}, 8, 4},
        {"slower after beat 4", {{0, 120}, {4, 60}}, 4, {8}, 8, 6},
        {"longest of three", {{0, 240}}, 0, {3, 10, 6}, 10, 2.5},
        {"tempo track not counted", {{0, 120}}, 12, {8}, 8, 4},
    };
    for (const auto& c : cases) {
        // Format 1 with the tempo track first; the expected track count and logged count are
        // trackEnds.size(), so that first track is not counted, and its 12-beat end in the last
        // case does not lengthen the song.
        Smf smf{1, {}};
        TrackBuilder conductor;
        for (const auto& [beat, bpm] : c.tempos) conductor.tempo(beat, bpm);
        smf.tracks.push_back(conductor.end(c.conductorEnd));
        for (double end : c.trackEnds) {
            TrackBuilder t;
            smf.tracks.push_back(t.on(0, 1, 60, 90).off(end, 1, 60).end(end));
        }
        // Collects the log lines written during the load so the messages can be checked.
        sb::LogCapture log;
        plotter->loadMidiFile(file("tempo.mid", smf.bytes()));
        EXPECT_EQ(plotter->nTracks(), c.trackEnds.size()) << c.name;
        EXPECT_DOUBLE_EQ(plotter->numberOfBeats(), c.beats) << c.name;
        EXPECT_DOUBLE_EQ(plotter->songLength(), c.seconds) << c.name;
        char line[80];
        // %g prints 4 and 2.5 without trailing zeros, matching the logged text.
        std::snprintf(line, sizeof line, "MidiPlotter: track length: %g seconds (%g beats)", c.seconds, c.beats);
        EXPECT_TRUE(log.contains(line)) << c.name;
        EXPECT_TRUE(log.contains("MidiPlotter: sequence has " + std::to_string(c.trackEnds.size()) + " tracks"));
        EXPECT_TRUE(log.contains("MidiPlotter: loading " + (dir.path() / "tempo.mid").string()));
    }
}

// Whatever replaces a drawn file, nothing of the old picture stays; a file that
// does not read, or has nothing to spread over the width, draws nothing and
// lasts 0 s.
TEST_F(MidiPlotterTest, FilesThatDoNotPlotDrawNothingAndLastNothing) {
    Smf good;
    good.tracks.push_back(TrackBuilder().on(0, 0, 60, 100).off(4, 0, 60).end(4));
    Smf noTracks;
    Smf silent;
    silent.tracks.push_back(TrackBuilder().end(0));
    Smf instant;  // a note that starts and ends at beat 0
    instant.tracks.push_back(TrackBuilder().on(0, 0, 60, 100).off(0, 0, 60).end(0));
    // Cutting to 20 bytes keeps the 14-byte header and only the first 6 bytes of the track chunk
    // header.
    Bytes truncated = good.bytes();
    truncated.resize(20);
    const Bytes text = {'h', 'e', 'l', 'l', 'o', '\n'};

    struct Case {
        const char* name;
        // With no bytes the file is never written, so loading finds nothing.
        std::optional<Bytes> bytes;  // none: the file does not exist
        // Files that parse keep their track count even though they draw nothing and last 0 beats.
        std::uint32_t tracks;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0},
        {"empty", Bytes{}, 0},
        {"text", text, 0},
        {"truncated", truncated, 0},
        {"no-tracks", noTracks.bytes(), 0},
        {"no-events", silent.bytes(), 1},
        {"zero-beats", instant.bytes(), 1},
    };
    for (const auto& c : cases) {
        // Every pass first loads and draws the good file, so a blank picture afterwards shows the
        // failed load cleared it.
        plotter->loadMidiFile(file("good.mid", good.bytes()));
        ASSERT_FALSE(blank(ui::render(*plotter)));
        // Each case uses its own file name, so the missing case's path never exists.
        const auto path = dir.path() / (std::string(c.name) + ".mid");
        if (c.bytes) writeFile(path, *c.bytes);
        plotter->loadMidiFile(path);
        EXPECT_EQ(plotter->nTracks(), c.tracks) << c.name;
        EXPECT_EQ(plotter->numberOfBeats(), 0.0) << c.name;
        EXPECT_EQ(plotter->songLength(), 0.0) << c.name;
        EXPECT_TRUE(plotter->noteLines(200, 128).empty()) << c.name;
        EXPECT_TRUE(blank(shot(std::string("failed-") + c.name))) << c.name;
    }
}

TEST_F(MidiPlotterTest, ClearEmptiesThePictureButKeepsTheLengths) {
    Smf smf;
    smf.tracks.push_back(TrackBuilder().on(0, 0, 60, 100).off(8, 0, 60).end(8));
    plotter->loadMidiFile(file("clear.mid", smf.bytes()));
    ASSERT_FALSE(blank(ui::render(*plotter)));
    // Clearing drops the tracks and picture but not the lengths: 8 beats at the default 120 bpm
    // stay 4 s.
    plotter->clear();
    EXPECT_EQ(plotter->nTracks(), 0u);
    EXPECT_TRUE(blank(shot("cleared")));
    EXPECT_DOUBLE_EQ(plotter->songLength(), 4.0);
    EXPECT_DOUBLE_EQ(plotter->numberOfBeats(), 8.0);
}
