#include "platform/foundation/DispatchQueue.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace sb {

namespace {

// The queue whose work the calling thread is running, and its label.
thread_local const void* tCurrentQueue = nullptr;
thread_local const std::string* tCurrentLabel = nullptr;

struct QueueScope {
    const void* savedQueue;
    const std::string* savedLabel;
    QueueScope(const void* q, const std::string* label) : savedQueue(tCurrentQueue), savedLabel(tCurrentLabel) {
        tCurrentQueue = q;
        tCurrentLabel = label;
    }
    ~QueueScope() {
        tCurrentQueue = savedQueue;
        tCurrentLabel = savedLabel;
    }
};

void nameThread(const std::string& label) {
    std::string name = label.substr(0, 15);  // the kernel keeps 15 characters
    pthread_setname_np(pthread_self(), name.c_str());
}

// Posts fn through `submit` and waits for it; an exception fn throws reaches the caller.
void runAndWait(const std::function<void()>& fn, const std::function<void(std::function<void()>)>& submit) {
    std::promise<void> done;
    auto finished = done.get_future();
    submit([&fn, &done] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

// A FIFO of work shared by the queue object and its worker threads, so a worker
// may outlive the queue while it drains.
struct WorkList {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool closing = false;

    void push(std::function<void()> fn) {
        {
            std::lock_guard lock(m);
            tasks.push_back(std::move(fn));
        }
        cv.notify_one();
    }
    // Runs tasks until the list is closed and empty.
    void work(const void* queue, const std::string* label) {
        QueueScope scope(queue, label);
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return closing || !tasks.empty(); });
                if (tasks.empty()) return;
                fn = std::move(tasks.front());
                tasks.pop_front();
            }
            fn();
        }
    }
};

// One steady-clock timer thread hands delayed work to its queue when due.
class DelayedDispatcher {
public:
    static DelayedDispatcher& shared() {
        static DelayedDispatcher* d = new DelayedDispatcher();  // process lifetime
        return *d;
    }
    // `deliver` runs on the timer thread when due; it should only hand work on.
    void schedule(double delaySeconds, std::function<void()> deliver) {
        auto due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(std::max(0.0, delaySeconds)));
        {
            std::lock_guard lock(m_);
            pending_.emplace(std::make_pair(due, seq_++), std::move(deliver));
            if (!started_) {
                std::thread([this] { loop(); }).detach();
                started_ = true;
            }
        }
        cv_.notify_one();
    }

private:
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
    void loop() {
        nameThread("dispatch.after");
        std::unique_lock lock(m_);
        for (;;) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = pending_.begin();
            if (first->first.first > std::chrono::steady_clock::now()) {
                cv_.wait_until(lock, first->first.first);
                continue;
            }
            auto deliver = std::move(first->second);
            pending_.erase(first);
            lock.unlock();
            deliver();
            deliver = nullptr;  // may drop the last reference to a queue: outside the lock
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::map<Key, std::function<void()>> pending_;
    std::uint64_t seq_ = 0;
    bool started_ = false;
};

// A queue whose work runs on threads of its own, fed from one work list.
class WorkListQueue : public DispatchQueue {
public:
    explicit WorkListQueue(std::string label) : label_(std::move(label)), work_(std::make_shared<WorkList>()) {}
    const std::string& label() const override { return label_; }
    void async(std::function<void()> fn) override {
        if (fn) work_->push(std::move(fn));
    }
    void sync(const std::function<void()>& fn) override {
        // Inline on one of our own threads: waiting on the list would deadlock a
        // serial queue and could exhaust a pool.
        if (tCurrentQueue == queueKey()) {
            fn();
            return;
        }
        runAndWait(fn, [this](std::function<void()> task) { work_->push(std::move(task)); });
    }

protected:
    // What the queue's threads mark as the current queue.
    const void* queueKey() const { return this; }

    std::string label_;
    std::shared_ptr<WorkList> work_;
};

class SerialQueue : public WorkListQueue, public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(std::string label) : WorkListQueue(std::move(label)) {
        worker_ = std::thread([work = work_, label = label_, self = queueKey()] {
            nameThread(label);
            work->work(self, &label);
        });
    }
    // Drains what is queued, then joins. When the last reference goes on the
    // queue's own thread the worker is left to finish by itself.
    ~SerialQueue() override {
        {
            std::lock_guard lock(work_->m);
            work_->closing = true;
        }
        work_->cv.notify_all();
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
    // The queue stays alive until the delayed work has been handed to it.
    void after(double delaySeconds, std::function<void()> fn) override {
        DelayedDispatcher::shared().schedule(delaySeconds,
                                             [self = shared_from_this(), fn = std::move(fn)]() mutable {
                                                 self->async(std::move(fn));
                                             });
    }

private:
    std::thread worker_;
};

class GlobalQueue : public WorkListQueue {
public:
    GlobalQueue(std::string label, int threads) : WorkListQueue(std::move(label)) {
        for (int i = 0; i < threads; ++i)
            std::thread([work = work_, this] {
                nameThread(label_);
                work->work(queueKey(), &label_);
            }).detach();
    }
    void after(double delaySeconds, std::function<void()> fn) override {
        DelayedDispatcher::shared().schedule(delaySeconds,
                                             [this, fn = std::move(fn)]() mutable { async(std::move(fn)); });
    }
};

// Starts a thread for an item that no idle thread can take at once, so a long wait
// never holds another item back; a thread idle for a while ends.
class NetworkQueue : public DispatchQueue {
public:
    NetworkQueue(std::string label, int maxThreads) : label_(std::move(label)), maxThreads_(maxThreads) {}
    const std::string& label() const override { return label_; }
    void async(std::function<void()> fn) override {
        if (!fn) return;
        bool start = false;
        {
            std::lock_guard lock(m_);
            tasks_.push_back(std::move(fn));
            if (static_cast<int>(tasks_.size()) > idle_ && threads_ < maxThreads_) {
                ++threads_;
                start = true;
            }
        }
        if (start)
            std::thread([this] { work(); }).detach();
        else
            cv_.notify_one();
    }
    void sync(const std::function<void()>& fn) override {
        if (tCurrentQueue == this) {
            fn();
            return;
        }
        runAndWait(fn, [this](std::function<void()> task) { async(std::move(task)); });
    }
    void after(double delaySeconds, std::function<void()> fn) override {
        DelayedDispatcher::shared().schedule(delaySeconds,
                                             [this, fn = std::move(fn)]() mutable { async(std::move(fn)); });
    }

private:
    static constexpr auto kIdleTime = std::chrono::seconds(10);

    void work() {
        nameThread(label_);
        QueueScope scope(this, &label_);
        std::unique_lock lock(m_);
        for (;;) {
            ++idle_;
            const bool woken = cv_.wait_for(lock, kIdleTime, [this] { return !tasks_.empty(); });
            --idle_;
            if (!woken) {
                --threads_;
                return;
            }
            auto fn = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            fn();
            fn = nullptr;  // what it holds goes outside the lock
            lock.lock();
        }
    }

    const std::string label_;
    const int maxThreads_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    int threads_ = 0;
    int idle_ = 0;
};

class MainQueue : public DispatchQueue {
public:
    const std::string& label() const override { return label_; }
    void async(std::function<void()> fn) override { RunLoop::main().post(std::move(fn)); }
    void sync(const std::function<void()>& fn) override {
        if (isMainThread()) {
            fn();
            return;
        }
        runAndWait(fn, [](std::function<void()> task) { RunLoop::main().post(std::move(task)); });
    }
    void after(double delaySeconds, std::function<void()> fn) override {
        RunLoop::main().after(delaySeconds, std::move(fn));
    }

private:
    const std::string label_ = "main";
};

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const std::string& label) {
    return std::make_shared<SerialQueue>(label);
}

DispatchQueue& DispatchQueue::global(Priority p) {
    // Process lifetime: their threads never end.
    static GlobalQueue* defaultQueue = new GlobalQueue("global.default", 4);
    static GlobalQueue* backgroundQueue = new GlobalQueue("global.background", 2);
    return p == Priority::Background ? *backgroundQueue : *defaultQueue;
}

DispatchQueue& DispatchQueue::network() {
    static NetworkQueue* queue = new NetworkQueue("network", kMaxNetworkThreads);  // process lifetime
    return *queue;
}

DispatchQueue& DispatchQueue::mainQueue() {
    static MainQueue* q = new MainQueue();
    return *q;
}

std::string DispatchQueue::currentLabel() {
    if (tCurrentLabel) return *tCurrentLabel;
    return isMainThread() ? "main" : "";
}

}  // namespace sb
