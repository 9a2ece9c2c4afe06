#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

// Standard zip archives over minizip: writing one file at a time, and extracting a
// whole archive into a folder without ever writing outside it.
namespace ZipArchive {

using Path = std::filesystem::path;
// Told of each failure on the way, in plain words.
using ErrorHandler = std::function<void(const std::string& message)>;

// The regular files at or below `item`: the item itself when it is a file, else every
// file in its folders, descending through symbolic links to folders too. A link is
// followed only when it resolves inside one of `allowedRoots` (none given: any), and
// a folder reached twice (a link loop) is listed once. Paths are lexical (the item
// joined with the names on the way), in name order per folder.
std::vector<std::string> regularFilesAtOrBelow(const Path& item, const std::vector<Path>& allowedRoots = {});

// The name a file gets in an archive made in `folder`: its path relative to the folder.
std::string entryName(const std::string& filePath, const std::string& folder);

// An archive being written. Failures go to the handler and are remembered.
class Writer {
public:
    // Creates the archive file (an existing one is replaced by minizip).
    Writer(const Path& archive, ErrorHandler onError);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool isOpen() const { return zip_ != nullptr; }
    // Adds the bytes of `source` under the entry name, with its modification time.
    bool addFile(const Path& source, const std::string& name);
    // Writes the central directory; false when that or anything before failed.
    bool close();
    bool failed() const { return failed_; }

private:
    void error(const std::string& message);

    void* zip_ = nullptr;
    ErrorHandler onError_;
    bool failed_ = false;
};

struct ExtractSummary {
    int extracted = 0;                   // files written
    std::vector<std::string> skipped;    // entries refused because they would land outside
    bool failed = false;                 // some entry could not be read or written
};

// Whether minizip can open the file as an archive.
bool canOpen(const Path& archive);

// Whether an entry name may be extracted: not absolute and without a ".." component.
bool entryNameIsSafe(const std::string& name);

// Extracts every entry into `folder`: folders on an entry's path are made as needed,
// an existing file of the same name is replaced atomically. Entries whose name is
// absolute or holds "..", and entries that would be written through a symbolic link
// leading out of the folder, are skipped. Fails (ENOENT-like) only when the archive
// cannot be opened; failures of single entries go to the handler.
sb::Result<ExtractSummary> extractAll(const Path& archive, const Path& folder, const ErrorHandler& onError);

}  // namespace ZipArchive
