#pragma once
#include <array>
#include <cstdint>

namespace sb {

// The engine's buffers: one float buffer per channel (non-interleaved), each
// holding at least the frame count of the call it is passed to.
struct AudioBufferList {
    static constexpr std::uint32_t kMaxBuffers = 8;
    std::uint32_t numberBuffers = 0;
    std::array<float*, kMaxBuffers> buffers{};
};

struct AudioTimeStamp {
    static constexpr std::uint32_t kSampleTimeValid = 1u << 0;
    static constexpr std::uint32_t kHostTimeValid = 1u << 1;
    double sampleTime = 0;        // frames since the engine started, at the engine rate
    std::uint64_t hostTime = 0;   // steady-clock nanoseconds
    std::uint32_t flags = 0;
};

// The largest frame count a render call gets; the engine splits longer cycles.
inline constexpr std::uint32_t kMaximumFramesPerSlice = 4096;

// Marks the thread that runs the engine's render cycle while it does, so that
// code (and tests) can tell real-time work apart.
class AudioThread {
public:
    static bool isCurrent();
    // Sets the mark for the lifetime of the object (nestable).
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool previous_;
    };
};

// Clears frames [from, to) of every buffer of the list.
void clearBuffers(const AudioBufferList& list, std::uint32_t from, std::uint32_t to);

}  // namespace sb

namespace sb {

// Identifies an audio component: type, subtype and manufacturer as
// four-character codes, with flags and a flags mask.
struct AudioComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
    bool operator==(const AudioComponentDescription&) const = default;
};
static_assert(sizeof(AudioComponentDescription) == 20, "component descriptions are stored as 20-byte records");

}  // namespace sb
