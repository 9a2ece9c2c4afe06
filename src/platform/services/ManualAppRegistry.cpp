/*
 * Implements the test registry's lookups and launches: applications are matched to a file by its
 * lower-cased extension, schemes are stored lower-cased, and each successful launch or URL open is
 * appended to a list the test reads back. Files go through checkRegularFile before any lookup, so
 * a missing file fails before an application is chosen or a launch is recorded.
 */
#include "platform/services/ManualAppRegistry.h"

#include <algorithm>
#include <cctype>

namespace sb {

namespace {

// The cast to unsigned char keeps bytes above 0x7f non-negative, as std::tolower requires.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string extensionOf(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // extension() keeps the dot, so substr(1) drops it: "Song.WAV" gives ".WAV", then "wav". A
    // file without an extension gives "", which matches only an application added with an empty
    // extension.
    return lower(ext.empty() ? ext : ext.substr(1));
}

}  // namespace

void ManualAppRegistry::addApp(const AppInfo& app, const std::vector<std::string>& extensions) {
    Entry e{app, {}};
    for (const auto& ext : extensions) e.extensions.insert(lower(ext));
    apps_.push_back(std::move(e));
}

void ManualAppRegistry::failToStart(const std::string& appId) { failing_.insert(appId); }

void ManualAppRegistry::addScheme(const std::string& scheme) { schemes_.insert(lower(scheme)); }

// Linear search; when one id was added twice, the first entry wins.
const ManualAppRegistry::Entry* ManualAppRegistry::find(const std::string& appId) const {
    for (const auto& e : apps_)
        if (e.app.id == appId) return &e;
    return nullptr;
}

Result<std::vector<AppInfo>> ManualAppRegistry::appsForFile(const std::filesystem::path& file) {
    if (auto st = checkRegularFile(file); !st) return st.error();
    std::vector<AppInfo> out;
    std::string ext = extensionOf(file);
    // Matching applications come back in the order they were added.
    for (const auto& e : apps_)
        if (e.extensions.count(ext)) out.push_back(e.app);
    return out;
}

Status ManualAppRegistry::openFileWith(const std::string& appId, const std::filesystem::path& file) {
    if (auto st = checkRegularFile(file); !st) return st;
    const Entry* e = find(appId);
    // The id is looked up before failing_, so failToStart on an id never added still reports it as
    // not installed.
    if (!e) return makeError("The application \"" + appId + "\" cannot be started: it is not installed.");
    if (failing_.count(appId)) return makeError("\"" + e->app.name + "\" cannot be started.");
    launches_.push_back({appId, file});
    return {};
}

bool ManualAppRegistry::canOpenScheme(const std::string& scheme) {
    return schemes_.count(lower(scheme)) > 0;
}

Status ManualAppRegistry::openUrl(const std::string& url) {
    std::string scheme = urlScheme(url);
    if (scheme.empty()) return makeError("\"" + url + "\" is not a web address.");
    if (!schemes_.count(scheme)) return makeError("No application opens \"" + scheme + "\" addresses.");
    // Only accepted URLs are recorded; refused ones leave openedUrls unchanged.
    openedUrls_.push_back(url);
    return {};
}

}  // namespace sb
