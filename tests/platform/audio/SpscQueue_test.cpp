#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "platform/audio/SpscQueue.h"

using namespace sb;

namespace {

// The second word is the first inverted, so an item torn between two slots shows.
struct Item {
    std::uint64_t seq;
    std::uint64_t check;
};

}  // namespace

TEST(SpscQueue, HoldsExactlyItsRoundedCapacityAndGivesItemsBackInOrder) {
    struct Case {
        std::size_t asked, capacity;
    };
    for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{3, 4}, Case{64, 64}, Case{100, 128}}) {
        SpscQueue<int> q(c.asked);
        EXPECT_EQ(q.capacity(), c.capacity) << c.asked;
        // Two rounds, the second starting mid-array, so the indices wrap.
        for (int round = 0; round < 2; ++round) {
            int pushed = 0;
            while (q.push(pushed)) ++pushed;
            EXPECT_EQ(std::size_t(pushed), c.capacity) << c.asked << " round " << round;
            int item = -1;
            for (int i = 0; i < pushed; ++i) {
                ASSERT_TRUE(q.pop(item));
                EXPECT_EQ(item, i);
            }
            EXPECT_FALSE(q.pop(item));
            EXPECT_TRUE(q.empty());
            ASSERT_TRUE(q.push(0));
            ASSERT_TRUE(q.pop(item));
        }
    }
}

// A writer thread pushes a counting sequence in bursts of random size while
// this thread pops bursts of other random sizes, each side pausing between its
// bursts, so the queue runs full and empty by turns: every item must arrive
// once, in order and whole, across thousands of wrap-arounds.
TEST(SpscQueue, AWriterAndAReaderThreadKeepAnUnbrokenSequence) {
    constexpr std::uint64_t kItems = 200'000;
    SpscQueue<Item> q(64);
    std::atomic<bool> written{false};

    std::thread writer([&] {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> burst(1, 100);
        std::uint64_t n = 0;
        while (n < kItems) {
            for (int b = burst(rng); b > 0 && n < kItems;) {
                if (q.push(Item{n, ~n})) {
                    ++n;
                    --b;
                } else {
                    std::this_thread::yield();
                }
            }
            if (rng() % 4 == 0) std::this_thread::yield();
        }
        written.store(true);
    });

    std::mt19937 rng(2);
    std::uniform_int_distribution<int> burst(1, 100);
    std::uint64_t received = 0;
    std::uint64_t firstBroken = kItems;  // the first item out of sequence
    bool drained = false;
    while (!drained) {
        for (int b = burst(rng); b > 0;) {
            Item item{};
            if (!q.pop(item)) {
                // The flag first: the writer's last push comes before it.
                if (written.load() && q.empty()) {
                    drained = true;
                    break;
                }
                std::this_thread::yield();
                continue;
            }
            if (firstBroken == kItems && (item.seq != received || item.check != ~received)) firstBroken = received;
            ++received;
            --b;
        }
        if (rng() % 4 == 0) std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(firstBroken, kItems) << "the sequence breaks at item " << firstBroken;
    EXPECT_EQ(received, kItems);
}
