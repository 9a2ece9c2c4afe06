// The MIDI reader and the note plot on any bytes.
#include <cmath>
#include <vector>

#include "FuzzSupport.h"
#include "document/MidiPlotter.h"
#include "platform/audio/MidiFile.h"

// Checks the parsed tracks' order and bounds first, then loads the same bytes from disk through
// the plotter; a failed parse skips the track checks, but the plotter still runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    auto midi = sb::MidiFile::parse(bytes);
    if (midi) {
        for (const auto& track : midi->tracks()) {
            // Starting at 1 compares each event with the one before it, so ticks must never
            // decrease within a track; a track with zero or one events passes.
            for (std::size_t i = 1; i < track.events.size(); ++i)
                FUZZ_CHECK(track.events[i - 1].tick <= track.events[i].tick);
            for (const auto& e : track.events) FUZZ_CHECK(e.tick <= track.lengthTicks);
            for (const auto& n : track.notes) {
                FUZZ_CHECK(n.channel < 16 && n.key < 128 && n.velocity < 128);
                // A note that ends after the track's length breaks the promise, even if it starts
                // inside it.
                FUZZ_CHECK(n.tick + n.duration <= track.lengthTicks);
            }
        }
    }

    // The plot reads the file from disk as the document view does.
    const auto file = fuzz::workDir() / "in.mid";
    fuzz::writeFile(file, data, size);
    MidiPlotter plot(sb::Rect{0, 0, 320, 120});
    plot.loadMidiFile(file);
    FUZZ_CHECK(std::isfinite(plot.songLength()) && plot.songLength() >= 0);
    FUZZ_CHECK(std::isfinite(plot.numberOfBeats()) && plot.numberOfBeats() >= 0);
    // When the reader rejects the bytes, the plot must end up with no tracks.
    if (!midi) FUZZ_CHECK(plot.nTracks() == 0);
    for (const auto& line : plot.noteLines(320, 120)) {
        FUZZ_CHECK(std::isfinite(line.x1) && std::isfinite(line.x2) && std::isfinite(line.y));
        // The 1e-6 allows for rounding at the right edge of the 320-wide plot.
        FUZZ_CHECK(line.x1 >= 0 && line.x1 <= line.x2 && line.x2 <= 320 + 1e-6);
        FUZZ_CHECK(line.y >= 0 && line.y <= 120);
        FUZZ_CHECK(line.color.a >= 0 && line.color.a <= 1);
    }
    return 0;
}
