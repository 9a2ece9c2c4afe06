// Builds and sorts the list of a 10,000-entry folder with the library's list model,
// in each sort mode, and times `ls -l` on the same folder in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "library/FileListModel.h"
#include "library/LibraryOrder.h"
#include "support/TempSandbox.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 10000;
constexpr int kRuns = 5;

double best(const std::function<void()>& work) {
    double t = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        t = std::min(t, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return t;
}

}  // namespace

int main() {
    sbtest::TempSandbox sandbox;
    const fs::path dir = sandbox.path() / "listing";
    fs::create_directories(dir);
    // Names like a recording folder: words, numbers, case and accents; a few folders.
    const char* words[] = {"Take", "take", "Drums", "bass", "Vocal", "Élan", "loop", "Mix"};
    for (int i = 0; i < kEntries; ++i) {
        std::string name = std::string(words[i % 8]) + " " + std::to_string((i * 7919) % kEntries);
        if (i % 100 == 0) {
            fs::create_directory(dir / name);
        } else {
            std::ofstream(dir / (name + ".wav"), std::ios::binary) << std::string(static_cast<size_t>(i % 97), 'x');
        }
    }

    auto model = FileListModel::create(dir.string());
    std::printf("listing %d entries (best of %d runs)\n", kEntries, kRuns);
    const char* modeNames[] = {"name", "date", "size"};
    double ours = 0;
    for (int mode : {SortByName, SortByDate, SortBySize}) {
        FileListModel::setSortMode(mode);
        const double t = best([&] { model->updateFileList(); });
        if (mode == SortByName) ours = t;
        std::printf("  build and sort by %-4s  %8.2f ms  (%zu records)\n", modeNames[mode], t * 1000,
                    model->filelist()->size());
    }
    bool lsOk = true;
    const double ls = best([&] { lsOk = lsOk && bench::runQuiet({"ls", "-l", dir.string()}); });
    if (lsOk) {
        std::printf("  ls -l                    %8.2f ms\n", ls * 1000);
        std::printf("  ratio (ours by name / ls -l): %.2f\n", ours / ls);
    } else {
        std::printf("  ls -l could not run\n");
    }
    return 0;
}
