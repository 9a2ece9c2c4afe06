#include "library/DirectoryWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

// An inotify descriptor read by a small thread. The thread only posts one call to
// the main loop at a time; events arriving before that call runs are merged into it.
struct DirectoryWatcher::Source {
    int inotifyFd = -1;
    int stopFd = -1;
    std::thread thread;
    std::atomic<bool> posted{false};
    bool valid = true;            // main thread only
    DirectoryWatcher* owner = nullptr;  // main thread only, valid while `valid`

    ~Source() {
        if (inotifyFd >= 0) close(inotifyFd);
        if (stopFd >= 0) close(stopFd);
    }

    void stop() {
        valid = false;
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(stopFd, &one, sizeof one);
            thread.join();
        }
    }

    static void deliver(const std::shared_ptr<Source>& self) {
        self->posted.store(false);
        if (!self->valid || !self->owner) return;
        if (auto d = self->owner->delegate_.lock()) d->directoryDidChange(*self->owner);
    }

    static void run(std::shared_ptr<Source> self) {
        alignas(inotify_event) char buf[4096];
        pollfd fds[2] = {{self->inotifyFd, POLLIN, 0}, {self->stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            bool any = false;
            while (read(self->inotifyFd, buf, sizeof buf) > 0) any = true;
            if (any && !self->posted.exchange(true)) {
                std::weak_ptr<Source> weak = self;
                sb::RunLoop::main().post([weak] {
                    if (auto s = weak.lock()) deliver(s);
                });
            }
        }
    }
};

std::shared_ptr<DirectoryWatcher> DirectoryWatcher::watchFolderWithPath(
    const std::string& path, std::weak_ptr<DirectoryWatcherDelegate> delegate, const std::string& parentsBelow) {
    if (path.empty() || delegate.expired()) return nullptr;
    auto watcher = std::make_shared<DirectoryWatcher>();
    watcher->setDelegate(std::move(delegate));
    if (!watcher->startMonitoringDirectory(path, parentsBelow)) return nullptr;
    return watcher;
}

DirectoryWatcher::~DirectoryWatcher() { invalidate(); }

bool DirectoryWatcher::startMonitoringDirectory(const std::string& path, const std::string& parentsBelow) {
    if (source_) return true;
    auto src = std::make_shared<Source>();
    src->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (src->inotifyFd < 0) return false;
    // Entries added, removed or renamed: the folder's own write events; and the folder
    // itself removed or moved away.
    const uint32_t mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(src->inotifyFd, path.c_str(), mask) < 0) return false;
    if (!parentsBelow.empty()) {
        const std::string top = sb::standardizingPath(parentsBelow);
        for (std::string up = sb::deletingLastPathComponent(sb::standardizingPath(path));
             up.size() > top.size() && up.starts_with(top + "/"); up = sb::deletingLastPathComponent(up))
            (void)inotify_add_watch(src->inotifyFd, up.c_str(), IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    src->stopFd = eventfd(0, EFD_CLOEXEC);
    if (src->stopFd < 0) return false;
    src->owner = this;
    src->thread = std::thread(&Source::run, src);
    source_ = std::move(src);
    return true;
}

void DirectoryWatcher::invalidate() {
    if (!source_) return;
    source_->stop();
    source_->owner = nullptr;
    source_.reset();
}
