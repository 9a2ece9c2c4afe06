#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/audio/AudioTypes.h"
#include "platform/audio/SpscQueue.h"
#include "platform/foundation/Result.h"

struct _fluid_synth_t;

namespace sb {

// A General MIDI sampler: FluidSynth with a GM SoundFont. FluidSynth is only
// ever called from the one thread that renders the unit (its own locking is
// off); the main thread sends MIDI through a lock-free queue.
class SamplerUnit {
public:
    struct MidiMessage {
        std::uint8_t status = 0;  // 0x80-0xEF; 0 = all notes off on every channel; 1 = all sound off at once;
                                  // 0xFF = reset every channel
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
    };

    // The GM SoundFont of the system (TimGM6mb first), found at run time.
    static std::optional<std::filesystem::path> findGeneralMidiSoundFont();

    SamplerUnit();
    ~SamplerUnit();
    SamplerUnit(const SamplerUnit&) = delete;
    SamplerUnit& operator=(const SamplerUnit&) = delete;

    // Main thread, while no thread renders the unit. Loads the
    // SoundFont (the system's GM one when none is given).
    Status initialize(double sampleRate, std::optional<std::filesystem::path> soundFont = std::nullopt);
    bool isInitialized() const { return synth_ != nullptr; }
    double sampleRate() const { return rate_; }
    // FluidSynth's messages reach the log one at a time: the next one is logged, the
    // ones after it not until this is called again (for the next file).
    static void allowLogLine();

    // Main thread: taken by the rendering thread before its next render. False when the queue is full.
    bool sendMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    bool allNotesOff() { return sendMIDIEvent(0, 0, 0); }
    // Silences every voice at once, without release.
    bool allSoundOff() { return sendMIDIEvent(kAllSoundOff, 0, 0); }
    static constexpr std::uint8_t kAllSoundOff = 0x01;
    static constexpr std::uint8_t kSystemReset = 0xFF;

    // The rendering thread.
    void processQueuedEvents();
    void handleEvent(const MidiMessage& m);
    // Adds frames [offset, offset + frames) of the synth into the buffers.
    void render(std::uint32_t offset, std::uint32_t frames, AudioBufferList& audio);

private:
    void dispose();
    void* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    double rate_ = 0;
    SpscQueue<MidiMessage> queue_{1024};
};

}  // namespace sb
