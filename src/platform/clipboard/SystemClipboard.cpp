/*
 * Holds the clipboard logic shared by every backend, built on the subclass's types, read and
 * offer. It selects the process-wide instance, maps file extensions to MIME types, and builds and
 * parses URI lists. copyFiles checks every path before handing a single Offer to offer(). paste
 * prefers a URI list of local readable files. Failing that, it streams the first pastable type's
 * bytes through read into a new temporary file and removes that file on any failure. streamFile
 * and describeFile serve the files of our own offer to subclasses.
 */
#include "platform/clipboard/SystemClipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/clipboard/InProcessClipboard.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"

namespace sb {

namespace {

// Buffer size streamFile reads with: 1 MiB per read call.
constexpr std::size_t kChunk = 1 << 20;
// A URI list longer than this is not a list of files.
constexpr std::uint64_t kMaxUriListBytes = 1 << 20;

struct MimeEntry {
    const char* extension;
    const char* mimeType;
    bool pastable;  // an item of this type may be pasted as a file
};

// The first entry of a MIME type gives the extension a pasted item gets.
constexpr MimeEntry kMimeTable[] = {
    {"wav", "audio/x-wav", true},    {"wav", "audio/wav", true},       {"wav", "audio/vnd.wave", true},
    {"aif", "audio/x-aiff", true},   {"aiff", "audio/x-aiff", true},   {"aifc", "audio/x-aiff", true},
    {"caf", "audio/x-caf", true},    {"mid", "audio/midi", true},      {"midi", "audio/midi", true},
    {"mid", "audio/x-midi", true},   {"mp3", "audio/mpeg", true},      {"m4a", "audio/mp4", true},
    {"m4a", "audio/x-m4a", true},    {"aac", "audio/aac", true},       {"flac", "audio/flac", true},
    {"ogg", "audio/ogg", true},      {"opus", "audio/opus", true},     {"sf2", "audio/x-soundfont", false},
    {"zip", "application/zip", false}, {"txt", "text/plain", false},
};

// errno is copied into a local before the message is built, so the text and the code describe the
// call that failed.
Error errnoError(const std::string& what, const std::string& path) {
    int e = errno;
    return makeError(what + " " + path + ": " + std::strerror(e), e);
}

// A readable regular file or folder, links followed.
Status checkReadable(const std::string& path, bool allowFolder) {
    // stat follows symbolic links, so a link is judged by what it points at.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return makeError("The file " + path + " does not exist.", errno);
    if (S_ISDIR(st.st_mode) && !allowFolder) return makeError(path + " is a folder, not a file.");
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return makeError(path + " is not a file.");
    if (::access(path.c_str(), R_OK) != 0) return makeError("The file " + path + " cannot be read.", errno);
    return {};
}

std::vector<std::string> parseUriList(const std::string& list) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find('\n', pos);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(pos, end - pos);
        // On a last line without a newline, end is list.size(), so pos moves past the end and the
        // loop stops.
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        out.push_back(line);
    }
    return out;
}

// The path of a local "file://" URI (an empty or "localhost" host); none for others.
std::optional<std::string> localPath(const std::string& uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string_view rest = std::string_view(uri).substr(scheme.size());
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    auto path = percentUnescapeBytes(rest);
    // A failed unescape or an embedded NUL, which no path can contain, yields no path.
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::unique_ptr<SystemClipboard>& sharedSlot() {
    // Created on first use; the process starts with the in-process clipboard.
    static std::unique_ptr<SystemClipboard> clipboard = std::make_unique<InProcessClipboard>();
    return clipboard;
}

}  // namespace

// Never null, because setShared puts an in-process clipboard in place of a null one.
SystemClipboard& SystemClipboard::shared() { return *sharedSlot(); }

std::unique_ptr<SystemClipboard> SystemClipboard::setShared(std::unique_ptr<SystemClipboard> clipboard) {
    if (!clipboard) clipboard = std::make_unique<InProcessClipboard>();
    return std::exchange(sharedSlot(), std::move(clipboard));
}

std::string SystemClipboard::mimeTypeForPath(const std::string& path) {
    // Matching is case-insensitive on the extension and the first table entry wins, so "A.WAV"
    // gives "audio/x-wav".
    const std::string ext = toLower(pathExtension(path));
    for (const auto& e : kMimeTable)
        if (ext == e.extension) return e.mimeType;
    return "application/octet-stream";
}

std::string SystemClipboard::extensionForMimeType(const std::string& mimeType) {
    const std::string type = toLower(mimeType);
    // The first entry for the type decides. "audio/x-aiff" gives "aif", and "application/zip"
    // gives "" because its entry is not pastable.
    for (const auto& e : kMimeTable)
        if (type == e.mimeType) return e.pastable ? e.extension : "";
    return "";
}

std::vector<std::string> SystemClipboard::pathsInUriList(const std::string& list) {
    std::vector<std::string> paths;
    for (const auto& uri : parseUriList(list))
        if (auto path = localPath(uri)) paths.push_back(std::move(*path));
    return paths;
}

std::size_t SystemClipboard::itemCount(const std::string& type) {
    // Default for a desktop clipboard of one item: 1 when the type is on offer, else 0.
    const auto offered = types();
    return std::find(offered.begin(), offered.end(), type) != offered.end() ? 1 : 0;
}

Status SystemClipboard::readItem(const std::string& type, std::size_t index, const Sink& sink) {
    if (index != 0) return makeError("The clipboard holds one item.");
    return read(type, sink);
}

SystemClipboard::ItemFacts SystemClipboard::describeItem(const std::string&, std::size_t, std::size_t) { return {}; }

SystemClipboard::ItemFacts SystemClipboard::describeFile(const std::string& path, std::size_t headBytes) {
    ItemFacts facts;
    // Any failure to open leaves both facts empty.
    auto opened = files::openRegularFile(path, std::numeric_limits<std::uint64_t>::max());
    if (!opened) return facts;
    const int fd = *opened;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        facts.size = static_cast<std::uint64_t>(st.st_size);
        // Reads at most headBytes, and never more than the size fstat reported.
        facts.head.resize(std::min<std::uint64_t>(headBytes, *facts.size));
        std::size_t got = 0;
        while (got < facts.head.size()) {
            ssize_t n = ::read(fd, facts.head.data() + got, facts.head.size() - got);
            // A read interrupted by a signal is retried; end of file or an error stops with what
            // was read so far.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        facts.head.resize(got);
    }
    ::close(fd);
    return facts;
}

std::string SystemClipboard::uriList(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += "file://" + percentEscapePath(p) + "\r\n";
    return list;
}

Status SystemClipboard::copyFiles(const std::vector<std::string>& paths) {
    // Every path is checked before offer is called, so one bad path leaves the clipboard as it
    // was.
    if (paths.empty()) return makeError("There is nothing to copy.");
    Offer o;
    for (const auto& p : paths) {
        if (p.empty() || p.front() != '/') return makeError("Not a file: " + p);
        if (Status st = checkReadable(p, true); !st) return st;
        o.paths.push_back(p);
        // The plain-text form joins the paths with newlines, without a trailing one.
        o.text += (o.text.empty() ? "" : "\n") + p;
    }
    o.uriList = uriList(paths);
    // Only a single path that is not a folder gets its bytes offered under a MIME type.
    if (paths.size() == 1 && !files::isDirectory(paths.front())) o.mimeType = mimeTypeForPath(paths.front());
    return offer(o);
}

Result<std::vector<SystemClipboard::PastedFile>> SystemClipboard::paste(const std::string& tempFolder) {
    const auto offered = types();
    // A URI list wins even when audio bytes are offered too.
    if (std::find(offered.begin(), offered.end(), kUriListType) != offered.end()) {
        // Capped at kMaxUriListBytes, so an oversized list is an error rather than a list of
        // files.
        auto list = readAll(kUriListType, kMaxUriListBytes);
        if (!list) return list.error();
        std::vector<PastedFile> files;
        for (const auto& uri : parseUriList(*list)) {
            auto path = localPath(uri);
            // A single non-local URI fails the whole paste.
            if (!path) return makeError("The clipboard names something that is not a local file: " + uri);
            // allowFolder is false here, so a folder in the list fails the paste.
            if (Status st = checkReadable(*path, false); !st) return st.error();
            // These files are read where they are, so they are not marked temporary.
            files.push_back({*path, mimeTypeForPath(*path), false});
        }
        if (files.empty()) return makeError("The clipboard holds nothing that can be pasted.");
        return files;
    }
    // Types are tried in the order types() gives; the first one with a pastable extension is used
    // and no later one is tried.
    for (const auto& type : offered) {
        const std::string ext = extensionForMimeType(type);
        if (ext.empty()) continue;
        auto made = files::makeTempFile(tempFolder, "Pasted-", "." + ext);
        if (!made) return made.error();
        const std::string path = made->string();
        // makeTempFile has already created the file; it is reopened for writing and truncated.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            Error e = errnoError("Could not write", path);
            (void)files::removeItem(path);  // the empty file is ours; failing to remove it changes nothing more
            return e;
        }
        std::uint64_t total = 0;
        const std::uint64_t limit = maxPasteBytes_;
        Status st = read(type, [&](const char* data, std::size_t size) -> Status {
            total += size;
            // The total is checked before writing, so a chunk that crosses the limit is not
            // written: with a limit of 10, chunks of 6 and 6 fail at 12 after 6 bytes.
            if (total > limit) return makeError("The clipboard item is too large to paste.");
            if (const int e = files::writeAll(fd, data, size)) {
                // Puts writeAll's error code into errno so that errnoError reports it.
                errno = e;
                return errnoError("Could not write", path);
            }
            return {};
        });
        // A failed close after a good transfer still fails the paste. After a failed transfer the
        // close result is ignored, since st already holds the error.
        if (st && ::close(fd) != 0) st = errnoError("Could not write", path);
        else if (!st) ::close(fd);
        if (!st) {
            (void)files::removeItem(path);  // a partial paste leaves nothing behind
            return st.error();
        }
        return std::vector<PastedFile>{{path, type, true}};
    }
    return makeError("The clipboard holds nothing that can be pasted.");
}

Result<std::string> SystemClipboard::readAll(const std::string& type, std::uint64_t maxBytes) {
    std::string out;
    Status st = read(type, [&](const char* data, std::size_t size) -> Status {
        // Checked before appending, so exactly maxBytes is allowed and one byte more is not.
        if (out.size() + size > maxBytes) return makeError("The clipboard item is too large to paste.");
        out.append(data, size);
        return {};
    });
    if (!st) return st.error();
    return out;
}

Status SystemClipboard::streamFile(const std::string& path, const Sink& sink) {
    auto opened = files::openRegularFile(path, std::numeric_limits<std::uint64_t>::max());
    if (!opened) return opened.error();
    const int fd = *opened;
    std::vector<char> buffer(kChunk);
    Status st;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // Interrupted reads are retried. A read error becomes the result, and end of file ends the
        // stream with success.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            st = errnoError("Could not read", path);
            break;
        }
        if (n == 0) break;
        // A sink error stops the loop and is what the caller gets back.
        if (st = sink(buffer.data(), static_cast<std::size_t>(n)); !st) break;
    }
    ::close(fd);
    return st;
}

}  // namespace sb
