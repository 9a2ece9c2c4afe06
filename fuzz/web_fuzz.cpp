// Every WiFi Drive route through the server's request processing, without a socket.
// Whatever the request, nothing outside the library changes and the answer is HTTP.
#include <memory>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "shared/LibraryPaths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "transfer/MyWebUploader.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.insert(it->path().filename());
    return out;
}

struct Setup {
    fs::path box, library, outside;
};

const Setup& setup() {
    static const Setup s = [] {
        Setup s;
        s.box = fuzz::workDir() / "box";
        s.library = s.box / "library";
        s.outside = s.box / "outside";
        return s;
    }();
    return s;
}

// The library as the page first sees it: a file, a folder with a file, a link out.
void resetLibrary(const Setup& s) {
    fuzz::resetDir(s.box);
    fs::create_directories(s.library / "Drums");
    fs::create_directories(s.outside);
    const std::uint8_t x[] = {'x'};
    fuzz::writeFile(s.library / "a.wav", x, 1);
    fuzz::writeFile(s.library / "Drums" / "kick.wav", x, 1);
    fuzz::writeFile(s.outside / "secret.txt", x, 1);
    fs::create_directory_symlink(s.outside, s.library / "out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::shared_ptr<MyWebUploader> server;
    const Setup& s = setup();
    resetLibrary(s);
    if (!server) server = std::make_shared<MyWebUploader>(s.library);

    const std::string answer = server->processRequest(std::string(reinterpret_cast<const char*>(data), size));
    sb::RunLoop::main().discardPending();

    FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0);
    FUZZ_CHECK(namesIn(s.box) == (std::set<std::string>{"library", "outside"}));
    FUZZ_CHECK(namesIn(s.outside) == std::set<std::string>{"secret.txt"});
    FUZZ_CHECK(fs::file_size(s.outside / "secret.txt") == 1);
    FUZZ_CHECK(fs::is_directory(s.library) && !fs::is_symlink(s.library));
    // No upload left half-written in the sandbox's temporary folder.
    FUZZ_CHECK(namesIn(sb::sandbox::tmpDir()).empty());
    return 0;
}
