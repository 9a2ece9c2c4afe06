/*
 * Keeps one directory watcher per path that needs watching and calls back when nodes may have
 * changed. The watch function builds the object and runs rewatch once. Every change a watcher
 * reports runs rewatch again, which keeps, adds and invalidates watchers so that the map matches
 * what exists now.
 */
#include "app/NodeFolderWatcher.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The folder itself when it exists, else its nearest existing parent; empty when none.
fs::path nearestExisting(fs::path p) {
    // Climbs one parent at a time, e.g. a missing "/a/b/c" with only "/a" present gives "/a". A
    // relative path that runs out of parents ends empty, and so does a path that is its own
    // parent.
    while (!p.empty() && !isDirectory(p)) {
        fs::path parent = p.parent_path();
        if (parent == p) return {};
        p = std::move(parent);
    }
    return p;
}

}  // namespace

std::shared_ptr<NodeFolderWatcher> NodeFolderWatcher::watch(const std::vector<fs::path>& folders,
                                                            std::function<void()> changed) {
    auto self = std::shared_ptr<NodeFolderWatcher>(new NodeFolderWatcher());
    self->changed_ = std::move(changed);
    self->folders_ = folders;
    // present_ starts all false, so the first rewatch sees existing folders as appearing; watch
    // discards that result and does not call changed_. rewatch runs only once self is held by a
    // shared pointer, because it hands watchers weak_from_this.
    self->present_.assign(folders.size(), false);
    (void)self->rewatch();
    return self;
}

NodeFolderWatcher::~NodeFolderWatcher() {
    for (auto& [path, w] : watchers_) w->invalidate();
}

std::vector<fs::path> NodeFolderWatcher::watchedPaths() const {
    std::vector<fs::path> out;
    for (const auto& [path, w] : watchers_) out.push_back(path);
    return out;
}

bool NodeFolderWatcher::rewatch() {
    bool appearedOrWent = false;
    std::map<fs::path, std::shared_ptr<DirectoryWatcher>> next;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const bool present = isDirectory(folders_[i]);
        if (present != present_[i]) appearedOrWent = true;
        present_[i] = present;
        const fs::path target = present ? folders_[i] : nearestExisting(folders_[i]);
        // Missing folders with the same nearest parent share one watcher, and a folder with
        // nothing existing above it is not watched.
        if (target.empty() || next.count(target)) continue;
        // A watcher already on this path is kept instead of being made anew.
        if (auto it = watchers_.find(target); it != watchers_.end()) {
            next.emplace(target, it->second);
        } else if (auto w = DirectoryWatcher::watchFolderWithPath(target.string(), weak_from_this(), {},
                                                                  DirectoryWatcher::Events::entriesOnly)) {
            next.emplace(target, std::move(w));
        }
    }
    // Watchers that the new state no longer needs are invalidated before the map is replaced.
    for (auto& [path, w] : watchers_)
        if (!next.count(path)) w->invalidate();
    watchers_ = std::move(next);
    return appearedOrWent;
}

void NodeFolderWatcher::directoryDidChange(DirectoryWatcher& watcher) {
    // A change inside a node folder counts; one in a parent only when a node folder appeared or went.
    bool inNodeFolder = false;
    for (const auto& [path, w] : watchers_)
        if (w.get() == &watcher) inNodeFolder = std::find(folders_.begin(), folders_.end(), path) != folders_.end();
    // The watcher reporting may be dropped here: it stays alive until this call ends.
    const auto keep = watchers_;
    const bool appearedOrWent = rewatch();
    // E.g. a file added in an existing node folder calls back, but one added in the parent of a
    // missing node folder calls back only when it creates that folder.
    if ((inNodeFolder || appearedOrWent) && changed_) changed_();
}
