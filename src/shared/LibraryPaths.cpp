/*
 * Locates the library's folders in the sandbox and answers where a path lies relative to them.
 * trashItemAtPath removes items already in the trash and clears their emptied dated folder. It
 * moves any other item with setAsideInTrash into a dated folder, under a free name from
 * placeUnderFreeName.
 */
#include "shared/LibraryPaths.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Sandbox.h"
#include "shared/FreeName.h"

namespace Utils {

namespace fs = std::filesystem;
namespace files = sb::files;

namespace {

// Resolved form of a path; the lexical form when it cannot be resolved.
std::string resolved(const std::string& path) {
    auto r = files::canonicalPath(path);
    return r ? r->string() : sb::standardizingPath(path);
}

bool hasPrefixFolder(const std::string& path, const std::string& folder) {
    // A '/' must follow the folder, with at least one more character after it: for folder /a, the
    // path /a/b matches, but /a, /a/ and /ab do not.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

fs::path documentsURL() {
    fs::path root = sb::sandbox::libraryRoot();
    (void)files::createDirectory(root, true);
    return root;
}

fs::path localDocumentsURL() { return sb::sandbox::documentsDir(); }
fs::path localDocumentsLinkURL() { return sb::sandbox::libraryRoot() / kLocalDocumentsLinkName; }
fs::path trashcanURL() { return sb::sandbox::libraryRoot() / kTrashName; }

bool pathIsInbox(const std::string& path) {
    return resolved(path) == resolved((localDocumentsURL() / kInboxName).string());
}

bool pathIsLocalDocumentsLink(const std::string& path) { return path == localDocumentsLinkURL().string(); }
bool pathIsTrashcan(const std::string& path) { return path == trashcanURL().string(); }
bool pathIsSystemItem(const std::string& path) { return pathIsLocalDocumentsLink(path) || pathIsTrashcan(path); }
bool pathIsInsideTrashcan(const std::string& path) { return hasPrefixFolder(path, trashcanURL().string()); }

bool pathIsInsideLocalDocs(const std::string& path) {
    return hasPrefixFolder(resolved(path), resolved(localDocumentsURL().string()));
}

bool pathIsInsideInbox(const std::string& path) {
    return hasPrefixFolder(resolved(path), resolved((localDocumentsURL() / kInboxName).string()));
}

std::optional<std::string> libraryPathOf(const std::string& path) {
    if (!fs::path(path).is_absolute()) return std::nullopt;
    // A path that confineToRoot keeps under the root, and that lies strictly below it, is answered
    // as confined.
    if (auto inside = files::confineToRoot(documentsURL(), path, {localDocumentsURL()});
        inside && pathIsInLibrary(inside->string()))
        return inside->string();
    const std::string real = resolved(path);
    const std::string shared = resolved(localDocumentsURL().string());
    // Otherwise a path that resolves into the shared folder is re-expressed under the link folder:
    // shared/x/y.wav becomes root/<link name>/x/y.wav.
    if (hasPrefixFolder(real, shared)) return (localDocumentsLinkURL() / real.substr(shared.size() + 1)).string();
    return std::nullopt;
}

bool pathIsInLibrary(const std::string& path, bool rootToo) {
    const std::string here = sb::standardizingPath(path);
    const std::string root = sb::standardizingPath(documentsURL().string());
    // Both sides are standardized lexically only, so a symbolic link leading out of the root still
    // counts as inside.
    return (rootToo && here == root) || hasPrefixFolder(here, root);
}

sb::Status trashItemAtPath(const std::string& path, std::optional<sb::Date> timestamp) {
    const std::string trash = trashcanURL().string();
    // This is a string test: the path must be spelled under the trash folder exactly as
    // trashcanURL gives it.
    if (pathIsInsideTrashcan(path)) {
        sb::Status removed = files::removeItem(path);
        const std::string parent = sb::deletingLastPathComponent(path);
        // Only a direct child of the trash (a dated folder) is checked for emptiness; deeper
        // parents are left in place.
        if (sb::deletingLastPathComponent(parent) == trash) maybeDeleteEmptyFolder(parent);
        return removed;
    }
    const fs::path dated = datedTrashFolder(timestamp);
    auto moved = setAsideInTrash(path, dated, sb::lastPathComponent(path));
    if (!moved) {
        sb::logf("Could not move %s to %s", path.c_str(), dated.c_str());
        return moved.error();
    }
    return {};
}

fs::path datedTrashFolder(std::optional<sb::Date> when, const fs::path& trash) {
    // The stamp has a resolution of one second, so two trash actions within the same second share
    // a folder, and setAsideInTrash's free naming keeps their items apart.
    return trash / sb::formatDate(when.value_or(sb::now()), "yyyy-MM-dd HH:mm:ss");
}

sb::Result<fs::path> setAsideInTrash(const fs::path& item, const fs::path& dated, const fs::path& relative) {
    const fs::path wanted = dated / relative;
    // Makes the dated folder and any folders of relative on the way before the move.
    if (auto made = files::createDirectory(wanted.parent_path(), true); !made) return made.error();
    return placeUnderFreeName(item, wanted, FreeNameForm::JoinedExtension);
}

void maybeDeleteEmptyFolder(const std::string& path) {
    sb::logf("Maybe deleting empty folder: %s", path.c_str());
    auto names = files::listDirectory(path);
    // A listing failure counts as not empty, so the folder is kept.
    if (names && names->empty()) {
        sb::logf("Yes, it was empty");
        (void)files::removeItem(path);
    } else {
        sb::logf("No, not empty");
    }
}

}  // namespace Utils
