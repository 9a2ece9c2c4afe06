#include "shared/FreeName.h"

#include <system_error>

std::filesystem::path numberedName(const std::filesystem::path& wanted, int n, FreeNameForm form) {
    const std::string name = wanted.filename().string();
    // A leading dot starts a hidden name, not an extension.
    const auto dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot != 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot + 1) : "";
    std::string candidate = stem + "(" + std::to_string(n) + ")";
    if (form == FreeNameForm::SeparateExtension || hasExt) candidate += "." + ext;
    return wanted.parent_path() / candidate;
}

std::filesystem::path freeName(const std::filesystem::path& wanted, FreeNameForm form) {
    std::error_code ec;
    if (!std::filesystem::exists(wanted, ec)) return wanted;
    for (int n = 1;; ++n) {
        auto candidate = numberedName(wanted, n, form);
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}
