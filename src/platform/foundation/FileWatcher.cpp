#include "platform/foundation/FileWatcher.h"

#include <sys/inotify.h>

#include "platform/foundation/InotifyWatch.h"
#include "platform/foundation/Paths.h"

namespace sb {

std::unique_ptr<FileWatcher> FileWatcher::watch(const std::string& path, std::function<void()> changed) {
    if (path.empty()) return nullptr;
    std::unique_ptr<FileWatcher> w(new FileWatcher);
    w->path_ = path;
    w->watch_ = std::make_unique<InotifyWatch>();
    const std::string folder = deletingLastPathComponent(path);
    // Written and closed, attributes changed (a touch), another file put in its place, or
    // gone (removed or renamed away).
    const uint32_t mask = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
    if (!w->watch_->add(folder.empty() ? "." : folder, mask)) return nullptr;
    auto onlyThisName = [name = lastPathComponent(path)](const inotify_event& ev) {
        return ev.len > 0 && name == ev.name;
    };
    if (!w->watch_->start(std::move(changed), onlyThisName)) return nullptr;
    return w;
}

FileWatcher::~FileWatcher() = default;

}  // namespace sb
