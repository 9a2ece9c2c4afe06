/*
 * Fetches remote images into a cache file per address. A cached copy is reported at once and
 * reported again when a download replaces it. The returned handle owns the transfer, and every
 * callback first checks that the handle is still held.
 */
#include "platform/net/ImageLoader.h"

#include <cstdio>
#include <system_error>

#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"

namespace sb {

namespace {

// FNV-1a: a stable file name per address.
std::string nameFor(const std::string& url) {
    // The same address always gives the same sixteen-hex-digit name, so a later load finds the
    // earlier copy.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : url) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx.img", static_cast<unsigned long long>(h));
    return buf;
}

// Dropping the handle drops the callback and stops the transfer.
struct Load {
    std::shared_ptr<HttpTask> task;
    ~Load() {
        if (task) task->cancel();
    }
};

}  // namespace

ImageLoader& ImageLoader::shared() {
    static ImageLoader loader;
    return loader;
}

std::filesystem::path ImageLoader::cacheFile(const std::string& url) const {
    return sandbox::cachesDir() / "images" / nameFor(url);
}

std::shared_ptr<void> ImageLoader::load(const std::string& url, Callback callback) {
    auto handle = std::make_shared<Load>();
    const bool https = url.rfind("https://", 0) == 0;
    // A refused address returns a handle without a task, so the callback never runs.
    if (!https && !(allowPlainHttp_ && url.rfind("http://", 0) == 0)) {
        logLine("Refusing to load image " + url + ": only https is allowed");
        return handle;
    }
    const auto file = cacheFile(url);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::weak_ptr<Load> weak = handle;
    if (std::filesystem::is_regular_file(file, ec)) {
        // Posted rather than called, so the callback never runs inside load().
        RunLoop::main().post([weak, callback, file] {
            if (weak.lock()) callback(file);
        });
    }
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = kTimeoutSeconds;
    request.maxBytes = kMaxBytes;
    // Copied, so the download's check uses the switch as it was when the load began.
    const bool allowPlainHttp = allowPlainHttp_;
    handle->task = HttpClient::download(request, file, nullptr, [weak, callback, file, allowPlainHttp](Result<HttpResponse> r) {
        if (!weak.lock()) return;
        if (!r || !r->isSuccess()) return;
        const std::string& landed = r->effectiveUrl;
        // A download redirected to a scheme that is not allowed loses its file and gives no
        // callback.
        if (!landed.empty() && landed.rfind("https://", 0) != 0 && !(allowPlainHttp && landed.rfind("http://", 0) == 0)) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            return;
        }
        callback(file);
    });
    return handle;
}

}  // namespace sb
