#include "library/DirectoryWatcher.h"

#include <sys/inotify.h>

#include <cstdint>

#include "platform/foundation/InotifyWatch.h"
#include "platform/foundation/Paths.h"

std::shared_ptr<DirectoryWatcher> DirectoryWatcher::watchFolderWithPath(
    const std::string& path, std::weak_ptr<DirectoryWatcherDelegate> delegate, const std::string& parentsBelow,
    Events events) {
    if (path.empty() || delegate.expired()) return nullptr;
    auto watcher = std::make_shared<DirectoryWatcher>();
    watcher->setDelegate(std::move(delegate));
    if (!watcher->startMonitoringDirectory(path, parentsBelow, events)) return nullptr;
    return watcher;
}

DirectoryWatcher::DirectoryWatcher() = default;

DirectoryWatcher::~DirectoryWatcher() { invalidate(); }

bool DirectoryWatcher::startMonitoringDirectory(const std::string& path, const std::string& parentsBelow,
                                                Events events) {
    if (source_) return true;
    auto src = std::make_unique<sb::InotifyWatch>();
    // Entries added, removed or renamed: the folder's own write events; and the folder
    // itself removed or moved away.
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // A file rewritten in place or touched keeps its entry: its close after writing (not
    // every write, which would flood while it is written) and its attribute changes.
    if (events == Events::entriesAndFiles) mask |= IN_CLOSE_WRITE | IN_ATTRIB;
    if (!src->add(path, mask)) return false;
    if (!parentsBelow.empty()) {
        const std::string top = sb::standardizingPath(parentsBelow);
        for (std::string up = sb::deletingLastPathComponent(sb::standardizingPath(path));
             up.size() > top.size() && up.starts_with(top + "/"); up = sb::deletingLastPathComponent(up))
            (void)src->add(up, IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    // The watch stops before this watcher goes (invalidate), so the call may use it.
    if (!src->start([this] {
            if (auto d = delegate_.lock()) d->directoryDidChange(*this);
        }))
        return false;
    source_ = std::move(src);
    return true;
}

void DirectoryWatcher::invalidate() {
    if (!source_) return;
    source_->stop();
    source_.reset();
}
