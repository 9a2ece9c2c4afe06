#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/DropboxClient.h"
#include "support/TempSandbox.h"

namespace httplib {
class Server;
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
    void setPageSize(int entries) { pageSize_ = entries; }
    void setAccountName(const std::string& name) { accountName_ = name; }
    void failListing(const std::string& path);
    // The batch commit refuses files with this name.
    void rejectUploadNamed(const std::string& name);
    // Every access token given so far stops working.
    void expireAccessTokens();
    // The account requests fail with a 500.
    void setAccountBroken(bool broken) { accountBroken_ = broken; }

    // What was asked.
    std::vector<std::string> routes() const;
    int count(const std::string& route) const;
    std::vector<std::string> createdFolders() const;
    std::vector<std::string> downloadArgs() const;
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
    std::string lastVerifier_;
    std::string accountName_ = "Test User";
    int pageSize_ = 1000;
    int nextId_ = 0;
    bool accountBroken_ = false;
    bool revoked_ = false;
};

}  // namespace sbtest
