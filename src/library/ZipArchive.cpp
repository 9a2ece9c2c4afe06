#include "library/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"
#include "shared/NameList.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"

namespace ZipArchive {

namespace {

namespace files = sb::files;

constexpr std::size_t kChunk = 256 * 1024;
// zlib's usual level: the speed of the archivers people know.
constexpr zip_uint32_t kDeflateLevel = 6;

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

struct Walk {
    std::vector<Path> roots;  // canonical
    // Folders already listed, by device and inode: however a link or mount reaches a
    // folder again, it is not listed twice, so a loop ends.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> out;

    bool allowed(const Path& canonical) const {
        if (roots.empty()) return true;
        return std::any_of(roots.begin(), roots.end(), [&](const Path& r) { return files::pathIsInside(canonical, r); });
    }

    void visit(const Path& p) {
        auto own = files::itemAttributes(p, files::Links::noFollow);
        if (!own) return;
        auto canonical = files::canonicalPath(p);
        if (!canonical) return;
        if (own->isSymlink && !allowed(*canonical)) return;
        auto target = own->isSymlink ? files::itemAttributes(p, files::Links::follow) : own;
        if (!target) return;
        if (target->type == files::ItemType::file) {
            out.push_back(p.string());
            return;
        }
        if (target->type != files::ItemType::directory) return;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return;
        auto names = files::listDirectory(p);
        if (!names) return;
        std::sort(names->begin(), names->end());
        const std::size_t before = out.size();
        for (const auto& n : *names) visit(p / n);
        // A folder that gives nothing else is stored itself, so unzipping brings it back.
        if (out.size() == before) out.push_back(p.string() + "/");
    }
};

// An entry name as an alert shows it: control characters dropped, invalid UTF-8
// replaced, a long one cut.
std::string shownName(const std::string& name) {
    constexpr std::size_t kLongest = 80;
    std::string s;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) s += c;
    s = sb::repairUtf8(s);
    if (s.size() > kLongest) s = std::string(sb::utf8Prefix(s, kLongest)) + "\u2026";
    return s;
}

bool isOutOfSpace(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

Archive openArchive(const Path& archive) {
    int err = 0;
    return Archive(zip_open(archive.c_str(), ZIP_RDONLY, &err), &zip_discard);
}

// Refuses an archive with absurdly many entries, or one that declares more bytes than
// the folder's file system can spare. The declared sizes bound what is written: no
// entry is read past its declared size.
sb::Status checkBounds(zip_t* za, const Path& folder, const ExtractLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) return sb::makeError("Could not read the archive's list of entries.", EINVAL);
    if (static_cast<std::uint64_t>(count) > limits.maxEntries)
        return sb::makeError("The archive holds " + std::to_string(count) + " entries, more than " +
                                 std::to_string(limits.maxEntries) + ".",
                             EFBIG);
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            total = saturatingAdd(total, st.size);
    }
    auto space = files::fileSystemSpace(folder);
    if (!space) return space.error();
    const std::uint64_t spare = space->free > limits.spaceMargin ? space->free - limits.spaceMargin : 0;
    if (total > spare)
        return sb::makeError("The archive unpacks to " + Utils::fileSizeToString(total) + ", more than the " +
                                 Utils::fileSizeToString(spare) + " that can be spared here.",
                             EFBIG);
    return {};
}

// Little-endian fields of the zip structures.
std::uint64_t field(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool readAt(int fd, void* to, std::size_t length, std::uint64_t at) {
    auto* out = static_cast<char*>(to);
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n, at += static_cast<std::uint64_t>(n), length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Where the archive's list of entries lies, read from its end records.
struct Directory {
    std::uint64_t count = 0, size = 0, offset = 0;
};

std::optional<Directory> findDirectory(int fd, std::uint64_t fileSize) {
    constexpr std::size_t kEnd = 22, kMaxComment = 0xffff;
    if (fileSize < kEnd) return std::nullopt;
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEnd + kMaxComment));
    const std::uint64_t tailAt = fileSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    if (!readAt(fd, tail.data(), tailSize, tailAt)) return std::nullopt;
    // The last end record whose comment fits in the file.
    for (std::size_t p = tailSize - kEnd + 1; p-- > 0;) {
        const unsigned char* e = tail.data() + p;
        if (field(e, 4) != 0x06054b50 || p + kEnd + field(e + 20, 2) > tailSize) continue;
        Directory d{field(e + 10, 2), field(e + 12, 4), field(e + 16, 4)};
        if (d.count != 0xffff && d.size != 0xffffffff && d.offset != 0xffffffff) return d;
        // ZIP64: the locator just before the end record names the larger end record.
        const std::uint64_t at = tailAt + p;
        unsigned char locator[20], end64[56];
        if (at < sizeof locator || !readAt(fd, locator, sizeof locator, at - sizeof locator) ||
            field(locator, 4) != 0x07064b50 || !readAt(fd, end64, sizeof end64, field(locator + 8, 8)) ||
            field(end64, 4) != 0x06064b50)
            return std::nullopt;
        return Directory{field(end64 + 32, 8), field(end64 + 40, 8), field(end64 + 48, 8)};
    }
    return std::nullopt;
}

// Refuses an archive whose entries share bytes: each entry's local header, name, extra
// field and compressed data must lie apart from every other's. Entries laid over one
// compressed stream are how a few kilobytes unpack to gigabytes.
sb::Status checkNoOverlap(const Path& archive) {
    const sb::Status unreadable = sb::makeError("Could not read the archive's list of entries.", EINVAL);
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sb::makeError("Could not open zip file.", ENOENT);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    const auto dir = findDirectory(fd, fileSize);
    if (!dir || dir->size > fileSize || dir->offset > fileSize - dir->size) return unreadable;
    std::vector<unsigned char> list(static_cast<std::size_t>(dir->size));
    if (!readAt(fd, list.data(), list.size(), dir->offset)) return unreadable;

    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [start, end) of each entry
    ranges.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dir->count, list.size() / 46)));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < dir->count; ++i) {
        constexpr std::size_t kHeader = 46;
        if (at + kHeader > list.size() || field(&list[at], 4) != 0x02014b50) return unreadable;
        const unsigned char* h = &list[at];
        std::uint64_t packed = field(h + 20, 4), offset = field(h + 42, 4);
        const std::uint64_t plain = field(h + 24, 4);
        const std::size_t nameLength = field(h + 28, 2), extraLength = field(h + 30, 2), commentLength = field(h + 32, 2);
        if (at + kHeader + nameLength + extraLength + commentLength > list.size()) return unreadable;
        // ZIP64 sizes and offset stand in the extra field, in this order, each only when
        // its short field is full.
        for (std::size_t x = at + kHeader + nameLength, end = x + extraLength; x + 4 <= end;) {
            const std::uint64_t id = field(&list[x], 2), length = field(&list[x + 2], 2);
            if (x + 4 + length > end) break;
            if (id == 0x0001) {
                std::size_t v = x + 4;
                auto next = [&](std::uint64_t& value) {
                    if (value != 0xffffffff || v + 8 > x + 4 + length) return;
                    value = field(&list[v], 8);
                    v += 8;
                };
                std::uint64_t plainValue = plain;
                next(plainValue);
                next(packed);
                next(offset);
            }
            x += 4 + length;
        }
        at += kHeader + nameLength + extraLength + commentLength;
        unsigned char local[30];
        if (offset > fileSize || !readAt(fd, local, sizeof local, offset) || field(local, 4) != 0x04034b50)
            return unreadable;
        const std::uint64_t start = offset, dataAt = offset + sizeof local + field(local + 26, 2) + field(local + 28, 2);
        ranges.emplace_back(start, dataAt > UINT64_MAX - packed ? UINT64_MAX : dataAt + packed);
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second)
            return sb::makeError("The archive's entries overlap one another, as in a zip bomb: it was not unzipped.",
                                 EINVAL);
    return {};
}

// What stands in the way of making the folders above an entry (or the entry's own
// folder): the first item on the path below `folder` that is not a folder.
std::string inTheWay(const Path& folder, const Path& relative) {
    Path at = folder, shown;
    for (const auto& part : relative) {
        at /= part;
        shown /= part;
        auto attrs = files::itemAttributes(at, files::Links::follow);
        if (!attrs) break;
        if (attrs->type != files::ItemType::directory) return "the file " + inQuotes(shown.string()) + " is in the way";
    }
    return {};
}

enum class Outcome { written, failed, outOfSpace };

// One extraction: where entries are written first, where replaced files go, and which
// files it wrote itself.
struct Extraction {
    Path tempFolder;
    Path trash;
    std::string stamp;            // the dated folder's name, fixed when the extraction starts
    std::set<Path> written;       // a later entry of the same name replaces these directly
    int replaced = 0;             // files set aside in the trash
    const ErrorHandler* report = nullptr;
    mode_t mode = files::newFileMode();  // read once: each read opens a file of the kernel's
    std::vector<char> buffer = std::vector<char>(kChunk);  // one for all entries
    bool unnamedWorks = true;     // until the file system refuses an unnamed file

    Outcome fail(const std::string& name, const std::string& why, int err = 0) const {
        if (isOutOfSpace(err)) {
            (*report)("Could not extract " + inQuotes(name) + ": " + why + ". Unzipping stopped there.");
            return Outcome::outOfSpace;
        }
        (*report)("Could not extract " + inQuotes(name) + ": " + why + ".");
        return Outcome::failed;
    }

    // Moves an existing file (or link) at target into the dated trash folder, under
    // its path relative to the extraction folder (a free name when that is taken).
    sb::Result<Path> setAside(const Path& target, const Path& relative) const {
        return Utils::setAsideInTrash(target, trash / stamp, relative);
    }

    // Reads the entry's declared bytes, no more, into the temporary file; the checksum
    // of what was read must be the declared one. Answers the failure, if any.
    std::optional<std::pair<std::string, int>> readEntry(zip_t* za, const zip_stat_t& st, int fd) {
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(za, st.index, 0), &zip_fclose);
        if (!entry) return std::make_pair("the entry could not be read (" + std::string(zip_strerror(za)) + ")", 0);
        std::vector<char>& buf = buffer;
        std::uint64_t left = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        uLong crc = crc32(0, nullptr, 0);
        while (left > 0) {
            const zip_int64_t n = zip_fread(entry.get(), buf.data(), std::min<std::uint64_t>(left, buf.size()));
            if (n < 0)
                return std::make_pair("the entry is damaged (" + std::string(zip_file_strerror(entry.get())) + ")", 0);
            if (n == 0) return std::make_pair(std::string("the entry ends before its declared size"), 0);
            if (const int e = files::writeAll(fd, buf.data(), static_cast<std::size_t>(n)))
                return std::make_pair(std::string(std::strerror(e)), e);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
            left -= static_cast<std::uint64_t>(n);
        }
        if ((st.valid & ZIP_STAT_CRC) && crc != st.crc)
            return std::make_pair(std::string("the entry's checksum does not match"), 0);
        return std::nullopt;
    }

    // Writes the entry into a file of its own with no name yet (or a named temporary);
    // once it is complete and its checksum holds, an old file of its name goes to the
    // trash and the entry takes its place, so no file is ever seen half-written.
    Outcome extract(zip_t* za, const zip_stat_t& st, const std::string& name, const Path& target,
                    const Path& relative) {
        auto there = files::itemAttributes(target, files::Links::noFollow);
        if (there && there->type == files::ItemType::directory)
            return fail(name, "a folder of that name is in the way");
        const bool ours = written.contains(target);
        // Unnamed in its own folder where the file system allows; a later entry of the
        // same name replaces this one through a named temporary.
        auto temp = ours || !unnamedWorks ? files::HeldTempFile::create(tempFolder, kUnzipTempPrefix)
                                          : files::HeldTempFile::createUnnamed(target.parent_path());
        if (!temp && !ours && unnamedWorks) {
            unnamedWorks = false;
            temp = files::HeldTempFile::create(tempFolder, kUnzipTempPrefix);
        }
        if (!temp) return fail(name, files::causeOf(temp.error()), temp.error().code);
        if (auto failed = readEntry(za, st, temp->fd())) return fail(name, failed->first, failed->second);
        (void)files::giveNewFileMode(temp->fd(), mode);  // a failure only leaves it private
        std::optional<Path> aside;
        if (there && !ours) {
            auto moved = setAside(target, relative);
            if (!moved)
                return fail(name, "the file it replaces could not be moved to the trash: " + files::causeOf(moved.error()));
            aside = *moved;
        }
        if (auto placed = temp->moveTo(target, ours); !placed) {
            // The old file goes back where it was.
            if (aside) (void)files::moveItemNoReplace(*aside, target);
            const bool clash = placed.error().code == EEXIST || placed.error().code == EISDIR;
            return fail(name, clash ? "something else took its name meanwhile" : files::causeOf(placed.error()),
                        placed.error().code);
        }
        written.insert(target);
        if (aside) ++replaced;
        return Outcome::written;
    }
};

// The archive's own file: libzip writes to it through these calls, and never reads it,
// as the archive is new.
struct Sink {
    int fd = -1;
    zip_uint64_t position = 0, size = 0;
    zip_error_t error{};
};

zip_int64_t sinkCall(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* sink = static_cast<Sink*>(context);
    switch (command) {
    case ZIP_SOURCE_STAT:
        // What libzip takes for "no archive there yet".
        zip_error_set(&sink->error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        sink->position = sink->size = 0;
        if (::ftruncate(sink->fd, 0) != 0) {
            zip_error_set(&sink->error, ZIP_ER_WRITE, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_WRITE:
        for (zip_uint64_t done = 0; done < length;) {
            const ssize_t n = ::pwrite(sink->fd, static_cast<const char*>(data) + done, length - done,
                                       static_cast<off_t>(sink->position + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                zip_error_set(&sink->error, ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
                return -1;
            }
            done += static_cast<zip_uint64_t>(n);
        }
        sink->position += length;
        sink->size = std::max(sink->size, sink->position);
        return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t at = zip_source_seek_compute_offset(sink->position, sink->size, data, length, &sink->error);
        if (at < 0) return -1;
        sink->position = static_cast<zip_uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(sink->position);
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

// The writer's state: the archive, its file, and whom it tells.
struct Writer::State {
    Sink sink;
    zip_t* zip = nullptr;
    ErrorHandler onError;
    BytesHandler wrote;
    bool failed = false;

    void error(const std::string& message) {
        failed = true;
        if (onError) onError(message);
    }
};

namespace {

// One source file, read when libzip writes its entry; no more than the size it had
// when it was added, so the entry is what its header says.
struct Input {
    Writer::State* state = nullptr;
    Path path;
    std::string name;
    std::uint64_t size = 0;
    time_t modified = 0;
    int fd = -1;
    std::uint64_t left = 0;
    zip_error_t error{};
};

zip_int64_t inputCall(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command);

}  // namespace

std::vector<std::string> regularFilesAtOrBelow(const Path& item, const std::vector<Path>& allowedRoots) {
    Walk w;
    for (const auto& r : allowedRoots)
        if (auto c = files::canonicalPath(r)) w.roots.push_back(*c);
    w.visit(item);
    return std::move(w.out);
}

std::string entryName(const std::string& filePath, const std::string& folder) {
    return filePath.size() > folder.size() ? filePath.substr(folder.size() + 1) : std::string();
}

bool canOpen(const Path& archive) { return openArchive(archive) != nullptr; }

bool entryNameIsSafe(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    for (const auto& part : Path(name))
        if (part == "..") return false;
    return true;
}

int removeUnfinished(const Path& tempFolder) {
    return files::removeUnheldFiles(tempFolder, kZipTempPrefix) + files::removeUnheldFiles(tempFolder, kUnzipTempPrefix);
}

// Writer.

Writer::Writer(int fd, ErrorHandler onError, BytesHandler wrote) : state_(std::make_unique<State>()) {
    state_->sink.fd = fd;
    state_->onError = std::move(onError);
    state_->wrote = std::move(wrote);
    zip_error_init(&state_->sink.error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = zip_source_function_create(sinkCall, &state_->sink, &error);
    if (sink) state_->zip = zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (sink && !state_->zip) zip_source_free(sink);
    if (!state_->zip) state_->error("Could not create the archive (" + std::string(zip_error_strerror(&error)) + ").");
    zip_error_fini(&error);
}

Writer::~Writer() {
    if (state_->zip) zip_discard(state_->zip);
    zip_error_fini(&state_->sink.error);
}


bool Writer::addFile(const Path& source, const std::string& name) {
    zip_t* za = state_->zip;
    if (!za) return false;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        state_->error("Could not read " + inQuotes(name) + ".");
        return false;
    }
    const bool folder = !name.empty() && name.back() == '/';
    zip_int64_t index = -1;
    if (folder) {
        index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
        auto* input = new Input{state_.get(), source, name, static_cast<std::uint64_t>(st.st_size), st.st_mtime};
        zip_error_init(&input->error);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* data = zip_source_function_create(inputCall, input, &error);
        zip_error_fini(&error);
        if (!data) {
            delete input;
        } else {
            index = zip_file_add(za, name.c_str(), data, ZIP_FL_ENC_GUESS);
            if (index < 0) zip_source_free(data);  // frees the input too
            else zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
        }
    }
    if (index < 0) {
        state_->error("Could not add " + inQuotes(name) + " to the archive (" + zip_strerror(za) + ").");
        return false;
    }
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
    return true;
}

bool Writer::close() {
    zip_t* za = std::exchange(state_->zip, nullptr);
    if (!za) return false;
    if (zip_close(za) != 0) {
        // A source that failed has said so already, naming its entry.
        if (!state_->failed) state_->error("Could not finish the archive (" + std::string(zip_strerror(za)) + ").");
        state_->failed = true;
        zip_discard(za);
    }
    return !state_->failed;
}

namespace {

zip_int64_t inputCall(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* in = static_cast<Input*>(context);
    auto refuse = [in](int zipError, int err) -> zip_int64_t {
        zip_error_set(&in->error, zipError, err);
        in->state->error("Could not read " + inQuotes(in->name) + ": " + std::strerror(err) + ".");
        return -1;
    };
    switch (command) {
    case ZIP_SOURCE_OPEN:
        in->fd = ::open(in->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in->fd < 0) return refuse(ZIP_ER_OPEN, errno);
        in->left = in->size;
        return 0;
    case ZIP_SOURCE_READ: {
        if (in->left == 0) return 0;
        ssize_t n;
        do n = ::read(in->fd, data, std::min<zip_uint64_t>(length, in->left));
        while (n < 0 && errno == EINTR);
        if (n < 0) return refuse(ZIP_ER_READ, errno);
        // A file that shrank since it was listed would end its entry short.
        if (n == 0) return refuse(ZIP_ER_READ, EIO);
        in->left -= static_cast<std::uint64_t>(n);
        if (n > 0 && in->state->wrote) in->state->wrote(static_cast<std::uint64_t>(n));
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (in->fd >= 0) ::close(in->fd);
        in->fd = -1;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &in->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = in->size;
        st->mtime = in->modified;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&in->error, data, length);
    case ZIP_SOURCE_FREE:
        if (in->fd >= 0) ::close(in->fd);
        zip_error_fini(&in->error);
        delete in;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
        zip_error_set(&in->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

// Extraction.

std::string ExtractSummary::doneMessage() const {
    std::string message = "Unzipped";
    if (replaced == 1) message += "\n1 existing file replaced, its old version is in the Trash";
    if (replaced > 1)
        message += "\n" + std::to_string(replaced) + " existing files replaced, their old versions are in the Trash";
    if (skipped.size() == 1) message += "\n1 unsafe entry skipped";
    if (skipped.size() > 1) message += "\n" + std::to_string(skipped.size()) + " unsafe entries skipped";
    if (tooLong.size() == 1) message += "\n1 entry with too long a name skipped";
    if (tooLong.size() > 1) message += "\n" + std::to_string(tooLong.size()) + " entries with too long names skipped";
    return message;
}

std::string ExtractSummary::skippedMessage() const {
    // An alert names a few dozen at most; the log has them all.
    constexpr std::size_t kShown = 20;
    auto shown = [](const std::vector<std::string>& names) {
        std::vector<std::string> out;
        out.reserve(names.size());
        for (const auto& n : names) out.push_back(shownName(n));
        return out;
    };
    std::string message;
    if (!skipped.empty())
        message = Utils::listedNames(Utils::countedHeading(skipped.size(), "This entry was skipped, its name is unsafe:\n",
                                                           "These ", " entries were skipped, their names are unsafe:\n"),
                                     shown(skipped), kShown);
    if (!tooLong.empty())
        message += (message.empty() ? "" : "\n\n") +
                   Utils::listedNames(Utils::countedHeading(tooLong.size(), "This entry was skipped, its name is too long:\n",
                                                            "These ", " entries were skipped, their names are too long:\n"),
                                      shown(tooLong), kShown);
    return message;
}

sb::Result<ExtractSummary> extractAll(const Path& archive, const Path& folder, const ErrorHandler& onError,
                                      const ExtractLimits& limits) {
    Archive za = openArchive(archive);
    if (!za) return sb::makeError("Could not open zip file.", ENOENT);
    if (auto bounded = checkBounds(za.get(), folder, limits); !bounded) return bounded.error();
    if (auto apart = checkNoOverlap(archive); !apart) return apart.error();
    ExtractSummary summary;
    const ErrorHandler report = [&](const std::string& m) {
        summary.failed = true;
        if (onError) onError(m);
    };
    Extraction ex;
    ex.tempFolder = limits.temp.empty() ? sb::sandbox::tmpDir() : limits.temp;
    ex.trash = limits.trash.empty() ? Utils::trashcanURL() : limits.trash;
    ex.stamp = sb::formatDate(sb::now(), "yyyy-MM-dd HH:mm:ss");
    ex.report = &report;
    const files::Confinement confinement(folder, limits.alsoInside);
    std::set<Path> made;  // folders known to be there, each made or checked once
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            report("Could not read the archive's list of entries.");
            break;
        }
        const std::string name = st.name;
        if (!entryNameIsSafe(name)) {
            summary.skipped.push_back(name);
            continue;
        }
        const bool isFolder = name.back() == '/';
        // "." and empty components name nothing: an entry must name something below the
        // folder. Each other name is cleaned as any name from outside; one that is too
        // long for the file system is refused as such, and one that cleans to nothing as unsafe.
        Path relative;
        bool tooLong = false, unsafe = false;
        for (const auto& part : Path(name)) {
            if (part.empty() || part == ".") continue;
            if (part.native().size() > files::kMaxNameBytes) {
                tooLong = true;
                break;
            }
            auto clean = files::cleanName(part.native());
            if (!clean) {
                unsafe = true;
                break;
            }
            relative /= *clean;
        }
        if (tooLong) {
            summary.tooLong.push_back(name);
            continue;
        }
        // A folder entry for the folder itself ("./") is already there.
        if (!unsafe && relative.empty() && isFolder) continue;
        // Resolves the links on the way: a link that leads out of the folder is refused.
        auto target = unsafe || relative.empty() ? sb::Result<Path>(sb::makeError("empty name", EINVAL))
                                                 : confinement.confine(relative);
        if (!target) {
            (target.error().code == ENAMETOOLONG ? summary.tooLong : summary.skipped).push_back(name);
            continue;
        }
        const Path dir = isFolder ? *target : target->parent_path();
        if (!made.contains(dir)) {
            if (auto status = files::createDirectory(dir, true); !status) {
                const std::string blocker = inTheWay(folder, isFolder ? relative : relative.parent_path());
                if (ex.fail(name,
                            blocker.empty() ? "its folder could not be made: " + files::causeOf(status.error()) : blocker,
                            status.error().code) == Outcome::outOfSpace)
                    break;
                continue;
            }
            made.insert(dir);
        }
        if (isFolder) continue;
        const Outcome outcome = ex.extract(za.get(), st, name, *target, relative);
        if (outcome == Outcome::written) ++summary.extracted;
        if (outcome == Outcome::outOfSpace) break;
    }
    summary.replaced = ex.replaced;
    return summary;
}

}  // namespace ZipArchive
