// Pasteboard items offered by other programs, read as a URI list: every path is
// absolute and survives a round trip through the list the program offers itself,
// and streaming what it names never waits on a FIFO nor reads a folder.
#include <sys/stat.h>

#include <string>

#include "FuzzSupport.h"
#include "platform/clipboard/SystemClipboard.h"
#include "platform/foundation/Paths.h"

namespace fs = std::filesystem;

namespace {

// items/{take.wav, folder.wav/, pipe.wav (FIFO), link.wav -> take.wav}.
const fs::path& items() {
    static const fs::path dir = [] {
        const fs::path d = fuzz::workDir() / "items";
        fs::create_directories(d / "folder.wav");
        const std::uint8_t bytes[] = {'R', 'I', 'F', 'F'};
        fuzz::writeFile(d / "take.wav", bytes, sizeof bytes);
        fs::create_symlink("take.wav", d / "link.wav");
        if (::mkfifo((d / "pipe.wav").c_str(), 0600) != 0) std::abort();
        return d;
    }();
    return dir;
}

// Streams a file as the clipboards do when another program asks for it.
struct Clipboard : sb::SystemClipboard {
    using SystemClipboard::streamFile;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    const auto paths = sb::SystemClipboard::pathsInUriList(list);
    for (const auto& p : paths) {
        FUZZ_CHECK(!p.empty() && p.front() == '/' && p.find('\0') == std::string::npos);
        (void)sb::SystemClipboard::mimeTypeForPath(p);
    }
    FUZZ_CHECK(sb::SystemClipboard::pathsInUriList(sb::SystemClipboard::uriList(paths)) == paths);

    // What a listed file's name would name among the items.
    for (std::size_t i = 0; i < paths.size() && i < 4; ++i) {
        const fs::path local = items() / sb::lastPathComponent(paths[i]);
        std::uint64_t seen = 0;
        const sb::Status st = Clipboard::streamFile(local, [&](const char*, std::size_t n) -> sb::Status {
            seen += n;
            return {};
        });
        struct stat info {};
        const bool regular = ::stat(local.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        FUZZ_CHECK(st.ok() == regular);
        if (regular) FUZZ_CHECK(seen == static_cast<std::uint64_t>(info.st_size));
    }
    return 0;
}
