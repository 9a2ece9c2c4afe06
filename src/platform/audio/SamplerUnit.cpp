/*
 * Drives FluidSynth for the sampler: finds a GM SoundFont, builds a single-threaded synth for one
 * sample rate, and turns queued MIDI messages into synth calls that the rendering thread makes
 * before it adds the synth's output into its buffers. The log handler passes on only the first
 * warning or error after each allowLogLine, and none from the audio thread. initialize must
 * succeed before anything renders; a failed initialize leaves the unit uninitialized.
 */
#include "platform/audio/SamplerUnit.h"

#include <fluidsynth.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Log.h"

namespace sb {

namespace {

// Cleared when a new file or SoundFont comes: FluidSynth may complain once per
// event of a crowded file ("Ringbuffer full"), so only its first message is kept.
std::atomic<bool> gFluidLogged{false};

// FluidSynth's messages go to our log, but never from the audio thread.
void fluidLog(int level, const char* message, void*) {
    // Levels above FLUID_WARN are info and debug; messages arriving on the audio thread are
    // dropped rather than logged there.
    if (AudioThread::isCurrent() || level > FLUID_WARN) return;
    // exchange lets only the first caller since the last reset through.
    if (gFluidLogged.exchange(true)) return;
    logf("FluidSynth: %s (its further messages are not logged)", message);
}

void installLogHandlers() {
    static std::once_flag once;
    // Installed once per process, for every level from panic to debug, however many units are
    // built.
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, fluidLog, nullptr);
    });
}

}  // namespace

std::optional<std::filesystem::path> SamplerUnit::findGeneralMidiSoundFont() {
    std::vector<std::filesystem::path> candidates;
    // A non-empty environment setting is tried before the fixed system paths; the first path that
    // is a regular file wins, and the error_code form keeps an unreadable path from throwing.
    if (const char* env = std::getenv("SONABINDER_SOUNDFONT"); env && *env) candidates.emplace_back(env);
    for (const char* p : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
                          "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/default.sf2"})
        candidates.emplace_back(p);
    for (const auto& c : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

SamplerUnit::SamplerUnit() { installLogHandlers(); }

void SamplerUnit::allowLogLine() { gFluidLogged.store(false); }

SamplerUnit::~SamplerUnit() { dispose(); }

void SamplerUnit::dispose() {
    // The synth goes before the settings it was made from; nulling both lets the destructor call
    // this again after a failed initialize.
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(static_cast<fluid_settings_t*>(settings_));
    synth_ = nullptr;
    settings_ = nullptr;
}

Status SamplerUnit::initialize(double sampleRate, std::optional<std::filesystem::path> soundFont) {
    dispose();
    allowLogLine();
    if (!soundFont) soundFont = findGeneralMidiSoundFont();
    if (!soundFont) return makeError("No General MIDI SoundFont found.");
    auto* settings = new_fluid_settings();
    if (!settings) return makeError("Could not create the synthesizer settings.");
    settings_ = settings;
    fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    // One core keeps FluidSynth from starting worker threads, so all rendering stays on the
    // calling thread.
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    // A full-velocity chord then peaks near -6 dBFS, as loud as a well-made audio file.
    fluid_settings_setnum(settings, "synth.gain", 1.2);
    synth_ = new_fluid_synth(settings);
    if (!synth_) {
        dispose();
        return makeError("Could not create the synthesizer.");
    }
    if (fluid_synth_sfload(synth_, soundFont->c_str(), 1) == FLUID_FAILED) {
        dispose();
        return makeError("Could not load the SoundFont " + soundFont->string());
    }
    rate_ = sampleRate;
    // Messages queued for the old synth no longer apply.
    MidiMessage m;
    while (queue_.pop(m)) {}
    return {};
}

bool SamplerUnit::sendMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return queue_.push({status, data1, data2});
}

void SamplerUnit::processQueuedEvents() {
    MidiMessage m;
    while (queue_.pop(m)) handleEvent(m);
}

void SamplerUnit::handleEvent(const MidiMessage& m) {
    if (!synth_) return;
    // The two special statuses are tested before the nibble switch: 0x01 masks to 0x00 and would
    // otherwise become all notes off, and 0xFF would fall into the default case.
    if (m.status == kSystemReset) {
        // Notes off, controllers reset, program 0 (drums on channel 10), pitch bend centred.
        fluid_synth_system_reset(synth_);
        return;
    }
    if (m.status == kAllSoundOff) {
        fluid_synth_all_sounds_off(synth_, -1);
        return;
    }
    const int ch = m.status & 0x0F;
    switch (m.status & 0xF0) {
        case 0x00: fluid_synth_all_notes_off(synth_, -1); break;
        case 0x80: fluid_synth_noteoff(synth_, ch, m.data1); break;
        // A note on with velocity 0 is a note off, as MIDI sends it.
        case 0x90:
            if (m.data2) fluid_synth_noteon(synth_, ch, m.data1, m.data2);
            else fluid_synth_noteoff(synth_, ch, m.data1);
            break;
        case 0xA0: fluid_synth_key_pressure(synth_, ch, m.data1, m.data2); break;
        case 0xB0: fluid_synth_cc(synth_, ch, m.data1, m.data2); break;
        case 0xC0: fluid_synth_program_change(synth_, ch, m.data1); break;
        case 0xD0: fluid_synth_channel_pressure(synth_, ch, m.data1); break;
        // Two 7-bit bytes make the 14-bit bend: data1 0x00 with data2 0x40 gives 8192, the centre.
        case 0xE0: fluid_synth_pitch_bend(synth_, ch, (m.data2 << 7) | m.data1); break;
        default: break;
    }
}

void SamplerUnit::render(std::uint32_t offset, std::uint32_t frames, AudioBufferList& audio) {
    if (!synth_ || frames == 0 || audio.numberBuffers == 0) return;
    float* l = audio.buffers[0];
    // A single buffer takes both output channels, so left and right are added into it together.
    float* r = audio.numberBuffers > 1 ? audio.buffers[1] : audio.buffers[0];
    // fluid_synth_process adds into the buffers.
    float* out[2] = {l + offset, r + offset};
    fluid_synth_process(synth_, int(frames), 0, nullptr, 2, out);
}

}  // namespace sb
