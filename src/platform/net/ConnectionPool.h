#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sb {

// The HTTP server's worker threads: a thread is started for a job when none is free,
// up to `maxThreads`; beyond that jobs wait their turn. Jobs never wait for the
// network, so a few threads keep up with any number of connections.
class ConnectionPool {
public:
    explicit ConnectionPool(std::size_t maxThreads);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void enqueue(std::function<void()> fn);
    // Runs what is queued, then joins every thread.
    void shutdown();

private:
    void work();

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool shuttingDown_ = false;
};

}  // namespace sb
