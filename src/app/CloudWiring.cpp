#include "app/CloudWiring.h"

#include "controls/Dialogs.h"
#include "library/MasterViewController.h"
#include "platform/foundation/Log.h"
#include "platform/net/DropboxClient.h"
#include "sonabinder/BuildConfig.h"
#include "transfer/DropboxTransfers.h"
#include "transfer/FilePlayerPreview.h"

void setUpCloud(std::shared_ptr<FilePlayer> player, std::function<void()> previewStarts) {
    CloudPreviewPlayer::setFactory([player, previewStarts](const std::string& url) {
        if (previewStarts) previewStarts();
        auto preview = std::make_shared<FilePlayerPreview>(player, url);
        preview->start();
        return preview;
    });
    if (sb::DropboxClient::shared()) return;
    sb::DropboxClient::setShared(
        std::make_shared<sb::DropboxClient>(sb::DropboxConfig::fromEnvironment(sb::config::kDropboxAppKey)));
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
    return client->handleRedirect(url, [](std::optional<sb::CloudError> error) {
        if (!error) {
            Utils::showAlert("Dropbox", "You are now linked to dropbox and can go ahead with importing and exporting items!");
        } else if (error->isCancelled()) {
            sb::logLine("Authorization flow was manually canceled by user!");
        } else {
            Utils::showAlert("Could not link Dropbox", error->message);
        }
    });
}
