/*
 * Locates the library's folders inside the sandbox, tests paths against them, moves items into a
 * dated trash, classifies files by type or by their first bytes, and formats byte counts. The
 * trash lives under the library root, with one folder per timestamp. Items already inside the
 * trash are removed instead of moved. A process-wide optional holds the pending new file between
 * rememberNewFile and lastNewFile.
 */
#include "library/Utils.h"

#include <cstdio>
#include <fstream>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/TypeIdentifiers.h"

namespace Utils {

namespace fs = std::filesystem;
namespace files = sb::files;

namespace {

// Empty until rememberNewFile sets it; reading it through lastNewFile leaves it unchanged.
std::optional<std::string> gPendingNewFile;

// Resolved form of a path; the lexical form when it cannot be resolved.
std::string resolved(const std::string& path) {
    // A path that cannot be canonicalised, such as one that does not exist, is compared in its
    // standardized lexical form instead.
    auto r = files::canonicalPath(path);
    return r ? r->string() : sb::standardizingPath(path);
}

bool hasPrefixFolder(const std::string& path, const std::string& folder) {
    // True only for something strictly below folder: with folder "/a/Trash", "/a/Trash/x" passes,
    // while "/a/Trash", "/a/Trash/" and "/a/Trashcan" do not.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool conforms(const std::string& path, const char* type) {
    auto t = typeForPath(path);
    // A path with no known type conforms to nothing.
    return t && sb::uti::conformsTo(*t, type);
}

}  // namespace

fs::path documentsURL() {
    // The root and its parents are made on every call; a failure to make them is ignored and the
    // path is still returned.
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
// Exact string comparison: a trailing slash, or a link that leads to the trash, does not match.
bool pathIsTrashcan(const std::string& path) { return path == trashcanURL().string(); }
bool pathIsSystemItem(const std::string& path) { return pathIsLocalDocumentsLink(path) || pathIsTrashcan(path); }
bool pathIsInsideTrashcan(const std::string& path) { return hasPrefixFolder(path, trashcanURL().string()); }

bool pathIsInsideLocalDocs(const std::string& path) {
    return hasPrefixFolder(resolved(path), resolved(localDocumentsURL().string()));
}

bool trashItemAtPath(const std::string& path, std::optional<sb::Date> timestamp) {
    const std::string trash = trashcanURL().string();
    if (pathIsInsideTrashcan(path)) {
        (void)files::removeItem(path);
        const std::string parent = sb::deletingLastPathComponent(path);
        // Only when the item sat directly in a dated folder is that folder offered for deletion,
        // and it is removed only if it is now empty.
        if (sb::deletingLastPathComponent(parent) == trash) maybeDeleteEmptyFolder(parent);
        return true;
    }
    // Items trashed with the same timestamp, to the second, share one dated folder.
    const fs::path dated = fs::path(trash) / sb::formatDate(timestamp.value_or(sb::now()), "yyyy-MM-dd HH:mm:ss");
    (void)files::createDirectory(dated, true);
    const fs::path dest = dated / sb::lastPathComponent(path);
    // Never replaces: an item of the same name already in that dated folder makes the move fail,
    // and the call answers false.
    if (auto s = files::moveItemNoReplace(path, dest); !s) {
        sb::logf("Could not move %s to %s", path.c_str(), dest.c_str());
        return false;
    }
    return true;
}

void maybeDeleteEmptyFolder(const std::string& path) {
    sb::logf("Maybe deleting empty folder: %s", path.c_str());
    auto names = files::listDirectory(path);
    // A folder that cannot be listed is kept, as is one with any entry.
    if (names && names->empty()) {
        sb::logf("Yes, it was empty");
        (void)files::removeItem(path);
    } else {
        sb::logf("No, not empty");
    }
}

std::optional<std::string> typeForPath(const std::string& path) { return sb::uti::typeForPath(path); }
bool fileIsAudio(const std::string& path) { return conforms(path, sb::uti::kAudio); }
bool fileIsText(const std::string& path) { return conforms(path, sb::uti::kPlainText); }
bool fileIsZip(const std::string& path) { return conforms(path, sb::uti::kZipArchive); }

bool fileIsMIDI(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4];
    // A file that cannot be opened, or has fewer than four bytes, is not MIDI.
    if (!in.read(head, 4)) return false;
    return head[0] == 'M' && head[1] == 'T' && head[2] == 'h' && head[3] == 'd';
}

std::string fileSizeToString(std::uint64_t n) {
    char buf[64];
    // Each unit runs up to and including 1024: 1024 bytes shows as "1024 Bytes", 1025 as "1.0
    // KiB", and 1536 as "1.5 KiB".
    if (n <= 1024) {
        std::snprintf(buf, sizeof buf, "%.0f Bytes", static_cast<double>(n));
        return buf;
    }
    double k = static_cast<double>(n) / 1024.0;
    if (k <= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", k);
        return buf;
    }
    double m = k / 1024.0;
    if (m <= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", m);
        return buf;
    }
    // Beyond 1024 MiB, every size is given in GiB, however large.
    std::snprintf(buf, sizeof buf, "%.1f GiB", m / 1024.0);
    return buf;
}

void rememberNewFile(std::optional<std::string> path) { gPendingNewFile = std::move(path); }
std::optional<std::string> lastNewFile() { return gPendingNewFile; }

}  // namespace Utils
