/*
 * Tests RunLoop: posted tasks, delayed calls from after, one-shot and repeating timers,
 * cancellation, nested runs inside a task, posting and stopping from other threads, and the
 * main-loop helpers. Most tests give the loop a ManualClock, whose time moves only through advance
 * or runFor, so due times compare exactly. The tests that use a steady clock check real waiting
 * against generous bounds. ManualMainLoop puts a manual clock into RunLoop::main for one scope and
 * discards leftover work when the scope ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "support/ManualMainLoop.h"

using namespace sb;

namespace {

// Pairs a RunLoop with the ManualClock it shares, so a test can both read and advance the loop's
// time. The clock is declared first because the loop is built from it.
struct ManualLoop {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RunLoop loop{clock};
};

}  // namespace

TEST(RunLoop, PostedTasksRunInOrderAndTasksPostedMeanwhileWaitForTheNextPass) {
    ManualLoop m;
    std::vector<int> order;
    m.loop.post([&] {
        order.push_back(1);
        m.loop.post([&] { order.push_back(3); });
    });
    m.loop.post([&] { order.push_back(2); });
    // runOnce runs only the tasks queued when it starts, so task 3, posted during that pass, waits
    // for the next one. runOnce returns true when it ran something.
    EXPECT_TRUE(m.loop.runOnce());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    m.loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // With nothing left to run, runOnce reports false.
    EXPECT_FALSE(m.loop.runOnce());
}

TEST(RunLoop, DelayedCallsAndTimersRunByDueTimeThenInsertionOrder) {
    ManualLoop m;
    std::vector<std::string> order;
    // These are scheduled out of order. The zero-delay call is due at once, and the timer and the
    // call at 0.2 tie, so they run in the order they were added.
    m.loop.after(0.5, [&] { order.push_back("a@0.5"); });
    m.loop.scheduleTimer(0.2, false, [&](Timer&) { order.push_back("t@0.2"); });
    m.loop.after(0.2, [&] { order.push_back("b@0.2"); });
    m.loop.after(0.0, [&] { order.push_back("c@0"); });
    m.loop.after(2.0, [&] { order.push_back("late"); });

    // runUntilIdle does not move a manual clock, so only the call due at time 0 runs.
    m.loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"c@0"}));
    // runFor(1.0) moves the clock to 1.0 and runs everything due by then. "late" at 2.0 stays
    // pending, and nextDueTime reports it.
    m.loop.runFor(1.0);
    EXPECT_EQ(order, (std::vector<std::string>{"c@0", "t@0.2", "b@0.2", "a@0.5"}));
    EXPECT_DOUBLE_EQ(m.clock->now(), 1.0);
    EXPECT_DOUBLE_EQ(m.loop.nextDueTime(), 2.0);
}

TEST(RunLoop, CancelDropsADelayedCallEvenFromAnotherCallDueAtTheSameTime) {
    ManualLoop m;
    std::vector<int> ran;
    TaskId second = 0;
    // All three calls are due at 1.0 and run in insertion order, and the first cancels the second
    // before its turn.
    TaskId first = m.loop.after(1.0, [&] {
        ran.push_back(1);
        EXPECT_TRUE(m.loop.cancel(second));
    });
    second = m.loop.after(1.0, [&] { ran.push_back(2); });
    TaskId third = m.loop.after(1.0, [&] { ran.push_back(3); });
    m.loop.runFor(1.0);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    // cancel returns true only for a call that is still pending. A call that already ran or was
    // cancelled gives false.
    EXPECT_FALSE(m.loop.cancel(first));   // already ran
    EXPECT_FALSE(m.loop.cancel(second));  // already cancelled
    EXPECT_FALSE(m.loop.cancel(third));
    EXPECT_FALSE(m.loop.hasPendingWork());
}

TEST(RunLoop, RepeatingTimerFiresAtEachIntervalWithinRunFor) {
    ManualLoop m;
    std::vector<double> fired;
    // Ticking every 0.25 s within runFor(1.0) gives 0.25, 0.5, 0.75 and 1.0; the tick due exactly
    // at the end counts. The next tick is then due at 1.25.
    auto t = m.loop.scheduleTimer(0.25, true, [&](Timer&) { fired.push_back(m.clock->now()); });
    m.loop.runFor(1.0);
    EXPECT_EQ(fired, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_TRUE(t->isValid());
    EXPECT_DOUBLE_EQ(t->fireTime(), 1.25);
    // Another 0.3 s moves the clock to 1.3, past 1.25, so the timer fires once more.
    m.loop.runFor(0.3);
    EXPECT_EQ(fired.size(), 5u);
    EXPECT_DOUBLE_EQ(m.clock->now(), 1.3);
    t->invalidate();
    EXPECT_FALSE(t->isValid());
    // A repeating timer that has been invalidated no longer counts as pending work.
    EXPECT_FALSE(m.loop.hasPendingWork());
    m.loop.runFor(5.0);
    EXPECT_EQ(fired.size(), 5u);
}

TEST(RunLoop, RepeatingTimerThatFellBehindFiresOnceAndSkipsMissedTicks) {
    ManualLoop m;
    int fired = 0;
    auto t = m.loop.scheduleTimer(0.1, true, [&](Timer&) { ++fired; });
    // The clock jumps past ten missed ticks. The timer fires once, and its next time is the next
    // point on its 0.1 grid after 1.05, which is 1.1.
    m.clock->advance(1.05);
    m.loop.runUntilIdle();
    EXPECT_EQ(fired, 1);
    EXPECT_NEAR(t->fireTime(), 1.1, 1e-9);
}

TEST(RunLoop, OneShotTimerIsInvalidAfterFiringAndReleasesItsCallback) {
    ManualLoop m;
    auto token = std::make_shared<int>(0);
    int fired = 0;
    // The lambda copies token, raising its use count to 2. After the one-shot fires, the loop must
    // release the callback, bringing the count back to 1.
    auto t = m.loop.scheduleTimer(1.0, false, [&fired, token](Timer&) { ++fired; });
    EXPECT_EQ(token.use_count(), 2);
    m.loop.runFor(3.0);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isValid());
    EXPECT_EQ(token.use_count(), 1);
}

TEST(RunLoop, TimerCanInvalidateItselfAndAnotherTimerDueAtTheSameTime) {
    ManualLoop m;
    int selfFires = 0, otherFires = 0;
    std::shared_ptr<Timer> other;
    // Both timers are due at every 0.5 tick, and this one runs first. It invalidates the other
    // before that one ever fires, and invalidates itself on its third firing, leaving nothing
    // pending.
    m.loop.scheduleTimer(0.5, true, [&](Timer& me) {
        if (++selfFires == 3) me.invalidate();
        if (other) other->invalidate();
    });
    other = m.loop.scheduleTimer(0.5, true, [&](Timer&) { ++otherFires; });
    m.loop.runFor(5.0);
    EXPECT_EQ(selfFires, 3);
    EXPECT_EQ(otherFires, 0);
    EXPECT_FALSE(other->isValid());
    EXPECT_FALSE(m.loop.hasPendingWork());
}

TEST(RunLoop, NestedRunInsideATaskRunsEachDelayedCallExactlyOnce) {
    ManualLoop m;
    std::vector<std::string> order;
    m.loop.after(0.1, [&] {
        order.push_back("outer begins");
        // The nested run moves the clock from 0.1 to 0.6 and runs everything due in that span. The
        // outer runFor must not run any of it a second time afterwards.
        m.loop.runFor(0.5);  // a progress box spinning the loop
        order.push_back("outer ends");
    });
    m.loop.after(0.1, [&] { order.push_back("same time"); });
    m.loop.after(0.3, [&] { order.push_back("inside"); });
    m.loop.after(0.9, [&] { order.push_back("after"); });
    int ticks = 0;
    m.loop.scheduleTimer(0.2, true, [&](Timer&) { ++ticks; });

    m.loop.runFor(1.0);
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "same time", "inside", "outer ends", "after"}));
    EXPECT_EQ(ticks, 5);  // 0.2 .. 1.0, three of them inside the nested run
    EXPECT_DOUBLE_EQ(m.clock->now(), 1.0);
}

TEST(RunLoop, NestedRunUntilWaitsForWorkPostedFromAnotherThread) {
    ManualLoop m;
    bool done = false;
    std::thread worker;
    m.loop.post([&] {
        worker = std::thread([&] { m.loop.post([&] { done = true; }); });
        // runUntil keeps processing until the predicate holds or 10 s pass. The post comes from
        // another thread and has to wake this nested wait.
        EXPECT_TRUE(m.loop.runUntil([&] { return done; }, 10.0));
    });
    m.loop.runUntilIdle();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(m.clock->now(), 0.0);  // a manual clock is left alone
}

TEST(RunLoop, PostsFromManyThreadsKeepEachThreadsOrder) {
    ManualLoop m;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) m.loop.post([&, t, i] { seen[t].push_back(i); });
        });
    int total = 0;
    // runUntil checks the predicate while four threads keep posting. Threads may interleave, but
    // each thread's tasks must run in the order that thread posted them.
    EXPECT_TRUE(m.loop.runUntil(
        [&] {
            total = 0;
            for (auto& s : seen) total += int(s.size());
            return total == kThreads * kEach;
        },
        30.0));
    for (auto& th : threads) th.join();
    for (auto& s : seen) {
        ASSERT_EQ(s.size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i);
    }
}

TEST(RunLoop, SteadyRunOnceWakesForAPostFromAnotherThread) {
    // With a real clock, runOnce(10.0) waits for work. The post 20 ms later has to wake it,
    // because the whole test must finish within 5 s.
    RunLoop loop;
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.post([&] { ran = true; });
    });
    auto start = std::chrono::steady_clock::now();
    bool any = false;
    while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) any = loop.runOnce(10.0);
    poster.join();
    EXPECT_TRUE(any);
    EXPECT_TRUE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunLoop, SteadyRunForFiresDelayedCallsInTime) {
    RunLoop loop;
    std::vector<int> order;
    // These are added out of order and must run by due time.
    loop.after(0.02, [&] { order.push_back(2); });
    loop.after(0.01, [&] { order.push_back(1); });
    double start = loop.now();
    loop.runFor(0.05);
    // On a real clock, runFor returns only after the full 0.05 s has passed.
    EXPECT_GE(loop.now() - start, 0.05);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoop, RunReturnsAfterStopFromATaskOrAnotherThread) {
    RunLoop loop;
    int ran = 0;
    loop.post([&] { ++ran; });
    // stop ends run after this task. ran is 1, which shows that the earlier task ran first.
    loop.post([&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(ran, 1);

    // A task posted from another thread increments ran and then calls stop, which ends the
    // blocking run on this thread.
    std::thread stopper([&] { loop.post([&] { ++ran; loop.stop(); }); });
    loop.run();
    stopper.join();
    EXPECT_EQ(ran, 2);
}

TEST(RunLoop, MainThreadIsTheThreadThatFirstAskedForTheMainLoop) {
    // The first call to RunLoop::main() makes the calling thread the main thread, and a worker
    // thread is not it.
    RunLoop::main();
    EXPECT_TRUE(isMainThread());
    EXPECT_TRUE(RunLoop::main().isLoopThread());
    bool onWorker = true;
    std::thread([&] { onWorker = isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(RunLoop, ManualMainLoopDrivesTheMainLoopAndCleansUp) {
    std::shared_ptr<Timer> timer;
    {
        sbtest::ManualMainLoop ml(100.0);
        EXPECT_TRUE(RunLoop::main().clock().isManual());
        EXPECT_DOUBLE_EQ(RunLoop::main().now(), 100.0);
        int fired = 0;
        timer = RunLoop::main().scheduleTimer(1.0, true, [&](Timer&) { ++fired; });
        RunLoop::main().after(10.0, [] { ADD_FAILURE() << "discarded call ran"; });
        // The clock starts at 100.0 and is advanced 0.5, then runFor(2.0) ends at 102.5. That
        // passes ticks at 101 and 102 only, so the timer fires twice.
        ml.clock().advance(0.5);
        ml.runFor(2.0);
        EXPECT_EQ(fired, 2);
        EXPECT_DOUBLE_EQ(ml.now(), 102.5);
        RunLoop::main().post([] { ADD_FAILURE() << "discarded task ran"; });
    }
    // Leaving the scope restores a non-manual clock, invalidates the timer and discards the
    // pending delayed call and task. The final runUntilIdle must therefore not run them.
    EXPECT_FALSE(RunLoop::main().clock().isManual());
    EXPECT_FALSE(RunLoop::main().hasPendingWork());
    EXPECT_FALSE(timer->isValid());
    RunLoop::main().runUntilIdle();
}
