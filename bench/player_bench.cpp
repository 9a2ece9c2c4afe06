// The render cost of each 512-frame engine cycle while the file player plays
// an audio file (looping region with fades) and a dense MIDI file, as a
// fraction of the cycle's real-time budget (512 / 44100 s = 11.6 ms). The MIDI
// figure is the audio thread's share; the synthesiser renders ahead on its own thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/FilePlayer.h"
#include "audio/PlayerRig.h"
#include "platform/audio/SamplerUnit.h"

namespace {

constexpr std::uint32_t kCycle = 512;
constexpr double kBudget = kCycle / 44100.0;

void report(const char* what, std::vector<double> t, const char* goal = nullptr) {
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    double sum = 0;
    for (double x : t) sum += x;
    const double mean = sum / double(t.size());
    const double p99 = t[std::size_t(double(t.size() - 1) * 0.99)];
    std::printf("%-6s %zu cycles: mean %.4f ms (%.2f%% of budget), p99 %.4f ms (%.2f%%), max %.4f ms (%.2f%%)\n", what,
                t.size(), mean * 1e3, 100 * mean / kBudget, p99 * 1e3, 100 * p99 / kBudget, t.back() * 1e3,
                100 * t.back() / kBudget);
    if (goal) std::printf("%-6s goal: %s\n", what, goal);
}

// Times each cycle's render alone; the decoder and MIDI render threads fill their rings in between.
std::vector<double> measure(sbtest::PlayerRig& rig, double seconds) {
    std::vector<double> times;
    const auto cycles = std::size_t(seconds * 44100 / kCycle);
    for (std::size_t i = 0; i < cycles; ++i) {
        rig.player->filePlayerUnit().waitUntilBuffered(5.0);
        rig.player->midiRenderer().waitUntilBuffered(5.0);
        const auto t0 = std::chrono::steady_clock::now();
        rig.backend->pull(kCycle);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        rig.loop.runFor(kCycle / 44100.0);
    }
    return times;
}

}  // namespace

int main() {
    {
        sbtest::PlayerRig rig;
        sbtest::Audio a = sbtest::sine(std::int64_t(30 * 44100));
        auto wav = rig.dir.path() / "sine.wav";
        sbtest::writeWav(wav, a, 16);
        auto& p = *rig.player;
        if (!p.loadAudioURL(wav)) return 1;
        p.setRegionStart(2);
        p.setRegionEnd(12);
        p.setLoop(true);
        p.setFadeIn(0.5);
        p.setFadeOut(0.5);
        p.setVolume(0.8f);
        p.play();
        report("audio", measure(rig, 30));
    }
    if (!sb::SamplerUnit::findGeneralMidiSoundFont()) {
        std::printf("midi   skipped: no General MIDI SoundFont installed\n");
        return 0;
    }
    {
        sbtest::PlayerRig rig;
        // Four tracks of sixteenth notes, three-note chords: twelve notes a beat.
        std::vector<std::vector<sbtest::MidiNote>> tracks(4);
        for (int t = 0; t < 4; ++t)
            for (int s = 0; s < 4 * 60; ++s)
                for (int k = 0; k < 3; ++k) tracks[t].push_back({s * 0.25, 0.5, 36 + 12 * t + 4 * k + s % 3});
        auto mid = rig.dir.path() / "dense.mid";
        sbtest::writeMidi(mid, tracks, 120);
        auto& p = *rig.player;
        if (!p.loadMidiURL(mid)) return 1;
        p.play();
        report("midi", measure(rig, 30), "< 2% of the budget mean, no cycle over 50%");
    }
    return 0;
}
