#include "app/NodeFolderWatcher.h"

#include <system_error>

std::shared_ptr<NodeFolderWatcher> NodeFolderWatcher::watch(const std::vector<std::filesystem::path>& folders,
                                                            std::function<void()> changed) {
    auto self = std::shared_ptr<NodeFolderWatcher>(new NodeFolderWatcher());
    self->changed_ = std::move(changed);
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        if (auto w = DirectoryWatcher::watchFolderWithPath(folder.string(), self->weak_from_this())) {
            self->watchers_.push_back(std::move(w));
        }
    }
    return self;
}

NodeFolderWatcher::~NodeFolderWatcher() {
    for (auto& w : watchers_) w->invalidate();
}

void NodeFolderWatcher::directoryDidChange(DirectoryWatcher&) {
    if (changed_) changed_();
}
