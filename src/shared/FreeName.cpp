/*
 * Builds numbered variants of a wanted path and picks a free one. numberedName spells the
 * candidate for a counter, and freeName returns the first candidate that does not exist.
 * placeUnderFreeName moves an item to a free name without replacing anything, and retries with
 * higher counters when a move finds its name taken.
 */
#include "shared/FreeName.h"

#include <algorithm>
#include <cerrno>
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
    // A real extension is kept in both forms; without one, SeparateExtension still appends a bare
    // "." (notes -> notes(1).).
    const std::string tail = form == FreeNameForm::SeparateExtension || hasExt ? "." + ext : "";
    // A name at the file system's limit gives up the end of its stem to the counter.
    const std::size_t room = sb::files::kMaxNameBytes - std::min(sb::files::kMaxNameBytes, counter.size() + tail.size());
    if (stem.size() > room) stem = std::string(sb::utf8Prefix(stem, room));
    return wanted.parent_path() / (stem + counter + tail);
}

std::filesystem::path freeName(const std::filesystem::path& wanted, FreeNameForm form) {
    std::error_code ec;
    // An error from exists counts as not existing, so a path that cannot be checked is returned as
    // free.
    if (!std::filesystem::exists(wanted, ec)) return wanted;
    for (int n = 1;; ++n) {
        auto candidate = numberedName(wanted, n, form);
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

sb::Result<std::filesystem::path> placeUnderFreeName(const std::filesystem::path& item,
                                                     const std::filesystem::path& wanted, FreeNameForm form,
                                                     const std::function<void(const std::filesystem::path&)>& chosen) {
    namespace files = sb::files;
    auto taken = [](const std::filesystem::path& p) { return files::fileExists(p, files::Links::noFollow); };
    std::filesystem::path target = wanted;
    int n = 0;
    for (int attempt = 0; attempt < kFreeNamePlaceAttempts; ++attempt) {
        while (taken(target)) target = numberedName(wanted, ++n, form);
        if (chosen) chosen(target);
        auto moved = files::moveItemNoReplace(item, target);
        if (moved) return target;
        // Only a name collision leads to another attempt; any other move error is returned at once
        // and the item stays where it was.
        if (moved.error().code != EEXIST) return moved.error();
        target = numberedName(wanted, ++n, form);  // taken meanwhile: never the same name twice
    }
    return sb::makeError("No free name for " + wanted.string(), EEXIST);
}
