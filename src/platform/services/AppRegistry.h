#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

// An application that can open something: its desktop id ("org.gnome.Totem.desktop"),
// the name to show and a themed icon name or icon file path ("" when it has none).
struct AppInfo {
    std::string id;
    std::string name;
    std::string iconName;
    bool operator==(const AppInfo&) const = default;
};

// The desktop's registry of applications: who opens a file's type, launching one of
// them with a file, and URL schemes. Failures change nothing and say why.
class AppRegistry {
public:
    virtual ~AppRegistry() = default;
    // The applications that open the file's type, the default one first. An error
    // when the file is missing or not a regular file; empty when nobody opens it.
    virtual Result<std::vector<AppInfo>> appsForFile(const std::filesystem::path& file) = 0;
    // Starts the application with that id on the file.
    virtual Status openFileWith(const std::string& appId, const std::filesystem::path& file) = 0;
    // Whether some application handles URLs of the scheme ("mailto", "https").
    virtual bool canOpenScheme(const std::string& scheme) = 0;
    // Opens the URL with its scheme's handler.
    virtual Status openUrl(const std::string& url) = 0;
};

// The lower-cased scheme of a URL ("" when it has none or it is malformed).
std::string urlScheme(const std::string& url);
// Ok when the path names an existing regular file (symbolic links followed).
Status checkRegularFile(const std::filesystem::path& file);

}  // namespace sb
