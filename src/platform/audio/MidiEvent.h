#pragma once
#include <cstdint>

#include "platform/audio/SpscQueue.h"

namespace sb {

// A short MIDI message (a note, a controller, a bend; no system exclusive) at a
// frame of a render cycle.
struct MidiEvent {
    static constexpr std::uint32_t kMaxBytes = 3;
    std::uint32_t frame = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[kMaxBytes] = {};
};

using MidiEventQueue = SpscQueue<MidiEvent>;

}  // namespace sb
