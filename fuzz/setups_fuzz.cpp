// Saved set-ups on any bytes, beside a FIFO and a folder in the set-ups folder: the
// list is read without waiting, shared references cannot multiply a small file into
// a large one, and every listed set-up has its four slots.
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "audio/IAASetups.h"
#include "audio/RemoteAU.h"

namespace fs = std::filesystem;

namespace {

// Generators count as installed, so set-ups of them are listed.
std::shared_ptr<RemoteAU> findGenerators(const sb::AudioComponentDescription& desc) {
    if (desc.componentType != sb::kNodeTypeGenerator) return nullptr;
    return std::make_shared<RemoteAU>(desc, std::nullopt, "Synth");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path dir = [] {
        (void)fuzz::workDir();
        const fs::path d = IAASetups::folder();
        fs::create_directories(d / "folder");
        if (::mkfifo((d / "pipe").c_str(), 0600) != 0) std::abort();
        return d;
    }();
    fuzz::writeFile(dir / "Setup", data, size);
    for (const SetupItem& item : IAASetups::loadAll(findGenerators)) {
        FUZZ_CHECK(item.name == "Setup");
        FUZZ_CHECK(item.raus.size() == 4);
        FUZZ_CHECK(!item.subtitle.empty());
        FUZZ_CHECK(item.image.size().width == 48 * 4 + 8);
    }
    return 0;
}
