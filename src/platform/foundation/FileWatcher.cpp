#include "platform/foundation/FileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

namespace sb {

// An inotify descriptor on the folder, read by a small thread that posts at most one
// call to the main loop at a time.
struct FileWatcher::Source {
    int inotifyFd = -1;
    int stopFd = -1;
    std::string name;
    std::function<void()> changed;  // main thread only
    std::thread thread;
    std::atomic<bool> posted{false};
    bool valid = true;  // main thread only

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

    // Whether the buffer holds an event about the watched name.
    bool mentionsName(const char* buf, ssize_t len) const {
        for (ssize_t off = 0; off < len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            if (ev->len > 0 && name == ev->name) return true;
            off += ssize_t(sizeof(inotify_event) + ev->len);
        }
        return false;
    }

    static void run(std::shared_ptr<Source> self) {
        alignas(inotify_event) char buf[8192];
        pollfd fds[2] = {{self->inotifyFd, POLLIN, 0}, {self->stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            bool any = false;
            for (ssize_t n; (n = read(self->inotifyFd, buf, sizeof buf)) > 0;) any = any || self->mentionsName(buf, n);
            if (any && !self->posted.exchange(true)) {
                std::weak_ptr<Source> weak = self;
                RunLoop::main().post([weak] {
                    auto s = weak.lock();
                    if (!s) return;
                    s->posted.store(false);
                    if (s->valid && s->changed) s->changed();
                });
            }
        }
    }
};

std::unique_ptr<FileWatcher> FileWatcher::watch(const std::string& path, std::function<void()> changed) {
    if (path.empty()) return nullptr;
    std::unique_ptr<FileWatcher> w(new FileWatcher);
    w->path_ = path;
    auto src = std::make_shared<Source>();
    src->name = lastPathComponent(path);
    src->changed = std::move(changed);
    src->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (src->inotifyFd < 0) return nullptr;
    const std::string folder = deletingLastPathComponent(path);
    // Written and closed, attributes changed (a touch), or another file put in its place.
    const uint32_t mask = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;
    if (inotify_add_watch(src->inotifyFd, folder.empty() ? "." : folder.c_str(), mask) < 0) return nullptr;
    src->stopFd = eventfd(0, EFD_CLOEXEC);
    if (src->stopFd < 0) return nullptr;
    src->thread = std::thread(&Source::run, src);
    w->source_ = std::move(src);
    return w;
}

FileWatcher::~FileWatcher() {
    if (source_) source_->stop();
}

}  // namespace sb
