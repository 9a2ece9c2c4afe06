#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Result.h"
#include "shared/LibraryItem.h"

// The library's file operations on captured items. They change the disk only and
// never replace an item; each error's message is the text its alert shows. The
// screens call them and show the alerts.
namespace LibraryFileOps {

// Where the open document at `openPath` is after the item at `oldPath` moved to
// `newPath`: the new place when it is that item or lies inside it; else none.
std::optional<std::string> followedPath(const std::string& oldPath, const std::string& newPath,
                                        const std::string& openPath);

// The folders from just below the root down to the folder, top first; none when the
// folder is the root or lies outside it.
std::vector<std::string> levelsBelow(const std::string& root, const std::string& folder);

// Renames the item to `newName` inside `folder`; the new path.
sb::Result<std::string> renameItem(const LibraryItem& item, const std::string& folder, const std::string& newName);

// Moves the item into the folder; refuses a move into itself or onto an existing name.
// The new path.
sb::Result<std::string> moveItemInto(const std::string& from, const std::string& destination);

// Trashes the item (for good inside the trash). Fails when it is still there afterwards.
sb::Status trashItem(const std::string& path, std::optional<sb::Date> timestamp);

// The archive zipping the item in `folder` would write: "<name without extension>.zip";
// refused when that name is taken.
sb::Result<std::string> zipTarget(const LibraryItem& item, const std::string& folder);
// Packs the item's regular files (links followed only inside the library) into the
// archive with names relative to `folder`; progress is told the fraction of the bytes
// packed as they go in (any thread: the caller's). The archive is written in the
// sandbox's tmp folder and takes its name, or the next free one, only once complete;
// after a failure nothing is left.
sb::Status writeZip(const std::string& path, const std::string& archive, const std::string& folder,
                    const std::function<void(float)>& progress);
// Extracts the archive into the folder; entries that would land outside, or whose names
// are too long, are skipped.
struct Unzipped {
    std::string message;  // what the progress box closes with
    std::string skipped;  // the alert naming the skipped entries; empty when none were
};
sb::Result<Unzipped> extractZip(const std::string& archive, const std::string& folder);

// Removes the zip and unzip temporaries a killed run left in the sandbox's tmp folder.
void removeUnfinishedZips();

// The regular files below a folder (links count as themselves, never followed).
struct FolderSize {
    std::uint64_t bytes = 0;
    unsigned long files = 0;
};
FolderSize folderSize(const std::string& path);
// The same, looking at the flag before each entry: none once it is set.
std::optional<FolderSize> folderSize(const std::string& path, const std::atomic<bool>& cancel);
// "'<name>'\n<size> in <n> files".
std::string folderSizeText(const std::string& name, const FolderSize& size);

// The note beside an item: same name, extension "txt".
std::string notePath(const std::string& itemPath);
// The file the item's "Note" opens or makes: the note path when it is free or a regular
// file, else the first free-name candidate that is (a folder or link never becomes a
// note); none when no candidate is.
std::optional<std::string> noteFile(const std::string& itemPath);
// A new empty file; never replaces one.
sb::Status createEmptyFile(const std::string& path);

}  // namespace LibraryFileOps
