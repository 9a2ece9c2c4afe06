/*
 * Wraps POSIX and Linux file calls into Status and Result values for moving, copying and removing
 * items, creating folders, reading attributes and regular files, hiding items, resolving and
 * confining paths, and making temporary files. Most public entry points first strip trailing
 * slashes, then turn errno into a message through sysError with a "what" prefix. Moves try a
 * rename and, on EXDEV, copy beside the destination under a temporary name and rename into place.
 * Copies and removals walk trees with lstat and O_NOFOLLOW, so links are copied or removed, never
 * followed. Hidden state lives in extended attributes: on the item itself, or for a link, as a
 * name list on its parent folder.
 */
#include "platform/foundation/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>

#include "platform/foundation/Strings.h"

namespace sb::files {

namespace {

// Set to "1" on a hidden item by setHidden; isHidden only checks that lgetxattr answers a positive
// length.
constexpr const char* kHiddenAttr = "user.sonabinder.hidden";
// Held by a folder. It lists the names of the folder's hidden symbolic links, each followed by a
// NUL.
constexpr const char* kHiddenLinksAttr = "user.sonabinder.hidden-links";
// Bound on the links resolveFrom follows in one whole resolution; one more answers ELOOP.
constexpr int kMaxLinkHops = 40;

std::string quoted(const Path& p) { return "\"" + p.string() + "\""; }

// The message reads "<what>: <description>." and carries err as its code; a code with no
// description gets "Unknown error N" instead.
Error sysError(int err, const std::string& what) {
    const char* desc = strerrordesc_np(err);
    return makeError(what + ": " + (desc ? desc : "Unknown error " + std::to_string(err)) + ".", err);
}

// "a/b/" names the same item as "a/b", but lstat("link/") would follow the link.
Path trimmed(const Path& p) {
    // A lone "/" is kept because the loop stops at one character: "a/b//" becomes "a/b" and "//"
    // becomes "/".
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return Path(s);
}

// lexically_normal works on text only and may leave a trailing slash ("a/b/.." gives "a/"), which
// trimmed then drops.
Path tidy(const Path& p) { return trimmed(p.lexically_normal()); }

// "file.txt" has an empty parent_path; "." makes xattr calls and joins name the current folder
// instead.
Path parentOf(const Path& p) {
    Path parent = p.parent_path();
    return parent.empty() ? Path(".") : parent;
}

// c_str()-based calls would stop at the NUL and act on a shorter path, so such paths are refused.
bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The names in an open folder, "." and ".." left out; answers the error of a failed
// read, else 0. errno is cleared before each read: storing a name may leave it set.
int readNames(DIR* dir, std::vector<std::string>& names) {
    // readdir answers null both at the end and on error; only a cleared errno tells the two apart.
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (!e) return errno;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
}

Date dateFrom(const timespec& ts) { return dateFromSecondsSince1970(ts.tv_sec, ts.tv_nsec); }

// st may come from the link or from its target; isLink is passed apart so a followed link reports
// its target's type and still isSymlink.
ItemAttributes attributesFrom(const struct stat& st, bool isLink) {
    ItemAttributes a;
    if (S_ISREG(st.st_mode)) a.type = ItemType::file;
    else if (S_ISDIR(st.st_mode)) a.type = ItemType::directory;
    else if (S_ISLNK(st.st_mode)) a.type = ItemType::symlink;
    else a.type = ItemType::other;
    a.size = static_cast<uint64_t>(st.st_size);
    a.modified = dateFrom(st.st_mtim);
    a.isSymlink = isLink;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    a.permissions = st.st_mode & 07777;
    a.linkCount = static_cast<uint64_t>(st.st_nlink);
    return a;
}

// Twelve base-36 characters from a per-thread generator, mixed with a process-wide counter so
// threads that happen to draw the same number still differ.
std::string randomSuffix() {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t v = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 12; ++i) {
        s += digits[v % 36];
        v /= 36;
    }
    return s;
}

// Renames without replacing; answers 0 or an errno. File systems that do not know
// RENAME_NOREPLACE answer EINVAL: then a file is hard-linked (which refuses an existing
// name by itself) and unlinked, and anything else gets a rename after checking that
// the name is free.
int renameNoReplace(const Path& from, const Path& to) {
    // RENAME_NOREPLACE makes the check and the rename one step: EEXIST when the name is taken.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // Only EINVAL and ENOSYS mean the flag is not understood; EEXIST, EXDEV and the rest go back
    // unchanged, and moveItemNoReplace looks for EXDEV.
    if (err != EINVAL && err != ENOSYS) return err;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        // linkat fails with EEXIST on a taken name, so linking then unlinking never replaces
        // anything.
        if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
            if (unlink(from.c_str()) == 0) return 0;
            int e = errno;
            // The source could not be unlinked, so the new link is taken back so the item does not
            // stay under both names; the unlink error is answered.
            unlink(to.c_str());
            return e;
        }
        int e = errno;
        // These errors mean the file system will not hard-link this file; it then goes the
        // check-then-rename way used for folders.
        if (e != EPERM && e != ENOTSUP && e != EMLINK) return e;
    }
    // A successful lstat means the name is taken; any lstat failure other than ENOENT is answered
    // as it is.
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies the bytes of one open file to another.
// Told after each run of bytes; a false answer stops the copy with ECANCELED.
int copyData(int in, int out, const CopyProgress* progress) {
    // Once copy_file_range is refused it stays off for the rest of this copy and the read/write
    // loop takes over.
    bool useRange = true;
    // With a listener the kernel copies in runs small enough to report often.
    const size_t run = progress ? size_t(1) << 20 : size_t(1) << 30;
    // The listener gets the bytes of each run, not a running total: a 3 MiB copy may be told
    // 1048576 three times.
    auto told = [&](ssize_t n) { return !progress || (*progress)(static_cast<std::uint64_t>(n)); };
    for (;;) {
        if (useRange) {
            // Null offsets use and advance both file positions, so a switch to read/write carries
            // on where the kernel stopped.
            ssize_t n = copy_file_range(in, nullptr, out, nullptr, run, 0);
            if (n > 0) {
                if (!told(n)) return ECANCELED;
                continue;
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            // These errors mean copy_file_range cannot serve this pair of files; any other error
            // ends the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                return errno;
            useRange = false;
        }
        char buf[1 << 16];
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take only part of the buffer; the loop goes on until all n bytes are out,
        // retrying on EINTR.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
        if (!told(n)) return ECANCELED;
    }
}

// err 0 means nothing was recorded. copyTree records and returns at once; removeAt keeps only the
// first failure and goes on.
struct CopyFailure {
    int err = 0;
    Path path;
};

// Copies one item, never replacing; `created` tells whether `to` was made (so the
// caller can remove a partial copy). Records the first failure.
bool copyTree(const Path& from, const Path& to, bool& created, CopyFailure& fail, const CopyProgress* progress) {
    // errno is read when failed is called, so it must come right after the failing call.
    auto failed = [&](const Path& p) {
        fail.err = errno;
        fail.path = p;
        return false;
    };
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return failed(from);
    // Taken from the source before copying; the atime-then-mtime order is the one futimens and
    // utimensat expect.
    const timespec times[2] = {st.st_atim, st.st_mtim};

    if (S_ISREG(st.st_mode)) {
        // O_NOFOLLOW: if the item became a link since the lstat, the open fails instead of copying
        // the link's target.
        int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return failed(from);
        // O_EXCL never replaces; 0600 keeps the partial copy owner-only until fchmod gives it the
        // source's mode.
        int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            failed(to);
            close(in);
            return false;
        }
        // Set as soon as the file exists, so the caller removes it even if the data copy fails.
        created = true;
        int err = copyData(in, out, progress);
        if (!err && fchmod(out, st.st_mode & 07777) != 0) err = errno;
        // Times go last: writing data would move the mtime again.
        if (!err && futimens(out, times) != 0) err = errno;
        close(in);
        // close can report delayed write errors; it is answered only when nothing failed before.
        if (close(out) != 0 && !err) err = errno;
        if (err) {
            fail.err = err;
            fail.path = to;
            return false;
        }
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is its target's length; one byte more lets a full buffer signal that
        // readlink cut the target short. 256 is used when the size reads 0.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        for (;;) {
            ssize_t n = readlink(from.c_str(), target.data(), target.size());
            if (n < 0) return failed(from);
            // readlink writes no NUL; an answer shorter than the buffer is the whole target, else
            // the buffer doubles and it tries again.
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (symlink(target.c_str(), to.c_str()) != 0) return failed(to);
        created = true;
        // AT_SYMLINK_NOFOLLOW sets the times of the new link itself; failure here is ignored.
        utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        int fd = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return failed(from);
        // On success the DIR owns fd and closedir closes it; on failure fd is still ours.
        DIR* dir = fdopendir(fd);
        if (!dir) {
            failed(from);
            close(fd);
            return false;
        }
        // All names are read and the folder closed before any child is copied, so open descriptors
        // do not pile up with depth.
        std::vector<std::string> names;
        const int readErr = readNames(dir, names);
        closedir(dir);
        if (readErr) {
            errno = readErr;
            return failed(from);
        }
        // Owner-only while it fills; the real mode is set at the end.
        if (mkdir(to.c_str(), 0700) != 0) return failed(to);
        created = true;
        for (const auto& name : names) {
            // childCreated is not looked at: on failure the caller removes the whole `to` tree,
            // children included.
            bool childCreated = false;
            if (!copyTree(from / name, to / name, childCreated, fail, progress)) return false;
        }
        // The mode comes after the children so a read-only source folder does not stop them being
        // written; the times come after, since adding entries moves the mtime.
        if (chmod(to.c_str(), st.st_mode & 07777) != 0) return failed(to);
        if (utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return failed(to);
        return true;
    }
    // Sockets, pipes and devices are not copied.
    fail.err = ENOTSUP;
    fail.path = from;
    return false;
}

// Refuses copying a folder into itself, copies, removes a partial copy, and names the failing path
// only when it is neither end: "Could not copy "a" to "b" (at "a/sub/x"): Permission denied."
Status copyChecked(const Path& from, const Path& to, const std::string& what,
                   const CopyProgress* progress = nullptr) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return sysError(errno, what);
    if (S_ISDIR(st.st_mode)) {
        // canonicalPath keeps missing parts as written, so `to` resolves even though it does not
        // exist yet; if either fails the check is skipped.
        auto f = canonicalPath(from), t = canonicalPath(to);
        // From "/m/a" to "/m/a/b": t lies inside f, so EINVAL.
        if (f && t && pathIsInside(*t, *f)) return sysError(EINVAL, what + " (a folder cannot go inside itself)");
    }
    bool created = false;
    CopyFailure fail;
    if (copyTree(from, to, created, fail, progress)) return {};
    if (created) (void)removeItem(to);  // best effort: the copy's own failure is the one to report
    std::string detail = fail.path == from || fail.path == to ? "" : " (at " + quoted(fail.path) + ")";
    return sysError(fail.err, what + detail);
}

// Move across file systems: copy beside the destination under a hidden temporary
// name, rename into place, then remove the source. The destination never shows a
// half-copied item.
Status moveAcrossDevices(const Path& from, const Path& to, bool replace, const std::string& what) {
    struct stat st;
    // This early EEXIST check is only a shortcut; the final renameNoReplace still refuses a name
    // taken meanwhile.
    if (!replace && lstat(to.c_str(), &st) == 0) return sysError(EEXIST, what);
    Path temp;
    // copied starts as an EEXIST error so the loop runs; it tries again only while the copy fails
    // with EEXIST, up to 8 temporary names.
    Status copied = makeError("", EEXIST);
    for (int attempt = 0; attempt < 8 && !copied && copied.error().code == EEXIST; ++attempt) {
        // Beside `to`, so on the same file system and the final rename stays in one step; the
        // leading dot makes isHidden report it.
        temp = parentOf(to) / (".sb-move-" + randomSuffix());
        copied = copyChecked(from, temp, what);
    }
    if (!copied) return copied;
    int err = replace ? (rename(temp.c_str(), to.c_str()) == 0 ? 0 : errno) : renameNoReplace(temp, to);
    if (err) {
        (void)removeItem(temp);  // best effort: the rename's failure is the one to report
        return sysError(err, what);
    }
    // The source goes only after the copy is in place; if it cannot, both exist and the error says
    // so.
    Status removed = removeItem(from);
    if (!removed) {
        return makeError(what + ": the copy is in place but the original could not be removed: " +
                             removed.error().message,
                         removed.error().code);
    }
    return {};
}

// Removes one entry of an open folder (or a path when parent is AT_FDCWD), recursing
// into folders without ever following a link. Keeps the first failure.
void removeAt(int parent, const char* name, const Path& shown, CopyFailure& fail) {
    // Only the first failure is kept; removal carries on with the other entries.
    auto record = [&](const Path& p) {
        if (!fail.err) {
            fail.err = errno;
            fail.path = p;
        }
    };
    struct stat st;
    // ENOENT is not a failure: the entry may have gone already, by another hand or a retry.
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) record(shown);
        return;
    }
    // Links are unlinked here like files, so their targets are never touched.
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) record(shown);
        return;
    }
    // openat on the parent descriptor with O_NOFOLLOW: a name swapped for a link since fstatat is
    // not entered.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return record(shown);
    DIR* dir = fdopendir(fd);
    if (!dir) {
        record(shown);
        close(fd);
        return;
    }
    std::vector<std::string> names;
    // A failed read is recorded, yet the names already read are still removed.
    if (readNames(dir, names)) record(shown);
    // Children are named relative to this folder's descriptor; `shown` only feeds messages.
    for (const auto& n : names) removeAt(dirfd(dir), n.c_str(), shown / n, fail);
    closedir(dir);
    // The folder itself goes after its children with AT_REMOVEDIR.
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) record(shown);
}

// Asks the size, then reads; if the list grew between the two (ERANGE) it tries again, up to 3
// times. Absence or any other failure gives an empty list.
std::vector<std::string> hiddenLinkNames(const Path& folder) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ssize_t n = getxattr(folder.c_str(), kHiddenLinksAttr, nullptr, 0);
        if (n <= 0) return {};
        std::string buf(static_cast<size_t>(n), '\0');
        n = getxattr(folder.c_str(), kHiddenLinksAttr, buf.data(), buf.size());
        if (n < 0 && errno == ERANGE) continue;
        if (n <= 0) return {};
        buf.resize(static_cast<size_t>(n));
        std::vector<std::string> names;
        size_t start = 0;
        while (start < buf.size()) {
            size_t end = buf.find('\0', start);
            if (end == std::string::npos) end = buf.size();
            // Empty pieces between NULs are skipped.
            if (end > start) names.push_back(buf.substr(start, end - start));
            start = end + 1;
        }
        return names;
    }
    return {};
}

// Read, change and write the parent's list: the name is removed first so it never appears twice,
// added back when hiding, and the attribute is dropped when the list empties. Unhiding "a" in
// "a\0b\0" leaves "b\0".
Status setLinkHidden(const Path& link, bool hidden) {
    Path folder = parentOf(link);
    std::string name = link.filename().string();
    auto names = hiddenLinkNames(folder);
    std::erase(names, name);
    if (hidden) names.push_back(name);
    const std::string what = "Could not change the hidden flag of " + quoted(link);
    if (names.empty()) {
        // ENODATA: there was no list to remove.
        if (removexattr(folder.c_str(), kHiddenLinksAttr) != 0 && errno != ENODATA) return sysError(errno, what);
        return {};
    }
    std::string value;
    for (const auto& n : names) {
        value += n;
        value += '\0';
    }
    // Flags 0 create the attribute or replace it.
    if (setxattr(folder.c_str(), kHiddenLinksAttr, value.data(), value.size(), 0) != 0) return sysError(errno, what);
    return {};
}

}  // namespace

Status moveItemNoReplace(const Path& fromPath, const Path& toPath) {
    Path from = trimmed(fromPath), to = trimmed(toPath);
    const std::string what = "Could not move " + quoted(from) + " to " + quoted(to);
    int err = renameNoReplace(from, to);
    if (err == 0) return {};
    // Only EXDEV leads to the copy; EEXIST and other errors are answered as they are.
    if (err == EXDEV) return moveAcrossDevices(from, to, false, what);
    return sysError(err, what);
}

Status moveItemReplacing(const Path& fromPath, const Path& toPath) {
    Path from = trimmed(fromPath), to = trimmed(toPath);
    const std::string what = "Could not move " + quoted(from) + " to " + quoted(to);
    // rename replaces an existing destination in one step, under rename's own rules.
    if (rename(from.c_str(), to.c_str()) == 0) return {};
    int err = errno;
    // Across file systems the copy is renamed over `to` with a plain rename.
    if (err == EXDEV) return moveAcrossDevices(from, to, true, what);
    return sysError(err, what);
}

Status copyItem(const Path& fromPath, const Path& toPath) {
    Path from = trimmed(fromPath), to = trimmed(toPath);
    return copyChecked(from, to, "Could not copy " + quoted(from) + " to " + quoted(to));
}

Status copyItem(const Path& fromPath, const Path& toPath, const CopyProgress& progress) {
    Path from = trimmed(fromPath), to = trimmed(toPath);
    // An empty function becomes null, so copyData uses large runs and makes no calls.
    return copyChecked(from, to, "Could not copy " + quoted(from) + " to " + quoted(to), progress ? &progress : nullptr);
}

Status removeItem(const Path& path) {
    Path p = trimmed(path);
    const std::string what = "Could not remove " + quoted(p);
    if (p.empty()) return sysError(ENOENT, what);
    // "/" and "//" (which trims to "/") are refused.
    if (p == "/") return sysError(EPERM, what);
    struct stat st;
    // removeAt ignores ENOENT, so a missing path is caught here and answered.
    if (lstat(p.c_str(), &st) != 0) return sysError(errno, what);
    CopyFailure fail;
    removeAt(AT_FDCWD, p.c_str(), p, fail);
    if (!fail.err) return {};
    return sysError(fail.err, fail.path == p ? what : what + " (at " + quoted(fail.path) + ")");
}

// Tries mkdir first; only on ENOENT with intermediates does it make the parents, one recursion per
// level, and try again. 0777 is narrowed by the umask.
Status createDirectory(const Path& path, bool intermediates) {
    Path p = trimmed(path);
    const std::string what = "Could not create the folder " + quoted(p);
    if (p.empty()) return sysError(ENOENT, what);
    if (mkdir(p.c_str(), 0777) == 0) return {};
    int err = errno;
    if (!intermediates) return sysError(err, what);
    // An existing item is success only if isDirectory says it is a folder.
    if (err == EEXIST) return isDirectory(p) ? Status{} : sysError(EEXIST, what);
    if (err != ENOENT) return sysError(err, what);
    Path parent = p.parent_path();
    // parent_path of "a" is empty and of "/" is "/": the recursion stops there.
    if (parent.empty() || parent == p) return sysError(err, what);
    if (Status s = createDirectory(parent, true); !s) return s;
    if (mkdir(p.c_str(), 0777) == 0) return {};
    err = errno;
    // EEXIST now means someone else made it meanwhile; that is success if it is a folder.
    if (err == EEXIST && isDirectory(p)) return {};
    return sysError(err, what);
}

bool fileExists(const Path& path, Links links) {
    struct stat st;
    // stat follows links anyway, so "dir/" needs no trimming; lstat does, since "link/" would be
    // followed.
    if (links == Links::follow) return stat(path.c_str(), &st) == 0;
    return lstat(trimmed(path).c_str(), &st) == 0;
}

bool isDirectory(const Path& path, Links links) {
    struct stat st;
    int r = links == Links::follow ? stat(path.c_str(), &st) : lstat(trimmed(path).c_str(), &st);
    return r == 0 && S_ISDIR(st.st_mode);
}

Result<ItemAttributes> itemAttributes(const Path& path, Links links) {
    Path p = trimmed(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return sysError(errno, "Could not read the attributes of " + quoted(p));
    bool isLink = S_ISLNK(st.st_mode);
    // When following, a dangling link keeps its own attributes, since stat on it fails.
    if (isLink && links == Links::follow) {
        struct stat target;
        if (stat(p.c_str(), &target) == 0) st = target;
    }
    return attributesFrom(st, isLink);
}

Result<std::vector<std::string>> listDirectory(const Path& path) {
    // Not trimmed; names come in readdir order, unsorted.
    DIR* dir = opendir(path.c_str());
    if (!dir) return sysError(errno, "Could not list the folder " + quoted(path));
    std::vector<std::string> names;
    const int err = readNames(dir, names);
    closedir(dir);
    if (err) return sysError(err, "Could not list the folder " + quoted(path));
    return names;
}

namespace {

// EISDIR for a folder, EINVAL for anything else that is not a regular file, EFBIG past the bound.
int regularFileProblem(const struct stat& st, std::uint64_t maxBytes) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return EFBIG;
    return 0;
}

}  // namespace

// Answers a blocking, read-only descriptor that the caller must close.
Result<int> openRegularFile(const Path& path, std::uint64_t maxBytes, Links links) {
    const std::string what = "Could not read " + quoted(path);
    struct stat st {};
    const bool follow = links == Links::follow;
    // Looked at before the open so folders, pipes and devices are refused before any open that
    // could block on them.
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(trimmed(path).c_str(), &st)) != 0) return sysError(errno, what);
    if (int e = regularFileProblem(st, maxBytes)) return sysError(e, what);
    // The item may change between the look and the open: the open never waits, and the
    // descriptor is checked again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    // ELOOP comes from O_NOFOLLOW on a final link and is reported as EINVAL, like other items that
    // are not regular files.
    if (fd < 0) return sysError(errno == ELOOP ? EINVAL : errno, what);
    int e = ::fstat(fd, &st) != 0 ? errno : regularFileProblem(st, maxBytes);
    // Non-blocking mode is dropped once the descriptor proves to be a regular file, so later reads
    // act normally.
    if (!e && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
    if (e) {
        ::close(fd);
        return sysError(e, what);
    }
    return fd;
}

// Reads 64 KiB at a time to the end: with maxBytes 100000 on a file grown to 130000, the second
// read would reach 131072 and answers EFBIG.
Result<std::string> readRegularFile(const Path& path, std::uint64_t maxBytes, Links links) {
    auto fd = openRegularFile(path, maxBytes, links);
    if (!fd) return fd.error();
    std::string out;
    char buffer[65536];
    int e = 0;
    for (;;) {
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) e = errno;
        if (n <= 0) break;
        // The file may have grown since it was looked at.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            e = EFBIG;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(*fd);
    if (e) return sysError(e, "Could not read " + quoted(path));
    return out;
}

Status setHidden(const Path& path, bool hidden) {
    Path p = trimmed(path);
    const std::string what = "Could not change the hidden flag of " + quoted(p);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return sysError(errno, what);
    // Linux refuses user attributes on symbolic links, so a link is marked in its folder's list.
    if (S_ISLNK(st.st_mode)) return setLinkHidden(p, hidden);
    if (hidden) {
        if (setxattr(p.c_str(), kHiddenAttr, "1", 1, 0) != 0) return sysError(errno, what);
    } else if (removexattr(p.c_str(), kHiddenAttr) != 0 && errno != ENODATA) {
        return sysError(errno, what);
    }
    return {};
}

bool isHidden(const Path& path) {
    Path p = trimmed(path);
    std::string name = p.filename().string();
    // size > 1 leaves out "."; ".." is left out by name; every other dot name counts as hidden.
    if (name.size() > 1 && name[0] == '.' && name != "..") return true;
    char v;
    // lgetxattr reads the item's own attribute without following a link.
    if (lgetxattr(p.c_str(), kHiddenAttr, &v, 1) > 0) return true;
    struct stat st;
    // The folder's list is consulted only for links.
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    auto names = hiddenLinkNames(parentOf(p));
    return std::find(names.begin(), names.end(), name) != names.end();
}

Result<Space> fileSystemSpace(const Path& path) {
    struct statvfs s;
    if (statvfs(path.c_str(), &s) != 0) return sysError(errno, "Could not read the file system of " + quoted(path));
    Space space;
    space.size = static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
    // f_bavail counts the blocks an unprivileged process may use, each f_frsize bytes.
    space.free = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    return space;
}

namespace {

// Walks `rest` from `out`, an absolute path whose links are all resolved ("" for "/"),
// resolving each link met on the way.
Result<Path> resolveFrom(std::string out, const std::string& rest, const std::string& what) {
    // Components still to walk, the next one last.
    std::vector<std::string> pending;
    // Splits on '/', dropping empty pieces, and pushes them reversed so the next component is at
    // the back; a link target pushed later is walked before what remained. "a/b" gives pending
    // ["b", "a"].
    auto pushComponents = [&pending](const std::string& s) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= s.size()) {
            size_t end = s.find('/', start);
            if (end == std::string::npos) end = s.size();
            if (end > start) parts.push_back(s.substr(start, end - start));
            start = end + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    pushComponents(rest);
    // Filled from the slashes already in `out`: "/x/y" gives [0, 2]; ".." cuts to "/x", then to
    // "", which stands for "/".
    std::vector<size_t> lengths;    // length of `out` before each component, for ".."
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == '/') lengths.push_back(i);
    int hops = 0;
    while (!pending.empty()) {
        std::string c = std::move(pending.back());
        pending.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            // ".." at the root stays at the root.
            if (!lengths.empty()) {
                out.resize(lengths.back());
                lengths.pop_back();
            }
            continue;
        }
        std::string candidate = out + "/" + c;
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0) {
            // A missing part is kept as written; the kernel refuses it later anyway.
            if (errno != ENOENT && errno != ENOTDIR) return sysError(errno, what);
        } else if (S_ISLNK(st.st_mode)) {
            // Counted over the whole walk, not per component.
            if (++hops > kMaxLinkHops) return sysError(ELOOP, what);
            std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
            ssize_t n;
            while ((n = readlink(candidate.c_str(), target.data(), target.size())) >= 0 &&
                   static_cast<size_t>(n) >= target.size()) {
                target.resize(target.size() * 2);
            }
            if (n < 0) return sysError(errno, what);
            target.resize(static_cast<size_t>(n));
            if (!target.empty()) {
                // An absolute target starts again from the root; a relative one is walked from the
                // link's folder, since `out` has not taken the link's name. Link "/a/l" to "../b"
                // cuts "/a" to "", then gives "/b".
                if (target[0] == '/') {
                    out.clear();
                    lengths.clear();
                }
                pushComponents(target);
                continue;
            }
        }
        // The length is pushed before `out` grows, so ".." can return to it.
        lengths.push_back(out.size());
        out = std::move(candidate);
    }
    return Path(out.empty() ? "/" : out);
}

}  // namespace

// Relative paths are taken from the current folder; the result need not exist, as missing parts
// are kept as written.
Result<Path> canonicalPath(const Path& path) {
    std::string in = path.string();
    const std::string what = "Could not resolve " + quoted(path);
    if (in.empty()) return sysError(ENOENT, what);
    if (hasNul(in)) return sysError(EINVAL, what);
    if (in[0] != '/') {
        std::error_code ec;
        Path cwd = std::filesystem::current_path(ec);
        if (ec) return sysError(ec.value(), what);
        in = cwd.string() + "/" + in;
    }
    return resolveFrom("", in, what);
}

// Compares components, not text, after tidying: "/a/bc" is not inside "/a/b", and a path is inside
// itself. Links are not resolved.
bool pathIsInside(const Path& path, const Path& root) {
    Path p = tidy(path), r = tidy(root);
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

// realAllowed_ has one unset slot per extra folder, filled the first time confine needs it.
Confinement::Confinement(Path root, std::vector<Path> alsoAllowed)
    : root_(std::move(root)), alsoAllowed_(std::move(alsoAllowed)), realAllowed_(alsoAllowed_.size()) {}

Result<Path> Confinement::confine(const Path& path) const {
    const std::string what = "Refused the path " + quoted(path);
    if (hasNul(path.string()) || hasNul(root_.string())) return makeError(what + ": it contains a NUL byte.", EINVAL);
    // The root is resolved once and cached; if canonicalPath fails nothing is cached and the next
    // call tries again.
    if (rootAbs_.empty()) {
        std::error_code ec;
        Path rootAbs = tidy(std::filesystem::absolute(root_, ec));
        if (ec) return sysError(ec.value(), what);
        auto realRoot = canonicalPath(rootAbs);
        if (!realRoot) return realRoot.error();
        rootAbs_ = std::move(rootAbs);
        realRoot_ = std::move(*realRoot);
    }
    // Relative paths hang off the root; tidy applies "..", so "sub/../../x" lands outside and is
    // refused.
    Path lexical = tidy(path.is_absolute() ? path : rootAbs_ / path);
    if (!pathIsInside(lexical, rootAbs_)) return makeError(what + ": it leads outside its folder.", EACCES);

    // Only the part below the root is walked again.
    auto real = resolveFrom(realRoot_ == "/" ? std::string() : realRoot_.string(),
                            lexical.lexically_relative(rootAbs_).string(), "Could not resolve " + quoted(lexical));
    if (!real) return real.error();
    bool inside = pathIsInside(*real, realRoot_);
    // Extra folders are tried in order, each resolved at most once; one that fails to resolve is
    // cached empty and never matches.
    for (size_t i = 0; i < alsoAllowed_.size() && !inside; ++i) {
        if (!realAllowed_[i]) {
            auto resolved = canonicalPath(alsoAllowed_[i]);
            realAllowed_[i] = resolved ? *resolved : Path();  // empty: allows nothing
        }
        inside = !realAllowed_[i]->empty() && pathIsInside(*real, *realAllowed_[i]);
    }
    if (!inside) return makeError(what + ": a symbolic link leads outside its folder.", EACCES);
    // The lexical path is answered, not the resolved one.
    return lexical;
}

Result<Path> confineToRoot(const Path& root, const Path& path, const std::vector<Path>& alsoAllowed) {
    // A fresh Confinement each call, so nothing is cached between calls.
    return Confinement(root, alsoAllowed).confine(path);
}

Result<Path> resolveInsideRoot(const Path& root, std::string_view relative, const std::vector<Path>& alsoAllowed) {
    // Only a leading '/' is refused; everything else goes to confineToRoot.
    if (!relative.empty() && relative.front() == '/')
        return makeError("Refused the path \"" + std::string(relative) + "\": an absolute path is not allowed here.",
                         EINVAL);
    return confineToRoot(root, Path(std::string(relative)), alsoAllowed);
}

std::optional<std::string> cleanName(std::string_view name) {
    std::string s;
    s.reserve(std::min(name.size(), 4 * kMaxNameBytes));
    // Drops '/', control characters and DEL, then repairUtf8 runs on what is left.
    for (char c : name) {
        // Control characters would break the lines a name is shown and logged in.
        if (c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) s += c;
    }
    s = repairUtf8(s);
    // Empty and all-dot names such as "..." give nullopt.
    if (s.find_first_not_of('.') == std::string::npos) return std::nullopt;
    if (s.size() > kMaxNameBytes) {
        // The extension survives the cut when it is short enough to leave room for a stem.
        const auto dot = s.rfind('.');
        // The extension, dot included, is kept when the dot is not the first byte and it takes at
        // most half the limit; with ".mp3" the stem is cut by utf8Prefix to the limit less 4.
        const bool keepExt = dot != std::string::npos && dot != 0 && s.size() - dot <= kMaxNameBytes / 2;
        const std::string ext = keepExt ? s.substr(dot) : std::string();
        std::string stem(utf8Prefix(std::string_view(s).substr(0, keepExt ? dot : s.size()), kMaxNameBytes - ext.size()));
        s = stem + ext;
    }
    return s;
}

std::string tempPrefixFor(std::string_view fileName, std::string_view suffix) {
    constexpr std::size_t kRandom = 6, kDots = 2;
    // Room for a leading dot, a closing dot, six random characters and the suffix; min keeps the
    // subtraction from wrapping: a 4-byte suffix leaves the limit less 12.
    const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, kRandom + kDots + suffix.size());
    return "." + std::string(utf8Prefix(fileName, room)) + ".";
}

Result<Path> makeTempFile(const Path& dir, std::string_view prefix, std::string_view suffix) {
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    // mkstemps swaps the XXXXXX that sits suffix.size() bytes before the end; the file is closed
    // at once and left on disk.
    int fd = mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return sysError(errno, "Could not create a temporary file in " + quoted(dir));
    close(fd);
    return Path(tmpl);
}

Result<Path> makeTempDirectory(const Path& dir, std::string_view prefix) {
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return sysError(errno, "Could not create a temporary folder in " + quoted(dir));
    return Path(tmpl);
}

std::optional<FileStamp> fileStamp(const Path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // stat follows links; times are in nanoseconds, device and inode say which file, and ctime
    // catches changes that keep size and mtime.
    return FileStamp{std::uintmax_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                     std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Removes prefixed regular files only when an exclusive lock is granted without waiting, so files
// held open and locked are left. O_NONBLOCK keeps a pipe from hanging the open; directory errors
// end the loop quietly.
int removeUnheldFiles(const Path& dir, std::string_view prefix) {
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const Path& path = entry.path();
        if (path.filename().string().rfind(prefix, 0) != 0) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

Result<HeldTempFile> HeldTempFile::create(const Path& dir, std::string_view prefix, std::string_view suffix) {
    const std::string pattern = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    std::string tmpl = pattern;
    int fd = mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    // The folder is made when it is missing, not looked at before every file.
    if (fd < 0 && errno == ENOENT) {
        if (Status made = createDirectory(dir, true); !made) return made.error();
        // The failed attempt may have changed the template, so it is restored.
        tmpl = pattern;
        fd = mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    }
    if (fd < 0) return sysError(errno, "Could not create a temporary file in " + quoted(dir));
    // A new file nobody else knows: the lock is free.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return HeldTempFile(Path(tmpl), fd);
}

Result<HeldTempFile> HeldTempFile::createUnnamed(const Path& dir) {
    // O_TMPFILE makes a file with no name; an empty path_ marks it, and moveTo links it into
    // place.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return sysError(errno, "Could not create an unnamed file in " + quoted(dir));
    return HeldTempFile(Path(), fd);
}

// The moved-from object keeps an empty path and fd -1, so its discard does nothing.
HeldTempFile::HeldTempFile(HeldTempFile&& other) noexcept
    : path_(std::exchange(other.path_, Path())), fd_(std::exchange(other.fd_, -1)) {}

HeldTempFile& HeldTempFile::operator=(HeldTempFile&& other) noexcept {
    if (this != &other) {
        // What this object held is discarded before it takes the other's.
        discard();
        path_ = std::exchange(other.path_, Path());
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldTempFile::~HeldTempFile() { discard(); }

Status HeldTempFile::moveTo(const Path& to, bool replace) {
    if (path_.empty()) {
        // linkat refuses taken names, so an unnamed file cannot replace one.
        if (fd_ < 0 || replace) return sysError(EINVAL, "Could not name a file " + quoted(to));
        // Names the open file; fails with EEXIST when the name is taken.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // Linking the /proc/self/fd entry with AT_SYMLINK_FOLLOW gives the open file itself a
        // name.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return sysError(errno, "Could not name a file " + quoted(to));
        // path_ is empty here, so discard only closes the descriptor.
        discard();
        return {};
    }
    Status moved = replace ? moveItemReplacing(path_, to) : moveItemNoReplace(path_, to);
    // release, not discard: the moved file must not be unlinked; closing it drops the lock.
    if (moved) release();
    return moved;
}

void HeldTempFile::release() {
    // Clearing the path first makes discard close without unlinking.
    path_.clear();
    discard();
}

void HeldTempFile::discard() {
    // Removed while still held, so a sweep never sees it unheld.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

mode_t newFileMode() {
    // umask() would race other threads; the kernel shows the mask in the status file.
    mode_t mode = 0644;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            mode = mode_t(0666 & ~std::stoul(line.substr(6), nullptr, 8));
            break;
        }
    return mode;
}

Status giveNewFileMode(const Path& path) {
    if (::chmod(path.c_str(), newFileMode()) != 0) return sysError(errno, "Could not set the mode of " + quoted(path));
    return {};
}

Status giveNewFileMode(int fd, mode_t mode) {
    if (::fchmod(fd, mode) != 0) return sysError(errno, "Could not set the mode of a new file");
    return {};
}

Status giveNewFileMode(int fd) { return giveNewFileMode(fd, newFileMode()); }

std::string causeOf(const Error& error) {
    // The description of the code alone, without the "what" prefix; the message is used when the
    // code is 0 or has none.
    const char* desc = error.code ? strerrordesc_np(error.code) : nullptr;
    return desc ? desc : error.message;
}

int writeAll(int fd, const char* data, std::size_t size) {
    // Loops over partial writes and retries EINTR; answers 0 or an errno, and 0 at once for size
    // 0.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace sb::files
