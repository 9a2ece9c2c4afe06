// Clip store records on any bytes, beside files of every kind a shared folder may
// hold: a listed clip's file is a regular file directly in the store, and no
// record stops the listing (a FIFO under a record's name is never waited on).
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "platform/clipboard/ClipStore.h"

namespace fs = std::filesystem;

namespace {

// store/{take.wav, sub/deep.wav, link.wav -> ../outside.wav, pipe.wav (FIFO), pipe.json (FIFO)}.
const fs::path& store() {
    static const fs::path dir = [] {
        const fs::path d = fuzz::workDir() / "clips";
        fs::create_directories(d / "sub");
        const std::uint8_t x[] = {'x'};
        fuzz::writeFile(d / "take.wav", x, 1);
        fuzz::writeFile(d / "sub" / "deep.wav", x, 1);
        fuzz::writeFile(fuzz::workDir() / "outside.wav", x, 1);
        fs::create_symlink("../outside.wav", d / "link.wav");
        if (::mkfifo((d / "pipe.wav").c_str(), 0600) != 0 || ::mkfifo((d / "pipe.json").c_str(), 0600) != 0) std::abort();
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = store();
    fuzz::writeFile(dir / "record.json", data, size);
    auto clips = sb::DiskClipStore(dir).clips();
    if (!clips) return 0;
    for (const auto& clip : *clips) {
        const fs::path path(clip.path);
        FUZZ_CHECK(path.parent_path() == dir);
        struct stat st {};
        FUZZ_CHECK(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        FUZZ_CHECK(clip.format.bits <= 64 && clip.format.channels <= 64);
    }
    return 0;
}
