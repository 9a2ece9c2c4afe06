/*
 * Carries out the library's file operations, each returning a result or an error message worded
 * for the user. It renames and moves without replacing, trashes, and zips into a held temporary
 * file that is then moved into place under a free name. It unzips with limits on where entries
 * land, sums folder sizes under a cancel flag and names note files. Name clashes are checked
 * without following links, and followedPath and levelsBelow work purely on strings.
 */
#include "library/LibraryFileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "library/ZipArchive.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Sandbox.h"
#include "shared/FileKinds.h"
#include "shared/FreeName.h"
#include "shared/LibraryPaths.h"

namespace LibraryFileOps {

namespace fs = std::filesystem;
namespace files = sb::files;

namespace {

// Wraps a name in single quotes for messages.
std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

// The link itself is checked, so a dangling link still counts as taking the name.
bool existsHere(const std::string& path) { return files::fileExists(path, files::Links::noFollow); }

// Whether the folder is the item or lies inside it, links resolved. The item itself
// is not resolved: a link may go into the folder it points to.
bool isSameOrInside(const std::string& folder, const std::string& item) {
    std::error_code ec;
    const fs::path inside = fs::weakly_canonical(folder, ec);
    // A folder that cannot be resolved counts as not inside.
    if (ec) return false;
    const fs::path self = fs::weakly_canonical(fs::path(item).parent_path(), ec) / fs::path(item).filename();
    if (ec) return false;
    // Folder /a/b/c against item /a/b gives "c", so it is inside; equal paths give "." and count
    // as the same; folder /a/x gives "../x", which is outside.
    const auto rel = inside.lexically_relative(self);
    return !rel.empty() && *rel.begin() != "..";
}

// One message per line, with no leading or trailing newline.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

}  // namespace

// Maps a path open elsewhere onto its renamed location. Old /L/Drums, new /L/Beats and open
// /L/Drums/kick.wav give /L/Beats/kick.wav; an open path equal to the old one gives the new one;
// anything else gives none.
std::optional<std::string> followedPath(const std::string& oldPath, const std::string& newPath,
                                        const std::string& openPath) {
    if (openPath == oldPath) return newPath;
    // A sibling that only shares the start of the name (Drum, Drums) is not inside.
    if (openPath.size() > oldPath.size() && openPath.compare(0, oldPath.size(), oldPath) == 0 &&
        openPath[oldPath.size()] == '/')
        return newPath + openPath.substr(oldPath.size());
    return std::nullopt;
}

// Lists each folder from just below root down to folder: root /L and folder /L/A/B give /L/A and
// /L/A/B. A folder equal to root or outside it gives an empty list. The comparison is lexical, and
// no links are resolved.
std::vector<std::string> levelsBelow(const std::string& root, const std::string& folder) {
    const fs::path rel = fs::path(folder).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    std::vector<std::string> out;
    if (rel.empty() || rel == "." || *rel.begin() == "..") return out;
    std::string path = root;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        path = sb::appendingPathComponent(path, part.string());
        out.push_back(path);
    }
    return out;
}

sb::Result<std::string> renameItem(const LibraryItem& item, const std::string& folder, const std::string& newName) {
    const std::string to = sb::appendingPathComponent(folder, newName);
    // A taken name gets its own message before any move is tried; the new full path is returned on
    // success.
    if (existsHere(to)) return sb::makeError("An item with that name already exists!");
    if (auto moved = files::moveItemNoReplace(item.path, to); !moved) return moved.error();
    return to;
}

sb::Result<std::string> moveItemInto(const std::string& from, const std::string& destination) {
    const std::string name = sb::lastPathComponent(from);
    const std::string to = sb::appendingPathComponent(destination, name);
    sb::logf("Moving %s -> %s", from.c_str(), to.c_str());
    // The checks run in order: moving into itself, then a clash at the destination, then the move
    // itself.
    if (isSameOrInside(destination, from)) return sb::makeError(inQuotes(name) + " can't be moved into itself!");
    if (existsHere(to)) return sb::makeError(inQuotes(name) + " already exists at destination folder!");
    if (auto moved = files::moveItemNoReplace(from, to); !moved) return moved.error();
    return to;
}

sb::Status trashItem(const std::string& path, std::optional<sb::Date> timestamp) {
    // The storage rule's own error is logged; the user hears it in the alert's words.
    const bool forGood = Utils::pathIsInsideTrashcan(path);
    const bool ok = Utils::trashItemAtPath(path, timestamp).ok();
    // Success needs both a successful call and the path being gone afterwards.
    if (ok && !existsHere(path)) return {};
    const std::string name = sb::lastPathComponent(path);
    return sb::makeError(forGood ? inQuotes(name) + " could not be deleted."
                                 : inQuotes(name) + " could not be moved to the trash.");
}

sb::Result<std::string> zipTarget(const LibraryItem& item, const std::string& folder) {
    // The archive is the item's name without its extension, plus .zip, inside folder: "Song.wav"
    // gives "Song.zip".
    const std::string archive =
        sb::appendingPathComponent(folder, sb::deletingPathExtension(sb::lastPathComponent(item.path)) + ".zip");
    if (existsHere(archive))
        return sb::makeError(inQuotes(sb::lastPathComponent(archive)) +
                             " already exists in this folder. Remove it and try again.");
    return archive;
}

sb::Status writeZip(const std::string& path, const std::string& archive, const std::string& folder,
                    const std::function<void(float)>& progress) {
    // Links are followed while they stay in the library, so nothing from elsewhere is packed.
    const auto list = ZipArchive::regularFilesAtOrBelow(path, {Utils::documentsURL(), Utils::localDocumentsURL()});
    // Finding nothing to pack is reported with ENOENT.
    if (list.empty()) return sb::makeError("Could not read " + inQuotes(sb::lastPathComponent(path)) + ".", ENOENT);
    // The bar moves by bytes, so one large file moves it too.
    std::uint64_t total = 0, done = 0;
    for (const auto& file : list) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        // A file whose size cannot be read adds nothing to the total.
        if (!ec) total += size;
    }
    int told = -1;  // thousandths last told, so a large file is not told of every chunk
    auto tell = [&] {
        if (!progress) return;
        // The count is clamped so that bytes beyond the listed total cannot push the fraction past
        // 1.
        const float fraction = total ? static_cast<float>(std::min(done, total)) / static_cast<float>(total) : 0.0f;
        // A fraction of 0.4567 gives 456; calls that differ only below a thousandth are skipped.
        const int now = static_cast<int>(fraction * 1000);
        if (now == told) return;
        told = now;
        progress(fraction);
    };
    // Written outside the listed folders, and held, until it is complete: a failure, a
    // quit or a kill never leaves a partial archive in the library.
    auto temp = files::HeldTempFile::create(sb::sandbox::tmpDir(), ZipArchive::kZipTempPrefix, ".zip");
    if (!temp) return sb::makeError("Could not create the archive: " + files::causeOf(temp.error()) + ".", temp.error().code);
    std::vector<std::string> errors;
    ZipArchive::Writer writer(temp->fd(), [&errors](const std::string& m) { errors.push_back(m); },
                              [&](std::uint64_t n) {
                                  done += n;
                                  tell();
                              });
    // Reports the starting fraction once, before any bytes are written.
    tell();
    for (const auto& file : list) writer.addFile(file, ZipArchive::entryName(file, folder));
    // The messages gathered by the writer's callback become the error.
    if (!writer.close()) return sb::makeError(joinLines(errors));
    (void)files::giveNewFileMode(temp->fd());  // a failure only leaves it private
    // The name was free when zipping began; one taken since gets the next free name.
    auto placed = placeUnderFreeName(temp->path(), archive, FreeNameForm::SeparateExtension);
    if (!placed)
        return sb::makeError("Could not move the archive into place: " + files::causeOf(placed.error()) + ".",
                             placed.error().code);
    // The file is released only once the archive is in place; every earlier return leaves it held.
    temp->release();
    return {};
}

// Messages from each entry and a failed extraction are joined into one error. Entries that were
// skipped or had names too long are only logged; success returns the done and skipped messages.
sb::Result<Unzipped> extractZip(const std::string& archive, const std::string& folder) {
    std::vector<std::string> errors;
    // Entries may land where a zip of this library follows its links: the shared folder too.
    ZipArchive::ExtractLimits limits;
    limits.alsoInside = {Utils::localDocumentsURL()};
    auto summary =
        ZipArchive::extractAll(archive, folder, [&errors](const std::string& m) { errors.push_back(m); }, limits);
    if (!summary) {
        errors.push_back(summary.error().message);
    } else {
        for (const auto& name : summary->skipped)
            sb::logLine("Unzip: skipped " + inQuotes(name) + ", it would land outside " + folder);
        for (const auto& name : summary->tooLong) sb::logLine("Unzip: skipped " + inQuotes(name) + ", its name is too long");
    }
    // A message reported for any entry fails the whole call, even when the summary came back.
    if (errors.empty()) return Unzipped{summary->doneMessage(), summary->skippedMessage()};
    return sb::makeError(joinLines(errors));
}

void removeUnfinishedZips() {
    // Removes temporary archives left in the temp folder, for example after a kill during zipping;
    // it logs only when some were removed.
    const int removed = ZipArchive::removeUnfinished(sb::sandbox::tmpDir());
    if (removed > 0) sb::logf("Removed %d unfinished zip file%s", removed, removed == 1 ? "" : "s");
}

FolderSize folderSize(const std::string& path) {
    // The flag is never set, so the walk always yields a value.
    const std::atomic<bool> never{false};
    return *folderSize(path, never);
}

std::optional<FolderSize> folderSize(const std::string& path, const std::atomic<bool>& cancel) {
    FolderSize size;
    std::error_code ec;
    // Folders without permission are skipped. The first iterator error ends the loop, and the
    // counts so far are returned.
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // The flag is checked before each entry, so a stop takes effect within one entry.
        if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
        // The entry itself: a link counts as itself and is never followed.
        auto attrs = files::itemAttributes(it->path(), files::Links::noFollow);
        // Entries that cannot be read, and folders themselves, add neither bytes nor a file count.
        if (!attrs || attrs->type == files::ItemType::directory) continue;
        ++size.files;
        size.bytes += attrs->size;
    }
    return size;
}

std::string folderSizeText(const std::string& name, const FolderSize& size) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " in %lu files", size.files);
    // Two lines: the quoted name, then the size text followed by " in N files".
    return inQuotes(name) + "\n" + Utils::fileSizeToString(size.bytes) + tail;
}

std::string notePath(const std::string& itemPath) {
    // The extension is swapped for txt: /L/Song.wav gives /L/Song.txt.
    return sb::appendingPathExtension(sb::deletingPathExtension(itemPath), "txt");
}

std::optional<std::string> noteFile(const std::string& itemPath) {
    const std::string wanted = notePath(itemPath);
    // Tries the plain note name, then up to 999 numbered variants. The first that is missing,
    // unreadable or an existing regular file is taken, so an existing note is reused and a folder
    // or link of that name is passed over; none is returned when all 1000 are taken.
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? wanted : numberedName(wanted, n, FreeNameForm::SeparateExtension).string();
        auto attrs = files::itemAttributes(candidate, files::Links::noFollow);
        if (!attrs || attrs->type == files::ItemType::file) return candidate;
    }
    return std::nullopt;
}

sb::Status createEmptyFile(const std::string& path) {
    // O_EXCL makes the call fail when anything already exists at the path, a link included. errno
    // is saved before the message is built.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        return sb::makeError("Could not create " + inQuotes(sb::lastPathComponent(path)) + ": " + std::strerror(err), err);
    }
    ::close(fd);
    return {};
}

}  // namespace LibraryFileOps
