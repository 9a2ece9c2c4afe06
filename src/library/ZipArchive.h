#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

// Standard zip archives over libzip (ZIP64 sizes included): writing a new archive
// into an open file, and extracting a whole archive into a folder without ever writing
// outside it.
namespace ZipArchive {

using Path = std::filesystem::path;
// Told of each failure on the way, in plain words.
using ErrorHandler = std::function<void(const std::string& message)>;
// Told of each run of bytes read from a source file, as it goes into the archive.
using BytesHandler = std::function<void(std::uint64_t bytes)>;

// Name prefixes of the temporary files in the sandbox's tmp folder: an archive being
// written, and an entry being extracted.
inline constexpr const char* kZipTempPrefix = "zipping-";
inline constexpr const char* kUnzipTempPrefix = "unzipping-";

// What an archive of `item` holds: the item itself when it is a file, else every
// regular file in its folders, descending through symbolic links to folders too, and
// every folder that yields nothing else as its path with a trailing "/", so an empty
// folder is kept. A link is followed only when it resolves inside one of `allowedRoots`
// (none given: any), and a folder reached twice (a link loop) is listed once. Paths are
// lexical (the item joined with the names on the way), in name order per folder.
std::vector<std::string> regularFilesAtOrBelow(const Path& item, const std::vector<Path>& allowedRoots = {});

// The name a file gets in an archive made in `folder`: its path relative to the folder.
std::string entryName(const std::string& filePath, const std::string& folder);

// An archive being written. Entries are gathered first; close() writes them all.
// Failures go to the handler and are remembered.
class Writer {
public:
    // Writes into the open file `fd` (emptied first), which stays the caller's.
    // `wrote` hears the bytes of the source files as they go in.
    Writer(int fd, ErrorHandler onError, BytesHandler wrote = {});
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Adds `source` under the entry name, with its modification time; a name ending in
    // "/" adds a folder entry, with no data. A source that cannot be read now is refused.
    bool addFile(const Path& source, const std::string& name);
    // Writes the entries and the central directory; false when that or anything before failed.
    bool close();

    // Lives in the source, where the archive's calls reach it.
    struct State;

private:
    std::unique_ptr<State> state_;
};

struct ExtractSummary {
    int extracted = 0;                   // files written
    int replaced = 0;                    // existing files set aside in the trash for them
    std::vector<std::string> skipped;    // entries refused as unsafe: they would land outside
    std::vector<std::string> tooLong;    // entries refused because a name on their path is too long
    bool failed = false;                 // some entry could not be read or written

    // "Unzipped", followed by the number of existing files replaced (their old versions
    // in the trash) and of unsafe and too long entries skipped, each when there were any.
    std::string doneMessage() const;
    // The alert that names the skipped entries, the count first when there are several;
    // empty when none were skipped.
    std::string skippedMessage() const;
};

struct ExtractLimits {
    // More entries than this and the archive is refused as a whole.
    std::uint64_t maxEntries = 100000;
    // The declared sizes together must leave this much of the folder's file system free.
    std::uint64_t spaceMargin = 64ull << 20;
    // Where replaced files go; empty: the library's trash.
    Path trash;
    // Where each entry is written until it is complete; empty: the sandbox's tmp folder.
    Path temp;
    // Folders besides `folder` that an entry may reach through a symbolic link on its
    // path (the shared folder, which an archive made through its link holds); a link
    // leading anywhere else still has its entry skipped.
    std::vector<Path> alsoInside;
};

// Whether the file opens as an archive.
bool canOpen(const Path& archive);

// Whether an entry name may be extracted: not absolute and without a ".." component.
bool entryNameIsSafe(const std::string& name);

// Extracts every entry into `folder`: folders on an entry's path are made as needed,
// each name on the way cleaned as every outside name is (control characters dropped,
// invalid UTF-8 replaced); a name longer than the file system allows is refused as too long.
// An entry is written to a temporary file in the limits' temp folder first; only when
// it is complete, its size and checksum as declared, does an existing file of its name
// go to the trash (one folder named by the date and time of this extraction, the file
// under its path relative to `folder`) and the entry take its place. Entries whose name
// is absolute or holds "..", and entries that would be written through a symbolic link
// leading out of the folder, are skipped. Fails, writing nothing, when the archive cannot
// be opened (ENOENT), holds more entries than the limit or declares more bytes than the
// file system has to spare (EFBIG), or has entries that share their bytes (EINVAL). Failures of single entries go to the handler, naming
// the entry and what was in its way; running out of space stops the extraction there.
sb::Result<ExtractSummary> extractAll(const Path& archive, const Path& folder, const ErrorHandler& onError,
                                      const ExtractLimits& limits = {});

// Removes the temporaries a killed run left in `tempFolder`; answers how many went.
int removeUnfinished(const Path& tempFolder);

}  // namespace ZipArchive
