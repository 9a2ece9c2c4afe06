// URLs handed over by other programs, as the application delegate names what they
// bring: the pasted name and the handed-over file's name are single usable names
// that fit the file system, a paste never makes a hidden file, and the free name
// found for them stays in the library folder.
#include <string>

#include "FuzzSupport.h"
#include "app/AppDelegate.h"
#include "platform/foundation/Paths.h"
#include "shared/FreeName.h"
#include "shared/URLParts.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The first line is the URL, the rest the handing program's identifier.
    const auto newline = text.find('\n');
    auto url = URLParts::parse(text.substr(0, newline));
    if (!url) return 0;
    const std::string source = newline == std::string::npos ? "" : text.substr(newline + 1);
    const fs::path folder = fuzz::workDir() / "library";

    if (auto pasted = AppDelegate::addFromPasteName(*url)) {
        FUZZ_CHECK(fuzz::usableName(*pasted));
        FUZZ_CHECK(pasted->front() != '.');
        const fs::path target = freeName(folder / *pasted, FreeNameForm::JoinedExtension);
        FUZZ_CHECK(target.parent_path() == folder && target.filename().string().size() <= 255);
    }
    const std::string fileName = sb::lastPathComponent(url->decodedPath().value_or(url->path));
    const std::string name = AppDelegate::handOverName(fileName, source);
    FUZZ_CHECK(fuzz::usableName(name));
    const fs::path target = freeName(folder / name, FreeNameForm::SeparateExtension);
    FUZZ_CHECK(target.parent_path() == folder && target.filename().string().size() <= 255);
    return 0;
}
