/*
 * Implements a run loop whose queues live in a shared RunLoopState guarded by one mutex, so any
 * thread may add work. post() appends to a FIFO deque, and after() and scheduleTimer() insert into
 * a map ordered by due time and sequence. The run operations all funnel into runPass(), which
 * drains the work present on entry, and waitForWork(), which sleeps on the condition variable
 * until a post, schedule, wake, stop or clock change arrives. Timers hold only a weak pointer to
 * the state. Callbacks being dropped are moved into locals and destroyed after the lock is
 * released.
 */
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace sb {

namespace {
// Repeating timers faster than this would starve everything else.
constexpr double kMinRepeatInterval = 1e-4;
// How often a waiting run re-checks a predicate that other threads may flip
// without posting anything.
constexpr double kPollSlice = 0.01;

// Real monotonic seconds, independent of the loop's clock; runUntil uses it so its timeout passes
// even while a manual clock stands still.
double steadyNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
}  // namespace

namespace detail {

struct RunLoopState {
    using Key = std::pair<double, std::uint64_t>;  // (due time, insertion sequence)
    // after() fills call and scheduleTimer() fills timer; runPass tells the two apart by whether
    // timer is set.
    struct Entry {
        std::function<void()> call;      // delayed call
        std::shared_ptr<Timer> timer;    // or a timer
    };
    struct Posted {
        // Lets runPass stop at the tasks that existed when the pass began.
        std::uint64_t seq;
        std::function<void()> fn;
    };

    // Guards every field below and the Timer fields the loop touches (fireTime_, seq_, firing_,
    // fn_).
    mutable std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<Clock> clock;
    // Set to the thread that constructs the state, the only thread isLoopThread() accepts.
    std::thread::id owner = std::this_thread::get_id();

    std::deque<Posted> posted;
    std::uint64_t nextPostSeq = 1;
    std::map<Key, Entry> scheduled;
    // Lets cancel() rebuild a delayed call's map key from its id alone; an id absent here has
    // already run or been cancelled.
    std::unordered_map<TaskId, double> delayedDue;  // delayed call id -> due time
    std::uint64_t nextSeq = 1;
    std::uint64_t generation = 0;  // bumped on every post or schedule, ends waits
    // Set by wake() and cleared after every waitForWork, so one wake ends only the wait in
    // progress or the next one.
    bool woken = false;
    bool stopRequested = false;

    // Caller holds m.
    void insertTimer(const std::shared_ptr<Timer>& t, double due) {
        // Every insertion or reinsertion takes a fresh sequence number, so a timer rescheduled
        // during a pass gets a sequence at or above that pass's limit and does not fire twice in
        // it.
        t->fireTime_ = due;
        t->seq_ = nextSeq++;
        scheduled.emplace(Key{due, t->seq_}, Entry{nullptr, t});
        ++generation;
    }

    // Caller holds m. Answers the timer's callback to drop outside the lock.
    std::function<void(Timer&)> removeTimer(Timer& t) {
        t.valid_ = false;
        // While the timer is firing, runPass has already erased its entry, so this lookup can
        // miss.
        auto it = scheduled.find(Key{t.fireTime_, t.seq_});
        if (it != scheduled.end() && it->second.timer.get() == &t) scheduled.erase(it);
        if (t.firing_) return nullptr;  // the loop drops it once the callback returns
        return std::exchange(t.fn_, nullptr);
    }
};

}  // namespace detail

using detail::RunLoopState;

// ---- Timer

void Timer::invalidate() {
    // Declared before the lock, so the callback handed back by removeTimer is destroyed after the
    // mutex is released.
    std::function<void(Timer&)> dropped;
    if (auto loop = loop_.lock()) {
        std::lock_guard lock(loop->m);
        dropped = loop->removeTimer(*this);
    } else {
        // The loop is gone, so there is no entry to remove; only the flag changes and the callback
        // stays with the timer.
        valid_ = false;
    }
}

bool Timer::isValid() const { return valid_; }

// ---- RunLoop

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : impl_(std::make_shared<RunLoopState>()) {
    // A null clock falls back to a steady clock, so impl_->clock is never null.
    impl_->clock = clock ? std::move(clock) : makeSteadyClock();
}

RunLoop::~RunLoop() { discardPending(); }

RunLoop& RunLoop::main() {
    // Never destroyed: queues and late callbacks may still post to it at exit.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(impl_->m);
    impl_->clock = clock ? std::move(clock) : makeSteadyClock();
    // Bumping generation ends any current wait, so it recomputes its timeout against the new
    // clock.
    ++impl_->generation;
    impl_->cv.notify_all();
}

Clock& RunLoop::clock() const { return *clockPtr(); }

std::shared_ptr<Clock> RunLoop::clockPtr() const {
    std::lock_guard lock(impl_->m);
    return impl_->clock;
}

double RunLoop::now() const { return clockPtr()->now(); }

void RunLoop::post(std::function<void()> fn) {
    // An empty function is ignored rather than queued, so runPass never calls an empty posted
    // task.
    if (!fn) return;
    {
        std::lock_guard lock(impl_->m);
        // Sequence numbers grow by one per post, so the deque stays sorted by seq.
        impl_->posted.push_back({impl_->nextPostSeq++, std::move(fn)});
        ++impl_->generation;
    }
    impl_->cv.notify_all();
}

TaskId RunLoop::after(double delaySeconds, std::function<void()> fn) {
    TaskId id;
    {
        std::lock_guard lock(impl_->m);
        // A negative delay counts as zero: after(-5, f) at clock time 100 is due at 100.
        double due = impl_->clock->now() + std::max(0.0, delaySeconds);
        // The id doubles as the entry's sequence number in the map key.
        id = impl_->nextSeq++;
        impl_->scheduled.emplace(RunLoopState::Key{due, id}, RunLoopState::Entry{std::move(fn), nullptr});
        impl_->delayedDue.emplace(id, due);
        ++impl_->generation;
    }
    impl_->cv.notify_all();
    return id;
}

bool RunLoop::cancel(TaskId id) {
    // Holds the cancelled call; it is declared before the lock, so the lock is released first and
    // the call destroyed afterwards.
    std::function<void()> dropped;
    std::lock_guard lock(impl_->m);
    auto d = impl_->delayedDue.find(id);
    // False when the id is unknown, already ran (runPass erases it from delayedDue) or was
    // cancelled before.
    if (d == impl_->delayedDue.end()) return false;
    auto it = impl_->scheduled.find({d->second, id});
    if (it != impl_->scheduled.end()) {
        dropped = std::move(it->second.call);
        impl_->scheduled.erase(it);
    }
    impl_->delayedDue.erase(d);
    return true;
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(double interval, bool repeats, std::function<void(Timer&)> fn) {
    // Negative intervals become zero; a repeating timer is raised to at least kMinRepeatInterval,
    // so a repeating interval of 0 fires every 0.0001 s.
    interval = std::max(0.0, interval);
    if (repeats) interval = std::max(interval, kMinRepeatInterval);
    std::shared_ptr<Timer> t(new Timer(interval, repeats, std::move(fn)));
    // The timer keeps only a weak reference to the state, while the state's map keeps the timer
    // alive until it last fires or is removed.
    t->loop_ = impl_;
    {
        std::lock_guard lock(impl_->m);
        impl_->insertTimer(t, impl_->clock->now() + interval);
    }
    impl_->cv.notify_all();
    return t;
}

// One pass: the posted tasks present at entry, then the delayed calls and
// timers due at entry. Each item is taken off the shared structures just before
// it runs, so a nested run inside it neither repeats nor loses anything.
bool RunLoop::runPass() {
    auto& s = *impl_;
    bool ran = false;
    std::uint64_t postLimit;
    {
        std::lock_guard lock(s.m);
        // Tasks posted after this point, including those posted by tasks run below, get a seq at
        // or above the limit and wait for the next pass.
        postLimit = s.nextPostSeq;
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(s.m);
            // The deque is ordered by seq, so the first task at or past the limit ends this stage.
            if (s.posted.empty() || s.posted.front().seq >= postLimit) break;
            fn = std::move(s.posted.front().fn);
            s.posted.pop_front();
        }
        // Runs without the lock, so the task may post, schedule or start a nested run.
        fn();
        ran = true;
    }

    double now;
    std::uint64_t seqLimit;
    {
        std::lock_guard lock(s.m);
        // The due time and the sequence limit are fixed once; items due later, or scheduled during
        // the pass, wait for the next pass.
        now = s.clock->now();
        seqLimit = s.nextSeq;
    }
    for (;;) {
        std::function<void()> call;
        std::shared_ptr<Timer> timer;
        {
            std::lock_guard lock(s.m);
            // Finds the first entry that is either past now or was scheduled before the pass
            // began, stepping over already-due entries added during the pass; since the map is
            // ordered by due time, reaching one past now ends the pass.
            auto it = std::find_if(s.scheduled.begin(), s.scheduled.end(),
                                   [&](const auto& e) { return e.first.first > now || e.first.second < seqLimit; });
            if (it == s.scheduled.end() || it->first.first > now) break;
            if (it->second.timer) {
                timer = std::move(it->second.timer);
                // firing_ tells invalidate() and discardPending() not to drop fn_ while it runs.
                timer->firing_ = true;
            } else {
                call = std::move(it->second.call);
                // Erasing the id makes a later cancel() of it answer false.
                s.delayedDue.erase(it->first.second);
            }
            s.scheduled.erase(it);
        }
        ran = true;
        if (call) {
            call();
            continue;
        }
        // The callback runs with the lock released and may invalidate its own timer.
        timer->fn_(*timer);
        std::function<void(Timer&)> dropped;
        std::lock_guard lock(s.m);
        timer->firing_ = false;
        if (timer->repeats_ && timer->valid_) {
            // Next tick from the previous due time; skip the ticks already missed.
            double tNow = s.clock->now();
            double next = timer->fireTime_ + timer->interval_;
            // Example: previous due 10, interval 1, now 13.5. The next tick 11 is late, so
            // floor((13.5-11)/1+1) = 3 intervals are added, giving 14. The while loop only guards
            // against rounding leaving next at or before now.
            if (next <= tNow) next += std::floor((tNow - next) / timer->interval_ + 1) * timer->interval_;
            while (next <= tNow) next += timer->interval_;
            s.insertTimer(timer, next);
        } else {
            // A one-shot or invalidated timer ends here; its callback goes into dropped and is
            // destroyed after the lock, declared later, is released.
            timer->valid_ = false;
            dropped = std::exchange(timer->fn_, nullptr);
        }
    }
    return ran;
}

void RunLoop::waitForWork(double maxSeconds, bool untilNextDue) {
    auto& s = *impl_;
    std::unique_lock lock(s.m);
    double wait = maxSeconds;
    // The next due time caps the wait; if something is already overdue the wait is zero or
    // negative and no sleep happens.
    if (untilNextDue && !s.scheduled.empty()) wait = std::min(wait, s.scheduled.begin()->first.first - s.clock->now());
    if (wait > 0 && s.posted.empty() && !s.woken && !s.stopRequested) {
        // A post, schedule or clock change bumps generation, and wake or stop set their flags, so
        // each ends the wait early; the predicate absorbs spurious wakeups.
        std::uint64_t gen = s.generation;
        s.cv.wait_for(lock, std::chrono::duration<double>(wait),
                      [&] { return !s.posted.empty() || s.woken || s.stopRequested || s.generation != gen; });
    }
    // Cleared whether or not a wait happened, so a wake() is consumed by one wait.
    s.woken = false;
}

bool RunLoop::runOnce(double maxWaitSeconds) {
    if (runPass()) return true;
    // A manual clock never moves by itself, so waiting could not make anything due; only the first
    // pass is tried.
    if (maxWaitSeconds <= 0 || clock().isManual()) return false;
    waitForWork(maxWaitSeconds, true);
    // A second pass after the wait runs whatever arrived or came due.
    return runPass();
}

void RunLoop::runFor(double seconds) {
    auto clk = clockPtr();
    // The manual path needs a ManualClock to set the time; any other clock runs in real time.
    auto* manual = clk->isManual() ? dynamic_cast<ManualClock*>(clk.get()) : nullptr;
    if (!manual) {
        double deadline = clk->now() + seconds;
        double rem;
        do {
            // rem is taken before runOnce, so once the deadline has passed one last runOnce(0)
            // still runs what is due, then the loop ends.
            rem = deadline - clk->now();
            runOnce(std::max(0.0, rem));
        } while (rem > 0);
        return;
    }
    double end = manual->now() + std::max(0.0, seconds);
    for (;;) {
        runUntilIdle();
        // Jumps the clock to each due time in turn. Example: with timers due at now+1 and now+3
        // and runFor(2), the clock goes to +1 and fires, finds +3 beyond the end, stops, and is
        // then set to +2.
        double next = nextDueTime();
        if (next < 0 || next > end) break;
        // Never moves the clock backwards when something is already due.
        if (next > manual->now()) manual->set(next);
    }
    if (manual->now() < end) manual->set(end);
    // A final drain runs work that the jump to end made due.
    runUntilIdle();
}

void RunLoop::runUntilIdle() {
    // Each pass drains only what existed at its start, so repeating until a pass runs nothing also
    // picks up work queued by earlier passes.
    while (runPass()) {
    }
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    if (pred()) return true;
    auto clk = clockPtr();
    if (!clk->isManual()) {
        double deadline = clk->now() + timeoutSeconds;
        for (;;) {
            double rem = deadline - clk->now();
            // Each wait is capped at kPollSlice, so pred() is re-checked about every 10 ms even
            // when its state changes without a post.
            runOnce(std::clamp(rem, 0.0, kPollSlice));
            if (pred()) return true;
            // rem dates from before this round, so after the deadline one more runOnce(0) and
            // pred() check happen before giving up.
            if (rem <= 0) return false;
        }
    }
    double deadline = steadyNow() + timeoutSeconds;
    for (;;) {
        // pred() is checked after every pass, so the run stops as soon as a task makes it true.
        while (runPass()) {
            if (pred()) return true;
        }
        if (pred()) return true;
        double rem = deadline - steadyNow();
        if (rem <= 0) return false;
        // untilNextDue is false because due times on a manual clock never arrive by waiting.
        waitForWork(std::min(rem, kPollSlice), false);
    }
}

void RunLoop::run() {
    for (;;) {
        runUntilIdle();
        {
            std::lock_guard lock(impl_->m);
            if (impl_->stopRequested) {
                // Cleared so a later run() starts afresh; a stop() made before run() is entered
                // makes run() return after its first drain.
                impl_->stopRequested = false;
                return;
            }
        }
        // A manual clock never reaches a due time by itself: wait for posts only.
        waitForWork(1.0, !clock().isManual());
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(impl_->m);
        // The flag is checked by run() only between drains, so a run() returns after finishing its
        // current drain.
        impl_->stopRequested = true;
    }
    impl_->cv.notify_all();
}

void RunLoop::wake() {
    {
        std::lock_guard lock(impl_->m);
        impl_->woken = true;
    }
    impl_->cv.notify_all();
}

void RunLoop::discardPending() {
    std::deque<RunLoopState::Posted> posted;
    std::map<RunLoopState::Key, RunLoopState::Entry> scheduled;
    std::vector<std::function<void(Timer&)>> timerFns;
    {
        std::lock_guard lock(impl_->m);
        posted.swap(impl_->posted);
        scheduled.swap(impl_->scheduled);
        // Clearing delayedDue makes cancel() of any discarded id answer false.
        impl_->delayedDue.clear();
        // Only timers not currently firing give up fn_ here; runPass drops a firing timer's
        // callback when it returns, since valid_ is now false.
        for (auto& [key, e] : scheduled) {
            if (!e.timer) continue;
            e.timer->valid_ = false;
            if (!e.timer->firing_) timerFns.push_back(std::exchange(e.timer->fn_, nullptr));
        }
    }
    // Destroyed here, outside the lock: captured objects may post from their destructors.
}

bool RunLoop::isLoopThread() const { return std::this_thread::get_id() == impl_->owner; }

double RunLoop::nextDueTime() const {
    std::lock_guard lock(impl_->m);
    // The map's first key carries the earliest due time; -1 signals an empty map.
    return impl_->scheduled.empty() ? -1.0 : impl_->scheduled.begin()->first.first;
}

bool RunLoop::hasPendingWork() const {
    std::lock_guard lock(impl_->m);
    return !impl_->posted.empty() || !impl_->scheduled.empty();
}

// True only on the thread that first called RunLoop::main(), because that thread constructed the
// loop's state.
bool isMainThread() { return RunLoop::main().isLoopThread(); }

}  // namespace sb
