#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/HttpClient.h"

namespace sb {

// A failed cloud request. A route error (HTTP 409) carries the service's summary
// ("path/not_found/.."); a transfer failure has status 0 and the errno in `code`.
struct CloudError {
    long status = 0;
    int code = 0;
    std::string summary;
    // A sentence for the user.
    std::string message;
    bool isRouteError() const { return status == 409; }
    bool isCancelled() const { return status == 0 && code == ECANCELED; }
};

template <class T>
class CloudResult {
public:
    CloudResult(T value) : v_(std::move(value)) {}
    CloudResult(CloudError e) : v_(std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }
    const CloudError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, CloudError> v_;
};

struct CloudEntry {
    enum class Kind { File, Folder, Deleted };
    Kind kind = Kind::File;
    std::string name;
    std::string pathLower;
    std::string pathDisplay;
    std::uint64_t size = 0;
    std::optional<Date> clientModified;
};

struct CloudListPage {
    std::vector<CloudEntry> entries;
    bool hasMore = false;
    std::string cursor;
};

// Guards a paged listing against answers that would never end it: a cursor that comes
// again, or more entries than any real folder holds.
class CloudListingGuard {
public:
    static constexpr std::size_t kMaxEntries = 100000;
    // The error that ends the listing, or none when the page may be taken.
    std::optional<CloudError> accept(const CloudListPage& page);

private:
    std::set<std::string> cursors_;
    std::size_t entries_ = 0;
};

struct CloudAccount {
    std::string displayName;
};

struct CloudUpload {
    std::filesystem::path local;
    // Where the file goes in the cloud ("/Music/x.wav").
    std::string destination;
};

struct CloudUploadOutcome {
    std::filesystem::path local;
    // The stored file's display path on success; the error otherwise.
    std::optional<std::string> storedPath;
    CloudError error;
};

struct CloudBatchUploadResult {
    // One outcome per file that reached the batch's end, in the order given.
    std::vector<CloudUploadOutcome> files;
    // The whole batch failed (nothing was committed).
    std::optional<CloudError> batchError;
};

struct DropboxConfig {
    // The application's key (a public client id: sign-in uses PKCE, no secret).
    std::string appKey;
    std::string apiBase = "https://api.dropboxapi.com";
    std::string contentBase = "https://content.dropboxapi.com";
    std::string authorizeUrl = "https://www.dropbox.com/oauth2/authorize";
    // Where the service sends the browser back after sign-in: a page on 127.0.0.1 at
    // this port that takes one answer (0: none), else the URL scheme below.
    int loopbackPort = 0;
    std::string redirectUri;
    // The refresh token lives here, mode 0600.
    std::filesystem::path tokenFile;
    std::size_t chunkSize = 8u << 20;
    // Requests are tried this often in all. A 429 or 503 waits for its Retry-After (a delay
    // or an HTTP date), up to maxRetryWait; a 5xx or a dropped connection waits
    // retryBase * 2^n seconds with jitter, up to maxBackoff (and maxRetryWait). No wait is
    // shorter than retryBase.
    int maxAttempts = 5;
    double retryBase = 1.0;
    double maxBackoff = 60.0;
    double maxRetryWait = 600.0;

    // The build's key and the standard addresses, each replaced by its environment
    // value when set: SONABINDER_DROPBOX_KEY, SONABINDER_DROPBOX_API,
    // SONABINDER_DROPBOX_CONTENT, SONABINDER_DROPBOX_AUTHORIZE, SONABINDER_DROPBOX_REDIRECT
    // (the desktop file routes the "sonabinder.dropbox" scheme here) and
    // SONABINDER_DROPBOX_LOOPBACK_PORT (53682 unless set; 0 for none). The key may also come
    // from the file "dropbox-app-key" in the sandbox's Library folder.
    static DropboxConfig fromEnvironment(const std::string& builtInKey);
};

// The Dropbox HTTP API v2. Requests run on the network queue; every callback and
// progress report runs on the main run loop. Uploads and downloads stream from and
// to files. A 401 refreshes the access token once (one refresh at a time) and repeats
// the request; rate limits, server errors and dropped connections are retried (see
// DropboxConfig), and a cancel ends a wait at once.
class DropboxClient : public std::enable_shared_from_this<DropboxClient> {
public:
    template <class T>
    using Callback = std::function<void(CloudResult<T>)>;
    using StatusCallback = std::function<void(std::optional<CloudError>)>;
    // Bytes so far and the expected total.
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
    // A retry wait of that many seconds begins; 0 when the request goes on.
    using Waiting = std::function<void(double seconds)>;

    explicit DropboxClient(DropboxConfig config);
    const DropboxConfig& config() const { return config_; }

    // The application's client; none until set up.
    static std::shared_ptr<DropboxClient> shared();
    static void setShared(std::shared_ptr<DropboxClient> client);
    // The shared client when an account is linked, else none.
    static std::shared_ptr<DropboxClient> authorizedClient();

    bool isLinked() const;

    // Sign-in: the address of the authorize page to open in the browser. Each call
    // starts a new attempt (new verifier and state). When the loopback page can listen,
    // the answer comes back there and goes to `done` on the main loop; otherwise it comes
    // as a URL to handleRedirect.
    std::string startAuthorization(StatusCallback done = {});
    // Whether the URL is this client's sign-in redirect. When it is, the code is
    // exchanged for tokens (a wrong or stale state is refused without a request) and
    // `done` gets nothing on success, the error otherwise, or an error with code
    // ECANCELED when the user declined.
    bool handleRedirect(const std::string& url, StatusCallback done);
    ~DropboxClient();
    // Revokes the token at the service (best effort) and forgets it here.
    void unlink(std::function<void()> done = {});

    std::shared_ptr<HttpTask> listFolder(const std::string& path, Callback<CloudListPage> done, Waiting waiting = {});
    std::shared_ptr<HttpTask> listFolderContinue(const std::string& cursor, Callback<CloudListPage> done,
                                                 Waiting waiting = {});
    std::shared_ptr<HttpTask> getTemporaryLink(const std::string& path, Callback<std::string> done);
    // The created folder's display path.
    std::shared_ptr<HttpTask> createFolder(const std::string& path, Callback<std::string> done);
    std::shared_ptr<HttpTask> getCurrentAccount(Callback<CloudAccount> done);
    // Streams the file into `dest` (created or emptied, and held with flock while it is
    // written), going on from the last byte when a connection drops or the body ends
    // short of the size the service's result header gives, and starting over when the
    // bytes do not match that header's content hash. An answer without the header, or
    // a web page, fails at once. dest holds the whole, checked file on success and is
    // removed otherwise. The answer is the display path.
    std::shared_ptr<HttpTask> download(const std::string& path, const std::filesystem::path& dest, Progress progress,
                                       Callback<std::string> done, Waiting waiting = {});
    // Uploads every file in chunks (going on at the offset the service reports when a
    // chunk's fate is unknown), then commits them in groups of kMaxCommitEntries.
    std::shared_ptr<HttpTask> uploadBatch(std::vector<CloudUpload> files, Progress progress,
                                          std::function<void(CloudBatchUploadResult)> done, Waiting waiting = {});
    static constexpr std::size_t kMaxCommitEntries = 1000;

    // The text of the Dropbox-API-Arg header: compact JSON with every character
    // outside printable ASCII escaped as \uXXXX.
    static std::string apiArgHeader(const std::string& json);
    // "Mon, 2015-05-12T15:50:38Z" style times of the service.
    static std::optional<Date> parseServiceDate(const std::string& text);
    // A folder listing's answer as a page; one that says more follow without a cursor
    // is refused as an answer that could not be read.
    static CloudResult<CloudListPage> listPageFrom(const HttpResponse& answer);

private:
    struct Pending {
        std::string verifier;
        std::string state;
        std::string redirect;
    };
    class Loopback;

    // What one request runs with: its cancel flag and who hears of retry waits.
    struct Call {
        const HttpTask* task = nullptr;
        Waiting waiting;
        bool cancelled() const { return task && task->isCancelled(); }
    };
    using Send = std::function<Result<HttpResponse>(const HttpRequest&)>;

    // One authorised call: adds the token, refreshes it once on 401, retries.
    Result<HttpResponse> perform(const HttpRequest& request, const Call& call);
    Result<HttpResponse> authorized(const HttpRequest& request, const Call& call, const Send& send);
    // Seconds to wait before the answer is worth asking again, or none.
    std::optional<double> retryDelay(const Result<HttpResponse>& answer, int attempt) const;
    // False when the call was cancelled meanwhile.
    bool waitBeforeRetry(const Call& call, double seconds) const;
    std::optional<CloudError> ensureAccessToken();
    std::optional<CloudError> refreshAccessToken();
    std::optional<CloudError> exchangeCode(const std::string& code, const std::string& verifier,
                                           const std::string& redirect);
    std::optional<std::string> readRefreshToken() const;
    bool storeRefreshToken(const std::string& token);
    void forgetTokens();
    std::string accessToken() const;

    HttpRequest rpc(const std::string& route, const std::string& jsonBody) const;
    template <class T>
    std::shared_ptr<HttpTask> run(std::function<CloudResult<T>(DropboxClient&, const Call&)> work, Callback<T> done,
                                  Waiting waiting = {});

    CloudBatchUploadResult uploadAll(const std::vector<CloudUpload>& files, const Progress& progress, const Call& call);
    CloudResult<std::string> downloadInto(const HttpRequest& request, const std::filesystem::path& dest,
                                          const Progress& progress, const Call& call);

    DropboxConfig config_;
    mutable std::mutex mutex_;
    // Held while a token refresh runs, so requests that find no token share one.
    std::mutex refreshMutex_;
    std::string accessToken_;
    std::optional<Pending> pending_;
    std::shared_ptr<Loopback> loopback_;
};

// Error texts of a response: a route error's summary, or the status line.
CloudError cloudErrorFromResponse(const HttpResponse& response);
CloudError cloudErrorFromTransfer(const Error& error);

}  // namespace sb
