// Starts the program on 640 generated plug-in bundles and on mda-lv2 alone (the
// fixture bundle when mda-lv2 is missing) and times the first answered `idle`
// (each start without a scan cache); then adds a bundle while it runs and takes the
// slowest `idle` answer while the registry reads it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/AppProcess.h"
#include "support/Lv2Bundles.h"
#include "support/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBundles = 640;
constexpr int kRuns = 3;

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds from the start of the program to its first answered `idle`; negative when it failed.
double firstIdle(const fs::path& plugins) {
    setenv("LV2_PATH", plugins.c_str(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    sbtest::AppProcess app({}, true, 60);
    if (!app.isReady()) return -1;
    const bool ok = app.send("idle 60").value("ok", false);
    const double t = since(t0);
    (void)app.quit();
    return ok ? t : -1;
}

double bestFirstIdle(const fs::path& plugins) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const double t = firstIdle(plugins);
        if (t < 0) return -1;
        best = std::min(best, t);
    }
    return best;
}

}  // namespace

int main() {
    sbtest::TempDir dir;
    const fs::path many = dir.path() / "many", few = dir.path() / "few";
    fs::create_directories(many);
    fs::create_directories(few);
    for (int i = 0; i < kBundles; ++i) {
        const std::string n = std::to_string(i);
        sbtest::writeGainBundle(many / ("gain" + n + ".lv2"), "urn:bench:gain" + n, "Bench Gain " + n,
                                sbtest::fixturePluginBinary(), "gain.ttl");
    }
    const char* mda = "/usr/lib/lv2/mda.lv2";
    const bool haveMda = fs::exists(fs::path(mda) / "manifest.ttl");
    if (haveMda) fs::create_directory_symlink(mda, few / "mda.lv2");
    else sbtest::writeGainBundle(few / "gain.lv2", "urn:bench:gain", "Bench Gain", sbtest::fixturePluginBinary());

    // Each run has a sandbox of its own: the registry starts without a cache.
    std::printf("start to first answered idle, best of %d (%d bundles against %s)\n", kRuns, kBundles,
                haveMda ? "mda-lv2" : "one fixture bundle");
    const double fewCold = bestFirstIdle(few);
    const double manyCold = bestFirstIdle(many);
    if (fewCold < 0 || manyCold < 0) {
        std::printf("  the program did not answer\n");
        return 1;
    }
    std::printf("  few    %8.1f ms\n", fewCold * 1000);
    std::printf("  many   %8.1f ms\n", manyCold * 1000);
    std::printf("  ratio (many / few): %.2f (goal at most 1.5)\n", manyCold / fewCold);

    // A bundle arrives in a watched folder while the program runs.
    setenv("LV2_PATH", many.c_str(), 1);
    sbtest::AppProcess app({}, true, 60);
    if (!app.isReady() || !app.send("idle 60").value("ok", false)) {
        std::printf("  the program did not answer\n");
        return 1;
    }
    sbtest::writeGainBundle(many / "late.lv2", "urn:bench:late", "Late Gain", sbtest::fixturePluginBinary(),
                            "gain.ttl");
    double worst = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (since(t0) < 3.0) {
        const auto s = std::chrono::steady_clock::now();
        if (!app.send("idle 10").value("ok", false)) worst = 1e9;
        worst = std::max(worst, since(s));
    }
    (void)app.quit();
    std::printf("  slowest idle answer while a bundle arrives: %.1f ms (goal at most 500)\n", worst * 1000);
    return 0;
}
