/*
 * Decides for each HTTP(S) request whether its response goes through to the page's client or
 * becomes a file download. startLoading streams the request on the network queue; when a GET's
 * response type passes shouldDownloadType, the stream is refused there and captured() on the main
 * loop requests it again through startDownloadConnection. That connection writes into a locked
 * temporary file and posts downloadDidReceiveResponse, downloadDidWrite and downloadDidFinish to
 * the main loop, which drive the shared ProgressHUD and finally move the file into the download
 * folder. state_ gates those callbacks, so posts arriving after a cancel or failure only remove
 * their temporary, and hold_ keeps the handler alive until the download ends. The download folder
 * and delegate are statics shared by every handler.
 */
#include "transfer/ProxyURLProtocol.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "controls/ProgressHUD.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/TypeIdentifiers.h"
#include "shared/FreeName.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "shared/URLParts.h"

namespace fs = std::filesystem;
using sb::HttpRequest;
using sb::HttpResponse;

namespace {

// Empty until setDownloadFolder is called; downloadFolder() then falls back to
// Utils::documentsURL().
fs::path gDownloadFolder;
// Weak, so a delegate that has gone away is not told; fail() also checks it to decide who reports
// an error.
std::weak_ptr<ProxyURLProtocolDelegate> gDelegate;

// Bytes written by a download's thread, and whether a report of them is on its way.
struct Progress {
    std::atomic<std::int64_t> written{0};
    // Set by the writing thread before it posts and cleared on the main loop before the count is
    // read, so bytes written after the clear cause a new post.
    std::atomic<bool> posted{false};
};

// Only spaces and tabs at the two ends are removed; " a b\t" gives "a b", and an all-blank input
// gives an empty string.
std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// Every header with this name, compared case-insensitively, is dropped before one is appended; an
// empty value still adds the header.
void setHeader(HttpRequest& request, const std::string& name, const std::string& value) {
    for (auto it = request.headers.begin(); it != request.headers.end();) {
        if (sb::toLower(it->first) == sb::toLower(name)) it = request.headers.erase(it);
        else ++it;
    }
    request.headers.emplace_back(name, value);
}

// The file name of a Content-Disposition value: filename* (RFC 5987) before filename.
std::string dispositionFilename(std::string_view value) {
    std::string plain, extended;
    // Parameters start after the first ';', so the disposition type ("attachment") is skipped, and
    // a value with no ';' gives no name.
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        const std::size_t eq = value.find_first_of("=;", i);
        // A parameter without '=' before the next ';' is skipped; i then points at that ';' or
        // ends the loop.
        if (eq == std::string_view::npos || value[eq] == ';') {
            i = eq;
            continue;
        }
        const std::string key = sb::toLower(trimmed(value.substr(i, eq - i)));
        std::size_t j = eq + 1;
        while (j < value.size() && value[j] == ' ') ++j;
        std::string v;
        // A quoted value ends at its closing quote and a backslash keeps the next character, so
        // filename="a\"b.mp3" gives a"b.mp3; scanning resumes at the next ';'.
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                v += value[j];
            }
            i = value.find(';', j);
        } else {
            // An unquoted value runs to the next ';' or the end and is trimmed.
            const std::size_t end = value.find(';', j);
            v = trimmed(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
            i = end;
        }
        // A repeated key overwrites the earlier value.
        if (key == "filename") plain = v;
        else if (key == "filename*") extended = v;
    }
    // filename* has the form charset'language'text; the text after the second quote is
    // percent-decoded, so UTF-8''caf%C3%A9.mp3 gives café.mp3. The charset is not consulted, and a
    // failed or empty decoding falls back to the plain name.
    if (!extended.empty()) {
        const auto a = extended.find('\'');
        const auto b = a == std::string::npos ? a : extended.find('\'', a + 1);
        if (b != std::string::npos)
            if (auto decoded = sb::percentUnescapeBytes(extended.substr(b + 1)); decoded && !decoded->empty())
                return sb::repairUtf8(*decoded);
    }
    return plain;
}

}  // namespace

// The scheme is the text before the first ':', lowercased and tested for the prefix "http", which
// covers http and https. A request carrying the marker header was already made by this class and
// is left alone.
bool ProxyURLProtocol::canInitWithRequest(const HttpRequest& request) {
    const auto colon = request.url.find(':');
    if (colon == std::string::npos || !sb::toLower(request.url.substr(0, colon)).starts_with("http")) return false;
    for (const auto& [name, value] : request.headers)
        if (sb::toLower(name) == sb::toLower(kMarkerHeader)) return false;
    return true;
}

std::shared_ptr<ProxyURLProtocol> ProxyURLProtocol::create(const HttpRequest& request,
                                                           std::weak_ptr<URLProtocolClient> client) {
    // Passkey is private, so objects only come from here, inside a shared_ptr, which
    // shared_from_this and weak_from_this require.
    return std::make_shared<ProxyURLProtocol>(Passkey{}, request, std::move(client));
}

ProxyURLProtocol::ProxyURLProtocol(Passkey, const HttpRequest& request, std::weak_ptr<URLProtocolClient> client)
    : request_(request), client_(std::move(client)) {
    // Only the header's presence is tested, so an empty value suffices.
    setHeader(request_, kMarkerHeader, "");
}

// Cancelling lets the network threads' posts find the weak pointer expired; those posts unlink
// their own temporaries.
ProxyURLProtocol::~ProxyURLProtocol() {
    if (connection_) connection_->cancel();
    if (downloadCon_) downloadCon_->cancel();
    if (!tempPath_.empty()) {
        sb::logLine("Oops, deallocating URL proxy while downloading?");
        ::unlink(tempPath_.c_str());
    }
}

void ProxyURLProtocol::setDownloadFolder(const fs::path& folder) { gDownloadFolder = folder; }

fs::path ProxyURLProtocol::downloadFolder() {
    return gDownloadFolder.empty() ? Utils::documentsURL() : gDownloadFolder;
}

void ProxyURLProtocol::setDelegate(std::weak_ptr<ProxyURLProtocolDelegate> delegate) { gDelegate = std::move(delegate); }

// Trace: "Audio/MPEG; charset=x" becomes "audio/mpeg" and is taken. "audio/x-mpegurl" is tested
// before the audio/ prefix so it stays a page load.
bool ProxyURLProtocol::shouldDownloadType(std::string_view mimeType, std::string_view name) {
    const std::string type = sb::toLower(trimmed(mimeType.substr(0, mimeType.find(';'))));
    if (type == "audio/x-mpegurl") return false;
    if (type == "application/zip") return true;
    if (type.starts_with("audio/") || type.starts_with("video/")) return true;
    // Servers often send audio files as plain binary data.
    if (type == "application/octet-stream") {
        // extension() includes the dot, so ".mp3" is passed on as "mp3"; a name without an
        // extension gives false.
        const std::string ext = fs::path(std::string(name)).extension().string();
        return ext.size() > 1 && sb::uti::conformsTo(sb::uti::typeForExtension(ext.substr(1)), sb::uti::kAudio);
    }
    return false;
}

std::string ProxyURLProtocol::suggestedName(const HttpResponse& response, const std::string& url) {
    std::string name;
    if (auto cd = response.header("Content-Disposition")) name = dispositionFilename(*cd);
    if (name.empty()) {
        // effectiveUrl, when present, is the address the load ended at, so its last component is
        // preferred.
        const std::string& address = response.effectiveUrl.empty() ? url : response.effectiveUrl;
        if (auto parts = URLParts::parse(address)) {
            const std::string raw = sb::lastPathComponent(parts->path);
            // Text that fails percent-decoding is kept as it came.
            name = sb::percentUnescapeBytes(raw).value_or(raw);
        }
    }
    // Only the last component counts, whichever separator the server used.
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    // A name cleanName rejects becomes kDefaultName.
    return sb::files::cleanName(name).value_or(kDefaultName);
}

std::string ProxyURLProtocol::progressText(std::int64_t bytes, const std::string& name) {
    char size[64];
    // 1572864 bytes give "1.50 MiB\n" followed by the name, which lands on its own line in the
    // box.
    std::snprintf(size, sizeof size, "%.2f MiB\n", static_cast<double>(bytes) / 1024.0 / 1024.0);
    return size + name;
}

// Until placement has recorded destination_, this predicts a free name anew on each call; the name
// override wins over the server's name.
fs::path ProxyURLProtocol::destination() const {
    if (!destination_.empty()) return destination_;
    const std::string name = nameOverride_ ? *nameOverride_ : (downloadName_.empty() ? kDefaultName : downloadName_);
    return freeName(downloadFolder() / name, FreeNameForm::SeparateExtension);
}

void ProxyURLProtocol::startLoading() {
    state_ = State::loading;
    connection_ = std::make_shared<sb::HttpTask>();
    auto task = connection_;
    std::weak_ptr<ProxyURLProtocol> weak = weak_from_this();
    sb::RunLoop* loop = &sb::RunLoop::main();
    // The request is copied into the closure; the handlers run inside HttpClient::stream on this
    // thread, so capturing divert by reference stays within the closure's run.
    sb::DispatchQueue::network().async([request = request_, task, weak, loop] {
        bool divert = false;
        sb::HttpStreamHandlers handlers;
        handlers.response = [&](const HttpResponse& response) {
            // Only a GET can be asked for again without doing anything twice.
            if (sb::toLower(request.method) == "get" &&
                shouldDownloadType(response.header("Content-Type").value_or(""), suggestedName(response, request.url))) {
                // Returning false ends the stream, and divert skips the final post, so the client
                // hears of the end only from captured().
                divert = true;
                loop->post([weak] {
                    if (auto self = weak.lock()) self->captured();
                });
                return false;
            }
            loop->post([weak, task, response, url = request.url] {
                auto self = weak.lock();
                // A load cancelled by stopLoading or the destructor drops its pending posts.
                if (!self || task->isCancelled()) return;
                self->state_ = State::passingThrough;
                auto client = self->client_.lock();
                if (!client) return;
                // The redirected request loses the marker header so canInitWithRequest can take
                // its reload again.
                if (!response.effectiveUrl.empty() && response.effectiveUrl != url) {
                    HttpRequest redirected = self->request_;
                    redirected.url = response.effectiveUrl;
                    std::erase_if(redirected.headers,
                                  [](const auto& h) { return sb::toLower(h.first) == sb::toLower(kMarkerHeader); });
                    client->wasRedirectedToRequest(*self, redirected);
                }
                client->didReceiveResponse(*self, response);
            });
            return true;
        };
        handlers.data = [&](const char* data, std::size_t len) {
            // Each chunk is copied into the post as a string.
            loop->post([weak, task, bytes = std::string(data, len)] {
                auto self = weak.lock();
                if (!self || task->isCancelled()) return;
                if (auto client = self->client_.lock()) client->didLoadData(*self, bytes);
            });
            return true;
        };
        auto result = sb::HttpClient::stream(request, handlers, task.get());
        if (divert) return;
        // The last post of a passed-through load clears connection_ and ends as done or failed.
        loop->post([weak, task, result = std::move(result)] {
            auto self = weak.lock();
            if (!self || task->isCancelled()) return;
            self->connection_.reset();
            auto client = self->client_.lock();
            if (!result) {
                sb::logf("client connection did fail: %s", result.error().message.c_str());
                self->state_ = State::failed;
                if (client) client->didFailWithError(*self, result.error());
                return;
            }
            self->state_ = State::done;
            if (client) client->didFinishLoading(*self);
        });
    });
}

// Only the page's load is stopped; downloadCon_ is not touched.
void ProxyURLProtocol::stopLoading() {
    if (connection_) connection_->cancel();
    connection_.reset();
}

void ProxyURLProtocol::captured() {
    // A stopLoading before this post ran has reset connection_, so the capture is dropped.
    if (state_ != State::loading || !connection_) return;
    connection_.reset();
    // Keeps this alive while the client, told of the failure, may drop its last reference.
    auto self = shared_from_this();
    // request_ still carries the marker header.
    startDownloadConnection(request_);
    // The page's own load stops here.
    if (auto client = client_.lock())
        client->didFailWithError(*this, sb::makeError("cancelled", kCancelledErrorCode));
}

// Downloads without first loading for a client.
void ProxyURLProtocol::startDownload(std::optional<std::string> name) {
    nameOverride_ = std::move(name);
    startDownloadConnection(request_);
}

void ProxyURLProtocol::startDownloadConnection(HttpRequest request) {
    // No content encoding, so the byte count is the file's size.
    setHeader(request, "Accept-Encoding", "");
    request.timeoutSeconds = 0;
    request.idleTimeoutSeconds = 60;
    request.maxBytes = 0;
    state_ = State::downloading;
    // The self-reference is dropped only in downloadDidFinish on success or in discardDownload.
    hold_ = shared_from_this();
    // Counters and failure are reset so a repeated download starts clean.
    downloadLength_ = -1;
    writtenBytes_ = 0;
    failure_.reset();
    downloadCon_ = std::make_shared<sb::HttpTask>();
    auto task = downloadCon_;
    std::weak_ptr<ProxyURLProtocol> weak = weak_from_this();
    sb::RunLoop* loop = &sb::RunLoop::main();
    // Read on the main thread before the work moves to the network queue.
    const fs::path tempFolder = sb::sandbox::tmpDir();
    sb::DispatchQueue::network().async([request = std::move(request), task, weak, loop, tempFolder] {
        int fd = -1;
        fs::path temp;
        std::optional<sb::Error> own;
        std::int64_t written = 0;
        auto progress = std::make_shared<Progress>();
        sb::HttpStreamHandlers handlers;
        handlers.response = [&](const HttpResponse& response) {
            if (task->isCancelled()) return false;
            // Only a success status creates a temporary, so a refused download leaves no file.
            if (!response.isSuccess()) {
                own = sb::makeError("The server answered " + std::to_string(response.status) + " for " + request.url);
                return false;
            }
            (void)sb::files::createDirectory(tempFolder);  // a failure shows in the next step
            auto made = sb::files::makeTempFile(tempFolder, kDownloadTempPrefix);
            if (!made) {
                own = made.error();
                return false;
            }
            temp = *made;
            fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
            // Readable like any other library file once it is moved there.
            if (fd >= 0) (void)sb::files::giveNewFileMode(fd);  // a failure only leaves it private
            // Held while it grows: a file nobody holds was left by a killed run.
            if (fd >= 0) (void)::flock(fd, LOCK_EX);
            // errno still comes from open here, since the mode and lock calls are skipped when fd
            // is negative.
            if (fd < 0) {
                own = sb::makeError("Could not open " + temp.string() + ": " + std::strerror(errno), errno);
                return false;
            }
            // If the handler is already gone, the new temporary is removed at once.
            loop->post([weak, response, temp] {
                if (auto self = weak.lock()) self->downloadDidReceiveResponse(response, temp);
                else ::unlink(temp.c_str());
            });
            return true;
        };
        handlers.data = [&](const char* data, std::size_t len) {
            // writeAll returns a nonzero errno value on failure.
            if (const int err = sb::files::writeAll(fd, data, len)) {
                own = sb::makeError("Could not write the download: " + std::string(std::strerror(err)), err);
                return false;
            }
            written += static_cast<std::int64_t>(len);
            // At most one progress report waits on the main loop; it reads the latest count.
            progress->written.store(written);
            // Of chunks arriving while a report waits, only the first posts; the waiting report
            // then shows the newest total.
            if (!progress->posted.exchange(true)) {
                loop->post([weak, progress] {
                    progress->posted.store(false);
                    if (auto self = weak.lock()) self->downloadDidWrite(progress->written.load());
                });
            }
            return true;
        };
        auto result = sb::HttpClient::stream(request, handlers, task.get());
        // A failed close can mean data never reached the file; it is reported only when no earlier
        // error exists.
        if (fd >= 0 && ::close(fd) != 0 && !own)
            own = sb::makeError("Could not write the download: " + std::string(std::strerror(errno)), errno);
        // An error of the handlers' own takes precedence, because their returning false is what
        // ended the stream.
        sb::Result<HttpResponse> outcome = own ? sb::Result<HttpResponse>(*own) : std::move(result);
        loop->post([weak, outcome = std::move(outcome), temp, written] {
            if (auto self = weak.lock()) self->downloadDidFinish(outcome, temp, written);
            else if (!temp.empty()) ::unlink(temp.c_str());
        });
    });
}

// After a cancel or failure, a late response only removes its temporary.
void ProxyURLProtocol::downloadDidReceiveResponse(const HttpResponse& response, const fs::path& temp) {
    if (state_ != State::downloading) {
        removeTemporary(temp);
        return;
    }
    auto self = shared_from_this();
    tempPath_ = temp;
    // The override, if given, beats the server's suggestion.
    downloadName_ = nameOverride_ ? *nameOverride_ : suggestedName(response, request_.url);
    downloadLength_ = response.contentLength();
    writtenBytes_ = 0;
    auto& hud = *ProgressHUD::instance();
    // Without a length the bar runs full and the text counts what arrived.
    hud.progressBar().setProgress(downloadLength_ > 0 ? 0.0 : 1.0);
    std::weak_ptr<ProxyURLProtocol> weak = self;
    // The box targets this handler, and its Cancel holds only a weak reference.
    hud.showWithMessage(progressText(std::max<std::int64_t>(downloadLength_, 0), downloadName_), self, [weak] {
        if (auto s = weak.lock()) s->cancelDownload();
    });
}

void ProxyURLProtocol::downloadDidWrite(std::int64_t written) {
    if (state_ != State::downloading) return;
    writtenBytes_ = written;
    auto& hud = *ProgressHUD::instance();
    // Bytes are recorded even when the box shows another handler.
    if (hud.target().get() != static_cast<void*>(this)) return;
    // 5 MiB written of 20 MiB sets the bar to 0.25.
    if (downloadLength_ > 0)
        hud.progressBar().setProgress(static_cast<double>(writtenBytes_) / static_cast<double>(downloadLength_));
    else if (downloadLength_ < 0)
        hud.label().setText(progressText(writtenBytes_, downloadName_));
}

void ProxyURLProtocol::downloadDidFinish(const sb::Result<HttpResponse>& result, const fs::path& temp,
                                         std::int64_t written) {
    if (state_ != State::downloading) {
        removeTemporary(temp);
        return;
    }
    auto self = shared_from_this();
    downloadCon_.reset();
    // Takes the thread's temporary if the response post has not recorded one.
    if (tempPath_.empty()) tempPath_ = temp;
    if (!result) {
        sb::logf("download connection did fail: %s", result.error().message.c_str());
        fail(result.error());
        return;
    }
    writtenBytes_ = written;
    // A successful stream that never produced a success response made no file.
    if (tempPath_.empty()) {
        fail(sb::makeError("Nothing was received from " + request_.url, EIO));
        return;
    }
    // Never over a library file: a name taken meanwhile moves on to the next free one.
    auto placed = placeUnderFreeName(tempPath_, downloadFolder() / downloadName_, FreeNameForm::SeparateExtension,
                                     [this](const fs::path& target) {
                                         // Records the real final path and marks it as the pending
                                         // new file.
                                         destination_ = target;
                                         Utils::rememberNewFile(target.string());
                                     });
    if (!placed) {
        fail(placed.error());
        return;
    }
    // Cleared so neither discardDownload nor the destructor unlinks the moved file.
    tempPath_.clear();
    state_ = State::done;
    auto& hud = *ProgressHUD::instance();
    if (hud.isShowing() && hud.target().get() == static_cast<void*>(this)) hud.makeAutoDismissMessage("Done");
    tellDelegate(true);
    // The last owning reference may go here; self keeps this alive until return.
    hold_.reset();
}

void ProxyURLProtocol::fail(sb::Error error) {
    failure_ = error;
    state_ = State::failed;
    auto& hud = *ProgressHUD::instance();
    const bool ownsBox = hud.isShowing() && hud.target().get() == static_cast<void*>(this);
    // A delegate reports the failure in its own words; otherwise the box does.
    if (gDelegate.lock()) {
        if (ownsBox) hud.dismissNow();
    } else if (ownsBox) {
        hud.makeDismissMessage(error.message);
    } else {
        // When the box shows another handler or nothing, the error gets a message of its own.
        hud.showMessage(error.message);
    }
    // state_ is already failed, so discardDownload skips its cancel branch.
    discardDownload();
}

void ProxyURLProtocol::cancelDownload() {
    if (state_ != State::downloading) return;
    auto self = shared_from_this();
    if (downloadCon_) downloadCon_->cancel();
    downloadCon_.reset();
    // Set before discardDownload so its downloading branch is skipped and the state stays
    // cancelled.
    state_ = State::cancelled;
    auto& hud = *ProgressHUD::instance();
    if (hud.isShowing() && hud.target().get() == static_cast<void*>(this)) hud.makeAutoDismissMessage("Cancelled");
    discardDownload();
}

void ProxyURLProtocol::discardDownload() {
    auto self = shared_from_this();
    // Called from outside during a download, it cancels the connection and records failure.
    if (state_ == State::downloading) {
        if (downloadCon_) downloadCon_->cancel();
        downloadCon_.reset();
        state_ = State::failed;
    }
    // Without hold_ there is no download to end, so the delegate is told at most once per
    // download.
    if (!hold_) return;
    removeTemporary(tempPath_);
    tempPath_.clear();
    // Clears the pending new file mark.
    Utils::rememberNewFile(std::nullopt);
    hold_.reset();
    tellDelegate(false);
}

void ProxyURLProtocol::removeTemporary(const fs::path& temp) {
    // removedTemp_ keeps the same temporary from being unlinked twice, as when a late response or
    // finish post brings back a file already removed.
    if (temp.empty() || temp == removedTemp_) return;
    ::unlink(temp.c_str());
    removedTemp_ = temp;
}

void ProxyURLProtocol::tellDelegate(bool success) {
    if (auto delegate = gDelegate.lock()) delegate->proxyURLProtocolFinishedWithSuccess(*this, success);
}
