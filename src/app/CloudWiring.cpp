/*
 * Connects the application to the cloud service. It installs the factory that turns a cloud file's
 * URL into a preview on the shared player, and sets up the shared cloud client once. It also
 * removes temporaries that unfinished downloads left, gives a library screen its cloud import and
 * export callbacks, and passes sign-in redirects to the client.
 */
#include "app/CloudWiring.h"

#include "library/MasterViewController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/net/DropboxClient.h"
#include "sonabinder/BuildConfig.h"
#include "transfer/DropboxTransfers.h"
#include "transfer/FilePlayerPreview.h"
#include "transfer/ProxyURLProtocol.h"

void setUpCloud(std::shared_ptr<FilePlayer> player, std::function<void()> previewStarts) {
    // The player belongs to the application's engine: the factory only looks it up.
    CloudPreviewPlayer::setFactory([weak = std::weak_ptr<FilePlayer>(player), previewStarts](const std::string& url)
                                       -> std::shared_ptr<CloudPreviewPlayer> {
        // The weak reference keeps the factory from holding the player alive; once the engine's
        // player is gone, no preview is made and the caller gets null.
        auto player = weak.lock();
        if (!player) return nullptr;
        // Runs before the preview starts, so other playback ends first.
        if (previewStarts) previewStarts();
        auto preview = std::make_shared<FilePlayerPreview>(player, url);
        preview->start();
        return preview;
    });
    // A client set up already is kept, so repeated calls build at most one.
    if (sb::DropboxClient::shared()) return;
    sb::DropboxClient::setShared(
        std::make_shared<sb::DropboxClient>(sb::DropboxConfig::fromEnvironment(sb::config::kDropboxAppKey)));
}

void removeUnfinishedDownloads() {
    int removed = 0;
    // The counts for the three prefixes are summed into one log line, e.g. 2 + 0 + 1 logs "Removed
    // 3 unfinished downloads".
    for (const char* prefix : {DropboxTransfers::kDownloadTempPrefix, ProxyURLProtocol::kDownloadTempPrefix,
                               FilePlayerPreview::kTempPrefix})
        removed += sb::files::removeUnheldFiles(sb::sandbox::tmpDir(), prefix);
    if (removed > 0) sb::logf("Removed %d unfinished download%s", removed, removed == 1 ? "" : "s");
}

void connectCloudTransfers(MasterViewController& library) {
    library.callbacks.onImportDropbox = [](MasterViewController& screen) { DropboxTransfers::importDropbox(screen); };
    library.callbacks.onExportDropbox = [](MasterViewController& screen, std::vector<std::string> files) {
        DropboxTransfers::dropboxUpload(screen, std::move(files));
    };
}

bool handleCloudRedirect(const std::string& url) {
    auto client = sb::DropboxClient::shared();
    if (!client) return false;
    return client->handleRedirect(url, DropboxTransfers::signInFinished);
}
