#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Result.h"

class ProxyURLProtocol;

// The loader a handler works for (a web page's): it gets what passes through.
// Main thread.
class URLProtocolClient {
public:
    virtual ~URLProtocolClient() = default;
    // The load ended up at another address; the request is the one now loaded.
    virtual void wasRedirectedToRequest(ProxyURLProtocol& handler, const sb::HttpRequest& request) = 0;
    virtual void didReceiveResponse(ProxyURLProtocol& handler, const sb::HttpResponse& response) = 0;
    virtual void didLoadData(ProxyURLProtocol& handler, std::string_view data) = 0;
    virtual void didFinishLoading(ProxyURLProtocol& handler) = 0;
    // A captured response ends the client's load with code kCancelledErrorCode.
    virtual void didFailWithError(ProxyURLProtocol& handler, const sb::Error& error) = 0;
};

// Told when a download ends: success only when the file is in the download folder.
class ProxyURLProtocolDelegate {
public:
    virtual ~ProxyURLProtocolDelegate() = default;
    virtual void proxyURLProtocolFinishedWithSuccess(ProxyURLProtocol& handler, bool success) = 0;
};

// Sits in front of an HTTP(S) load and lets ordinary responses through, but turns a
// GET whose response is audio, video or a zip archive into a download: the resource
// is requested again and streamed off the main thread into a temporary file of its
// own in the sandbox, while the shared progress box shows its size and a Cancel;
// the finished file moves into the download folder under a free name and becomes
// the pending new file. Create with create(); a download keeps its handler alive
// until it ends.
class ProxyURLProtocol : public std::enable_shared_from_this<ProxyURLProtocol> {
    struct Passkey {};

public:
    static constexpr const char* kMarkerHeader = "X-PB";
    static constexpr int kCancelledErrorCode = -999;
    // The name of a download whose suggested name is unusable.
    static constexpr const char* kDefaultName = "Untitled";
    // Names of the temporaries downloads grow in, in the sandbox's tmp folder.
    static constexpr const char* kDownloadTempPrefix = "download-";

    enum class State { idle, loading, passingThrough, downloading, done, cancelled, failed };

    // True for http(s) requests that do not carry the marker header yet.
    static bool canInitWithRequest(const sb::HttpRequest& request);
    static sb::HttpRequest canonicalRequestForRequest(const sb::HttpRequest& request) { return request; }

    // Keeps a copy of the request, marked with the header so it is not taken twice.
    static std::shared_ptr<ProxyURLProtocol> create(const sb::HttpRequest& request,
                                                    std::weak_ptr<URLProtocolClient> client = {});
    ProxyURLProtocol(Passkey, const sb::HttpRequest& request, std::weak_ptr<URLProtocolClient> client);
    ~ProxyURLProtocol();
    ProxyURLProtocol(const ProxyURLProtocol&) = delete;
    ProxyURLProtocol& operator=(const ProxyURLProtocol&) = delete;

    // Starts / cancels the client's load (a download already under way goes on).
    void startLoading();
    void stopLoading();
    // Downloads the request at once, without a client's load; a given name replaces
    // the one the server suggests.
    void startDownload(std::optional<std::string> name = std::nullopt);

    // The capture rule on a MIME type (case-insensitive, parameters ignored):
    // "audio/x-mpegurl" no; "application/zip", audio/* and video/* yes; a generic
    // binary type yes when the name's extension is an audio file's.
    static bool shouldDownloadType(std::string_view mimeType, std::string_view name);
    // The name the server suggests (Content-Disposition, else the address's last
    // path component), reduced to its base name and cleaned.
    static std::string suggestedName(const sb::HttpResponse& response, const std::string& url);

    // The progress box's Cancel: stops the download and removes what it wrote.
    void cancelDownload();
    // Removes the partial download and tells the delegate it failed.
    void discardDownload();

    static void setDownloadFolder(const std::filesystem::path& folder);
    static std::filesystem::path downloadFolder();
    static void setDelegate(std::weak_ptr<ProxyURLProtocolDelegate> delegate);

    const sb::HttpRequest& request() const { return request_; }
    State state() const { return state_; }
    const std::string& downloadName() const { return downloadName_; }
    // Expected length in bytes; -1 when the server does not tell it.
    std::int64_t downloadLength() const { return downloadLength_; }
    std::int64_t writtenBytes() const { return writtenBytes_; }
    // The temporary file while a download writes it.
    const std::filesystem::path& temporaryPath() const { return tempPath_; }
    // Where the download went, or would have gone.
    std::filesystem::path destination() const;
    // Why a download failed.
    const std::optional<sb::Error>& failure() const { return failure_; }

    // Text of the progress box for a byte count and a name.
    static std::string progressText(std::int64_t bytes, const std::string& name);

private:
    void captured();
    void startDownloadConnection(sb::HttpRequest request);
    void downloadDidReceiveResponse(const sb::HttpResponse& response, const std::filesystem::path& temp);
    void downloadDidWrite(std::int64_t written);
    void downloadDidFinish(const sb::Result<sb::HttpResponse>& result, const std::filesystem::path& temp,
                           std::int64_t written);
    void fail(sb::Error error);
    void removeTemporary(const std::filesystem::path& temp);
    void tellDelegate(bool success);

    sb::HttpRequest request_;
    std::weak_ptr<URLProtocolClient> client_;
    std::shared_ptr<sb::HttpTask> connection_;
    std::shared_ptr<sb::HttpTask> downloadCon_;
    // Held by itself while a download runs.
    std::shared_ptr<ProxyURLProtocol> hold_;
    State state_ = State::idle;
    std::optional<std::string> nameOverride_;
    std::string downloadName_;
    std::int64_t downloadLength_ = -1;
    std::int64_t writtenBytes_ = 0;
    std::filesystem::path tempPath_;
    std::filesystem::path removedTemp_;
    std::filesystem::path destination_;
    std::optional<sb::Error> failure_;
};
