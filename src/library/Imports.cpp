/*
 * Copies a chosen file or folder into a library folder in two steps. stagePickedItem resolves the
 * choice and copies it into a new temporary folder. placeStagedItem then moves the copy under a
 * free name and deletes the temporary folder. copyPickedItem runs both steps in turn and keeps the
 * pending new file in step with the result. It also builds music file names and measures chosen
 * items.
 */
#include "library/Imports.h"

#include <cerrno>

#include "library/LibraryFileOps.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sandbox.h"
#include "shared/FreeName.h"
#include "shared/PendingNewFile.h"

namespace fs = std::filesystem;
namespace files = sb::files;

namespace Imports {

namespace {

// The path without a trailing separator, so that it has a last component.
fs::path withoutTrailingSlash(const fs::path& p) {
    fs::path n = p.lexically_normal();
    // "a/b/" keeps an empty file name after normalizing, so its parent "a/b" is taken instead.
    return n.has_filename() || !n.has_parent_path() ? n : n.parent_path();
}

}  // namespace

std::string musicFileName(const std::string& artist, const std::string& title) {
    // A song without an artist is named after its title alone.
    std::string name = artist.empty() ? title : artist + " - " + title;
    // For example, "AC/DC" and "Song" become "AC_DC - Song.wav".
    for (char& c : name)
        if (c == '/') c = '_';
    // A NUL cannot be part of a file name.
    std::erase(name, '\0');
    return name + ".wav";
}

sb::Status checkFolderPick(const fs::path& picked, const fs::path& folder) {
    auto p = files::canonicalPath(picked);
    if (!p) return p.error();
    auto f = files::canonicalPath(folder);
    if (!f) return f.error();
    // Refused when folder lies inside the chosen one once both are resolved, for example picked
    // "/lib/A" with folder "/lib/A/B".
    if (files::pathIsInside(*f, *p)) return sb::makeError("A folder cannot be copied into itself.", EINVAL);
    return {};
}

sb::Result<StagedItem> stagePickedItem(const fs::path& source, const fs::path& folder,
                                       const files::CopyProgress& progress) {
    const fs::path src = withoutTrailingSlash(source);
    if (!src.has_filename()) return sb::makeError("Nothing to copy at " + source.string(), EINVAL);
    if (files::isDirectory(src))
        if (auto st = checkFolderPick(src, folder); !st) return st.error();
    // A chosen link stands for what it names: that is copied, under the chosen name.
    auto from = files::canonicalPath(src);
    if (!from) return from.error();
    const fs::path tmpRoot = sb::sandbox::tmpDir();
    (void)files::createDirectory(tmpRoot);  // without it the next call fails, and that is reported
    auto staging = files::makeTempDirectory(tmpRoot, "import-");
    if (!staging) return staging.error();
    // The copy keeps the name that was chosen, src.filename(), even when from resolves a link to a
    // target with another name.
    StagedItem staged{*staging, *staging / src.filename()};
    auto copied = progress ? files::copyItem(*from, staged.item, progress) : files::copyItem(*from, staged.item);
    if (!copied) {
        (void)files::removeItem(staged.folder);
        return copied.error();
    }
    return staged;
}

sb::Result<fs::path> placeStagedItem(const StagedItem& staged, const fs::path& folder, bool markPending) {
    auto placed = placeUnderFreeName(staged.item, folder / staged.item.filename(), FreeNameForm::JoinedExtension,
                                     [&](const fs::path& target) {
                                         if (markPending) Utils::rememberNewFile(target.string());
                                     });
    (void)files::removeItem(staged.folder);
    if (!placed && markPending) Utils::rememberNewFile(std::nullopt);
    return placed;
}

sb::Result<fs::path> copyPickedItem(const fs::path& source, const fs::path& folder, bool markPending) {
    auto staged = stagePickedItem(source, folder);
    if (!staged) {
        if (markPending) Utils::rememberNewFile(std::nullopt);
        return staged.error();
    }
    return placeStagedItem(*staged, folder, markPending);
}

std::uint64_t pickedItemSize(const fs::path& source) {
    const fs::path src = withoutTrailingSlash(source);
    if (files::isDirectory(src)) return LibraryFileOps::folderSize(src.string()).bytes;
    std::error_code ec;
    const auto size = fs::file_size(src, ec);
    // A size that can't be read counts as 0.
    return ec ? 0 : size;
}

}  // namespace Imports
