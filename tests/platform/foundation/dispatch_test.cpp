/*
 * Exercises sb::DispatchQueue in several forms. Serial queues run work one at a time in submission
 * order on a thread of their own. Shared concurrent global and network queues run many tasks at
 * once, and the main queue is served by the main RunLoop. The tests cover nested sync calls
 * running inline, exceptions from sync, draining of queued work when the last reference goes,
 * timed work through after, and the label each thread reports through currentLabel. Tests that
 * touch the main queue drive it with sbtest::ManualMainLoop, whose runFor and runUntil decide when
 * main-queue work runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "support/ManualMainLoop.h"

using namespace sb;
using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueRunsInOrderOnItsOwnThreadWithItsLabel) {
    auto q = DispatchQueue::createSerial("com.example.listUpdate");
    EXPECT_EQ(q->label(), "com.example.listUpdate");
    std::vector<int> order;
    std::vector<std::string> labels;
    std::thread::id worker;
    // All 200 async blocks precede one sync. Because the queue is serial, that sync block starts
    // only after every earlier block has finished, which lets the test read order and labels
    // without a lock.
    for (int i = 0; i < 200; ++i)
        q->async([&, i] {
            order.push_back(i);
            if (i == 0) {
                // Only the first block records its thread and label, which is enough to show the
                // work ran off the test's thread and saw the queue's label.
                worker = std::this_thread::get_id();
                labels.push_back(DispatchQueue::currentLabel());
            }
        });
    q->sync([&] { labels.push_back(DispatchQueue::currentLabel()); });
    ASSERT_EQ(order.size(), 200u);  // sync waited behind all of them
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(labels, (std::vector<std::string>{"com.example.listUpdate", "com.example.listUpdate"}));
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(DispatchQueue, SyncOntoTheCurrentQueueRunsInline) {
    auto q = DispatchQueue::createSerial("inline");
    bool innerRan = false;
    // If the nested call did not run inline, the outer block would wait for the queue it is itself
    // occupying and never return.
    q->sync([&] { q->sync([&] { innerRan = true; }); });
    EXPECT_TRUE(innerRan);
    int value = 0;
    // The same must hold for the concurrent global queue.
    DispatchQueue::global().sync([&] { DispatchQueue::global().sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(DispatchQueue, SyncPassesAnExceptionBackToTheCaller) {
    auto q = DispatchQueue::createSerial("throws");
    // After the exception reaches the caller, the queue must still accept and run work.
    EXPECT_THROW(q->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int after = 0;
    q->sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST(DispatchQueue, ReleasingTheLastReferenceDrainsQueuedWork) {
    std::atomic<int> done{0};
    auto q = DispatchQueue::createSerial("drain");
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // The first task blocks until the gate opens, so the 50 increments stay queued. The gate is
    // opened before reset because releasing the queue waits for its work, and a still-closed gate
    // would leave that wait stuck.
    q->async([opened] { opened.wait(); });
    for (int i = 0; i < 50; ++i) q->async([&] { ++done; });
    gate.set_value();
    q.reset();
    EXPECT_EQ(done.load(), 50);
}

TEST(DispatchQueue, LastReferenceDroppedOnTheQueuesOwnThreadDoesNotHang) {
    auto finished = std::make_shared<std::promise<void>>();
    auto fut = finished->get_future();
    {
        auto q = DispatchQueue::createSerial("self-release");
        // The signal fires when the task (and with it the last reference) is destroyed.
        std::shared_ptr<void> signal(nullptr, [finished](void*) { finished->set_value(); });
        // The block holds the last reference to its own queue, so the queue is destroyed from its
        // own worker thread. The ten-second wait shows whether that destruction completes.
        q->async([q, signal] {});
    }
    EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
}

// The network queue gives every item a thread: twenty items that wait for each other all get through.
TEST(DispatchQueue, GlobalAndNetworkQueuesRunConcurrentlyWithTheirLabels) {
    // threads is how many tasks each case submits and requires to run at the same time: 4 on the
    // default global queue, 2 on background, 20 on network.
    struct Case {
        DispatchQueue* queue;
        int threads;
        const char* label;
    };
    for (const Case& c : {Case{&DispatchQueue::global(DispatchQueue::Priority::Default), 4, "global.default"},
                          Case{&DispatchQueue::global(DispatchQueue::Priority::Background), 2, "global.background"},
                          Case{&DispatchQueue::network(), 20, "network"}}) {
        auto& q = *c.queue;
        EXPECT_EQ(q.label(), c.label);
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0, left = 0;
        std::vector<std::string> labels;
        std::promise<void> allLeft;
        for (int i = 0; i < c.threads; ++i)
            q.async([&] {
                std::unique_lock lock(m);
                labels.push_back(DispatchQueue::currentLabel());
                // Every task waits for all of them: only a pool this wide gets through.
                if (++arrived == c.threads) cv.notify_all();
                cv.wait(lock, [&] { return arrived == c.threads; });
                if (++left == c.threads) allLeft.set_value();
            });
        // The wait has a limit, so a queue that runs too few tasks at once fails for that label
        // instead of blocking the test without end.
        ASSERT_EQ(allLeft.get_future().wait_for(10s), std::future_status::ready) << c.label;
        std::lock_guard lock(m);
        EXPECT_EQ(labels, std::vector<std::string>(c.threads, c.label));
    }
}

TEST(DispatchQueue, CurrentLabelOutsideQueues) {
    RunLoop::main();
    // After RunLoop::main() has been called on this thread it reports main. A plain std::thread
    // belongs to no queue and reports an empty label.
    EXPECT_EQ(DispatchQueue::currentLabel(), "main");
    std::string other = "unset";
    std::thread([&] { other = DispatchQueue::currentLabel(); }).join();
    EXPECT_EQ(other, "");
}

TEST(DispatchQueue, MainQueueSyncFromAWorkerRunsOnTheMainThreadWhileItSpins) {
    sbtest::ManualMainLoop ml;
    auto q = DispatchQueue::createSerial("worker");
    std::atomic<bool> done{false};
    bool onMain = false;
    std::string label;
    // The worker blocks inside sync until the main thread runs the block. The test therefore spins
    // the main loop through runUntil rather than waiting on done directly, which would stall both
    // threads.
    q->async([&] {
        DispatchQueue::mainQueue().sync([&] {
            onMain = isMainThread();
            label = DispatchQueue::currentLabel();
        });
        done = true;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 10.0));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(label, "main");

    bool inline_ = false;
    DispatchQueue::mainQueue().sync([&] { inline_ = true; });  // on the main thread: no deadlock
    EXPECT_TRUE(inline_);
}

TEST(DispatchQueue, MainQueueAsyncAndAfterUseTheMainLoopAndItsClock) {
    sbtest::ManualMainLoop ml;
    std::vector<int> order;
    // The delayed block is queued first but due at 1.0 on the loop's clock, while the async block
    // is due at once. Nothing runs before runFor; after 0.9 only 1 has run, and the further 0.1
    // reaches the 1.0 deadline.
    DispatchQueue::mainQueue().after(1.0, [&] { order.push_back(2); });
    DispatchQueue::mainQueue().async([&] { order.push_back(1); });
    EXPECT_TRUE(order.empty());
    ml.runFor(0.9);
    EXPECT_EQ(order, (std::vector<int>{1}));
    ml.runFor(0.1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DispatchQueue, SerialAfterDeliversInDueOrderAndKeepsTheQueueAlive) {
    // Shared with the queue: it may still be finishing when the test ends.
    struct Seen {
        std::mutex m;
        std::vector<int> order;
        std::promise<void> both;
        void record(int v) {
            std::lock_guard lock(m);
            order.push_back(v);
            if (order.size() == 2) both.set_value();
        }
    };
    // The blocks hold their own shared_ptr to Seen, so it outlives the test body if the queue is
    // still finishing.
    auto seen = std::make_shared<Seen>();
    auto both = seen->both.get_future();
    {
        auto q = DispatchQueue::createSerial("later");
        // The longer delay is submitted first: due time, not submission order, decides delivery,
        // giving 1 then 2.
        q->after(0.04, [seen] { seen->record(2); });
        q->after(0.01, [seen] { seen->record(1); });
    }
    // The only outside reference to the queue went at the closing brace above, yet both delayed
    // blocks still run.
    ASSERT_EQ(both.wait_for(10s), std::future_status::ready);
    std::lock_guard lock(seen->m);
    EXPECT_EQ(seen->order, (std::vector<int>{1, 2}));
}
