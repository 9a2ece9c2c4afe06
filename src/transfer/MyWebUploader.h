#pragma once
#include <filesystem>
#include <string>

#include "platform/net/WebFileManager.h"
#include "shared/Notifications.h"

// The WiFi Drive's server: the web file manager over the library root with the
// library's two rules. Folders are never deleted from the web page, and the link
// folder to the shared Documents folder is never moved. Create with std::make_shared.
class MyWebUploader : public sb::WebFileManager {
public:
    // Serves uploadDirectory with the page from the resources' "web" folder; links in
    // it may lead into the sandbox's Documents folder.
    explicit MyWebUploader(const std::filesystem::path& uploadDirectory);
    ~MyWebUploader() override;

    // YES when the item, links in its path resolved, exists and is not a folder: a link
    // that leads to a folder counts as a folder; a missing item or broken link is refused.
    bool shouldDeleteItemAtPath(const std::filesystem::path& path) override;
    // YES unless the source is the link folder itself (Utils::localDocumentsLinkURL);
    // the destination is not looked at.
    bool shouldMoveItemFromPathToPath(const std::filesystem::path& from, const std::filesystem::path& to) override;

private:
    std::filesystem::path linkFolder_;
};
