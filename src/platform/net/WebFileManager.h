#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/net/WebServer.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace sb {

// A web file manager over one folder (the upload folder): serves its page and a small
// JSON API. Paths in requests are relative to the upload folder ("/" is the folder
// itself) and are confined to it; names beginning with "." are neither listed nor
// reachable.
//
//   GET  /                    the page (index.html of the site folder); other files of
//                             the site folder by name (/app.js, /style.css)
//   GET  /list?path=P         {"path":P,"items":[{"name","path","folder","size"|"count","modified"}]}
//                             folders first, then by name
//   GET  /download?path=P     the file, streamed, as an attachment
//   POST /upload?path=DIR&name=N   the file as the body; or, without name, multipart with
//                             one file part. Streamed to a temporary file outside the
//                             folder as it arrives, then moved in without replacing (409);
//                             a refusal (409, 403, 400) comes before the body is read
//   POST /move    {"oldPath","newPath"}   never replaces (409)
//   POST /delete  {"path"}                a file, a link (never its target) or a folder
//   POST /create  {"path"}                a new folder
//
// Every answer is JSON; errors are {"error": message} with 400, 403, 404, 409, 413, 500,
// 503 or 507. A body is read only by the POST routes above; any other request that
// carries one is refused unread. Every request needs a Host naming this machine, and every POST the page's
// header kRequestHeader (and, when the browser sends one, an Origin naming this machine),
// so other sites cannot drive the server, also not through DNS rebinding.
class WebFileManager : public WebServer {
public:
    static constexpr const char* kRequestHeader = "X-Sonabinder-Request";
    // Largest body of a move, delete or create request.
    static constexpr std::size_t kMaxCommandBytes = 64 * 1024;

    // uploadDirectory: the folder served. siteFolder: the page's files. alsoAllowed:
    // folders outside the upload folder that symbolic links inside it may lead to.
    // tempFolder: where uploads are written until complete (empty: the sandbox's tmp);
    // it must lie outside the upload folder and should be on the same file system.
    // Upload files there that no running upload holds (a crash left them) are removed.
    WebFileManager(std::filesystem::path uploadDirectory, std::filesystem::path siteFolder,
                   std::vector<std::filesystem::path> alsoAllowed = {}, std::filesystem::path tempFolder = {});
    ~WebFileManager() override;

    const std::filesystem::path& uploadDirectory() const { return root_; }
    const std::filesystem::path& siteFolder() const { return site_; }

protected:
    // Permission hooks, called on the server's worker threads with absolute paths below the
    // upload folder before the request is carried out. A refusal answers 403 with the
    // message "Deleting "P" is not permitted" (and the like) and changes nothing.
    virtual bool shouldUploadFileAtPath(const std::filesystem::path& path) { return true; }
    virtual bool shouldMoveItemFromPathToPath(const std::filesystem::path& from, const std::filesystem::path& to) {
        return true;
    }
    virtual bool shouldDeleteItemAtPath(const std::filesystem::path& path) { return true; }
    virtual bool shouldCreateDirectoryAtPath(const std::filesystem::path& path) { return true; }

    void installRoutes(httplib::Server& server) override;

private:
    struct Target {
        std::filesystem::path path;  // absolute, lexically normal
        bool isRoot = false;
    };
    Result<Target> resolve(const std::string& webPath) const;
    std::string webPathOf(const std::filesystem::path& absolute) const;

    void handleSiteFile(const httplib::Request& req, httplib::Response& res, const std::string& name);
    void handleList(const httplib::Request& req, httplib::Response& res);
    void handleDownload(const httplib::Request& req, httplib::Response& res);
    void handleUpload(const httplib::Request& req, httplib::Response& res);
    // An upload's body on its way into its temporary file (defined in the source).
    class UploadBody;
    struct Refusal {
        int status;
        std::string message;
    };
    // Checks an upload's name before its body is read: the refusal, or else the
    // destination in `dest` and `destWebPath`.
    std::optional<Refusal> checkUpload(const std::filesystem::path& folder, const std::string& name,
                                       std::filesystem::path& dest, std::string& destWebPath);
    void handleMove(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void handleDelete(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void handleCreate(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    bool admit(const httplib::Request& req, httplib::Response& res);

    std::filesystem::path root_;
    std::filesystem::path site_;
    std::vector<std::filesystem::path> alsoAllowed_;
    std::filesystem::path temp_;
};

}  // namespace sb
