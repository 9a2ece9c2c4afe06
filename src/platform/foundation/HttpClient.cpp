/*
 * Runs HTTP and HTTPS transfers through libcurl's easy interface, one blocking transfer per call.
 * Each entry point builds a Transfer that the header, body and progress callbacks share, then
 * hands it to run. run checks the request, sets the curl options, performs the transfer and turns
 * a curl failure into an Error with an errno. perform gathers the body in memory, stream passes it
 * to the caller's handlers, and downloadToFile writes it to a hidden temporary that is renamed
 * over the destination. request and download do the same on the network queue and post the result
 * to the main run loop.
 */
#include "platform/foundation/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "sonabinder/BuildConfig.h"

namespace sb {

namespace {

namespace fs = std::filesystem;

// downloadToFile keeps at most this much of a non-success body. The connect limit is lowered to
// the total timeout when that one is shorter.
constexpr std::size_t kMaxErrorBody = 64 * 1024;
constexpr long kConnectTimeoutMs = 30000;

// call_once makes concurrent first transfers initialise libcurl exactly once.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each char goes through unsigned char because std::tolower with a negative value is undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool hasAllowedScheme(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos) return false;
    const std::string_view scheme(url.data(), colon);
    return equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https");
}

// Strips space, tab, CR and LF at both ends; an all-blank string gives an empty one.
std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// State of one transfer, shared with the curl callbacks.
struct Transfer {
    explicit Transfer(const HttpRequest& r) : request(r) {}
    // A reference, so the Transfer must not outlive the request it was built from.
    const HttpRequest& request;
    // Null means the transfer cannot be cancelled.
    const HttpTask* task = nullptr;
    const HttpClient::Progress* progress = nullptr;
    // Takes body bytes of the final response; false stops the transfer.
    std::function<bool(const char*, std::size_t)> sink;
    // Told once about the final response before its body; false stops the transfer.
    std::function<bool(const HttpResponse&)> onResponse;
    // Makes announceResponse call onResponse at most once.
    bool responded = false;
    bool stoppedByHandler = false;
    CURL* curl = nullptr;
    HttpResponse response;
    // Body bytes taken so far, checked against request.maxBytes in onBody.
    std::size_t received = 0;
    bool tooLarge = false;
    // Set by downloadToFile's sink when a file write fails; transferError turns it into EIO.
    int sinkErrno = 0;
};

// curl calls this once per header line, CRLF included. Answering any count other than line.size()
// aborts the transfer. A status line clears the headers gathered so far, so after a 100 Continue
// or a followed redirect only the last response's headers remain. The blank line that ends the
// headers has no colon and is skipped.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Every response (interim, redirect, final) starts with a status line.
    if (line.substr(0, 5) == "HTTP/") {
        t.response.headers.clear();
        const auto sp = line.find(' ');
        // The three characters after the first space: "HTTP/1.1 200 OK" gives 200 and "HTTP/2 404"
        // gives 404.
        t.response.status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t.response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return line.size();
}

// Hands the final response to onResponse once; false when it asks to stop.
bool announceResponse(Transfer& t) {
    // perform and downloadToFile set no onResponse, so for them this always answers true.
    if (t.responded || !t.onResponse) return true;
    t.responded = true;
    const char* effective = nullptr;
    // At this moment the effective URL is the last one curl went to after its redirects.
    if (t.curl) curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) t.response.effectiveUrl = effective;
    if (t.onResponse(t.response)) return true;
    t.stoppedByHandler = true;
    return false;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    // The body of a redirect that is being followed is not the answer.
    if (t.onResponse && t.request.followRedirects && t.response.status / 100 == 3 && t.response.header("Location"))
        return len;
    // Answering 0 instead of len makes curl fail with CURLE_WRITE_ERROR; transferError tells the
    // cause from stoppedByHandler, tooLarge or sinkErrno.
    if (!announceResponse(t)) return 0;
    // The running total counts. With maxBytes 100, received 90 and len 20, the sum 110 is too
    // large and nothing of this chunk is kept.
    if (t.request.maxBytes > 0 && t.received + len > t.request.maxBytes) {
        t.tooLarge = true;
        return 0;
    }
    t.received += len;
    if (t.sink && !t.sink(data, len)) return 0;
    return len;
}

// A non-zero answer aborts with CURLE_ABORTED_BY_CALLBACK, reported as ECANCELED. Progress is told
// only once bytes have arrived, and an unknown total is passed as -1.
int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.task && t.task->isCancelled()) return 1;
    if (t.progress && *t.progress && dlNow > 0) (*t.progress)(dlNow, dlTotal > 0 ? dlTotal : -1);
    return 0;
}

Error transferError(CURLcode rc, const Transfer& t, const char* detail) {
    // detail is curl's error buffer; when it is empty, curl's generic text for the code is used.
    const std::string what = detail && *detail ? detail : curl_easy_strerror(rc);
    const std::string& url = t.request.url;
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return makeError("The request to " + url + " timed out", ETIMEDOUT);
    // curl fails this way when the announced size already exceeds CURLOPT_MAXFILESIZE_LARGE,
    // before any body arrives.
    case CURLE_FILESIZE_EXCEEDED:
        return makeError("The response from " + url + " is larger than " + std::to_string(t.request.maxBytes) + " bytes",
                         EFBIG);
    case CURLE_WRITE_ERROR:
        if (t.stoppedByHandler) return makeError("The transfer from " + url + " was stopped", ECANCELED);
        if (t.tooLarge)
            return makeError("The response from " + url + " is larger than " + std::to_string(t.request.maxBytes) +
                                 " bytes",
                             EFBIG);
        if (t.sinkErrno) return makeError("Could not write the download: " + std::string(std::strerror(t.sinkErrno)), EIO);
        // A write error with no known cause falls through to the generic message with errno 0.
        break;
    case CURLE_ABORTED_BY_CALLBACK: return makeError("The request to " + url + " was cancelled", ECANCELED);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return makeError("Only http and https URLs are allowed (" + url + ")", EINVAL);
    case CURLE_URL_MALFORMAT: return makeError("The URL " + url + " is not valid", EINVAL);
    case CURLE_COULDNT_CONNECT: return makeError("Could not connect to " + url + ": " + what, ECONNREFUSED);
    case CURLE_COULDNT_RESOLVE_HOST: return makeError("Could not find the host of " + url + ": " + what, EHOSTUNREACH);
    default: break;
    }
    return makeError("Could not load " + url + ": " + what, 0);
}

// These deleters let unique_ptr free the handle and the header list on every return path of run.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A name or value with a control byte (CR, LF, ...) would let text from elsewhere add
// header lines of its own.
bool hasControlBytes(std::string_view s) {
    // A tab (0x09) counts as well, so a value holding a tab is refused.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

Result<HttpResponse> run(Transfer& t) {
    const HttpRequest& req = t.request;
    // The checks come before curl is touched, so a refused request never creates a handle.
    if (!hasAllowedScheme(req.url)) return makeError("Only http and https URLs are allowed (" + req.url + ")", EINVAL);
    for (const auto& [name, value] : req.headers)
        if (hasControlBytes(name) || hasControlBytes(value))
            return makeError("The header " + name + " of the request to " + req.url + " holds control characters", EINVAL);
    // A task cancelled before the start fails here without connecting.
    if (t.task && t.task->isCancelled()) return makeError("The request to " + req.url + " was cancelled", ECANCELED);
    initCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return makeError("Could not start an HTTP transfer", ENOMEM);
    CURL* c = curl.get();
    // Lets announceResponse read the effective URL while the transfer runs. It is cleared on every
    // path before the handle is freed.
    t.curl = c;

    // The buffer is given to curl below and must outlive curl_easy_perform, which runs within this
    // scope.
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // curl_slist_append answers the list's head, which after the first call is the same pointer as
    // before. A plain reset to the same pointer would free the list, so release comes first. On
    // failure the old list is kept and that header line is dropped.
    auto addHeader = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const auto& [name, value] : req.headers) addHeader(name + ": " + value);
    // No waiting for "100 Continue" before sending a body.
    addHeader("Expect:");

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // The initial URL and every redirect target are limited to http and https; any other scheme
    // fails with CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals, which matters when transfers run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, (std::string(config::kProductName) + "/" + config::kVersion).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    // With timeoutSeconds 2.5 the total is 2500 ms and the connect limit min(30000, 2500) = 2500.
    // With 0.0004, llround gives 0 and max raises it to 1 ms. Zero or less means no total limit,
    // with the connect limit still 30 s.
    long connectMs = kConnectTimeoutMs;
    if (req.timeoutSeconds > 0) {
        const long total = std::max(1L, static_cast<long>(std::llround(req.timeoutSeconds * 1000)));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total);
        connectMs = std::min(connectMs, total);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    // Below 1 byte a second for ceil(idleTimeoutSeconds) seconds, the transfer stops with
    // CURLE_OPERATION_TIMEDOUT (ETIMEDOUT); 0.2 becomes 1 s.
    if (req.idleTimeoutSeconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(req.idleTimeoutSeconds))));
    }
    if (req.maxBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxBytes));

    // The method is compared without case. GET and HEAD send no body. Any other method sends
    // req.body with an explicit size, so bytes after a NUL are sent too. POST keeps curl's own
    // verb, and other methods get a custom one.
    if (equalsIgnoringCase(req.method, "GET")) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (equalsIgnoringCase(req.method, "HEAD")) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (!equalsIgnoringCase(req.method, "POST")) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }

    // Blocks the calling thread until the transfer ends.
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        t.curl = nullptr;
        return transferError(rc, t, errbuf);
    }
    long status = 0;
    // The final status comes from curl and overwrites the one parsed in onHeader.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    const char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) t.response.effectiveUrl = effective;
    // A response with no body, such as one to HEAD or a 204, never reached onBody, so onResponse
    // is first told here. Stopping at this point still reports ECANCELED.
    const bool go = announceResponse(t);
    t.curl = nullptr;
    if (!go) return makeError("The transfer from " + req.url + " was stopped", ECANCELED);
    return std::move(t.response);
}

}  // namespace

// Names are compared without case; among duplicates the first one wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoringCase(k, name)) return v;
    return std::nullopt;
}

// Spaces and tabs are trimmed, and the rest must be all digits. " 1024 " gives 1024, while a
// missing header, "12abc", "+5", "-5" or a number too large for int64 gives -1.
std::int64_t HttpResponse::contentLength() const {
    auto v = header("Content-Length");
    if (!v) return -1;
    std::string_view s = *v;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::int64_t n = -1;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 0) return -1;
    return n;
}

// An all-digit value means seconds, capped at 1e9, so "120" gives 120. Anything else is read as an
// HTTP date and measured against the server's Date header. With Retry-After 12:00:30 and Date
// 12:00:00 the answer is 30. A date already past gives a negative value, and a date curl cannot
// parse gives nullopt.
std::optional<double> HttpResponse::retryAfter() const {
    auto value = header("Retry-After");
    if (!value) return std::nullopt;
    const std::string text = trim(*value);
    if (text.empty()) return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::min(std::strtod(text.c_str(), nullptr), 1e9);
    const time_t at = curl_getdate(text.c_str(), nullptr);
    if (at < 0) return std::nullopt;
    time_t reference = std::time(nullptr);
    // The server's clock names the date; measured against its own, a skewed clock here does not matter.
    if (auto date = header("Date"))
        if (const time_t sent = curl_getdate(date->c_str(), nullptr); sent >= 0) reference = sent;
    return std::difftime(at, reference);
}

// Only client and server error codes are listed; any other status, 200 and 3xx included, answers
// an empty view.
std::string_view HttpClient::reasonPhrase(long status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
    }
}

Result<HttpResponse> HttpClient::get(const std::string& url, double timeoutSeconds, std::size_t maxBytes) {
    HttpRequest req;
    req.url = url;
    req.timeoutSeconds = timeoutSeconds;
    req.maxBytes = maxBytes;
    return perform(req);
}

// The body of every accepted response is appended to response.body in memory; maxBytes alone
// bounds it.
Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const HttpTask* task) {
    Transfer t(request);
    t.task = task;
    t.sink = [&t](const char* data, std::size_t len) {
        t.response.body.append(data, len);
        return true;
    };
    return run(t);
}

// The handlers are called on the thread that runs this call, during the transfer.
Result<HttpResponse> HttpClient::stream(const HttpRequest& request, const HttpStreamHandlers& handlers,
                                        const HttpTask* task) {
    Transfer t(request);
    t.task = task;
    t.onResponse = handlers.response;
    t.sink = handlers.data;
    return run(t);
}

// The task is answered at once, and cancelling it stops the transfer through onProgress. The
// worker holds its own copy of the task's shared pointer. The callback always runs on the main
// loop, including after a cancel.
std::shared_ptr<HttpTask> HttpClient::request(HttpRequest request, Callback callback) {
    auto task = std::make_shared<HttpTask>();
    RunLoop* loop = &RunLoop::main();
    DispatchQueue::network().async([request = std::move(request), callback = std::move(callback), task, loop] {
        auto result = perform(request, task.get());
        loop->post([callback, result = std::move(result)] { callback(result); });
    });
    return task;
}

Result<HttpResponse> HttpClient::downloadToFile(const HttpRequest& request, const fs::path& dest,
                                                const Progress& progress, const HttpTask* task) {
    if (dest.filename().empty()) return makeError("The download destination " + dest.string() + " has no file name", EINVAL);
    const fs::path dir = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
    // Hidden while it grows, so folder listings show the file only once complete.
    std::string tmp = (dir / (files::tempPrefixFor(dest.filename().string()) + "XXXXXX")).string();
    // O_CLOEXEC keeps the descriptor from leaking into child processes.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return makeError("Could not create a temporary file in " + dir.string() + ": " + std::strerror(e), EIO);
    }
    // Used on each failure path while the descriptor is still open.
    auto discard = [&] {
        ::close(fd);
        ::unlink(tmp.c_str());
    };

    // The size cap is for the file; an error page is kept short instead.
    HttpRequest req = request;
    // t refers to the copy req, so setting req.maxBytes to 0 afterwards reaches onBody and curl.
    // The cap is then applied only in the sink, to the file's bytes.
    Transfer t(req);
    t.task = task;
    t.progress = &progress;
    std::size_t fileBytes = 0;
    const std::size_t fileLimit = request.maxBytes;
    req.maxBytes = 0;
    t.sink = [&](const char* data, std::size_t len) {
        // A non-success body is cut at kMaxErrorBody while the transfer goes on. With 65000 bytes
        // kept and len 1000, room is 536.
        if (!t.response.isSuccess()) {
            const std::size_t room = kMaxErrorBody - std::min(kMaxErrorBody, t.response.body.size());
            t.response.body.append(data, std::min(room, len));
            return true;
        }
        // Answering false makes onBody answer 0, so curl reports a write error and the code below
        // turns it into EFBIG.
        if (fileLimit > 0 && fileBytes + len > fileLimit) {
            t.tooLarge = true;
            return false;
        }
        fileBytes += len;
        // writeAll answers the errno of a failed write, and any non-zero value stops the transfer.
        t.sinkErrno = files::writeAll(fd, data, len);
        return t.sinkErrno == 0;
    };
    auto result = run(t);
    if (!result) {
        discard();
        // Reported here because req.maxBytes is 0, so transferError would name a limit of 0 bytes.
        if (t.tooLarge)
            return makeError("The response from " + request.url + " is larger than " + std::to_string(fileLimit) + " bytes",
                             EFBIG);
        return result.error();
    }
    // An error status is no failed Result: the temporary goes, and the response with its shortened
    // body is answered so the caller can read the status.
    if (!result->isSuccess()) {
        discard();
        return result;
    }
    // The data reaches the disk before the file takes its final name.
    if (::fsync(fd) != 0) {
        const int e = errno;
        discard();
        return makeError("Could not write the download: " + std::string(std::strerror(e)), EIO);
    }
    // A failed close still closes the descriptor, so only the unlink remains to do.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return makeError("Could not write the download: " + std::string(std::strerror(e)), EIO);
    }
    // The temporary lies in the destination's folder, so rename stays on one file system and
    // replaces an existing destination in one step.
    if (::rename(tmp.c_str(), dest.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return makeError("Could not move the download to " + dest.string() + ": " + std::strerror(e), EIO);
    }
    return result;
}

std::shared_ptr<HttpTask> HttpClient::download(HttpRequest request, fs::path dest, Progress progress,
                                               Callback callback) {
    auto task = std::make_shared<HttpTask>();
    RunLoop* loop = &RunLoop::main();
    DispatchQueue::network().async([request = std::move(request), dest = std::move(dest),
                                   progress = std::move(progress), callback = std::move(callback), task, loop] {
        // At most ten progress calls a second reach the main loop.
        auto last = std::chrono::steady_clock::time_point{};
        Progress throttled;
        if (progress) {
            // last and throttled live in this lambda's frame, which lasts for the whole
            // downloadToFile call that uses them.
            throttled = [&](std::int64_t received, std::int64_t expected) {
                const auto now = std::chrono::steady_clock::now();
                // Calls less than 100 ms apart are dropped, unless received equals expected: with
                // a known total of 5000, the call at 5000 always passes.
                if (now - last < std::chrono::milliseconds(100) && received != expected) return;
                last = now;
                loop->post([progress, received, expected] { progress(received, expected); });
            };
        }
        auto result = downloadToFile(request, dest, throttled, task.get());
        loop->post([callback, result = std::move(result)] { callback(result); });
    });
    return task;
}

// No total timeout and no size cap; the download stops only after 60 s at less than 1 byte a
// second.
std::shared_ptr<HttpTask> HttpClient::download(const std::string& url, fs::path dest, Progress progress,
                                               Callback callback) {
    HttpRequest req;
    req.url = url;
    req.timeoutSeconds = 0;
    req.idleTimeoutSeconds = 60;
    req.maxBytes = 0;
    return download(std::move(req), std::move(dest), std::move(progress), std::move(callback));
}

}  // namespace sb
