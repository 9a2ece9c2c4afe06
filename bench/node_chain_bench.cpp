// The render cost of each 512-frame engine cycle with two LV2 effects (mda
// Delay and Overdrive) in the hosted-node slots, against the same engine with
// empty slots, as a share of the cycle's real-time budget (512 / 44100 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "audio/NodeRig.h"
#include "platform/audio/Lv2NodeRegistry.h"

namespace {

constexpr std::uint32_t kCycle = 512;
// One 512-frame cycle at 44.1 kHz lasts about 11.61 ms; all percentages are taken of this.
constexpr double kBudget = kCycle / 44100.0;
constexpr double kSeconds = 30;

struct Stats {
    double mean = 0, p99 = 0;
};

Stats measure(sbtest::NodeRig& rig) {
    // A fixed seed feeds the same noise input to both measurements, so the empty and loaded runs
    // are compared on equal data.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> in(2, std::vector<float>(kCycle));
    for (auto& ch : in)
        for (float& v : ch) v = noise(rng);
    std::vector<double> t;
    // 30 s of cycles: 30 × 44100 / 512 = 2583.98, truncated to 2583 pulls.
    for (std::size_t i = 0; i < std::size_t(kSeconds * 44100 / kCycle); ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        rig.backend->pull(kCycle, &in);
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // The recorded output is emptied after each cycle and is not inspected.
        rig.recordedLeft.clear();
        // Lets the rig's loop run for one cycle's span of time between pulls; that time is not
        // counted.
        rig.loop.runFor(kCycle / 44100.0);
    }
    std::sort(t.begin(), t.end());
    Stats s;
    for (double x : t) s.mean += x;
    s.mean /= double(t.size());
    // Index of the 99th percentile in the sorted times: (2583 − 1) × 0.99 = 2556.18, so element
    // 2556.
    s.p99 = t[std::size_t(double(t.size() - 1) * 0.99)];
    return s;
}

void print(const char* what, const Stats& s) {
    std::printf("%-16s mean %.4f ms (%.2f%% of budget), p99 %.4f ms (%.2f%%)\n", what, s.mean * 1e3,
                100 * s.mean / kBudget, s.p99 * 1e3, 100 * s.p99 / kBudget);
}

}  // namespace

int main() {
    auto registry = std::make_shared<sb::Lv2NodeRegistry>();
    std::shared_ptr<RemoteAU> delay, overdrive;
    for (const auto& c : registry->components()) {
        if (c.identifier == "http://drobilla.net/plugins/mda/Delay") delay = RemoteAU::withComponent(c);
        if (c.identifier == "http://drobilla.net/plugins/mda/Overdrive") overdrive = RemoteAU::withComponent(c);
    }
    if (!delay || !overdrive) {
        std::printf("nodes  skipped: mda-lv2 is not installed\n");
        return 0;
    }
    sbtest::NodeRig rig(registry);
    // The empty-slot run comes first, before any node is placed, and gives the baseline that is
    // later subtracted.
    const Stats empty = measure(rig);
    rig.engine->setRauAtSlot(delay, 1);
    rig.engine->setRauAtSlot(overdrive, 2);
    // A non-zero result from updating the units ends the benchmark with exit code 1 before any
    // chain timing.
    if (rig.engine->updateIaaUnits() != 0) return 1;
    // 50 ms of loop time passes after the new units, before timing starts.
    rig.loop.runFor(0.05);
    const Stats chain = measure(rig);
    print("empty slots", empty);
    print("Delay+Overdrive", chain);
    std::printf("chain's share of the budget: %.2f%% (mean), %.2f%% (p99)\n",
                100 * std::max(0.0, chain.mean - empty.mean) / kBudget,
                100 * std::max(0.0, chain.p99 - empty.p99) / kBudget);
    return 0;
}
