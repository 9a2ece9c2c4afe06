#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Result.h"

// The library's folders and storage rules, for every subsystem. Other subsystems
// reopen `Utils` for their own operations (the audio operations live in audio/AudioUtils.h).
namespace Utils {

// Folders. The library root is created (with its parents) when it is asked for.
std::filesystem::path documentsURL();
std::filesystem::path localDocumentsURL();      // the folder shared with the computer
std::filesystem::path localDocumentsLinkURL();  // library root + "iTunes File Sharing"
std::filesystem::path trashcanURL();            // library root + "Trash", not created here

inline constexpr const char* kLocalDocumentsLinkName = "iTunes File Sharing";
inline constexpr const char* kTrashName = "Trash";
inline constexpr const char* kInboxName = "Inbox";

// Path tests. Inbox and local-documents tests resolve symbolic links; the others
// compare the path string as given.
bool pathIsInbox(const std::string& path);
bool pathIsLocalDocumentsLink(const std::string& path);
bool pathIsTrashcan(const std::string& path);
bool pathIsSystemItem(const std::string& path);
bool pathIsInsideTrashcan(const std::string& path);
bool pathIsInsideLocalDocs(const std::string& path);
// Whether the path lies below the hand-over folder (the Inbox), links resolved.
bool pathIsInsideInbox(const std::string& path);
// The path under which the library lists an item below its root: the absolute path as
// given when it stays inside (links on the way included), the link folder's path for an
// item in the shared folder; none for anything else, the root itself included.
std::optional<std::string> libraryPathOf(const std::string& path);
// Whether the path lies below the library root (or is the root, when `rootToo`),
// compared lexically after "." and ".." are resolved.
bool pathIsInLibrary(const std::string& path, bool rootToo = false);

// Inside the trash: removes the item for good (and its dated folder when that is left
// empty). Elsewhere: moves it into Trash/<stamp>/<name>, stamp = timestamp or now as
// "yyyy-MM-dd HH:mm:ss", never replacing. The error says why the item stayed.
sb::Status trashItemAtPath(const std::string& path, std::optional<sb::Date> timestamp = std::nullopt);
// The dated folder of one trash action: trash/"yyyy-MM-dd HH:mm:ss" of `when` (now when none).
std::filesystem::path datedTrashFolder(std::optional<sb::Date> when = std::nullopt,
                                       const std::filesystem::path& trash = trashcanURL());
// Sets an item aside in a dated trash folder under `relative` (folders on the way are
// made). A name already taken there, as when the same name is set aside twice within
// one second, gives a free one beside it; nothing is ever replaced. Answers where the
// item went; after a failure it is where it was.
sb::Result<std::filesystem::path> setAsideInTrash(const std::filesystem::path& item, const std::filesystem::path& dated,
                                                  const std::filesystem::path& relative);
void maybeDeleteEmptyFolder(const std::string& path);

}  // namespace Utils
