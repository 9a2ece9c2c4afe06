#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    // Headers of the final response (after redirects), in the order received.
    HttpHeaders headers;
    std::string body;
    std::string effectiveUrl;

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The Content-Length header's value; -1 when it is missing or not a whole number.
    std::int64_t contentLength() const;
    // Seconds the Retry-After header asks to wait: its delay, or its HTTP date less the
    // response's own Date (else the local clock), so negative for a date gone by; none
    // when the header is missing or cannot be read.
    std::optional<double> retryAfter() const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

struct HttpRequest {
    static constexpr std::size_t kDefaultMaxBytes = 16u << 20;

    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // Whole exchange; 0 = no limit.
    double timeoutSeconds = 60;
    // Fails when no byte arrives for this long; 0 = no limit. Suits downloads.
    double idleTimeoutSeconds = 0;
    // Larger bodies fail and reading stops; 0 = no limit.
    std::size_t maxBytes = kDefaultMaxBytes;
    bool followRedirects = true;
};

// Handlers of a streamed transfer, called on the thread that runs it.
struct HttpStreamHandlers {
    // The final response's status and headers (effectiveUrl set), once: before its
    // first body byte, or at the end when it has no body. False stops the transfer,
    // which then fails with ECANCELED.
    std::function<bool(const HttpResponse&)> response;
    // Body bytes of the final response; false stops the transfer (ECANCELED).
    std::function<bool(const char*, std::size_t)> data;
};

// Handle of an asynchronous transfer.
class HttpTask {
public:
    // The transfer stops soon; its callback still comes, with an ECANCELED error.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// HTTP(S) over libcurl. Only the http and https schemes are allowed, for the
// first URL and for every redirect. A response with any status is a success
// of the transfer; failures are Errors whose code tells them apart:
// EINVAL (URL, scheme, or a header name or value with a byte below 0x20 or DEL), ETIMEDOUT, EFBIG (body over maxBytes), ECANCELED,
// EIO (file writes of downloads) and ECONNREFUSED / EHOSTUNREACH or 0 for the rest.
class HttpClient {
public:
    using Callback = std::function<void(Result<HttpResponse>)>;
    // Bytes received so far and the expected total (-1 when unknown).
    using Progress = std::function<void(std::int64_t received, std::int64_t expected)>;

    // Synchronous; call it off the main thread.
    static Result<HttpResponse> get(const std::string& url, double timeoutSeconds = 60,
                                    std::size_t maxBytes = HttpRequest::kDefaultMaxBytes);
    static Result<HttpResponse> perform(const HttpRequest& request, const HttpTask* task = nullptr);

    // Runs on the network queue; the callback runs on the main run loop.
    static std::shared_ptr<HttpTask> request(HttpRequest request, Callback callback);

    // Streams the body into a temporary file next to dest and renames it to dest
    // (replacing it) when the response is a 2xx and everything was written. Any
    // other status leaves dest alone and answers the response with its body (at
    // most 64 KB, for the server's error text). Progress (throttled) and the
    // callback run on the main run loop.
    static std::shared_ptr<HttpTask> download(HttpRequest request, std::filesystem::path dest, Progress progress,
                                              Callback callback);
    // The same for a GET without limits on time or size, failing after 60 s without data.
    static std::shared_ptr<HttpTask> download(const std::string& url, std::filesystem::path dest, Progress progress,
                                              Callback callback);
    // Synchronous transfer that hands the response and its body to the handlers as
    // they arrive, keeping none of it; maxBytes still applies. The answer holds the
    // status and headers only.
    static Result<HttpResponse> stream(const HttpRequest& request, const HttpStreamHandlers& handlers,
                                       const HttpTask* task = nullptr);
    // Synchronous download; progress is called on the calling thread.
    static Result<HttpResponse> downloadToFile(const HttpRequest& request, const std::filesystem::path& dest,
                                               const Progress& progress = {}, const HttpTask* task = nullptr);
    // The standard reason phrase of a status ("Service Unavailable" for 503); "" for others.
    static std::string_view reasonPhrase(long status);
};

}  // namespace sb
