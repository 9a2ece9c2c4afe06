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

#include "platform/foundation/FileSystem.h"

namespace ZipArchive {

namespace {

namespace files = sb::files;

constexpr std::size_t kChunk = 64 * 1024;

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

struct Walk {
    std::vector<Path> roots;  // canonical
    std::set<Path> visited;   // canonical folders already listed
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
        if (target->type != files::ItemType::directory || !visited.insert(*canonical).second) return;
        auto names = files::listDirectory(p);
        if (!names) return;
        std::sort(names->begin(), names->end());
        for (const auto& n : *names) visit(p / n);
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

// Writes the current entry into a fresh temporary file beside the target, then renames it
// over the target, so a replaced file is never seen half-written.
bool extractCurrent(unzFile uf, const std::string& name, const Path& target, const ErrorHandler& onError) {
    auto temp = files::makeTempFile(target.parent_path(), ".unzip-");
    if (!temp) {
        onError("Could not write " + inQuotes(name) + ": " + temp.error().message);
        return false;
    }
    bool ok = true;
    std::string why;
    if (unzOpenCurrentFile(uf) != UNZ_OK) {
        ok = false;
        why = "the entry could not be read.";
    } else {
        const int fd = ::open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::vector<char> buf(kChunk);
        for (;;) {
            const int n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()));
            if (n < 0) {
                ok = false;
                why = "the entry is damaged (error " + std::to_string(n) + ").";
                break;
            }
            if (n == 0) break;
            if (fd < 0 || ::write(fd, buf.data(), static_cast<std::size_t>(n)) != n) {
                ok = false;
                why = std::strerror(fd < 0 ? errno : (errno ? errno : EIO));
                break;
            }
        }
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            if (::close(fd) != 0 && ok) {
                ok = false;
                why = std::strerror(errno);
            }
        }
        // The checksum is only checked when the entry is closed.
        if (unzCloseCurrentFile(uf) != UNZ_OK && ok) {
            ok = false;
            why = "the entry's checksum does not match.";
        }
    }
    if (ok) {
        auto moved = files::moveItemReplacing(*temp, target);
        if (!moved) {
            ok = false;
            why = moved.error().message;
        }
    }
    if (!ok) {
        (void)files::removeItem(*temp);  // best effort: the extraction's failure is the one reported
        onError("Could not extract " + inQuotes(name) + ": " + why);
    }
    return ok;
}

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

bool Writer::addFile(const Path& source, const std::string& name) {
    if (!zip_) return false;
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

bool Writer::close() {
    if (!zip_) return false;
    const int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
    zip_ = nullptr;
    if (rc != ZIP_OK) error("Could not finish the archive (error " + std::to_string(rc) + ").");
    return !failed_;
}

// Extraction.

sb::Result<ExtractSummary> extractAll(const Path& archive, const Path& folder, const ErrorHandler& onError) {
    unzFile uf = unzOpen64(archive.c_str());
    if (!uf) return sb::makeError("Could not open zip file.", ENOENT);
    ExtractSummary summary;
    auto report = [&](const std::string& m) {
        summary.failed = true;
        if (onError) onError(m);
    };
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
            continue;
        }
        if (isFolder) continue;
        if (extractCurrent(uf, name, *target, report)) ++summary.extracted;
    }
    unzClose(uf);
    return summary;
}

}  // namespace ZipArchive
