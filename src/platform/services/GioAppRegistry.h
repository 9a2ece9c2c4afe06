#pragma once
#include "platform/services/AppRegistry.h"

namespace sb {

// The desktop's own registry through GIO: .desktop files under the XDG data folders
// and the defaults of mimeapps.list. Applications are started directly from their
// Exec line, never through a shell. Local pages (file: URLs) open in the web browser.
class GioAppRegistry : public AppRegistry {
public:
    Result<std::vector<AppInfo>> appsForFile(const std::filesystem::path& file) override;
    Status openFileWith(const std::string& appId, const std::filesystem::path& file) override;
    bool canOpenScheme(const std::string& scheme) override;
    Status openUrl(const std::string& url) override;
};

}  // namespace sb
