#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

// Beats <-> seconds for a sequence: tempo changes in ticks, the last one in
// force until the end. 120 beats per minute until the first change.
class TempoMap {
public:
    struct Change {
        std::uint64_t tick;
        std::uint32_t microsecondsPerQuarter;
    };
    TempoMap() : TempoMap(480, {}) {}
    TempoMap(std::uint32_t ticksPerQuarter, std::vector<Change> changes);

    std::uint32_t ticksPerQuarter() const { return tpq_; }
    const std::vector<Change>& changes() const { return changes_; }
    double secondsForTick(double tick) const;
    double secondsForBeats(double beats) const { return secondsForTick(beats * tpq_); }
    double beatsForSeconds(double seconds) const;
    // Beats per minute at a tick.
    double tempoAt(double tick) const;

private:
    struct Segment {
        double tick;
        double seconds;       // at the segment's start
        double secondsPerTick;
    };
    std::uint32_t tpq_ = 480;
    std::vector<Change> changes_;
    std::vector<Segment> segments_;
};

// A standard MIDI file (format 0, 1 or 2) read into events with absolute ticks.
class MidiFile {
public:
    // A channel message (status 0x80-0xEF) or a meta event (status 0xFF, type in data1).
    struct Event {
        std::uint64_t tick = 0;
        std::uint8_t status = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
        bool isChannelMessage() const { return status >= 0x80 && status < 0xF0; }
    };
    // A note with its length, for drawing.
    struct Note {
        std::uint64_t tick = 0;
        std::uint64_t duration = 0;
        std::uint8_t channel = 0;
        std::uint8_t key = 0;
        std::uint8_t velocity = 0;
    };
    struct Track {
        std::vector<Event> events;   // in tick order; tempo and end-of-track metas included
        std::vector<Note> notes;
        std::uint64_t lengthTicks = 0;  // the end of the last event, a note's end included
        std::string name;
    };

    // Larger files are refused unread; a file that is not a regular one is refused unopened.
    static constexpr std::uint64_t kMaxFileBytes = 64u << 20;
    // A file of more events, notes and tracks together is refused: what is read
    // of it (some 40 bytes an event) stays under about 80 MB.
    static constexpr std::size_t kMaxEvents = std::size_t(1) << 21;
    static Result<MidiFile> read(const std::filesystem::path& path);
    static Result<MidiFile> parse(const std::vector<std::uint8_t>& bytes);

    std::uint16_t format() const { return format_; }
    std::uint32_t ticksPerQuarter() const { return tempo_.ticksPerQuarter(); }
    const std::vector<Track>& tracks() const { return tracks_; }
    const TempoMap& tempoMap() const { return tempo_; }
    double trackLengthBeats(std::size_t track) const;
    // The longest track, in beats.
    double lengthBeats() const;
    double lengthSeconds() const { return tempo_.secondsForBeats(lengthBeats()); }

private:
    std::uint16_t format_ = 0;
    std::vector<Track> tracks_;
    TempoMap tempo_;
};

}  // namespace sb
