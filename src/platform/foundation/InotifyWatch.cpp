/*
 * Watches files through an inotify descriptor read on a dedicated thread and reports changes to
 * the main run loop. The constructor opens a non-blocking descriptor, add() registers paths on it,
 * and start() creates an eventfd as a stop signal and launches the thread with a strong reference
 * to the shared state. The thread polls both descriptors, drains the inotify queue through the
 * filter, and posts at most one pending call at a time; that call holds only a weak reference and
 * clears the flag before running `changed`. stop() marks the state invalid, signals the eventfd
 * and joins.
 */
#include "platform/foundation/InotifyWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace sb {

// Shared by the object and its thread, so the state lives while the thread holds it; the
// descriptors close in the destructor only when the last strong reference goes.
struct InotifyWatch::Shared {
    int inotifyFd = -1;
    int stopFd = -1;
    std::thread thread;
    // Set by the thread when it posts and cleared by the posted call itself, so every batch read
    // before that call runs folds into it.
    std::atomic<bool> posted{false};
    bool valid = true;              // main thread only
    std::function<void()> changed;  // main thread only
    Filter filter;                  // the watch's thread only

    ~Shared() {
        if (inotifyFd >= 0) close(inotifyFd);
        if (stopFd >= 0) close(stopFd);
    }

    bool counts(const char* buf, ssize_t len) const {
        if (!filter) return true;
        for (ssize_t off = 0; off < len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            if (filter(*ev)) return true;
            // Each record is the fixed header followed by ev->len bytes of name, so the next
            // record starts past both.
            off += ssize_t(sizeof(inotify_event) + ev->len);
        }
        return false;
    }

    static void run(std::shared_ptr<Shared> self) {
        alignas(inotify_event) char buf[8192];
        pollfd fds[2] = {{self->inotifyFd, POLLIN, 0}, {self->stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the stop descriptor, not only POLLIN, ends the thread.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            bool any = false;
            // The descriptor is non-blocking, so reading ends once the queue is empty; counts() is
            // evaluated first on every batch, so an earlier match does not skip the filter on
            // later ones.
            for (ssize_t n; (n = read(self->inotifyFd, buf, sizeof buf)) > 0;) any = self->counts(buf, n) || any;
            if (any && !self->posted.exchange(true)) {
                std::weak_ptr<Shared> weak = self;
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

InotifyWatch::InotifyWatch() : shared_(std::make_shared<Shared>()) {
    shared_->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

InotifyWatch::~InotifyWatch() { stop(); }

bool InotifyWatch::add(const std::string& path, std::uint32_t mask) {
    return shared_->inotifyFd >= 0 && inotify_add_watch(shared_->inotifyFd, path.c_str(), mask) >= 0;
}

bool InotifyWatch::start(std::function<void()> changed, Filter filter) {
    if (shared_->inotifyFd < 0 || shared_->thread.joinable()) return false;
    shared_->stopFd = eventfd(0, EFD_CLOEXEC);
    if (shared_->stopFd < 0) return false;
    shared_->changed = std::move(changed);
    shared_->filter = std::move(filter);
    shared_->thread = std::thread(&Shared::run, shared_);
    return true;
}

void InotifyWatch::stop() {
    // Cleared before the join so a call already posted does nothing when it runs later.
    shared_->valid = false;
    if (shared_->thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!write(shared_->stopFd, &one, sizeof one);
        shared_->thread.join();
    }
}

}  // namespace sb
