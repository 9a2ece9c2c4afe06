/*
 * A test rig that plays files through FilePlayer on an engine driven by hand, plus fixture
 * writers. The controller is created for 44100 Hz, 32-bit float, stereo, non-interleaved, and
 * follows the backend's device rate. Each cycle first waits for both the file and MIDI renderers
 * to buffer, then pulls one block, appends both channels and advances the main loop by that
 * block's time. WAV fixtures are always written at 44100 frames per second, whatever the device
 * rate; a minimal standard MIDI writer and a peak helper complete it.
 */
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "audio/FilePlayer.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/ManualAudioBackend.h"
#include "support/AudioFixtures.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace sbtest {

// A file player on an engine with the manual backend and a manual main loop.
struct PlayerRig {
    static constexpr std::uint32_t kCycle = 512;
    ManualMainLoop loop;
    TempDir dir;
    sb::ManualAudioBackend* backend = nullptr;
    std::shared_ptr<sb::AudioController> controller;
    std::shared_ptr<FilePlayer> player = std::make_shared<FilePlayer>();
    // The device rate, used to turn frames into main-loop seconds.
    double rate;
    std::vector<float> left, right;  // everything pulled so far

    // deviceRate: the rate the engine follows once it starts.
    explicit PlayerRig(double deviceRate = 44100) : rate(deviceRate) {
        auto b = std::make_unique<sb::ManualAudioBackend>(deviceRate);
        backend = b.get();
        controller = *sb::AudioController::create(
            sb::AudioStreamDescription::float32(44100, 2, false),
            sb::AudioController::kOptionEnableOutput | sb::AudioController::kOptionUseHardwareSampleRate,
            std::move(b));
        // The player is added as a channel and the controller started before the player's graph
        // starts.
        controller->addChannels({player});
        (void)controller->start();
        player->startGraph();
    }
    // The player stops before the controller that drives it.
    ~PlayerRig() {
        player->stop();
        controller->stop();
    }

    // One engine cycle, then the main loop runs for the cycle's duration.
    void cycle(std::uint32_t frames = kCycle) {
        // Waits, with 5.0 as the limit, until both readers have data. This keeps a pull from
        // catching a renderer not yet filled.
        player->filePlayerUnit().waitUntilBuffered(5.0);
        player->midiRenderer().waitUntilBuffered(5.0);
        backend->pull(frames);
        left.insert(left.end(), backend->left().begin(), backend->left().end());
        right.insert(right.end(), backend->right().begin(), backend->right().end());
        // One 512-frame cycle at 44100 advances the loop about 11.6 ms.
        loop.runFor(frames / rate);
    }
    void run(double seconds) {
        // Rounds up to whole cycles: 1 s at 44100 is 86.13, so 87 cycles (44544 frames).
        const auto n = std::int64_t(std::ceil(seconds * rate / kCycle));
        for (std::int64_t i = 0; i < n; ++i) cycle();
    }

    // A stereo file of one constant value (32-bit float, so it reads back exactly).
    std::filesystem::path constantWav(const std::string& name, double seconds, float value) const {
        Audio a;
        // Interleaved: two samples per frame.
        a.samples.assign(std::size_t(seconds * 44100) * 2, value);
        auto p = dir.path() / name;
        writeWav(p, a, 32);
        return p;
    }
    // A stereo ramp: frame i holds i / 44100 (the time in seconds), so every sample tells where it came from.
    std::filesystem::path clockWav(const std::string& name, double seconds) const {
        Audio a;
        const auto frames = std::size_t(seconds * 44100);
        a.samples.resize(frames * 2);
        // Frame 22050 holds 0.5 on both channels.
        for (std::size_t i = 0; i < frames; ++i) a.samples[2 * i] = a.samples[2 * i + 1] = float(i / 44100.0);
        auto p = dir.path() / name;
        writeWav(p, a, 32);
        return p;
    }
};

// A small standard MIDI file writer: one track per list of notes, 480 ticks per beat.
struct MidiNote {
    double beat;
    double beats;
    int key;
};
inline void writeMidi(const std::filesystem::path& path, const std::vector<std::vector<MidiNote>>& tracks,
                      int bpm = 120) {
    // Appends the low n bytes of x, most significant first.
    auto be = [](std::vector<std::uint8_t>& v, std::uint32_t x, int n) {
        for (int i = n - 1; i >= 0; --i) v.push_back(std::uint8_t(x >> (8 * i)));
    };
    // A MIDI variable-length number: seven bits per byte, high bit set on every byte but the last.
    // For example, 480 becomes 0x83 0x60.
    auto varLen = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        std::uint8_t tmp[5];
        int n = 0;
        tmp[n++] = x & 0x7F;
        while (x >>= 7) tmp[n++] = std::uint8_t(0x80 | (x & 0x7F));
        while (n) v.push_back(tmp[--n]);
    };
    // Header of length 6, format 1, one tempo track plus one per note list, 480 ticks per beat.
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd'};
    be(out, 6, 4);
    be(out, 1, 2);
    be(out, std::uint32_t(tracks.size() + 1), 2);
    be(out, 480, 2);
    auto chunk = [&](const std::vector<std::uint8_t>& body) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        be(out, std::uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    };
    // The tempo in microseconds per beat: 120 bpm gives 500000, then end of track.
    std::vector<std::uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03};
    be(tempo, std::uint32_t(60000000 / bpm), 3);
    tempo.insert(tempo.end(), {0x00, 0xFF, 0x2F, 0x00});
    chunk(tempo);
    for (const auto& notes : tracks) {
        struct Ev {
            std::uint32_t tick;
            std::uint8_t status, key, vel;
        };
        std::vector<Ev> evs;
        for (const auto& n : notes) {
            // Velocity 100 on channel 0, and a note-off at the note's end; a note at beat 1.5
            // lasting 0.5 gives ticks 720 and 960.
            evs.push_back({std::uint32_t(n.beat * 480), 0x90, std::uint8_t(n.key), 100});
            evs.push_back({std::uint32_t((n.beat + n.beats) * 480), 0x80, std::uint8_t(n.key), 0});
        }
        // Events at equal ticks keep the order they were pushed in. So a note's off comes before
        // the on of a note listed after it at that tick.
        std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
        std::vector<std::uint8_t> body = {0x00, 0xC0, 0x00};  // piano
        std::uint32_t last = 0;
        for (const auto& e : evs) {
            // Delta times from the previous event; the sort keeps them from going negative.
            varLen(body, e.tick - last);
            last = e.tick;
            body.insert(body.end(), {e.status, e.key, e.vel});
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        chunk(body);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// The largest magnitude in [from, min(to, size)); an empty range gives 0.
inline float peak(const std::vector<float>& v, std::size_t from, std::size_t to) {
    float m = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

}  // namespace sbtest
