#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Result.h"

// File-system helpers. Every failure answers an Error with errno and an English sentence.
// Paths are taken as given: a relative path is relative to the working directory.
namespace sb::files {

using Path = std::filesystem::path;

enum class ItemType { file, directory, symlink, other };

struct ItemAttributes {
    ItemType type = ItemType::other;
    uint64_t size = 0;           // bytes
    Date modified;
    bool isSymlink = false;      // the path itself names a symbolic link
    uint32_t permissions = 0;    // mode bits 07777
    uint64_t linkCount = 0;
};

enum class Links { follow, noFollow };

// What tells one version of a file from another at the same path: a file written or
// replaced since has another stamp. The change time catches a rewrite in place that
// restores size and modification time (cp -p, rsync -t --inplace).
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t device = 0, inode = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
    // The same file with the same contents, its change time aside: a rename, a new link
    // or a mode change moves only that.
    bool sameButChangeTime(const FileStamp& o) const {
        return size == o.size && mtimeNs == o.mtimeNs && device == o.device && inode == o.inode;
    }
};
// The stamp of the file a path names now (links followed); none when it cannot be read.
std::optional<FileStamp> fileStamp(const Path& path);

// Moves an item and never replaces one: fails with EEXIST when anything, a dangling
// symbolic link included, already has the destination name. Within one file system the
// move is a single renameat2(RENAME_NOREPLACE); where the file system lacks that flag it
// falls back to link()+unlink() for files and a checked rename otherwise. Across file
// systems the item is copied (mode and modification times kept, folders recursively,
// links as links) under a temporary name beside the destination, renamed into place
// without replacing, and then the source is removed.
Status moveItemNoReplace(const Path& from, const Path& to);
// Atomic rename that replaces an existing destination (never a non-empty folder).
// Across file systems: copy beside the destination, rename over it, remove the source.
Status moveItemReplacing(const Path& from, const Path& to);
// Copies a file, link or folder tree; fails with EEXIST when the destination exists.
// A partial copy is removed again when the copy fails.
Status copyItem(const Path& from, const Path& to);
// Hears the bytes of file data as a copy writes them; answering false stops the copy.
using CopyProgress = std::function<bool(std::uint64_t bytes)>;
// The same, telling the progress; a stopped copy fails with ECANCELED and is removed.
Status copyItem(const Path& from, const Path& to, const CopyProgress& progress);
// Removes a file, a symbolic link (never its target) or a folder with its contents.
// Links inside a folder are removed as links; nothing outside the folder is touched.
Status removeItem(const Path& path);
// Creates a folder (mode 0777 less the umask). With intermediates, missing parents are
// made too and an existing folder is success; without, an existing item is EEXIST.
Status createDirectory(const Path& path, bool intermediates = true);

bool fileExists(const Path& path, Links links = Links::follow);
bool isDirectory(const Path& path, Links links = Links::follow);
// One lstat; when following and the item is a link, one stat more. Following a dangling
// link answers the link itself (type symlink), so listings still show it.
Result<ItemAttributes> itemAttributes(const Path& path, Links links = Links::noFollow);
// Entry names in the order the file system gives, without "." and "..".
Result<std::vector<std::string>> listDirectory(const Path& path);

// Opens a file that anyone may have put there, for reading: only a regular file of at
// most maxBytes, checked before opening and again on the open descriptor, which is
// opened without blocking, so a FIFO or device is never waited on. The caller closes
// the descriptor. Fails with EISDIR for a folder, EINVAL for any other item that is not
// a regular file (with noFollow, a symbolic link too) and EFBIG for a larger file.
Result<int> openRegularFile(const Path& path, std::uint64_t maxBytes, Links links = Links::follow);
// The whole content of such a file; EFBIG as well when it grew past maxBytes meanwhile.
Result<std::string> readRegularFile(const Path& path, std::uint64_t maxBytes, Links links = Links::follow);

// Hidden flag. A name beginning with "." is always hidden. Otherwise the flag is the
// extended attribute "user.sonabinder.hidden" on the item. Linux allows no user
// attributes on symbolic links, so a link's flag is kept in the attribute
// "user.sonabinder.hidden-links" of its folder (a NUL-separated list of names).
// Unsetting the flag of a dot-name has no effect on isHidden.
Status setHidden(const Path& path, bool hidden);
bool isHidden(const Path& path);

struct Space {
    uint64_t size = 0;       // bytes of the file system
    uint64_t free = 0;       // bytes available to this user
};
Result<Space> fileSystemSpace(const Path& path);

// The absolute path with every symbolic link of the existing part resolved (dangling
// links too, so a link that points out is seen even before its target exists); the part
// that does not exist is normalised lexically. Fails on link loops and unreadable folders.
Result<Path> canonicalPath(const Path& path);

// The gate for every path that comes from outside. `path` is absolute or relative to
// root. Refused (EINVAL) when it holds a NUL byte; refused (EACCES) when it leaves the
// root lexically ("..") or when its resolved form lies outside the resolved root and
// outside every folder of `alsoAllowed` (a symbolic link that leads out). Percent escapes
// are not decoded here: callers decode first. Answers root joined with the lexically
// normalised relative path, links left in place, so the answer still names the item the
// caller was asked about (a link folder stays the link, not its target).
Result<Path> confineToRoot(const Path& root, const Path& path, const std::vector<Path>& alsoAllowed = {});
// confineToRoot for many paths below one folder: the folder and the allowed ones are
// resolved once, at the first path, and only the part below the folder is walked for each.
class Confinement {
public:
    explicit Confinement(Path root, std::vector<Path> alsoAllowed = {});
    Result<Path> confine(const Path& path) const;

private:
    Path root_;
    std::vector<Path> alsoAllowed_;
    mutable Path rootAbs_, realRoot_;
    mutable std::vector<std::optional<Path>> realAllowed_;  // resolved when first needed
};
// As confineToRoot, but an absolute `relative` is refused (EINVAL).
Result<Path> resolveInsideRoot(const Path& root, std::string_view relative,
                               const std::vector<Path>& alsoAllowed = {});
// True when `path` is `root` or lies below it, compared component by component.
bool pathIsInside(const Path& path, const Path& root);

// What one name may hold in bytes on the file systems the library lives on.
inline constexpr std::size_t kMaxNameBytes = 255;

// Cleans a single name from outside: removes "/", NUL and the other control characters
// (below 0x20, and DEL); invalid UTF-8 sequences are
// replaced by U+FFFD so the rest of the name survives. A name longer than kMaxNameBytes
// is cut on a character boundary, its extension kept. Answers nullopt when nothing
// usable is left (empty, or dots only such as "." and ".."); the caller then uses its
// default name.
std::optional<std::string> cleanName(std::string_view name);

// The start of a temporary's name beside a file, after the file's name: "." + name + ".",
// the name cut on a character boundary so that six random characters and `suffix`
// after it still fit one name (kMaxNameBytes).
std::string tempPrefixFor(std::string_view fileName, std::string_view suffix = "");

// Creates a new empty file dir/prefixXXXXXXsuffix (mode 0600) with a unique name and
// answers its path.
Result<Path> makeTempFile(const Path& dir, std::string_view prefix, std::string_view suffix = "");
// Creates a new empty folder dir/prefixXXXXXX (mode 0700) with a unique name and answers its path.
Result<Path> makeTempDirectory(const Path& dir, std::string_view prefix);
// Removes the files of `dir` whose names begin with `prefix` and that no process holds
// with flock: the temporaries a killed run left. Answers how many went.
int removeUnheldFiles(const Path& dir, std::string_view prefix);

// A new temporary file dir/prefixXXXXXXsuffix (mode 0600; the folder is made when
// missing), open for reading and writing and held with flock while this object lives,
// so removeUnheldFiles passes it by. Removed when the object goes unless it was moved
// away first; a killed run leaves it for the next launch's sweep.
class HeldTempFile {
public:
    static Result<HeldTempFile> create(const Path& dir, std::string_view prefix, std::string_view suffix = "");
    // A file with no name yet in `dir` (mode 0600): no one sees it before moveTo names it,
    // and a killed run leaves nothing. Fails where the file system cannot make one (the
    // caller falls back to create()); moveTo never replaces with it.
    static Result<HeldTempFile> createUnnamed(const Path& dir);
    HeldTempFile(HeldTempFile&& other) noexcept;
    HeldTempFile& operator=(HeldTempFile&& other) noexcept;
    HeldTempFile(const HeldTempFile&) = delete;
    HeldTempFile& operator=(const HeldTempFile&) = delete;
    ~HeldTempFile();

    int fd() const { return fd_; }
    const Path& path() const { return path_; }
    // Moves the file to `to` (never replacing unless asked); once moved it is no longer
    // removed and the descriptor is closed.
    Status moveTo(const Path& to, bool replace = false);
    // The caller has moved the file away itself: nothing is removed; the descriptor closes.
    void release();

private:
    HeldTempFile(Path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void discard();

    Path path_;
    int fd_ = -1;
};
// Gives a finished file made as a private temporary the mode any new file of the user
// gets: 0666 less the process's umask (read without changing it). Every file placed in
// the library goes through one of these.
Status giveNewFileMode(const Path& path);
Status giveNewFileMode(int fd);
// The mode a new file gets (0666 less the umask), read once by a caller that makes many;
// and that mode given to an open file.
mode_t newFileMode();
Status giveNewFileMode(int fd, mode_t mode);
// What went wrong, in the system's words, without the paths the error's message names
// (for texts that speak of the user's items, not of our folders); the message itself
// when the error carries no errno.
std::string causeOf(const Error& error);
// Writes all `size` bytes to an open descriptor, retrying short and interrupted writes;
// answers 0, or the errno of the failed write.
int writeAll(int fd, const char* data, std::size_t size);

}  // namespace sb::files
