#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct inotify_event;

namespace sb {

// An inotify descriptor read by a small thread. The thread posts at most one call to
// the main loop at a time; events arriving before that call runs are merged into it.
// Create, use and destroy it on the main thread; no call comes after stop().
class InotifyWatch {
public:
    // Whether an event counts; called on the watch's thread.
    using Filter = std::function<bool(const inotify_event&)>;

    InotifyWatch();
    ~InotifyWatch();
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Before start(); false when the path cannot be watched.
    bool add(const std::string& path, std::uint32_t mask);
    // Calls `changed` on the main loop after events that pass the filter (every event without one).
    bool start(std::function<void()> changed, Filter filter = {});
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace sb
