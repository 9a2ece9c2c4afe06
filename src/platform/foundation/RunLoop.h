#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Clock.h"

namespace sb {

class RunLoop;
namespace detail {
struct RunLoopState;
}

// A repeating or one-shot timer on a run loop. Invalidate to stop it; the loop
// keeps it alive until it fires for the last time or is invalidated.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    // Takes the timer off its loop at once; safe inside its own callback.
    void invalidate();
    bool isValid() const;
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Next time the timer is due on its loop's clock.
    double fireTime() const { return fireTime_; }

private:
    friend class RunLoop;
    friend struct detail::RunLoopState;
    Timer(double interval, bool repeats, std::function<void(Timer&)> fn)
        : interval_(interval), repeats_(repeats), fn_(std::move(fn)) {}
    double interval_;
    bool repeats_;
    double fireTime_ = 0;
    std::atomic<bool> valid_{true};
    std::function<void(Timer&)> fn_;
    std::weak_ptr<detail::RunLoopState> loop_;
    std::uint64_t seq_ = 0;   // insertion order among timers due at the same time
    bool firing_ = false;     // the callback is running (guarded by the loop's mutex)
};

using TaskId = std::uint64_t;

// The main thread's loop: posted tasks (from any thread), delayed calls and
// timers on its clock, and nested runs (progress box and dialogs spin it).
// post(), wake(), stop(), after(), cancel() and scheduleTimer() may be called
// from any thread; the run operations only on the loop's own thread.
class RunLoop {
public:
    explicit RunLoop(std::shared_ptr<Clock> clock = makeSteadyClock());
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The process's main loop, created on first use on the calling thread,
    // which becomes the main thread.
    static RunLoop& main();
    // Tests: replace the main loop's clock (e.g. with a ManualClock). Pending
    // delayed calls and timers keep their due times; discardPending() first.
    void setClock(std::shared_ptr<Clock> clock);
    Clock& clock() const;
    std::shared_ptr<Clock> clockPtr() const;
    double now() const;

    // Thread-safe: runs fn on the loop's thread in FIFO order.
    void post(std::function<void()> fn);
    // Delayed call on the loop's clock; cancel() before it runs to drop it.
    TaskId after(double delaySeconds, std::function<void()> fn);
    bool cancel(TaskId id);
    // Delayed calls and timers due at the same time run in the order they were
    // scheduled. A repeating timer is next due at its previous due time plus its
    // interval; ticks it fell behind on are skipped, not fired in a burst.
    std::shared_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void(Timer&)> fn);

    // Runs what is due now (posted tasks, then due delayed calls and timers);
    // with a steady clock waits at most maxWaitSeconds for something to arrive.
    // Answers whether anything ran.
    bool runOnce(double maxWaitSeconds = 0.0);
    // Runs for the given time. With a manual clock the clock is advanced from
    // due time to due time, so everything scheduled within the span fires in order.
    void runFor(double seconds);
    // Runs until nothing is due now (timers in the future do not count).
    void runUntilIdle();
    // Runs until pred() is true or the timeout passes; answers pred().
    // A manual clock is not advanced: the timeout is then real time, spent
    // waiting for work posted from other threads.
    bool runUntil(const std::function<bool()>& pred, double timeoutSeconds);
    // Runs until stop().
    void run();
    void stop();
    // Ends a runOnce() that is waiting, without posting anything.
    void wake();

    // Tests: drops every posted task, delayed call and timer (timers are invalidated).
    void discardPending();

    bool isLoopThread() const;
    // Time of the next delayed call or timer, or a negative number if none.
    double nextDueTime() const;
    // Any posted task, delayed call or timer waiting, due or not.
    bool hasPendingWork() const;

private:
    bool runPass();
    void waitForWork(double maxSeconds, bool untilNextDue);
    std::shared_ptr<detail::RunLoopState> impl_;
};

bool isMainThread();

}  // namespace sb
