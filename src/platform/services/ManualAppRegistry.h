#pragma once
#include <map>
#include <set>

#include "platform/services/AppRegistry.h"

namespace sb {

// An in-process registry that screen tests fill and read: applications by file
// extension, schemes with a handler, and every launch and opened URL in order.
// Files are checked as the desktop registry checks them.
class ManualAppRegistry : public AppRegistry {
public:
    struct Launch {
        std::string appId;
        std::filesystem::path file;
        bool operator==(const Launch&) const = default;
    };

    // The application opens files with these extensions (without the dot, any case),
    // after the ones added before it.
    void addApp(const AppInfo& app, const std::vector<std::string>& extensions);
    // Starting the application fails from now on.
    void failToStart(const std::string& appId);
    // URLs of the scheme have a handler.
    void addScheme(const std::string& scheme);

    const std::vector<Launch>& launches() const { return launches_; }
    const std::vector<std::string>& openedUrls() const { return openedUrls_; }

    Result<std::vector<AppInfo>> appsForFile(const std::filesystem::path& file) override;
    Status openFileWith(const std::string& appId, const std::filesystem::path& file) override;
    bool canOpenScheme(const std::string& scheme) override;
    Status openUrl(const std::string& url) override;

private:
    struct Entry {
        AppInfo app;
        std::set<std::string> extensions;
    };
    const Entry* find(const std::string& appId) const;

    std::vector<Entry> apps_;
    std::set<std::string> failing_;
    std::set<std::string> schemes_;
    std::vector<Launch> launches_;
    std::vector<std::string> openedUrls_;
};

}  // namespace sb
