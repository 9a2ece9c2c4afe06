#pragma once
#include <functional>
#include <memory>
#include <string>

namespace sb {

// Serial queues with labels on their own threads; the global default and
// background queues (small pools of 4 and 2 threads, labelled "global.default"
// and "global.background") for bounded CPU and disk work: zip, copies, offline
// operations, waveform reads; and the network queue ("network") for work that
// waits on the network or on another thread for long: transfers, their retry
// waits, a reader waiting for a file's bytes. Such waits never run on the global
// pools, so they cannot hold back the work there. mainQueue() posts to
// RunLoop::main(); its label is "main".
// Releasing the last reference to a serial queue runs what is queued, then
// joins its thread; a pending after() keeps the queue alive until it is due.
class DispatchQueue {
public:
    enum class Priority { Default, Background };

    static std::shared_ptr<DispatchQueue> createSerial(const std::string& label);
    static DispatchQueue& global(Priority p = Priority::Default);
    // Each item runs at once on a thread of its own (idle threads are kept a while
    // and used again), up to kMaxNetworkThreads at a time; more items wait their turn.
    static DispatchQueue& network();
    static constexpr int kMaxNetworkThreads = 64;
    static DispatchQueue& mainQueue();
    // Label of the queue running the calling code: "main" on the main thread,
    // "" on a thread that belongs to no queue.
    static std::string currentLabel();

    virtual ~DispatchQueue() = default;
    virtual const std::string& label() const = 0;
    virtual void async(std::function<void()> fn) = 0;
    // Runs fn and waits for it. Calling sync on the queue one is already on deadlocks, as on the platform;
    // here it is detected and runs fn inline instead.
    virtual void sync(const std::function<void()>& fn) = 0;
    // Delayed async on the steady clock (the main queue uses the run loop's clock).
    virtual void after(double delaySeconds, std::function<void()> fn) = 0;
};

}  // namespace sb
