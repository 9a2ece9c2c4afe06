#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "platform/foundation/Result.h"
#include "shared/FreeName.h"

// The file work of the library's imports, without screens.
namespace Imports {

// "%@ - %@" from the song's artist and title (the title alone without an artist), every
// "/" replaced by "_", then ".wav".
std::string musicFileName(const std::string& artist, const std::string& title);

// Ok when a chosen folder may be copied into the folder: refused when the folder is the
// chosen one or lies inside it (the library itself, or a folder above it).
sb::Status checkFolderPick(const std::filesystem::path& picked, const std::filesystem::path& folder);

// Moves the item to `wanted`, or, when taken, to the first free name of the form; the
// name is chosen at this moment and taken without replacing, so a name taken meanwhile
// makes it go on counting. `chosen` hears each name just before it is tried.
sb::Result<std::filesystem::path> placeUnderFreeName(const std::filesystem::path& item,
                                                     const std::filesystem::path& wanted, FreeNameForm form,
                                                     const std::function<void(const std::filesystem::path&)>& chosen = {});

// Copies a chosen file or folder into the folder under its own name made free (the
// joined-extension form: "Loop(2).wav", "Drums(1)"). The source is only read. The copy
// is made in a private temporary folder first, so the library never shows half of it.
// With markPending the new item is the pending new file, and none is pending after a
// failure. Answers the new path.
sb::Result<std::filesystem::path> copyPickedItem(const std::filesystem::path& source,
                                                 const std::filesystem::path& folder, bool markPending);

}  // namespace Imports
