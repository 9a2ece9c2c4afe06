#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Result.h"

// The file work of the library's imports, without screens.
namespace Imports {

// "%@ - %@" from the song's artist and title (the title alone without an artist), every
// "/" replaced by "_", then ".wav".
std::string musicFileName(const std::string& artist, const std::string& title);

// Ok when a chosen folder may be copied into the folder: refused when the folder is the
// chosen one or lies inside it (the library itself, or a folder above it).
sb::Status checkFolderPick(const std::filesystem::path& picked, const std::filesystem::path& folder);

// Copies a chosen file or folder into the folder under its own name made free (the
// joined-extension form: "Loop(2).wav", "Drums(1)"). The source is only read. The copy
// is made in a private temporary folder first, so the library never shows half of it.
// With markPending the new item is the pending new file, and none is pending after a
// failure. Answers the new path.
sb::Result<std::filesystem::path> copyPickedItem(const std::filesystem::path& source,
                                                 const std::filesystem::path& folder, bool markPending);

// The two halves of that copy. The first runs on any thread: it copies the item into a
// private temporary folder of the sandbox, telling `progress` the bytes as they go; a
// false answer stops it and nothing stays behind. The second, on the main thread, moves
// the copy into the folder under a free name and removes the temporary folder.
struct StagedItem {
    std::filesystem::path folder;  // the private temporary folder
    std::filesystem::path item;    // the copy inside it
};
sb::Result<StagedItem> stagePickedItem(const std::filesystem::path& source, const std::filesystem::path& folder,
                                       const sb::files::CopyProgress& progress = {});
sb::Result<std::filesystem::path> placeStagedItem(const StagedItem& staged, const std::filesystem::path& folder,
                                                  bool markPending);

// The bytes of file data a copy of the chosen item writes (a chosen link: what it names).
std::uint64_t pickedItemSize(const std::filesystem::path& source);

}  // namespace Imports
