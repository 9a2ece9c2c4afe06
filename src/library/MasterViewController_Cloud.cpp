#include <algorithm>

#include "library/MasterViewController.h"
#include "library/ZipArchive.h"
#include "shared/LibraryPaths.h"

// The cloud transfers themselves live with the cloud screens; the application connects
// them through the callbacks.

void MasterViewController::importDropbox() {
    if (callbacks.onImportDropbox) callbacks.onImportDropbox(*this);
}

std::vector<std::string> MasterViewController::scanFilesRecurse(const std::vector<LibraryItemPtr>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (!item) continue;
        for (auto& path : ZipArchive::regularFilesAtOrBelow(item->path, {Utils::documentsURL(), Utils::localDocumentsURL()}))
            // Empty folders come back with a trailing "/": there is no file to send.
            if (!path.empty() && path.back() != '/') out.push_back(std::move(path));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void MasterViewController::exportDropboxAction(const LibraryItemPtr& item) {
    if (!item || !callbacks.onExportDropbox) return;
    callbacks.onExportDropbox(*this, scanFilesRecurse({item}));
}

void MasterViewController::dropboxManyPress() {
    if (!actionList_ || !callbacks.onExportDropbox) return;
    callbacks.onExportDropbox(*this, scanFilesRecurse({actionList_->begin(), actionList_->end()}));
}
