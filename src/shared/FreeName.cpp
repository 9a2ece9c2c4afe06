#include "shared/FreeName.h"

#include <algorithm>
#include <system_error>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Strings.h"

std::filesystem::path numberedName(const std::filesystem::path& wanted, int n, FreeNameForm form) {
    const std::string name = wanted.filename().string();
    // A leading dot starts a hidden name, not an extension.
    const auto dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot != 0;
    std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot + 1) : "";
    const std::string counter = "(" + std::to_string(n) + ")";
    const std::string tail = form == FreeNameForm::SeparateExtension || hasExt ? "." + ext : "";
    // A name at the file system's limit gives up the end of its stem to the counter.
    const std::size_t room = sb::files::kMaxNameBytes - std::min(sb::files::kMaxNameBytes, counter.size() + tail.size());
    if (stem.size() > room) stem = std::string(sb::utf8Prefix(stem, room));
    return wanted.parent_path() / (stem + counter + tail);
}

std::filesystem::path freeName(const std::filesystem::path& wanted, FreeNameForm form) {
    std::error_code ec;
    if (!std::filesystem::exists(wanted, ec)) return wanted;
    for (int n = 1;; ++n) {
        auto candidate = numberedName(wanted, n, form);
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}
