#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/net/ConnectionPool.h"
#include "platform/net/HttpConnection.h"
#include "platform/net/HttpLimits.h"

namespace sb {

// The HTTP server's network side on one thread: accepts connections, reads and writes
// every socket without blocking (epoll), applies the limits' deadlines, and hands a
// connection to a worker only when it has work that needs no network. A client that
// is slow or silent holds a small buffer, never a thread.
class HttpEventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void(HttpConnection&)>;

    // Serves the listening socket `listenFd` (which it closes in the end); `work` runs a
    // connection's turn on a worker thread.
    HttpEventLoop(int listenFd, const HttpLimits& limits, Work work);
    ~HttpEventLoop();
    HttpEventLoop(const HttpEventLoop&) = delete;
    HttpEventLoop& operator=(const HttpEventLoop&) = delete;

    // Serves until stop(); returns once every connection has ended and the workers stopped.
    void run();
    // From any thread: stop taking connections and end those there are.
    void stop();

private:
    struct Slot {
        std::unique_ptr<HttpConnection> connection;
        std::uint32_t events = 0;  // what epoll watches; 0 when not registered
        bool onWorker = false;
    };

    void acceptAll(Clock::time_point now);
    void setAccepting(bool on);
    void serve(int fd, std::uint32_t events, Clock::time_point now);
    // Registers what the connection waits for, hands it to a worker, or closes it.
    void update(int fd, Slot& slot, Clock::time_point now);
    void close(int fd);
    void takeBack(Clock::time_point now);
    void checkDeadlines(Clock::time_point now);

    const HttpLimits limits_;
    const Work work_;
    const std::size_t maxConnections_;
    int listen_;
    int epoll_;
    int wake_;
    bool accepting_ = false;
    Clock::time_point acceptPausedUntil_{};
    bool stopped_ = false;
    std::atomic<bool> stopRequested_{false};
    std::unordered_map<int, Slot> slots_;
    std::vector<char> scratch_;
    std::mutex backMutex_;
    std::vector<int> back_;  // connections workers handed back
    ConnectionPool pool_;
};

}  // namespace sb
