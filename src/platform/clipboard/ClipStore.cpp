/*
 * Keeps audio clips as pairs of files in one folder: a copy of the audio under a unique "clip-"
 * name and a JSON record named after it. addClip copies the audio first, then writes the record
 * under a hidden ".part" name and moves it into place without replacing anything, removing both
 * files if any step fails. clips() reads only visible ".json" records, checks that each named
 * audio file is a regular file directly in the folder, and sorts the result. shared() creates the
 * disk store on first use unless setShared installed another.
 */
#include "platform/clipboard/ClipStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace sb {

namespace {

namespace fs = std::filesystem;
constexpr const char* kRecordExtension = ".json";
// Dates are written and parsed with this one pattern, so both sides of a record agree; it keeps
// whole seconds only.
constexpr const char* kDatePattern = "yyyy-MM-dd HH:mm:ss";
// A record is small; anything larger is not one.
constexpr std::uint64_t kMaxRecordBytes = 65536;

Error errnoError(const std::string& what) {
    // errno is read first, since the string building below may change it.
    int e = errno;
    return makeError(what + ": " + std::strerror(e), e);
}

Status writeAll(int fd, const char* data, std::size_t size) {
    // files::writeAll answers an error number instead of setting errno; it is put back into errno
    // so errnoError reports it.
    if (const int e = files::writeAll(fd, data, size)) {
        errno = e;
        return errnoError("Could not write the clip");
    }
    return {};
}

// Copies a regular file's bytes into an open file.
Status copyInto(const std::string& from, int out) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errnoError("Could not read " + from);
    struct stat st {};
    Status result;
    // A directory, FIFO or other non-regular source makes result an error, so the loop below never
    // reads from it.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) result = makeError(from + " is not a file.");
    std::vector<char> buffer(1 << 20);
    while (result) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        // Reads of up to 1 MiB are retried on EINTR; zero bytes means end of file and ends the
        // loop, as does the first failed write.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = errnoError("Could not read " + from);
        if (n <= 0) break;
        result = writeAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    return result;
}

Status writeFile(const fs::path& path, const std::string& bytes) {
    // O_EXCL makes the open fail when the path already exists, so an existing file is never
    // overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errnoError("Could not write " + path.string());
    Status st = writeAll(fd, bytes.data(), bytes.size());
    // A failed close is reported only when the write succeeded, so the first error is the one
    // returned.
    if (::close(fd) != 0 && st) st = errnoError("Could not write " + path.string());
    return st;
}

std::unique_ptr<ClipStore>& sharedSlot() {
    static std::unique_ptr<ClipStore> store;
    return store;
}

}  // namespace

ClipStore& ClipStore::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<DiskClipStore>(DiskClipStore::defaultFolder());
    return *slot;
}

std::unique_ptr<ClipStore> ClipStore::setShared(std::unique_ptr<ClipStore> store) {
    return std::exchange(sharedSlot(), std::move(store));
}

DiskClipStore::DiskClipStore(fs::path folder) : folder_(std::move(folder)) {}

fs::path DiskClipStore::defaultFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when absolute; a value without a leading slash falls through to
    // HOME, and an unset or empty HOME falls through to /tmp.
    if (data && *data == '/') return fs::path(data) / kFolderName;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / kFolderName;
}

Result<std::string> DiskClipStore::checkedClipFile(const std::string& fileName) const {
    // Rejects any name that could point elsewhere: one with a slash, "." or "..", an embedded NUL,
    // or an empty name.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == ".." ||
        fileName.find('\0') != std::string::npos)
        return makeError("The clip names no file of its own: " + fileName);
    const fs::path path = folder_ / fileName;
    struct stat st {};
    // Not followed: a link could lead anywhere.
    if (::lstat(path.c_str(), &st) != 0) return errnoError("The clip's file is missing");
    if (!S_ISREG(st.st_mode)) return makeError("The clip's file is not a regular file: " + fileName);
    auto real = files::canonicalPath(path);
    auto root = files::canonicalPath(folder_);
    // Comparing resolved paths also catches a folder reached through links: for folder /x/clips,
    // the file must resolve to a direct child of the resolved /x/clips.
    if (!real || !root || real->parent_path() != *root) return makeError("The clip's file lies outside the store.");
    return path.string();
}

Result<Clip> DiskClipStore::addClip(const std::string& file, const std::string& name, const ClipFormat& format,
                                    const nlohmann::json& metadata) {
    if (Status st = files::createDirectory(folder_); !st) return st.error();
    std::string ext = pathExtension(file);
    // The temporary name keeps the source's extension, and its base name becomes the clip's id, so
    // the record and the audio share a stem.
    auto made = files::makeTempFile(folder_, "clip-", ext.empty() ? "" : "." + ext);
    if (!made) return made.error();
    const fs::path audio = *made;
    int fd = ::open(audio.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    Status st = fd < 0 ? Status(errnoError("Could not write the clip")) : copyInto(file, fd);
    if (fd >= 0 && ::close(fd) != 0 && st) st = errnoError("Could not write the clip");

    Clip clip;
    clip.id = baseNameWithoutExtension(audio.string());
    clip.name = name;
    clip.format = format;
    clip.date = now();
    clip.path = audio.string();
    // Metadata that is not a JSON object is stored as an empty object.
    clip.metadata = metadata.is_object() ? metadata : nlohmann::json::object();
    const nlohmann::json record = {{"name", clip.name},
                                   {"rate", format.sampleRate},
                                   {"bits", format.bits},
                                   {"channels", format.channels},
                                   {"date", formatDate(clip.date, kDatePattern)},
                                   {"file", audio.filename().string()},
                                   {"metadata", clip.metadata}};
    // The record is written last and under its final name in one step, so readers never
    // see a clip whose file is still being written.
    const fs::path recordPath = folder_ / (clip.id + kRecordExtension);
    // The leading dot hides the partial record from clips(), which skips names starting with '.'.
    const fs::path partial = folder_ / ("." + clip.id + ".part");
    if (st) st = writeFile(partial, Json::dump(record, 1));
    if (st) st = files::moveItemNoReplace(partial, recordPath);
    if (!st) {
        (void)files::removeItem(partial);  // nothing of a failed clip stays
        (void)files::removeItem(audio);
        return st.error();
    }
    return clip;
}

Result<std::vector<Clip>> DiskClipStore::clips() {
    std::vector<Clip> out;
    // A store that was never written to has no folder yet; that gives an empty list, not an error.
    if (!files::isDirectory(folder_)) return out;
    auto names = files::listDirectory(folder_);
    if (!names) return names.error();
    for (const auto& entry : *names) {
        if (!entry.ends_with(kRecordExtension) || entry.front() == '.') continue;
        // Any program may write here: a FIFO or a huge file under a record's name is skipped unread.
        auto text = files::readRegularFile(folder_ / entry, kMaxRecordBytes, files::Links::noFollow);
        if (!text) {
            logLine("Skipping clip " + entry + ": " + text.error().message);
            continue;
        }
        auto json = Json::parse(*text);
        // Unparsable or non-object records are skipped without a log line.
        if (!json || !json->is_object()) continue;
        const auto& r = *json;
        // A missing or wrongly typed field reads as an empty string or zero; an empty "file" then
        // fails checkedClipFile, and the clip is skipped.
        auto str = [&](const char* key) { return r.contains(key) && r[key].is_string() ? r[key].get<std::string>() : ""; };
        auto num = [&](const char* key) { return r.contains(key) && r[key].is_number() ? r[key].get<double>() : 0.0; };
        auto path = checkedClipFile(str("file"));
        if (!path) {
            logLine("Skipping clip " + entry + ": " + path.error().message);
            continue;
        }
        Clip c;
        c.id = entry.substr(0, entry.size() - std::strlen(kRecordExtension));
        c.name = str("name");
        // Bits and channels are clamped before the cast: 1e9 becomes 64 and -3 becomes 0, so huge
        // or negative values do not wrap.
        c.format = {num("rate"), static_cast<unsigned>(std::clamp(num("bits"), 0.0, 64.0)),
                    static_cast<unsigned>(std::clamp(num("channels"), 0.0, 64.0))};
        c.date = parseDate(str("date"), kDatePattern).value_or(Date{});
        c.path = *path;
        if (r.contains("metadata") && r["metadata"].is_object()) c.metadata = r["metadata"];
        out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), [](const Clip& a, const Clip& b) {
        // Newest date first; equal dates fall back to descending id, which fixes the order between
        // equal dates.
        return a.date != b.date ? a.date > b.date : a.id > b.id;
    });
    return out;
}

}  // namespace sb
