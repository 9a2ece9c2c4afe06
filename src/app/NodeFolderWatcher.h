#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "library/DirectoryWatcher.h"

// Watches the folders hosted nodes are installed in and reports, on the main
// loop, that nodes may have been installed or removed. A folder that does not
// exist yet is waited for: its nearest existing parent is watched until it
// appears, and a folder that goes away is waited for again the same way.
class NodeFolderWatcher : public DirectoryWatcherDelegate, public std::enable_shared_from_this<NodeFolderWatcher> {
public:
    static std::shared_ptr<NodeFolderWatcher> watch(const std::vector<std::filesystem::path>& folders,
                                                    std::function<void()> changed);
    ~NodeFolderWatcher() override;
    // Folders watched now: each node folder that exists, else its nearest existing parent.
    std::vector<std::filesystem::path> watchedPaths() const;
    std::size_t watchedCount() const { return watchers_.size(); }

    void directoryDidChange(DirectoryWatcher& watcher) override;

private:
    // Watches what the folders need now; true when a node folder appeared or went away.
    bool rewatch();

    std::function<void()> changed_;
    std::vector<std::filesystem::path> folders_;
    std::vector<bool> present_;  // per folder: it existed at the last look
    std::map<std::filesystem::path, std::shared_ptr<DirectoryWatcher>> watchers_;
};
