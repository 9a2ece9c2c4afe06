#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "library/DirectoryWatcher.h"

// Watches the folders hosted nodes are installed in and reports, on the main
// loop, that nodes may have been installed or removed. Folders that do not
// exist are skipped.
class NodeFolderWatcher : public DirectoryWatcherDelegate, public std::enable_shared_from_this<NodeFolderWatcher> {
public:
    static std::shared_ptr<NodeFolderWatcher> watch(const std::vector<std::filesystem::path>& folders,
                                                    std::function<void()> changed);
    ~NodeFolderWatcher() override;
    std::size_t watchedCount() const { return watchers_.size(); }

    void directoryDidChange(DirectoryWatcher& watcher) override;

private:
    std::function<void()> changed_;
    std::vector<std::shared_ptr<DirectoryWatcher>> watchers_;
};
