/*
 * Builds a file-sharing action sheet from a list of URL strings: the constructor titles it from
 * the items and adds one action per activity plus Cancel. Each handler runs its activity and then
 * reports through finish. filePaths keeps only items that are file URLs with absolute decoded
 * paths, so every activity works on those paths alone. finish passes the result to the completion
 * handler at most once.
 */
#include "platform/ui/ActivityViewController.h"

#include <algorithm>
#include <utility>

#include "platform/clipboard/SystemClipboard.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"

namespace sb {

namespace {

std::string sheetTitle(const std::vector<std::string>& items) {
    if (items.size() == 1) {
        // One item: a file URL is titled by its last path component, and any other string is shown
        // as it is. Otherwise the count is used, e.g. "3 items" (and "0 items" for an empty list).
        if (auto path = ActivityViewController::pathFromFileURL(items.front())) return lastPathComponent(*path);
        return items.front();
    }
    return std::to_string(items.size()) + " items";
}

}  // namespace

ActivityViewController::ActivityViewController(std::vector<std::string> activityItems)
    : AlertController(sheetTitle(activityItems), "", AlertControllerStyle::ActionSheet), items_(std::move(activityItems)) {
    // The controller outlives its handlers: the alert keeps itself alive until they ran.
    for (const char* activity : {kActivityOpen, kActivityShowInFolder, kActivityCopy})
        addAction(AlertAction::create(activity, AlertAction::Style::Default,
                                      [this, activity](AlertAction&) { finish(activity, performActivity(activity)); }));
    // The cancel handler reports an empty activity that did not complete.
    addAction(AlertAction::create("Cancel", AlertAction::Style::Cancel, [this](AlertAction&) { finish("", false); }));
}

std::string ActivityViewController::fileURL(const std::string& absolutePath) {
    return "file://" + percentEscapePath(absolutePath);
}

std::optional<std::string> ActivityViewController::pathFromFileURL(const std::string& url) {
    constexpr std::string_view prefix = "file://";
    if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    auto path = percentUnescapeBytes(std::string_view(url).substr(prefix.size()));
    // Rejects broken escapes, empty paths and relative paths, so only absolute paths count.
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    return path;
}

std::vector<std::string> ActivityViewController::filePaths() const {
    std::vector<std::string> paths;
    for (const auto& item : items_)
        if (auto p = pathFromFileURL(item)) paths.push_back(*p);
    return paths;
}

bool ActivityViewController::performActivity(const std::string& activityType) {
    const auto paths = filePaths();
    // With no file items, every activity returns false without touching the application or the
    // clipboard.
    if (paths.empty()) return false;
    auto& app = Application::shared();
    if (activityType == kActivityOpen) {
        bool all = true;
        // The call comes before && so that every file is still opened after one fails; the result
        // is true only if all succeeded.
        for (const auto& p : paths) all = app.openFileURL(fileURL(p)) && all;
        return all;
    }
    if (activityType == kActivityShowInFolder) {
        // Files of one folder open it once.
        std::vector<std::string> folders;
        for (const auto& p : paths) {
            auto folder = deletingLastPathComponent(p);
            // Removes duplicate folders and keeps them in the order they were first seen.
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        bool all = true;
        for (const auto& f : folders) all = app.openFileURL(fileURL(f)) && all;
        return all;
    }
    if (activityType == kActivityCopy) {
        // Files on the desktop's clipboard: true only when they are really offered.
        Status st = SystemClipboard::shared().copyFiles(paths);
        if (!st) logLine("Copy failed: " + st.error().message);
        return st.ok();
    }
    return false;
}

void ActivityViewController::finish(const std::string& activityType, bool completed) {
    // exchange empties the handler before calling it, so a second finish, including one made from
    // inside the handler, does nothing.
    if (auto f = std::exchange(completion_, nullptr)) f(activityType, completed);
}

}  // namespace sb
