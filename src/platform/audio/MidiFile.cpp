/*
 * Parses a standard MIDI file into per-track events with absolute ticks, notes paired from
 * note-ons and note-offs, and a tempo map. A bounds-checked Reader walks the bytes and records
 * failure in ok rather than stopping, so parse checks ok after groups of reads. Tempo changes from
 * every track are gathered into a TempoMap of segments, each holding its start tick, start second
 * and seconds per tick, which the lookups binary-search. A running count of items across tracks
 * caps memory use.
 */
#include "platform/audio/MidiFile.h"

#include <algorithm>
#include <iterator>

#include "platform/foundation/FileSystem.h"

namespace sb {

TempoMap::TempoMap(std::uint32_t ticksPerQuarter, std::vector<Change> changes)
    : tpq_(ticksPerQuarter ? ticksPerQuarter : 480), changes_(std::move(changes)) {
    std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.tick < b.tick; });
    // Before any change the tempo is 0.5 s per quarter, which is 120 BPM. With tpq 480 that is
    // about 0.00104 s per tick.
    double seconds = 0, tick = 0, spt = 0.5 / tpq_;
    segments_.push_back({0, 0, spt});
    for (const auto& c : changes_) {
        // A zero tempo would make ticks take no time, so such changes are ignored.
        if (c.microsecondsPerQuarter == 0) continue;
        // With tpq 480 and a change at tick 960 to 1000000 µs, seconds becomes 960 × 0.5 / 480 =
        // 1.0 and spt becomes 1/480.
        seconds += (double(c.tick) - tick) * spt;
        tick = double(c.tick);
        spt = c.microsecondsPerQuarter / 1e6 / tpq_;
        // At a repeated tick the later change replaces the segment, and the stable sort keeps file
        // order. Segment ticks therefore stay strictly increasing for upper_bound.
        if (segments_.back().tick == tick) segments_.back() = {tick, seconds, spt};
        else segments_.push_back({tick, seconds, spt});
    }
}

double TempoMap::secondsForTick(double tick) const {
    // Negative ticks are extrapolated at the first segment's tempo.
    if (tick <= 0) return tick * segments_.front().secondsPerTick;
    // The first segment starting after tick is found, and the one before it holds tick. Because
    // tick > 0 and the first segment starts at 0, prev is always valid.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](double t, const Segment& s) { return t < s.tick; });
    const Segment& s = *std::prev(it);
    return s.seconds + (tick - s.tick) * s.secondsPerTick;
}

double TempoMap::beatsForSeconds(double seconds) const {
    if (seconds <= 0) return seconds / (segments_.front().secondsPerTick * tpq_);
    auto it = std::upper_bound(segments_.begin(), segments_.end(), seconds,
                               [](double t, const Segment& s) { return t < s.seconds; });
    const Segment& s = *std::prev(it);
    return (s.tick + (seconds - s.seconds) / s.secondsPerTick) / tpq_;
}

double TempoMap::tempoAt(double tick) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](double t, const Segment& s) { return t < s.tick; });
    // A tick before 0 lies before every segment, so the first segment's tempo is used.
    const Segment& s = it == segments_.begin() ? segments_.front() : *std::prev(it);
    return 60.0 / (s.secondsPerTick * tpq_);
}

namespace {

struct Reader {
    const std::vector<std::uint8_t>& b;
    std::size_t pos;
    std::size_t end;
    bool ok = true;
    std::uint8_t u8() {
        // Reading past the end yields 0 and clears ok. Every later read also fails.
        if (pos >= end) {
            ok = false;
            return 0;
        }
        return b[pos++];
    }
    std::uint32_t be(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | u8();
        return v;
    }
    // Each byte carries 7 bits, and a set high bit means more bytes follow: 0x81 0x00 gives 128.
    std::uint32_t varLen() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t c = u8();
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80)) return v;
        }
        ok = false;  // longer than four bytes
        return v;
    }
    void skip(std::size_t n) {
        // Comparing n with the remaining bytes avoids overflow in pos + n.
        if (n > end - pos) {
            ok = false;
            pos = end;
        } else {
            pos += n;
        }
    }
};

// Program change and channel pressure carry one data byte; every other channel message carries
// two.
int dataBytes(std::uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0: return 1;
        default: return 2;
    }
}

}  // namespace

Result<MidiFile> MidiFile::read(const std::filesystem::path& path) {
    auto text = files::readRegularFile(path, kMaxFileBytes);
    if (!text) return makeError("Could not open " + path.string() + ": " + text.error().message, text.error().code);
    std::vector<std::uint8_t> bytes(text->begin(), text->end());
    // Frees the text's storage before parsing, so only the byte vector is held.
    std::string().swap(*text);  // one copy of the file at a time
    return parse(bytes);
}

Result<MidiFile> MidiFile::parse(const std::vector<std::uint8_t>& bytes) {
    Reader r{bytes, 0, bytes.size()};
    if (r.be(4) != 0x4D546864) return makeError("Not a MIDI file.");  // "MThd"
    const std::uint32_t headerLength = r.be(4);
    if (!r.ok || headerLength < 6) return makeError("Damaged MIDI header.");
    MidiFile f;
    f.format_ = std::uint16_t(r.be(2));
    const std::uint16_t trackCount = std::uint16_t(r.be(2));
    const std::uint16_t division = std::uint16_t(r.be(2));
    r.skip(headerLength - 6);
    if (!r.ok || f.format_ > 2) return makeError("Damaged MIDI header.");
    std::uint32_t tpq = division;
    // The high byte is minus the frames per second. For division 0xE728, fps is 25 and there are
    // 40 ticks per frame, giving 25 × 40 / 2 = 500 ticks per quarter.
    if (division & 0x8000) {
        // SMPTE time: frames per second times ticks per frame; one beat stands for half a second.
        const int fps = -std::int8_t(division >> 8);
        tpq = std::uint32_t(std::max(1, fps * (division & 0xFF) / 2));
    }
    if (tpq == 0) return makeError("Damaged MIDI header.");
    std::vector<TempoMap::Change> tempos;
    // What the notes of the track being read left on: open[ch][key], and which keys
    // those are, so a track's end closes them without a look at every key.
    struct Open {
        std::uint64_t tick;
        std::uint8_t velocity;
        bool on = false;
    };
    // Indexed ch*128+key and reused across tracks. opened lists the indices to close at a track's
    // end and may hold repeats, which closeNote ignores once a note is off.
    std::vector<Open> open(16 * 128);
    std::vector<std::uint16_t> opened;
    std::size_t items = 0;  // events and notes of the tracks read so far
    // The loop also ends when fewer than 8 bytes remain for a chunk header, even if trackCount
    // promises more.
    for (std::uint16_t t = 0; t < trackCount && r.pos + 8 <= bytes.size(); ++t) {
        const std::uint32_t id = r.be(4);
        const std::uint32_t length = r.be(4);
        if (length > bytes.size() - r.pos) return makeError("Damaged MIDI track.");
        if (id != 0x4D54726B) {  // not "MTrk": skip unknown chunks
            r.skip(length);
            // Unknown chunks do not count toward trackCount. With t at 0, the decrement wraps and
            // the increment brings it back to 0.
            --t;
            continue;
        }
        // A separate reader bounded to the chunk keeps a damaged track from reading into the next
        // chunk.
        Reader tr{bytes, r.pos, r.pos + length};
        r.skip(length);
        Track track;
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        auto closeNote = [&](std::uint8_t ch, std::uint8_t key) {
            Open& o = open[ch * 128u + key];
            if (!o.on) return;
            track.notes.push_back({o.tick, tick - o.tick, ch, key, o.velocity});
            track.lengthTicks = std::max(track.lengthTicks, tick);
            o.on = false;
        };
        while (tr.ok && tr.pos < tr.end) {
            if (items + track.events.size() + track.notes.size() >= kMaxEvents)
                return makeError("The MIDI file holds too many events.");
            tick += tr.varLen();
            std::uint8_t status = tr.u8();
            // A truncated track ends quietly, and what was read of it is kept.
            if (!tr.ok) break;
            if (status == 0xFF) {
                const std::uint8_t type = tr.u8();
                const std::uint32_t len = tr.varLen();
                const std::size_t at = tr.pos;
                tr.skip(len);
                if (!tr.ok) break;
                // Set Tempo holds three big-endian bytes of microseconds per quarter: 07 A1 20 is
                // 500000, which is 120 BPM.
                if (type == 0x51 && len == 3) {
                    const std::uint32_t us = (std::uint32_t(bytes[at]) << 16) | (std::uint32_t(bytes[at + 1]) << 8) |
                                             bytes[at + 2];
                    tempos.push_back({tick, us});
                    track.events.push_back({tick, 0xFF, 0x51, 0});
                    track.lengthTicks = std::max(track.lengthTicks, tick);
                } else if (type == 0x03 && track.name.empty()) {
                    track.name.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + len));
                } else if (type == 0x2F) {
                    track.events.push_back({tick, 0xFF, 0x2F, 0});
                    track.lengthTicks = std::max(track.lengthTicks, tick);
                    break;
                }
                continue;
            }
            // System exclusive data is skipped without clearing running status.
            if (status == 0xF0 || status == 0xF7) {
                tr.skip(tr.varLen());
                continue;
            }
            std::uint8_t d1 = 0;
            // Running status: this byte is the first data byte, and the previous status is reused.
            if (status < 0x80) {
                if (!running) return makeError("Damaged MIDI track.");
                d1 = status;
                status = running;
            } else {
                running = status;
                d1 = tr.u8();
            }
            // Data bytes are seven bits; a stray high bit is dropped here once, for events and notes alike.
            d1 &= 0x7F;
            const std::uint8_t d2 = dataBytes(status) == 2 ? tr.u8() & 0x7F : 0;
            if (!tr.ok) break;
            const std::uint8_t ch = status & 0x0F, key = d1;
            const std::uint8_t kind = status & 0xF0;
            // A note-on with velocity 0 acts as a note-off. A repeated note-on on the same key
            // first ends the sounding note at this tick.
            if (kind == 0x90 && d2 > 0) {
                closeNote(ch, key);
                open[ch * 128u + key] = {tick, d2, true};
                opened.push_back(std::uint16_t(ch * 128u + key));
            } else if (kind == 0x80 || kind == 0x90) {
                closeNote(ch, key);
            }
            track.events.push_back({tick, status, d1, d2});
            track.lengthTicks = std::max(track.lengthTicks, tick);
        }
        // Notes never released end with the track, in the order of their channels and keys.
        std::sort(opened.begin(), opened.end());
        // Here tick is the track's last tick, so hanging notes end there.
        for (std::uint16_t k : opened) closeNote(std::uint8_t(k / 128), std::uint8_t(k % 128));
        opened.clear();
        std::stable_sort(track.notes.begin(), track.notes.end(),
                         [](const Note& a, const Note& b) { return a.tick < b.tick; });
        // The extra 1 counts the track itself toward kMaxEvents.
        items += track.events.size() + track.notes.size() + 1;
        f.tracks_.push_back(std::move(track));
    }
    if (f.tracks_.empty()) return makeError("The MIDI file has no tracks.");
    f.tempo_ = TempoMap(tpq, std::move(tempos));
    return f;
}

double MidiFile::trackLengthBeats(std::size_t track) const {
    // An index past the last track gives 0 beats.
    return track < tracks_.size() ? double(tracks_[track].lengthTicks) / ticksPerQuarter() : 0.0;
}

double MidiFile::lengthBeats() const {
    double beats = 0;
    for (std::size_t t = 0; t < tracks_.size(); ++t) beats = std::max(beats, trackLengthBeats(t));
    return beats;
}

}  // namespace sb
