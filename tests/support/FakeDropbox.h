#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/DropboxClient.h"
#include "support/TempSandbox.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace sbtest {

// A small stand-in for the cloud service's HTTP API on 127.0.0.1: folders and files
// (contents kept on disk), paged listings, streamed downloads, upload sessions with
// batch commits, temporary links, folder creation, the account, token revocation and
// the OAuth token endpoint. Tests arrange its state and read what it was asked.
class FakeDropbox {
public:
    FakeDropbox();
    ~FakeDropbox();

    // The client configuration that reaches this server, with the token file in `dir`.
    sb::DropboxConfig config(const std::filesystem::path& dir) const;
    // A linked client: a refresh token stored in its token file.
    std::shared_ptr<sb::DropboxClient> linkedClient(const std::filesystem::path& dir);
    std::string base() const;

    // State. Paths are display paths ("/Music/Kick.wav"); parents are made as needed.
    void addFolder(const std::string& path);
    void addFile(const std::string& path, const std::string& bytes);
    // A file of `size` bytes of a repeating pattern, written without holding it in memory.
    void addLargeFile(const std::string& path, std::uint64_t size);
    bool hasFolder(const std::string& path) const;
    std::optional<std::string> fileBytes(const std::string& path) const;
    std::optional<std::filesystem::path> fileOnDisk(const std::string& path) const;

    // Behaviour.
    void setPageSize(int entries) {
        std::lock_guard lock(mutex_);
        pageSize_ = entries;
    }
    void setAccountName(const std::string& name) {
        std::lock_guard lock(mutex_);
        accountName_ = name;
    }
    void failListing(const std::string& path);
    // The batch commit refuses files with this name.
    void rejectUploadNamed(const std::string& name);
    // Every access token given so far stops working.
    void expireAccessTokens();
    // The account requests fail with a 500.
    void setAccountBroken(bool broken) {
        std::lock_guard lock(mutex_);
        accountBroken_ = broken;
    }
    // The next `times` requests to the route ("/2/files/download") answer `status`, with
    // a Retry-After header when `retryAfter` is given, and the body as plain text when
    // given (else a JSON error).
    void failNext(const std::string& route, int status, int times = 1, std::optional<int> retryAfter = std::nullopt,
                  const std::string& body = "");
    // The same with the Retry-After header's text as given (an HTTP date, say) and a body
    // of this content type.
    void failNextWith(const std::string& route, int status, int times, std::optional<std::string> retryAfter,
                      const std::string& body, const std::string& contentType);
    // Downloads and temporary links send at most this many bytes a second (0: no limit).
    void setDownloadRate(std::uint64_t bytesPerSecond) { rate_ = bytesPerSecond; }
    // Bytes of file content sent so far by downloads and temporary links.
    std::uint64_t bytesServed() const { return served_; }
    // The next download or temporary link drops its connection after this many bytes.
    void dropNextDownloadAfter(std::uint64_t bytes);
    // Downloads that answer 200 and yet do not bring the file. The result header, when
    // sent, describes the whole file (its size and content hash).
    enum class BadDownload {
        ShortBody,        // half of what was asked, with a Content-Length that says so
        ChunkedShortEnd,  // half of what was asked, chunked, ended cleanly
        WrongBytes,       // the whole length with one byte changed
        Markup,           // a portal's HTML page without the result header
        NoResultHeader,   // the right bytes without the result header
    };
    // The next `times` downloads answer so.
    void breakNextDownloads(BadDownload how, int times = 1);
    // The next append stores its chunk but answers 500, as if the answer were lost.
    void loseNextAppendAnswer();
    // Listings of the folder always say more follow, with the same cursor.
    void repeatCursorOf(const std::string& folder);
    // The folder lists itself among its entries.
    void listItselfIn(const std::string& folder);
    // Requests for the token (grant type) answer this access token.
    void setIssuedToken(const std::string& token);

    // What was asked.
    std::vector<std::string> routes() const;
    int count(const std::string& route) const;
    std::vector<std::string> createdFolders() const;
    std::vector<std::string> downloadArgs() const;
    // The Range header of each download request ("" when none).
    std::vector<std::string> downloadRanges() const;
    // Entries of each commit call.
    std::vector<std::size_t> commitSizes() const;
    std::string lastCodeVerifier() const;
    bool revoked() const;
    // The code the token endpoint takes.
    static constexpr const char* kGoodCode = "good-code";
    static constexpr const char* kRefreshToken = "refresh-1";

private:
    struct Node {
        std::string display;
        bool folder = false;
        std::filesystem::path content;
        std::uint64_t size = 0;
    };
    struct Session {
        std::filesystem::path data;
        std::uint64_t offset = 0;
        bool closed = false;
    };
    static std::string lower(const std::string& s);
    static std::string parentOf(const std::string& lowerPath);
    void ensureParents(const std::string& display);
    std::string contentPath();
    bool authorized(const std::string& header);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    TempDir store_;
    mutable std::mutex mutex_;
    std::map<std::string, Node> nodes_;  // by lower-case path
    std::vector<std::string> order_;     // lower-case paths in the order added
    std::map<std::string, Session> sessions_;
    std::set<std::string> validTokens_;
    std::set<std::string> failListing_;
    std::set<std::string> rejectNames_;
    std::vector<std::string> routes_;
    std::vector<std::string> created_;
    std::vector<std::string> downloadArgs_;
    std::vector<std::string> downloadRanges_;
    std::vector<std::size_t> commitSizes_;
    struct Failure {
        int status;
        std::optional<std::string> retryAfter;
        std::string body;
        std::string contentType;
    };
    std::map<std::string, std::vector<Failure>> failures_;
    // Answers an injected failure for the route, if one waits.
    bool injectedFailure(const std::string& route, httplib::Response& res);
    std::optional<std::uint64_t> dropDownloadAfter_;
    bool loseAppendAnswer_ = false;
    std::set<std::string> repeatCursor_;
    std::set<std::string> listsItself_;
    std::string issuedToken_;
    std::atomic<std::uint64_t> rate_{0};
    std::atomic<std::uint64_t> served_{0};
    std::vector<BadDownload> badDownloads_;
    // Serves a file's content, throttled to the rate, stopping after `dropAfter` bytes;
    // `length` is the length announced (the file's size unless given).
    void serveContent(httplib::Response& res, const Node& n, std::optional<std::uint64_t> dropAfter,
                      std::optional<std::uint64_t> length = std::nullopt, std::optional<std::uint64_t> corruptAt = std::nullopt);
    void serveBadDownload(BadDownload how, const httplib::Request& req, httplib::Response& res, const Node& n);
    std::string lastVerifier_;
    std::string accountName_ = "Test User";
    int pageSize_ = 1000;
    int nextId_ = 0;
    bool accountBroken_ = false;
    bool revoked_ = false;
};

}  // namespace sbtest
