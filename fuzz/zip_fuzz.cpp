// Extraction of any bytes as a zip archive into a folder: nothing may be written
// beside the folder, and whatever lands in it stays below it.
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "library/ZipArchive.h"
#include "platform/foundation/FileSystem.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path box = fuzz::workDir() / "box";
    const fs::path folder = box / "library";
    const fs::path archive = fuzz::workDir() / "in.zip";
    fuzz::resetDir(box);
    fs::create_directories(folder);
    const std::uint8_t sentinel[] = {'k', 'e', 'e', 'p'};
    fuzz::writeFile(box / "outside.txt", sentinel, sizeof sentinel);
    fuzz::writeFile(archive, data, size);
    // Replaced files go to a trash of the run's own.
    ZipArchive::ExtractLimits limits;
    limits.trash = fuzz::workDir() / "trash";
    fuzz::resetDir(limits.trash);
    limits.temp = fuzz::workDir() / "tmp";
    fuzz::resetDir(limits.temp);
    const auto workBefore = fuzz::namesIn(fuzz::workDir());

    auto summary = ZipArchive::extractAll(archive, folder, [](const std::string&) {}, limits);

    FUZZ_CHECK(fuzz::namesIn(box) == (std::set<std::string>{"library", "outside.txt"}));
    FUZZ_CHECK(fuzz::namesIn(fuzz::workDir()) == workBefore);
    FUZZ_CHECK(fs::file_size(box / "outside.txt") == sizeof sentinel);
    FUZZ_CHECK(fuzz::namesIn(limits.temp).empty());
    FUZZ_CHECK(!fs::is_symlink(folder));
    // Every item written resolves inside the folder; links the archive made may not lead out.
    const fs::path realFolder = fs::canonical(folder);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path resolved = fs::weakly_canonical(it->path(), ec);
        FUZZ_CHECK(ec || sb::files::pathIsInside(resolved, realFolder));
    }
    if (summary) FUZZ_CHECK(summary->extracted >= 0);
    return 0;
}
