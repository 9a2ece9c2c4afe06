/*
 * Turns a MIDI file into a piano roll. Loading reads the file, picks the tracks that hold notes
 * and takes the longest of them as the song length in beats and seconds. noteLines maps each note
 * of those tracks to a horizontal segment, with time along the width and pitch up the height, and
 * draw strokes the segments. The view therefore redraws from the loaded sequence and the cached
 * beat count, and both are refreshed only by loadMidiFile and clear.
 */
#include "document/MidiPlotter.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"

namespace {

// Red, green and blue of each channel's notes; kept as floats like the
// drawing's colour components.
constexpr float kChannelColors[16][3] = {
    {1.0f, 0.2f, 0.2f}, {1.0f, 0.5f, 0.2f}, {0.75f, 1.0f, 0.2f}, {0.2f, 1.0f, 0.2f},
    {0.2f, 1.0f, 1.0f}, {0.2f, 0.2f, 1.0f}, {0.5f, 0.2f, 1.0f},  {1.0f, 0.2f, 0.5f},
    {0.5f, 0.2f, 0.2f}, {0.5f, 0.5f, 0.2f}, {0.75f, 0.5f, 0.2f}, {0.2f, 0.5f, 0.2f},
    {0.2f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.5f}, {0.5f, 0.2f, 0.5f},  {0.5f, 0.2f, 0.5f},
};

// A format 1 file's first track that carries no channel message is the
// conductor: the sequence keeps it as its tempo track, not as a track of notes.
bool isConductor(const sb::MidiFile& file, std::size_t index) {
    // Only track 0 of a format 1 file can be the conductor, so every track of a format 0 or format
    // 2 file counts as a note track.
    if (file.format() != 1 || index != 0) return false;
    const auto& events = file.tracks()[0].events;
    return std::none_of(events.begin(), events.end(),
                        [](const sb::MidiFile::Event& e) { return e.isChannelMessage(); });
}

}  // namespace

MidiPlotter::MidiPlotter(const sb::Rect& frame) : View(frame) {
    // Not opaque and taking no touches, the roll lies over whatever is behind it and lets touches
    // through.
    setOpaque(false);
    setUserInteractionEnabled(false);
}

sb::Color MidiPlotter::channelColor(int channel) {
    // The mask keeps any int inside the 16 rows, so channel 17 takes channel 1's colour.
    const float* c = kChannelColors[channel & 15];
    return sb::Color::rgba(c[0], c[1], c[2]);
}

std::vector<std::size_t> MidiPlotter::trackIndices() const {
    std::vector<std::size_t> indices;
    // With no file loaded there are no tracks, which keeps nTracks_ at 0 and lets noteLines return
    // nothing.
    if (!sequence_) return indices;
    for (std::size_t i = 0; i < sequence_->tracks().size(); ++i)
        if (!isConductor(*sequence_, i)) indices.push_back(i);
    return indices;
}

void MidiPlotter::loadMidiFile(const std::filesystem::path& path) {
    sb::logf("MidiPlotter: loading %s", path.c_str());
    // Reset first, so a file that fails to read leaves no earlier sequence behind.
    sequence_.reset();
    auto file = sb::MidiFile::read(path);
    if (file) sequence_ = std::move(*file);
    const auto tracks = trackIndices();
    nTracks_ = std::uint32_t(tracks.size());
    sb::logf("MidiPlotter: sequence has %u tracks", nTracks_);
    numberOfBeats_ = 0;
    // The loop runs only when trackIndices found tracks, and that needs a sequence, so the
    // dereference has a file behind it.
    for (std::size_t t : tracks) numberOfBeats_ = std::max(numberOfBeats_, sequence_->trackLengthBeats(t));
    // The longest track's beats go through the tempo map, so tempo changes affect the seconds but
    // not the beats.
    songLength_ = sequence_ ? sequence_->tempoMap().secondsForBeats(numberOfBeats_) : 0.0;
    sb::logf("MidiPlotter: track length: %g seconds (%g beats)", songLength_, numberOfBeats_);
    setNeedsDisplay();
}

void MidiPlotter::clear() {
    nTracks_ = 0;
    // The beat count and the song length are left as they were, but noteLines returns nothing once
    // nTracks_ is 0.
    sequence_.reset();
    setNeedsDisplay();
}

std::vector<MidiPlotter::NoteLine> MidiPlotter::noteLines(double width, double height) const {
    std::vector<NoteLine> lines;
    // A file of zero beats has nothing to spread over the width (and would divide
    // by zero).
    if (nTracks_ == 0 || !sequence_ || !(numberOfBeats_ > 0)) return lines;
    const double tpq = sequence_->ticksPerQuarter();
    for (std::size_t t : trackIndices()) {
        for (const auto& note : sequence_->tracks()[t].notes) {
            // Ticks become quarter-note beats, for example tick 960 at 480 per quarter is beat 2.
            const double beat = double(note.tick) / tpq;
            const double beats = double(note.duration) / tpq;
            // For example, beat 2 of an 8-beat file in a 400-point width gives x = 100, and a
            // 240-tick note at 480 per quarter lasts half a beat and ends at x2 = 125.
            const double x = width * beat / numberOfBeats_;
            // Key 0 to 127 is scaled onto the height and rounded to whole points, so key 60 in a
            // height of 128 gives 60.
            const float pitch = sb::roundHalfAwayF(float(height) * float(note.key) * (1.0f / 128.0f));
            // Flipped so that higher keys sit higher on screen: key 60 in a height of 128 lands at
            // y = 68.
            const double y = height - double(pitch);
            // Velocity over 128 becomes the alpha, so velocity 64 draws at half opacity.
            lines.push_back({x, x + width * beats / numberOfBeats_, y,
                             channelColor(note.channel).withAlpha(note.velocity / 128.0)});
        }
    }
    return lines;
}

void MidiPlotter::draw(sb::Context& ctx, const sb::Rect&) {
    const auto lines = noteLines(bounds().size.width, bounds().size.height);
    // Nothing is drawn for an empty roll, which also skips the save and restore.
    if (lines.empty()) return;
    // Save and restore keep the line width and the stroke colours from leaking into later drawing
    // in the same context.
    ctx.save();
    ctx.setLineWidth(2);
    // Each note has its own path because each can have its own colour and opacity.
    for (const auto& line : lines) {
        ctx.setStrokeColor(line.color);
        ctx.beginPath();
        ctx.moveTo(line.x1, line.y);
        ctx.lineTo(line.x2, line.y);
        ctx.strokePath();
    }
    ctx.restore();
}
