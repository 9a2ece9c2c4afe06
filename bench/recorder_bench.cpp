// The audio thread's cost of recording: each 512-frame engine cycle timed with no
// recorder, then while the recorder takes a WAVE and an M4A (AAC) take, as a share
// of the cycle's real-time budget (512 / 44100 s = 11.6 ms). Cycles run four times
// faster than real time, so the writer thread works alongside as it would live.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "audio/NodeRig.h"
#include "audio/RecorderViewController.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr std::uint32_t kCycle = 512;
constexpr double kBudget = kCycle / 44100.0;
constexpr double kSeconds = 20;
constexpr double kPace = 4;

struct Stats {
    double mean = 0, p99 = 0, max = 0;
};

Stats measure(sbtest::NodeRig& rig) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> in(2, std::vector<float>(kCycle));
    for (auto& ch : in)
        for (float& v : ch) v = noise(rng);
    std::vector<double> t;
    const auto period = std::chrono::duration<double>(kBudget / kPace);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < std::size_t(kSeconds * 44100 / kCycle); ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        rig.backend->pull(kCycle, &in);
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        rig.loop.runFor(kBudget);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    std::sort(t.begin(), t.end());
    Stats s;
    for (double x : t) s.mean += x;
    s.mean /= double(t.size());
    s.p99 = t[std::size_t(double(t.size() - 1) * 0.99)];
    s.max = t.back();
    return s;
}

void print(const char* what, const Stats& s) {
    std::printf("%-12s mean %.4f ms (%.2f%% of budget), p99 %.4f ms (%.2f%%), max %.4f ms (%.2f%%)\n", what,
                s.mean * 1e3, 100 * s.mean / kBudget, s.p99 * 1e3, 100 * s.p99 / kBudget, s.max * 1e3,
                100 * s.max / kBudget);
}

// One take in the format; false when it did not hold every frame.
bool recordTake(sbtest::NodeRig& rig, int format, const char* label, const Stats& idle) {
    auto& d = sb::UserDefaults::standard();
    d.setIntegerForKey(format, "recording.format");
    d.setIntegerForKey(2, "recording.channels");
    d.setIntegerForKey(16, "recording.bits");
    d.setIntegerForKey(44100, "recording.samplerate");
    auto recorder = std::make_shared<RecorderViewController>(*rig.engine);
    std::filesystem::path take;
    recorder->setDoneBlock([&](bool, const std::filesystem::path& url, const std::string&) { take = url; });
    rig.engine->setRecorder(recorder);
    recorder->setRecstate(true);
    if (!recorder->currentRecState()) return false;
    const Stats s = measure(rig);
    recorder->setRecstate(false);
    rig.backend->pull(kCycle);
    rig.loop.loop().runUntil([&] { return !take.empty(); }, 30);
    rig.engine->setRecorder(nullptr);
    print(label, s);
    std::printf("%-12s recording's share of the budget: %.2f%% (mean), %.2f%% (p99)\n", label,
                100 * std::max(0.0, s.mean - idle.mean) / kBudget, 100 * std::max(0.0, s.p99 - idle.p99) / kBudget);
    if (take.empty()) return false;
    auto file = sb::AudioFile::openForReading(take);
    const std::int64_t expected = std::int64_t(kSeconds * 44100 / kCycle) * kCycle;
    const std::int64_t got = file.ok() ? (*file)->lengthFrames() : -1;
    // The encoder may pad or trim a little at the ends.
    const bool whole = format == 0 ? got == expected : got >= expected - 4096;
    std::printf("%-12s take: %lld of %lld frames\n", label, static_cast<long long>(got),
                static_cast<long long>(expected));
    return whole;
}

}  // namespace

int main() {
    RecorderViewController::load();
    sbtest::NodeRig rig;
    rig.engine->setRecorder(nullptr);
    rig.loop.runFor(0.05);
    const Stats idle = measure(rig);
    print("no recorder", idle);
    bool ok = recordTake(rig, 0, "WAVE", idle);
    ok = recordTake(rig, 3, "M4A AAC", idle) && ok;
    return ok ? 0 : 1;
}
