// Any bytes played as a MIDI file by the file player, its synthesiser rendering
// ahead on its own thread: every change the main thread makes returns within its
// bound, the sound stays finite, and FluidSynth's messages stay one a file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "FuzzSupport.h"
#include "audio/FilePlayer.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/foundation/Log.h"

namespace {

struct Rig {
    sb::ManualAudioBackend* backend = nullptr;
    std::shared_ptr<sb::AudioController> controller;
    std::shared_ptr<FilePlayer> player = std::make_shared<FilePlayer>();
    Rig() {
        auto b = std::make_unique<sb::ManualAudioBackend>(44100);
        backend = b.get();
        controller = *sb::AudioController::create(
            sb::AudioStreamDescription::float32(44100, 2, false),
            sb::AudioController::kOptionEnableOutput | sb::AudioController::kOptionUseHardwareSampleRate,
            std::move(b));
        controller->addChannels({player});
        (void)controller->start();
        player->startGraph();
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    static const auto file = fuzz::workDir() / "in.mid";
    fuzz::writeFile(file, data, size);
    FilePlayer& p = *rig.player;
    sb::LogCapture log;
    auto start = std::chrono::steady_clock::now();
    const bool loaded = p.loadMidiURL(file);
    FUZZ_CHECK(secondsSince(start) < 2.0);
    if (!loaded) return 0;
    FUZZ_CHECK(std::isfinite(p.length()) && p.length() >= 0);
    // A start partway in chases the channels' state from the events before it.
    p.setStartTime(size > 0 ? p.length() * (data[0] / 255.0) : 0);
    start = std::chrono::steady_clock::now();
    p.play();
    FUZZ_CHECK(secondsSince(start) < 2.0);
    for (int cycle = 0; cycle < 24; ++cycle) {
        p.midiRenderer().waitUntilBuffered(1.0);
        rig.backend->pull(512);
        for (const auto* side : {&rig.backend->left(), &rig.backend->right()})
            for (float x : *side) FUZZ_CHECK(std::isfinite(x));
    }
    start = std::chrono::steady_clock::now();
    p.stop();
    FUZZ_CHECK(secondsSince(start) < 2.0);
    const auto lines = log.lines();
    FUZZ_CHECK(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return l.find("FluidSynth") != std::string::npos;
               }) <= 1);
    return 0;
}
