#include <gtest/gtest.h>

#include <chrono>

#include "platform/audio/MidiFile.h"

using namespace sb;

namespace {

std::vector<std::uint8_t> header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, std::uint8_t(format >> 8), std::uint8_t(format),
            std::uint8_t(tracks >> 8), std::uint8_t(tracks), std::uint8_t(division >> 8), std::uint8_t(division)};
}

void track(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& body) {
    const auto n = std::uint32_t(body.size());
    file.insert(file.end(), {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                             std::uint8_t(n)});
    file.insert(file.end(), body.begin(), body.end());
}

}  // namespace

TEST(MidiFile, ReadsEventsNotesTempoAndTrackLengths) {
    auto f = header(1, 2, 96);
    // Tempo track: 120 bpm, then 60 bpm from beat 2.
    track(f, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        //
              0x81, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // delta 192
              0x00, 0xFF, 0x2F, 0x00});
    // Notes with running status: C4 for one beat, then E4 for two beats.
    track(f, {0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd',  //
              0x00, 0x90, 60, 100, 0x60, 60, 0,             // running status, velocity 0 = off
              0x00, 64, 90, 0x81, 0x40, 0x80, 64, 0,        //
              0x00, 0xFF, 0x2F, 0x00});
    auto m = MidiFile::parse(f);
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->tracks().size(), 2u);
    const auto& lead = m->tracks()[1];
    EXPECT_EQ(lead.name, "Lead");
    ASSERT_EQ(lead.notes.size(), 2u);
    EXPECT_EQ(lead.notes[0].key, 60);
    EXPECT_EQ(lead.notes[0].duration, 96u);
    EXPECT_EQ(lead.notes[1].key, 64);
    EXPECT_EQ(lead.notes[1].tick, 96u);
    EXPECT_EQ(lead.notes[1].duration, 192u);
    EXPECT_DOUBLE_EQ(m->trackLengthBeats(1), 3.0);
    EXPECT_DOUBLE_EQ(m->lengthBeats(), 3.0);
    // Two beats at 120 bpm, one at 60.
    EXPECT_DOUBLE_EQ(m->lengthSeconds(), 2.0);
}

TEST(MidiFile, TempoMapConvertsBothWays) {
    TempoMap map(480, {{960, 1000000}, {0, 250000}});  // 240 bpm, then 60 bpm from beat 2
    const std::pair<double, double> cases[] = {{0, 0}, {1, 0.25}, {2, 0.5}, {3, 1.5}, {4.5, 3.0}};
    for (auto [beats, seconds] : cases) {
        EXPECT_DOUBLE_EQ(map.secondsForBeats(beats), seconds) << beats;
        EXPECT_DOUBLE_EQ(map.beatsForSeconds(seconds), beats) << seconds;
    }
    EXPECT_DOUBLE_EQ(map.tempoAt(0), 240);
    EXPECT_DOUBLE_EQ(map.tempoAt(2000), 60);
    EXPECT_DOUBLE_EQ(TempoMap().secondsForBeats(4), 2.0);  // 120 bpm without changes
}

TEST(MidiFile, RefusesWhatIsNotAMidiFile) {
    auto truncated = header(0, 1, 96);
    truncated.insert(truncated.end(), {'M', 'T', 'r', 'k', 0, 0, 1, 0, 0x00, 0x90});
    auto noRunningStatus = header(0, 1, 96);
    track(noRunningStatus, {0x00, 60, 100});
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0},
        header(0, 0, 96),  // no tracks
        header(0, 1, 0),   // no division
        truncated,
        noRunningStatus,
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(MidiFile::parse(cases[i])) << i;
}

// A data byte with its top bit set is masked the same way in the event and in the drawn note.
TEST(MidiFile, MasksStrayHighBitsOfNoteData) {
    auto f = header(0, 1, 96);
    track(f, {0x00, 0x90, 60, 200,   // velocity 200 -> 72
              0x60, 0x80, 60, 0,     //
              0x00, 0x90, 62, 0x80,  // velocity 0x80 -> 0: a note-off, no note
              0x00, 0xFF, 0x2F, 0x00});
    auto m = MidiFile::parse(f);
    ASSERT_TRUE(m) << m.error().message;
    const auto& t = m->tracks()[0];
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.notes[0].velocity, 72);
    ASSERT_GE(t.events.size(), 3u);
    EXPECT_EQ(t.events[0].data2, 72);
    EXPECT_EQ(t.events[2].data2, 0);
}

TEST(MidiFile, ATrackEndsNoEarlierThanItsLastTempoChange) {
    // A track cut off after a tempo change, without an end-of-track event.
    auto f = header(1, 1, 96);
    track(f, {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x83, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    auto m = MidiFile::parse(f);
    ASSERT_TRUE(m) << m.error().message;
    const auto& t = m->tracks()[0];
    ASSERT_FALSE(t.events.empty());
    EXPECT_EQ(t.events.back().tick, 96u + 384u);
    EXPECT_EQ(t.lengthTicks, 96u + 384u);
}

// What is read of a file grows with its events, up to a bound: a file over it is
// refused. Many tracks of one note each read in time proportional to them.
TEST(MidiFile, RefusesAFileOfTooManyEventsAndReadsManyTracks) {
    std::vector<std::uint8_t> notes = {0x00, 0x90, 60, 100};
    notes.reserve(3 * MidiFile::kMaxEvents + 16);
    while (notes.size() < 3 * MidiFile::kMaxEvents) notes.insert(notes.end(), {0x00, 60, 0});  // running status
    notes.insert(notes.end(), {0x00, 0xFF, 0x2F, 0x00});
    auto crowded = header(0, 1, 96);
    track(crowded, notes);
    auto refused = MidiFile::parse(crowded);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The MIDI file holds too many events.");

    auto many = header(1, 65535, 96);
    for (int t = 0; t < 65535; ++t) track(many, {0x00, std::uint8_t(0x90 | (t % 16)), std::uint8_t(t % 128), 100});
    const auto start = std::chrono::steady_clock::now();
    auto m = MidiFile::parse(many);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->tracks().size(), 65535u);
    // Never released: each note ends with its track.
    ASSERT_EQ(m->tracks()[65534].notes.size(), 1u);
    EXPECT_EQ(m->tracks()[65534].notes[0].key, 65534 % 128);
    EXPECT_EQ(m->tracks()[65534].notes[0].channel, 65534 % 16);
#if defined(SB_SANITIZED)
    const double bound = 4.0;  // the sanitizers slow the reading several times over
#else
    const double bound = 1.0;
#endif
    EXPECT_LT(took, bound);
}
