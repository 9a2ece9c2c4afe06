/*
 * Serves a web page for browsing and changing one folder tree over HTTP with cpp-httplib: listing,
 * downloading, uploading, moving, deleting and creating folders. Every request first passes admit,
 * which is installed as the pre-routing handler. admit checks the Host header, refuses a body on
 * any route that does not read one, and asks changing requests for kRequestHeader and a matching
 * Origin. Each path a client sends goes through resolve, which confines it with
 * files::resolveInsideRoot and refuses hidden names; webPathOf turns absolute paths back into
 * client paths. Uploads stream into a locked temporary file under temp_ and are then moved into
 * place without replacing anything, while the command routes read a small JSON body.
 */
#include "platform/net/WebFileManager.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"
#include "platform/net/MultipartReader.h"

namespace sb {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Uploads are written, and downloads read, in pieces of these sizes.
constexpr std::size_t kChunk = 1024 * 1024;
// A download reads at most this much per call, so one buffer of this size serves a whole download.
constexpr std::size_t kReadChunk = 256 * 1024;
// Uploads are written to files named so in the temporary folder until complete.
constexpr std::string_view kUploadPrefix = ".upload-";

// Gives p in absolute, normal form with trailing slashes dropped, so "/srv/files/" becomes
// "/srv/files" and "/srv/./a/../b" becomes "/srv/b". "/" itself is kept because of the size check.
// root_ is stored in this form so that lexically_relative in resolve and webPathOf compares like
// with like.
fs::path tidyAbsolute(const fs::path& p) {
    std::error_code ec;
    std::string s = fs::absolute(p, ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // JSON answers describe the current state of the files, so they are never cached.
    res.set_header("Cache-Control", "no-store");
    res.set_content(Json::dump(body), "application/json; charset=utf-8");
}

void fail(httplib::Response& res, int status, const std::string& message) {
    answer(res, status, json{{"error", message}});
}

// Maps an errno to an HTTP status; any code that is not listed gives 500.
int statusFor(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return 403;
    case ENOENT:
    case ENOTDIR: return 404;
    case EEXIST:
    case ENOTEMPTY: return 409;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP: return 400;
    case ENOSPC:
    case EDQUOT: return 507;
    default: return 500;
    }
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// Why an upload could not be kept, when the reason is one the user can act on.
std::string storeFailure(const std::string& webPath, int err) {
    std::string message = "Could not store " + inQuotes(webPath);
    // The user is told only about a full disk; any other error keeps the plain message.
    if (err == ENOSPC || err == EDQUOT) message += ": the disk is full";
    return message;
}

// Browsers write '"', CR and LF in a multipart file name as %22, %0D and %0A and
// leave every other byte as it is, so only those three are decoded.
std::string decodeFormFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The test i + 2 < size checks that both hex digits are there: in "a%22" (size 4) at i =
        // 1, 3 < 4 holds. Any other sequence, such as "%41", is copied as written.
        if (name[i] == '%' && i + 2 < name.size()) {
            std::string code = toLower(name.substr(i + 1, 2));
            char decoded = code == "22" ? '"' : code == "0d" ? '\r' : code == "0a" ? '\n' : '\0';
            if (decoded) {
                out += decoded;
                i += 2;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

// Requests that carry a body: every other one is answered without reading it.
bool takesBody(const httplib::Request& req) {
    // Only these POST routes read their body; hasBody together with this set lets admit refuse any
    // other body unread.
    static const std::set<std::string> kRoutes = {"/upload", "/move", "/delete", "/create"};
    return req.method == "POST" && kRoutes.count(req.path) > 0;
}

bool hasBody(const httplib::Request& req) {
    // A chunked body declares no length, so any Transfer-Encoding header counts as a body.
    if (req.has_header("Transfer-Encoding")) return true;
    std::string length = req.get_header_value("Content-Length");
    // A Content-Length made only of zeros, such as "0" or "00", means no body.
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

// The RFC 6266 attachment header: an ASCII fallback and the exact UTF-8 name.
std::string contentDisposition(const std::string& name) {
    std::string ascii;
    // Control bytes, non-ASCII bytes, quotes and backslashes become '_' in the fallback.
    // "naïve.txt" becomes "na__ve.txt" because ï is two UTF-8 bytes; filename* carries the exact
    // name.
    for (unsigned char c : name) ascii += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : char(c);
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percentEscape(name);
}

// Names that start with '.' are not listed, cannot be reached through resolve, and cannot be
// uploaded.
bool isHiddenName(const std::string& name) { return !name.empty() && name.front() == '.'; }

// An open file descriptor, closed when the last holder lets go.
struct FileHandle {
    // Shared between handleDownload and the content provider, which can outlive the handler;
    // buffer is that provider's read buffer.
    explicit FileHandle(int fd) : fd(fd) {}
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd;
    std::vector<char> buffer;
};

// The file an upload is written into until it is complete. Removed again unless
// it was moved into place.
class UploadFile {
public:
    // An upload that is destroyed before it was moved into place takes its temporary file with it.
    ~UploadFile() { discard(); }

    Status open(const fs::path& folder) {
        if (Status ready = files::createDirectory(folder, true); !ready) return ready;
        std::string name = (folder / (std::string(kUploadPrefix) + "XXXXXX")).string();
        // mkostemp replaces the XXXXXX, creates the file exclusively with mode 0600, and adds
        // close-on-exec.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return makeError("Could not create the temporary upload file.", errno);
        path_ = name;
        // Held while the upload runs: a file nobody holds was left by a crash (removeStaleUploads).
        ::flock(fd_, LOCK_EX);
        return {};
    }
    std::uint64_t size() const { return size_; }

    bool append(const char* data, std::size_t n) {
        // size_ counts every byte handed in, including bytes whose write then fails.
        size_ += n;
        // The buffer is flushed first when the new bytes would push it past kChunk, which keeps
        // the order. For example, 900 KiB buffered plus 200 KiB arriving flushes the 900 KiB and
        // then buffers the 200 KiB.
        if (buffer_.size() + n > kChunk && !flush()) return false;
        // Large pieces skip the buffer. The buffer is always empty here: if it held anything,
        // buffer plus n exceeded kChunk above and it was flushed.
        if (n >= kChunk) return writeAll(data, n);
        buffer_.insert(buffer_.end(), data, data + n);
        return true;
    }

    // Writes the rest and gives the file ordinary permissions; it stays open, and
    // held, until it is moved into place.
    Status finish() {
        if (!flush()) return makeError("Could not write the uploaded file.", error_);
        (void)files::giveNewFileMode(fd_);  // a failure only leaves it private
        return {};
    }

    Status moveTo(const fs::path& dest) {
        // The move never replaces: a file created at dest in the meantime makes it fail with
        // EEXIST. On success the path is cleared, so discard does not unlink the moved file.
        Status moved = files::moveItemNoReplace(path_, dest);
        if (moved) path_.clear();
        return moved;
    }

    int error() const { return error_; }

    void discard() {
        // Closing the descriptor also releases the flock, so removeStaleUploads would then treat
        // the file as unheld.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    bool flush() {
        if (buffer_.empty()) return true;
        bool ok = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }
    bool writeAll(const char* data, std::size_t n) {
        while (n > 0) {
            // Partial writes advance through the data and EINTR retries; a write of zero bytes is
            // recorded as EIO so the loop cannot spin.
            ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error_ = w < 0 ? errno : EIO;
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t size_ = 0;
    std::vector<char> buffer_;
};

// Removes the upload files in `folder` that no running upload holds: those an ended
// process left behind.
void removeStaleUploads(const fs::path& folder) {
    const int removed = files::removeUnheldFiles(folder, kUploadPrefix);
    // A message is logged only when something was removed, with a plural when more than one was.
    if (removed > 0) logf("Removed %d unfinished upload%s", removed, removed == 1 ? "" : "s");
}

}  // namespace

WebFileManager::WebFileManager(fs::path uploadDirectory, fs::path siteFolder, std::vector<fs::path> alsoAllowed,
                               fs::path tempFolder)
    : root_(tidyAbsolute(uploadDirectory)),
      site_(std::move(siteFolder)),
      alsoAllowed_(std::move(alsoAllowed)),
      temp_(tempFolder.empty() ? sandbox::tmpDir() : std::move(tempFolder)) {
    // This runs at construction, before this manager has any upload holding a file.
    removeStaleUploads(temp_);
}

WebFileManager::~WebFileManager() { stopAndWait(); }

// Turns a client path into a confined absolute path. Each error carries an errno for statusFor:
// EINVAL for invalid paths, ENAMETOOLONG for long ones, and EACCES for anything refused.
Result<WebFileManager::Target> WebFileManager::resolve(const std::string& webPath) const {
    const std::string refused = "Access to " + inQuotes(webPath) + " is not permitted";
    if (webPath.find('\0') != std::string::npos) return makeError("The path " + inQuotes(webPath) + " is not valid", EINVAL);
    for (const auto& part : fs::path(webPath)) {
        // Each component is checked before the whole path, so the message names the component that
        // is too long.
        if (part.native().size() > NAME_MAX)
            return makeError("The name " + inQuotes(part.string()) + " is too long", ENAMETOOLONG);
    }
    if (webPath.size() >= PATH_MAX) return makeError("The path " + inQuotes(webPath) + " is too long", ENAMETOOLONG);
    std::string_view rel(webPath);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    auto confined = files::resolveInsideRoot(root_, rel, alsoAllowed_);
    if (!confined) {
        int err = confined.error().code;
        if (err == EINVAL) return makeError("The path " + inQuotes(webPath) + " is not valid", EINVAL);
        if (err == ENAMETOOLONG) return makeError("The path " + inQuotes(webPath) + " is too long", ENAMETOOLONG);
        // Other reasons are not disclosed: the message is always the refusal, with ELOOP mapped to
        // EINVAL (400) and everything else to EACCES (403).
        return makeError(refused, err == ELOOP ? EINVAL : EACCES);
    }
    fs::path relative = confined->lexically_relative(root_);
    // isRoot marks root_ itself, for example a webPath of "/".
    Target t{*confined, relative.empty() || relative == "."};
    if (!t.isRoot) {
        // A hidden component anywhere below the root refuses the path, for example
        // "/a/.git/config". The root's own name is never examined.
        for (const auto& part : relative) {
            if (isHiddenName(part.string())) return makeError(refused, EACCES);
        }
    }
    return t;
}

std::string WebFileManager::webPathOf(const fs::path& absolute) const {
    // For root_/a/b this gives "/a/b", and root_ itself gives "/".
    fs::path relative = absolute.lexically_relative(root_);
    if (relative.empty() || relative == ".") return "/";
    return "/" + relative.generic_string();
}

bool WebFileManager::admit(const httplib::Request& req, httplib::Response& res) {
    // The Host must name this machine; a request sent under any other name is refused and its
    // connection closed.
    if (!isHostOfThisMachine(req.get_header_value("Host"))) {
        res.set_header("Connection", "close");
        fail(res, 403, "This server answers only requests addressed to this computer");
        return false;
    }
    // A body nobody reads would be held in memory whole: refuse it unread.
    if (hasBody(req) && !takesBody(req)) {
        res.set_header("Connection", "close");
        // GET or HEAD with a body is a bad request. Any other method or path that carries a body
        // is answered as not found.
        if (req.method == "GET" || req.method == "HEAD") fail(res, 400, "This request cannot carry a body");
        else fail(res, 404, "Not found");
        return false;
    }
    // Reading requests need no further check; only changing requests go on to the header and
    // Origin tests.
    if (req.method == "GET" || req.method == "HEAD") return true;
    std::string origin = req.get_header_value("Origin");
    bool originOk = true;
    if (!origin.empty()) {
        auto scheme = origin.find("://");
        originOk = scheme != std::string::npos && isHostOfThisMachine(origin.substr(scheme + 3));
    }
    // Browsers send a custom header to another origin only after a CORS preflight, so asking for
    // kRequestHeader keeps plain cross-site forms out.
    if (!req.has_header(kRequestHeader) || !originOk) {
        res.set_header("Connection", "close");
        fail(res, 403, "Requests that change files are accepted only from this server's page");
        return false;
    }
    return true;
}

void WebFileManager::installRoutes(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Unhandled lets routing continue; Handled ends the request with the response admit has
        // set.
        return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"}});
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) { handleSiteFile(req, res, "index.html"); });
    // Only flat names with these extensions are served, so a path from the pattern cannot leave
    // site_.
    server.Get(R"(/([A-Za-z0-9_-]+\.(html|css|js|svg|png|ico)))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   handleSiteFile(req, res, req.matches[1].str());
               });
    server.Get("/list", [this](const httplib::Request& req, httplib::Response& res) { handleList(req, res); });
    server.Get("/download", [this](const httplib::Request& req, httplib::Response& res) { handleDownload(req, res); });
    // With a content reader, so the library leaves the body to the handler.
    server.Post("/upload", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
        // The reader is ignored; handleUpload reads the body through receiveBody instead.
        handleUpload(req, res);
    });
    server.Post("/move", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
        handleMove(req, res, r);
    });
    server.Post("/delete", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
        handleDelete(req, res, r);
    });
    server.Post("/create", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
        handleCreate(req, res, r);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Error statuses get a JSON body only when no handler has already written one.
        if (res.body.empty()) fail(res, res.status, res.status == 404 ? "Not found" : "The request failed");
    });
}

void WebFileManager::handleSiteFile(const httplib::Request&, httplib::Response& res, const std::string& name) {
    static const std::vector<std::pair<std::string, std::string>> kTypes = {
        {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".svg", "image/svg+xml"},
        {".png", "image/png"}, {".ico", "image/x-icon"}};
    // name is either "index.html" or a match of the route pattern, so it holds no slash.
    fs::path file = site_ / name;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fail(res, 404, "Not found");
        return;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string type = "application/octet-stream";
    // The extension picks the type, and the route pattern admits only these extensions.
    for (const auto& [ext, mime] : kTypes)
        if (file.extension() == ext) type = mime;
    // The page may load only its own resources and data: images, and it cannot be framed or post
    // forms.
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(body, type);
}

void WebFileManager::handleList(const httplib::Request& req, httplib::Response& res) {
    // With no path parameter, the root is listed.
    std::string webPath = req.has_param("path") ? req.get_param_value("path") : "/";
    auto target = resolve(webPath);
    if (!target) return fail(res, statusFor(target.error().code), target.error().message);
    // Links are followed here, so a link to a folder inside the tree lists as that folder.
    auto attrs = files::itemAttributes(target->path, files::Links::follow);
    if (!attrs) return fail(res, 404, inQuotes(webPath) + " does not exist");
    if (attrs->type != files::ItemType::directory) return fail(res, 400, inQuotes(webPath) + " is not a folder");
    auto names = files::listDirectory(target->path);
    if (!names) return fail(res, statusFor(names.error().code), "Could not list " + inQuotes(webPath));

    struct Entry {
        std::string name;
        bool folder;
        json item;
    };
    std::vector<Entry> entries;
    for (const std::string& name : *names) {
        if (isHiddenName(name)) continue;
        fs::path p = target->path / name;
        // A link that leads out of the folder is not shown: nothing could reach it, and
        // its size would tell about what lies outside.
        if (files::itemAttributes(p, files::Links::noFollow).valueOr({}).isSymlink && !resolve(webPathOf(p))) continue;
        auto a = files::itemAttributes(p, files::Links::follow);
        bool folder = a && a->type == files::ItemType::directory;
        json item{{"name", repairUtf8(name)}, {"path", webPathOf(p)}, {"folder", folder}};
        // Entries whose attributes cannot be read, such as a dangling link, get 0 for modified and
        // for size.
        item["modified"] = a ? secondsSince1970(a->modified) : 0.0;
        if (folder) {
            // Counts the visible entries one level down; a folder that cannot be read counts 0.
            auto inner = files::listDirectory(p);
            std::size_t count = 0;
            if (inner)
                count = static_cast<std::size_t>(std::count_if(inner->begin(), inner->end(),
                                                               [](const std::string& n) { return !isHiddenName(n); }));
            item["count"] = count;
        } else {
            item["size"] = a ? a->size : 0;
        }
        entries.push_back({name, folder, std::move(item)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Folders come before files; within each group, names are ordered by naturalCompare with
        // an exact tie-break.
        if (a.folder != b.folder) return a.folder;
        return naturalCompare(a.name, b.name, TieBreak::exact) < 0;
    });
    json items = json::array();
    for (auto& e : entries) items.push_back(std::move(e.item));
    // The path is answered in the form resolve produced, not as the client sent it.
    answer(res, 200, json{{"path", webPathOf(target->path)}, {"items", std::move(items)}});
}

void WebFileManager::handleDownload(const httplib::Request& req, httplib::Response& res) {
    std::string webPath = req.get_param_value("path");
    auto target = resolve(webPath);
    if (!target) return fail(res, statusFor(target.error().code), target.error().message);
    // The maximum value sets no practical size limit. The errno tells "not a file" (EINVAL or
    // EISDIR) apart from "missing" and read errors.
    auto opened = files::openRegularFile(target->path, std::numeric_limits<std::uint64_t>::max());
    if (!opened) {
        const int err = opened.error().code;
        if (err == EINVAL || err == EISDIR) return fail(res, 400, inQuotes(webPath) + " is not a file");
        return fail(res, err == ENOENT ? 404 : statusFor(err), "Could not read " + inQuotes(webPath));
    }
    const int fd = *opened;
    // The handle closes fd when its last holder lets go. On the early return below that is this
    // function; otherwise it is the provider lambda.
    auto file = std::make_shared<FileHandle>(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(res, 400, inQuotes(webPath) + " is not a file");
    file->buffer.resize(kReadChunk);
    res.set_header("Content-Disposition", contentDisposition(target->path.filename().string()));
    // A downloaded file that a browser opens itself gets no script or same-origin rights.
    res.set_header("Content-Security-Policy", "sandbox");
    // The length comes from fstat, and httplib asks for the content piece by piece with an offset
    // and a length.
    res.set_content_provider(static_cast<std::size_t>(st.st_size), "application/octet-stream",
                             [this, file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Returning false ends the response, here as soon as the server
                                 // is stopping.
                                 if (isStopping()) return false;
                                 std::size_t want = std::min(length, file->buffer.size());
                                 // pread reads at the offset asked for, so no file position is
                                 // shared between calls. Each call reads at most kReadChunk bytes,
                                 // even when more is asked for.
                                 ssize_t n = ::pread(file->fd, file->buffer.data(), want, static_cast<off_t>(offset));
                                 if (n <= 0) return false;  // the file shrank or failed: end the response
                                 return sink.write(file->buffer.data(), static_cast<std::size_t>(n));
                             });
}

std::optional<WebFileManager::Refusal> WebFileManager::checkUpload(const fs::path& folder, const std::string& sentName,
                                                                    fs::path& dest, std::string& destWebPath) {
    auto name = files::cleanName(sentName);
    // A name that files::cleanName rejects is refused with the name as sent.
    if (!name) return Refusal{400, "The file name " + inQuotes(sentName) + " is not valid"};
    // Refused, not cut as other names from outside are: the page tells the user why.
    if (sentName.size() > NAME_MAX) return Refusal{400, "The name " + inQuotes(repairUtf8(sentName)) + " is too long"};
    dest = folder / *name;
    destWebPath = webPathOf(dest);
    if (isHiddenName(*name)) return Refusal{403, "Uploading file " + inQuotes(destWebPath) + " is not permitted"};
    // noFollow means a dangling link with that name also counts as existing.
    if (files::fileExists(dest, files::Links::noFollow)) return Refusal{409, inQuotes(destWebPath) + " already exists"};
    // shouldUploadFileAtPath is the last check, after the name and existence checks above.
    if (!shouldUploadFileAtPath(dest))
        return Refusal{403, "Uploading file " + inQuotes(destWebPath) + " is not permitted"};
    return std::nullopt;
}

namespace {

// Moves a complete upload into place and answers the request.
void completeUpload(UploadFile& upload, const fs::path& dest, const std::string& destWebPath, httplib::Response& res) {
    // On every failure the temporary file is discarded, so none is left behind.
    if (Status finished = upload.finish(); !finished) {
        upload.discard();
        return fail(res, statusFor(finished.error().code), storeFailure(destWebPath, finished.error().code));
    }
    std::uint64_t size = upload.size();
    if (Status moved = upload.moveTo(dest); !moved) {
        upload.discard();
        // A file created at dest after checkUpload makes the move fail; nothing is replaced.
        if (moved.error().code == EEXIST) return fail(res, 409, inQuotes(destWebPath) + " already exists");
        logLine(moved.error().message);
        return fail(res, statusFor(moved.error().code), storeFailure(destWebPath, moved.error().code));
    }
    logf("Uploaded \"%s\" (%llu bytes)", destWebPath.c_str(), static_cast<unsigned long long>(size));
    answer(res, 200, json{{"path", destWebPath}, {"size", size}});
}

}  // namespace

// Receives an upload body in one of two modes. In raw mode, openFor opens the file before the body
// arrives; in form mode, readForm sets up form_ and the file opens when its part begins. receive
// takes the bytes and answer reports the outcome after the body. refusal_ keeps the first reason
// to drop the upload, and answer checks it before anything else.
class WebFileManager::UploadBody : public BodyReceiver {
public:
    UploadBody(WebFileManager& server, fs::path folder) : server_(server), folder_(std::move(folder)) {}

    // The body is the file itself.
    std::optional<Refusal> openFor(fs::path dest, std::string destWebPath) {
        dest_ = std::move(dest);
        destWebPath_ = std::move(destWebPath);
        return open();
    }

    // The body is a form whose one file part is the file.
    void readForm(std::string boundary) {
        // Part data reaches the file only while inFile_ is set; the bytes of other parts are
        // parsed and dropped.
        form_.emplace(
            std::move(boundary), [this](const MultipartReader::Part& part) { return beginPart(part); },
            [this](const char* data, std::size_t n) { return !inFile_ || write(data, n); });
    }

    bool receive(const char* data, std::size_t n) override {
        // A server that is stopping ends the body early, and answer then reports 503.
        if (server_.isStopping()) return false;
        return form_ ? form_->feed(data, n) : write(data, n);
    }

    // Once the body has ended, or was refused.
    void answer(httplib::Response& res) {
        // Any refusal, a stop, a short body (arrivedWhole) or a form without its closing boundary
        // discards the partial file and closes the connection.
        if (refusal_ || server_.isStopping() || !arrivedWhole() || (form_ && !form_->complete())) {
            file_.discard();
            res.set_header("Connection", "close");
            if (server_.isStopping()) return fail(res, 503, "The server is stopping");
            if (refusal_) return fail(res, refusal_->status, refusal_->message);
            return fail(res, 400, "The upload did not arrive complete");
        }
        // A form with only plain fields never opened a file, so it is refused.
        if (form_ && fileParts_ == 0) return fail(res, 400, "The upload holds no file");
        completeUpload(file_, dest_, destWebPath_, res);
    }

private:
    std::optional<Refusal> open() {
        if (Status opened = file_.open(server_.temp_); !opened) {
            logLine(opened.error().message);
            return Refusal{statusFor(opened.error().code), storeFailure(destWebPath_, opened.error().code)};
        }
        return std::nullopt;
    }

    bool beginPart(const MultipartReader::Part& part) {
        // Only the file part is kept; a plain field's content goes nowhere.
        inFile_ = false;
        if (part.filename.empty()) return true;
        // A second file part refuses the whole upload, and answer then discards what the first
        // part wrote.
        if (++fileParts_ > 1) refusal_ = Refusal{400, "Send one file per upload"};
        else refusal_ = server_.checkUpload(folder_, decodeFormFileName(part.filename), dest_, destWebPath_);
        if (!refusal_) refusal_ = open();
        inFile_ = !refusal_;
        // Returning false stops the multipart reader, and feed answers false from then on.
        return inFile_;
    }

    bool write(const char* data, std::size_t n) {
        if (file_.append(data, n)) return true;
        // The write error becomes the refusal that answer reports, with a full disk named as such.
        refusal_ = Refusal{statusFor(file_.error()), storeFailure(destWebPath_, file_.error())};
        return false;
    }

    WebFileManager& server_;
    const fs::path folder_;
    std::optional<MultipartReader> form_;
    UploadFile file_;
    fs::path dest_;
    std::string destWebPath_;
    int fileParts_ = 0;
    bool inFile_ = false;
    std::optional<Refusal> refusal_;
};

// handleUpload runs twice, told apart by receivedBody: first to check the request and set up an
// UploadBody, then after the body has been read, to answer.
void WebFileManager::handleUpload(const httplib::Request& req, httplib::Response& res) {
    // The run after the body: the answer.
    if (auto body = std::dynamic_pointer_cast<UploadBody>(receivedBody())) return body->answer(res);

    // Every refusal comes before the body is read; the connection then ends.
    auto refuse = [&res](int status, const std::string& message) {
        res.set_header("Connection", "close");
        fail(res, status, message);
    };
    std::string folderPath = req.has_param("path") ? req.get_param_value("path") : "/";
    auto folder = resolve(folderPath);
    if (!folder) return refuse(statusFor(folder.error().code), folder.error().message);
    // The folder must exist as a folder; a path that names a file gives 404.
    if (!files::isDirectory(folder->path)) return refuse(404, "The folder " + inQuotes(folderPath) + " does not exist");
    auto body = std::make_shared<UploadBody>(*this, folder->path);
    if (req.is_multipart_form_data()) {
        auto boundary = MultipartReader::boundaryOf(req.get_header_value("Content-Type"));
        // A multipart Content-Type without a boundary cannot be split into parts.
        if (!boundary) return refuse(400, "The upload did not arrive complete");
        body->readForm(*boundary);
    } else {
        // The file is the body itself, its name a parameter.
        if (!req.has_param("name"))
            return refuse(400, "An upload needs the parameter \"name\" or a multipart/form-data body");
        fs::path dest;
        std::string destWebPath;
        auto refusal = checkUpload(folder->path, req.get_param_value("name"), dest, destWebPath);
        // In raw mode the destination is checked and the temporary file opened before any byte of
        // the body is read.
        if (!refusal) refusal = body->openFor(dest, destWebPath);
        if (refusal) return refuse(refusal->status, refusal->message);
    }
    // From here the body's bytes go to UploadBody::receive, and handleUpload runs again once the
    // body has ended.
    receiveBody(std::move(body));
}

namespace {

// Reads a small JSON object body; answers false after setting the error response.
bool readCommand(const httplib::ContentReader& reader, httplib::Response& res, json& out) {
    std::string body;
    bool tooLarge = false;
    bool read = reader([&](const char* data, std::size_t n) {
        // Reading stops past kMaxCommandBytes, so no more than that is ever held in memory.
        if (body.size() + n > WebFileManager::kMaxCommandBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    // reader answers false both when the callback stopped it and when the body broke off; tooLarge
    // tells the two apart.
    if (!read) {
        res.set_header("Connection", "close");
        fail(res, tooLarge ? 413 : 400, tooLarge ? "The request is too large" : "The request did not arrive complete");
        return false;
    }
    auto parsed = Json::parse(body);
    // Valid JSON that is not an object, such as an array, is refused too.
    if (!parsed || !parsed->is_object()) {
        fail(res, 400, "The request is not a JSON object");
        return false;
    }
    out = std::move(*parsed);
    return true;
}

// Gives nullopt when the key is missing or not a string, as with {"path": 3}.
std::optional<std::string> stringField(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

void WebFileManager::handleMove(const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    json cmd;
    if (!readCommand(reader, res, cmd)) return;
    auto oldPath = stringField(cmd, "oldPath");
    auto newPath = stringField(cmd, "newPath");
    if (!oldPath || !newPath) return fail(res, 400, "A move needs \"oldPath\" and \"newPath\"");
    const std::string refused = "Moving " + inQuotes(*oldPath) + " to " + inQuotes(*newPath) + " is not permitted";
    auto from = resolve(*oldPath);
    if (!from) return fail(res, statusFor(from.error().code), from.error().message);
    auto to = resolve(*newPath);
    if (!to) return fail(res, statusFor(to.error().code), to.error().message);
    // The root can be neither moved nor replaced.
    if (from->isRoot || to->isRoot) return fail(res, 403, refused);
    // noFollow means a link itself can be moved, even one whose target is gone.
    if (!files::fileExists(from->path, files::Links::noFollow)) return fail(res, 404, inQuotes(*oldPath) + " does not exist");
    if (!files::isDirectory(to->path.parent_path()))
        return fail(res, 404, "The folder of " + inQuotes(*newPath) + " does not exist");
    // Two spellings of the same item, such as "/a" and "a", resolve alike and are refused here.
    if (to->path == from->path) return fail(res, 400, inQuotes(*newPath) + " is already there");
    // For example, moving /a to /a/b/a is refused.
    if (files::pathIsInside(to->path, from->path)) return fail(res, 400, "A folder cannot be moved into itself");
    if (!shouldMoveItemFromPathToPath(from->path, to->path)) return fail(res, 403, refused);
    // The move never replaces: an existing destination fails with EEXIST, which is answered as
    // 409.
    if (Status moved = files::moveItemNoReplace(from->path, to->path); !moved) {
        if (moved.error().code == EEXIST) return fail(res, 409, inQuotes(*newPath) + " already exists");
        logLine(moved.error().message);
        return fail(res, statusFor(moved.error().code), "Could not move " + inQuotes(*oldPath));
    }
    logf("Moved \"%s\" to \"%s\"", oldPath->c_str(), newPath->c_str());
    answer(res, 200, json{{"path", webPathOf(to->path)}});
}

void WebFileManager::handleDelete(const httplib::Request&, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    json cmd;
    if (!readCommand(reader, res, cmd)) return;
    auto path = stringField(cmd, "path");
    if (!path) return fail(res, 400, "A delete needs \"path\"");
    const std::string refused = "Deleting " + inQuotes(*path) + " is not permitted";
    auto target = resolve(*path);
    if (!target) return fail(res, statusFor(target.error().code), target.error().message);
    if (target->isRoot) return fail(res, 403, refused);
    if (!files::fileExists(target->path, files::Links::noFollow)) return fail(res, 404, inQuotes(*path) + " does not exist");
    if (!shouldDeleteItemAtPath(target->path)) return fail(res, 403, refused);
    // removeItem takes a symbolic link away, never what it leads to.
    if (Status removed = files::removeItem(target->path); !removed) {
        logLine(removed.error().message);
        return fail(res, statusFor(removed.error().code), "Could not delete " + inQuotes(*path));
    }
    logf("Deleted \"%s\"", path->c_str());
    // The answer carries the path as sent, since the item no longer exists to be resolved.
    answer(res, 200, json{{"path", *path}});
}

void WebFileManager::handleCreate(const httplib::Request&, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    json cmd;
    if (!readCommand(reader, res, cmd)) return;
    auto path = stringField(cmd, "path");
    if (!path) return fail(res, 400, "Creating a folder needs \"path\"");
    auto target = resolve(*path);
    if (!target) return fail(res, statusFor(target.error().code), target.error().message);
    // The root always exists, so asking to create it is a conflict too.
    if (target->isRoot || files::fileExists(target->path, files::Links::noFollow))
        return fail(res, 409, inQuotes(*path) + " already exists");
    if (!files::isDirectory(target->path.parent_path()))
        return fail(res, 404, "The folder of " + inQuotes(*path) + " does not exist");
    if (!shouldCreateDirectoryAtPath(target->path))
        return fail(res, 403, "Creating folder " + inQuotes(*path) + " is not permitted");
    // The parent's existence was checked above. EEXIST here means a folder appeared after the
    // existence check.
    if (Status made = files::createDirectory(target->path, false); !made) {
        if (made.error().code == EEXIST) return fail(res, 409, inQuotes(*path) + " already exists");
        logLine(made.error().message);
        return fail(res, statusFor(made.error().code), "Could not create " + inQuotes(*path));
    }
    logf("Created folder \"%s\"", path->c_str());
    answer(res, 200, json{{"path", webPathOf(target->path)}});
}

}  // namespace sb
