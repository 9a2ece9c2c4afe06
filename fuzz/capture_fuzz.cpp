// The download capture's rules on any response: the name a captured download gets
// is one usable name, its free name stays in the download folder, and the decision
// to divert never depends on more than the type and that name.
#include <string>

#include "FuzzSupport.h"
#include "shared/FreeName.h"
#include "transfer/ProxyURLProtocol.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Lines: the requested URL, then the Content-Type, Content-Disposition and the final URL.
    std::string lines[4];
    std::size_t at = 0;
    for (auto& line : lines) {
        if (at > text.size()) break;
        const auto end = std::min(text.find('\n', at), text.size());
        line = text.substr(at, end - at);
        at = end + 1;
    }
    sb::HttpResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", lines[1]}, {"Content-Disposition", lines[2]}};
    response.effectiveUrl = lines[3];

    const std::string name = ProxyURLProtocol::suggestedName(response, lines[0]);
    FUZZ_CHECK(fuzz::usableName(name));
    const fs::path folder = fuzz::workDir() / "downloads";
    const fs::path target = freeName(folder / name, FreeNameForm::SeparateExtension);
    FUZZ_CHECK(target.parent_path() == folder && target.filename().string().size() <= 255);
    (void)ProxyURLProtocol::shouldDownloadType(lines[1], name);
    FUZZ_CHECK(ProxyURLProtocol::progressText(static_cast<std::int64_t>(size), name).ends_with(name));
    return 0;
}
