#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/audio/MidiFile.h"
#include "platform/ui/View.h"

// A MIDI file as a piano roll: each note a short horizontal line placed by its
// beats and pitch, coloured by its channel and as opaque as it is loud. The
// whole file spans the view's width. Takes no touches. Main thread only.
class MidiPlotter : public sb::View {
public:
    // One note as drawn: a line from (x1, y) to (x2, y).
    struct NoteLine {
        double x1 = 0, x2 = 0, y = 0;
        sb::Color color;
    };

    explicit MidiPlotter(const sb::Rect& frame = {});
    std::string className() const override { return "MidiPlotter"; }

    // Reads the file and redraws; a file that does not read leaves no tracks and
    // a length of 0.
    void loadMidiFile(const std::filesystem::path& path);
    // Forgets the file and redraws empty; the lengths keep their last values.
    void clear();

    // The longest track converted to seconds with the file's tempo map.
    double songLength() const { return songLength_; }
    void setSongLength(double seconds) { songLength_ = seconds; }
    double numberOfBeats() const { return numberOfBeats_; }
    // Tracks of the loaded file, a format 1 file's tempo track not counted.
    std::uint32_t nTracks() const { return nTracks_; }

    // The colour of a channel's notes at full opacity (the channel is masked with
    // 15).
    static sb::Color channelColor(int channel);
    // The notes as they are drawn in a width and height, in drawing order.
    std::vector<NoteLine> noteLines(double width, double height) const;

    void draw(sb::Context& ctx, const sb::Rect& rect) override;

private:
    // Indices into the file's tracks of the tracks that count.
    std::vector<std::size_t> trackIndices() const;

    std::optional<sb::MidiFile> sequence_;
    std::uint32_t nTracks_ = 0;
    double numberOfBeats_ = 0;
    double songLength_ = 0;
};
