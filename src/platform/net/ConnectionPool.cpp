/*
 * Runs queued jobs on a lazily grown set of threads that share one mutex-guarded queue. enqueue
 * wakes an idle thread or starts a new one, and shutdown lets the threads drain the queue before
 * joining them.
 */
#include "platform/net/ConnectionPool.h"

#include <algorithm>

namespace sb {

ConnectionPool::ConnectionPool(std::size_t maxThreads) : maxThreads_(std::max<std::size_t>(1, maxThreads)) {}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    // A job already waiting for an idle thread counts against it.
    if (idle_ >= jobs_.size() || threads_.size() >= maxThreads_) {
        wake_.notify_one();
        return;
    }
    // Example: with one idle thread and two queued jobs, the second job has no taker, so a thread
    // is started.
    threads_.emplace_back([this] { work(); });
}

void ConnectionPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return !jobs_.empty() || shuttingDown_; });
        --idle_;
        // This is reached only once shuttingDown_ is set, so queued jobs still run before the
        // thread ends.
        if (jobs_.empty()) return;  // shutting down with nothing left to run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void ConnectionPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
}

}  // namespace sb
