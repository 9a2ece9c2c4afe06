// Unzips an archive of 70,000 small entries into a folder shown by a library screen,
// as the user's "Yes" does, and times `unzip` on the same archive in the same run.
// Also tells the longest time the main thread was held while the files arrived and
// settled, and the peak memory of the process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "library/LibraryFileOps.h"
#include "library/LibraryScreenSupport.h"
#include "library/ZipTestSupport.h"
#include "shared/LibraryPaths.h"
#include "support/PeakMemory.h"
#include "support/TempSandbox.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;

namespace {

int kEntries = 70000;  // or the first argument

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kEntries = std::atoi(argv[1]);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    const fs::path archive = sandbox.path() / "many.zip";
    {
        // Notes of a few dozen bytes each.
        std::vector<libtest::RawEntry> entries;
        entries.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i)
            entries.push_back({"Take " + std::to_string(i) + ".txt", "take " + std::to_string(i * 7919) + " notes\n"});
        libtest::writeRawZip(archive, entries);
    }
    std::printf("unzip of %d small entries\n", kEntries);

    const fs::path shownFolder = Utils::documentsURL() / "Unpacked";
    fs::create_directories(shownFolder);
    libtest::ShownLibrary shown;
    if (!shown.show(shownFolder, loop)) {
        std::printf("  the library screen did not show\n");
        return 1;
    }
    sbtest::resetPeakRss();
    const std::uint64_t rssBefore = sbtest::peakRss();

    // The extraction runs on a worker, as the screen's unzip does; the main thread runs
    // the screen meanwhile and each of its turns is timed.
    double longestTurn = 0, ours = 0;
    bool done = false, ok = false;
    const auto t0 = Clock::now();
    std::thread worker([&] {
        auto result = LibraryFileOps::extractZip(archive.string(), shownFolder.string());
        ok = static_cast<bool>(result);
        ours = since(t0);
        loop.loop().post([&] { done = true; });
    });
    auto& model = shown.screen->model();
    while (!done || model.isFollowingArrivals()) {
        const auto turn = Clock::now();
        loop.runFor(0.02);
        longestTurn = std::max(longestTurn, since(turn));
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    const double settled = since(t0);
    const std::uint64_t rssPeak = sbtest::peakRss();
    const std::size_t rows = model.filelist() ? model.filelist()->size() : 0;

    std::printf("  ours (shown folder)       %8.2f s  (%s, %zu rows%s)\n", ours, ok ? "ok" : "FAILED", rows,
                rows == static_cast<std::size_t>(kEntries) ? "" : ", ROWS MISSING");
    std::printf("  arrivals settled after    %8.2f s\n", settled);
    std::printf("  longest main-thread turn  %8.1f ms\n", longestTurn * 1000);
    std::printf("  peak memory               %8.1f MiB (%.1f MiB before)\n", double(rssPeak) / (1 << 20),
                double(rssBefore) / (1 << 20));

    const fs::path theirs = sandbox.path() / "infozip";
    fs::create_directories(theirs);
    const auto u0 = Clock::now();
    if (bench::runQuiet({"unzip", "-q", "-o", archive.string(), "-d", theirs.string()})) {
        const double unzip = since(u0);
        std::printf("  unzip                     %8.2f s\n", unzip);
        std::printf("  ratio (ours / unzip): %.2f (goal: at most 2)\n", ours / unzip);
    } else {
        std::printf("  unzip could not run\n");
    }
    return 0;
}
