#include "library/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include <unzip.h>
#include <zip.h>

#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileSystem.h"

namespace ZipArchive {

namespace {

namespace files = sb::files;

constexpr std::size_t kChunk = 64 * 1024;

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

tm_zip zipTime(const Path& source) {
    tm_zip t{};
    struct stat st{};
    if (::stat(source.c_str(), &st) != 0) return t;
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    t.tm_sec = static_cast<uInt>(local.tm_sec);
    t.tm_min = static_cast<uInt>(local.tm_min);
    t.tm_hour = static_cast<uInt>(local.tm_hour);
    t.tm_mday = static_cast<uInt>(local.tm_mday);
    t.tm_mon = static_cast<uInt>(local.tm_mon);
    t.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return t;
}

// 0, or the errno of the failed write.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool isOutOfSpace(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Refuses an archive with absurdly many entries, or one that declares more bytes than
// the folder's file system can spare. The declared sizes bound what is written: the
// reader never gives more than an entry declares.
sb::Status checkBounds(unzFile uf, const Path& folder, const ExtractLimits& limits) {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK)
        return sb::makeError("Could not read the archive's list of entries.", EINVAL);
    if (global.number_entry > limits.maxEntries)
        return sb::makeError("The archive holds " + std::to_string(global.number_entry) + " entries, more than " +
                                 std::to_string(limits.maxEntries) + ".",
                             EFBIG);
    std::uint64_t total = 0;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        total = saturatingAdd(total, info.uncompressed_size);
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

enum class Outcome { written, failed, outOfSpace };

// One extraction: where replaced files go, and which files it wrote itself.
struct Extraction {
    Path trash;
    std::string stamp;            // the dated folder's name, fixed when the extraction starts
    std::set<Path> written;       // a later entry of the same name replaces these directly
    int replaced = 0;             // files set aside in the trash
    const ErrorHandler* report = nullptr;

    // Moves an existing file (or link) at target into the dated trash folder, under
    // its path relative to the extraction folder. Folders are left alone: the rename
    // then fails and the clash is reported.
    sb::Result<bool> setAside(const Path& target, const Path& relative) const {
        if (written.contains(target)) return false;
        auto own = files::itemAttributes(target, files::Links::noFollow);
        if (!own || own->type == files::ItemType::directory) return false;
        const Path aside = trash / stamp / relative;
        if (auto made = files::createDirectory(aside.parent_path(), true); !made) return made.error();
        if (auto moved = files::moveItemNoReplace(target, aside); !moved) return moved.error();
        return true;
    }

    // Writes the current entry into a fresh temporary file beside the target; once it
    // is complete and its checksum holds, the old file goes to the trash and the
    // temporary file is renamed into place, so no file is ever seen half-written.
    Outcome extractCurrent(unzFile uf, const std::string& name, const Path& target, const Path& relative) {
        auto temp = files::makeTempFile(target.parent_path(), ".unzip-");
        if (!temp) {
            (*report)("Could not write " + inQuotes(name) + ": " + temp.error().message);
            return isOutOfSpace(temp.error().code) ? Outcome::outOfSpace : Outcome::failed;
        }
        bool ok = true;
        int err = 0;
        std::string why;
        sb::Result<bool> aside = false;
        if (unzOpenCurrentFile(uf) != UNZ_OK) {
            ok = false;
            why = "the entry could not be read.";
        } else {
            const int fd = ::open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) {
                ok = false;
                err = errno;
            }
            std::vector<char> buf(kChunk);
            while (ok) {
                const int n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()));
                if (n < 0) {
                    ok = false;
                    why = "the entry is damaged (error " + std::to_string(n) + ").";
                    break;
                }
                if (n == 0) break;
                if (const int e = writeAll(fd, buf.data(), static_cast<std::size_t>(n))) {
                    ok = false;
                    err = e;
                }
            }
            if (fd >= 0) {
                (void)files::giveNewFileMode(fd);  // a failure only leaves it private
                if (::close(fd) != 0 && ok) {
                    ok = false;
                    err = errno;
                }
            }
            // The checksum is only checked when the entry is closed.
            if (unzCloseCurrentFile(uf) != UNZ_OK && ok) {
                ok = false;
                why = "the entry's checksum does not match.";
            }
        }
        if (err) why = std::strerror(err);
        if (ok) {
            aside = setAside(target, relative);
            if (!aside) {
                ok = false;
                why = "the file it replaces could not be moved to the trash: " + aside.error().message;
            } else {
                auto placed = *aside ? files::moveItemNoReplace(*temp, target) : files::moveItemReplacing(*temp, target);
                if (!placed) {
                    ok = false;
                    why = placed.error().message;
                }
            }
        }
        if (ok) {
            written.insert(target);
            if (*aside) ++replaced;
            return Outcome::written;
        }
        (void)files::removeItem(*temp);  // best effort: the extraction's failure is the one reported
        if (isOutOfSpace(err)) {
            (*report)("Could not extract " + inQuotes(name) + ": " + why + ". Unzipping stopped there.");
            return Outcome::outOfSpace;
        }
        (*report)("Could not extract " + inQuotes(name) + ": " + why);
        return Outcome::failed;
    }
};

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

bool canOpen(const Path& archive) {
    unzFile uf = unzOpen64(archive.c_str());
    if (!uf) return false;
    unzClose(uf);
    return true;
}

bool entryNameIsSafe(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    for (const auto& part : Path(name))
        if (part == "..") return false;
    return true;
}

// Writer.

Writer::Writer(const Path& archive, ErrorHandler onError) : onError_(std::move(onError)) {
    zip_ = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zip_) error("Could not create the archive " + inQuotes(archive.filename().string()) + ".");
}

Writer::~Writer() {
    if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

void Writer::error(const std::string& message) {
    failed_ = true;
    if (onError_) onError_(message);
}

bool Writer::addFile(const Path& source, const std::string& name, const BytesHandler& wrote) {
    if (!zip_) return false;
    if (!name.empty() && name.back() == '/') return addFolder(source, name);
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error("Could not read " + inQuotes(name) + ".");
        return false;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(source, ec);
    zip_fileinfo info{};
    info.tmz_date = zipTime(source);
    auto zf = static_cast<zipFile>(zip_);
    int rc = zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, !ec && size >= 0xffffffffu ? 1 : 0);
    if (rc != ZIP_OK) {
        error("Could not add " + inQuotes(name) + " to the archive (error " + std::to_string(rc) + ").");
        return false;
    }
    std::vector<char> buf(kChunk);
    while (rc == ZIP_OK && in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = in.gcount();
        if (n > 0) rc = zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n));
        if (n > 0 && rc == ZIP_OK && wrote) wrote(static_cast<std::uint64_t>(n));
    }
    const bool readFailed = in.bad();
    const int closed = zipCloseFileInZip(zf);
    if (rc != ZIP_OK || closed != ZIP_OK || readFailed) {
        error("Could not add " + inQuotes(name) + " to the archive (error " +
              std::to_string(rc != ZIP_OK ? rc : closed != ZIP_OK ? closed : ZIP_ERRNO) + ").");
        return false;
    }
    return true;
}

bool Writer::addFolder(const Path& source, const std::string& name) {
    zip_fileinfo info{};
    info.tmz_date = zipTime(source);
    info.external_fa = 0x10;  // the folder flag readers look for
    auto zf = static_cast<zipFile>(zip_);
    int rc = zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0);
    const int closed = rc == ZIP_OK ? zipCloseFileInZip(zf) : rc;
    if (rc != ZIP_OK || closed != ZIP_OK) {
        error("Could not add " + inQuotes(name) + " to the archive (error " + std::to_string(rc != ZIP_OK ? rc : closed) +
              ").");
        return false;
    }
    return true;
}

bool Writer::close() {
    if (!zip_) return false;
    const int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
    zip_ = nullptr;
    if (rc != ZIP_OK) error("Could not finish the archive (error " + std::to_string(rc) + ").");
    return !failed_;
}

// Extraction.

std::string ExtractSummary::doneMessage() const {
    std::string message = "Unzipped";
    if (replaced == 1) message += "\n1 existing file replaced, its old version is in the Trash";
    if (replaced > 1)
        message += "\n" + std::to_string(replaced) + " existing files replaced, their old versions are in the Trash";
    if (skipped.size() == 1) message += "\n1 unsafe entry skipped";
    if (skipped.size() > 1) message += "\n" + std::to_string(skipped.size()) + " unsafe entries skipped";
    return message;
}

sb::Result<ExtractSummary> extractAll(const Path& archive, const Path& folder, const ErrorHandler& onError,
                                      const ExtractLimits& limits) {
    unzFile uf = unzOpen64(archive.c_str());
    if (!uf) return sb::makeError("Could not open zip file.", ENOENT);
    if (auto bounded = checkBounds(uf, folder, limits); !bounded) {
        unzClose(uf);
        return bounded.error();
    }
    ExtractSummary summary;
    const ErrorHandler report = [&](const std::string& m) {
        summary.failed = true;
        if (onError) onError(m);
    };
    Extraction ex;
    ex.trash = limits.trash.empty() ? Utils::trashcanURL() : limits.trash;
    ex.stamp = sb::formatDate(sb::now(), "yyyy-MM-dd HH:mm:ss");
    ex.report = &report;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            report("Could not read the archive's list of entries.");
            break;
        }
        std::string name(info.size_filename, '\0');
        unzGetCurrentFileInfo64(uf, &info, name.data(), static_cast<uLong>(name.size() + 1), nullptr, 0, nullptr, 0);
        name.resize(std::strlen(name.c_str()));
        if (!entryNameIsSafe(name)) {
            summary.skipped.push_back(name);
            continue;
        }
        const bool isFolder = name.back() == '/';
        // "." and empty components name nothing: an entry must name something below the folder.
        Path relative;
        for (const auto& part : Path(name))
            if (!part.empty() && part != ".") relative /= part;
        // A folder entry for the folder itself ("./") is already there.
        if (relative.empty() && isFolder) continue;
        // Resolves the links on the way: a link that leads out of the folder is refused.
        auto target = relative.empty() ? sb::Result<Path>(sb::makeError("empty name", EINVAL))
                                       : files::confineToRoot(folder, relative);
        if (!target) {
            summary.skipped.push_back(name);
            continue;
        }
        const Path dir = isFolder ? *target : target->parent_path();
        if (auto made = files::createDirectory(dir, true); !made) {
            report("Could not create the folder for " + inQuotes(name) + ": " + made.error().message);
            if (isOutOfSpace(made.error().code)) break;
            continue;
        }
        if (isFolder) continue;
        const Outcome outcome = ex.extractCurrent(uf, name, *target, relative);
        if (outcome == Outcome::written) ++summary.extracted;
        if (outcome == Outcome::outOfSpace) break;
    }
    unzClose(uf);
    summary.replaced = ex.replaced;
    return summary;
}

}  // namespace ZipArchive
