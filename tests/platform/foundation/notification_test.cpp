/*
 * Tests NotificationCenter. Observers register with an owner pointer, a name and an optional
 * sender object, and post delivers a Notification to each match in registration order. The tests
 * cover filtering by name and by sender, and removal by owner, by owner and name, and by token.
 * They also cover changes a callback makes while a post is being delivered, use from several
 * threads, and the single shared defaultCenter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

using namespace sb;

TEST(NotificationCenter, DeliversInRegistrationOrderWithNameObjectAndUserInfo) {
    NotificationCenter nc;
    std::vector<std::string> calls;
    int player = 0, otherPlayer = 0;
    const void* a = &calls;
    // This observer is registered for the &player sender only, so the later post from otherPlayer
    // skips it.
    nc.addObserver(a, "FilePlayerDidFinish", &player, [&](const Notification&) { calls.push_back("only player"); });
    // A null sender matches posts from any object. The userInfo map holds std::any values, which
    // are read back with any_cast.
    nc.addObserver(a, "FilePlayerDidFinish", nullptr, [&](const Notification& n) {
        calls.push_back("any:" + std::any_cast<std::string>(n.userInfo.at("path")));
    });
    nc.addObserver(a, "StopPreview", nullptr, [&](const Notification&) { calls.push_back("other name"); });
    // An empty name matches every notification name.
    nc.addObserver(a, "", nullptr, [&](const Notification& n) { calls.push_back("all:" + n.name); });

    nc.post("FilePlayerDidFinish", &player, {{"path", std::string("a.wav")}});
    EXPECT_EQ(calls, (std::vector<std::string>{"only player", "any:a.wav", "all:FilePlayerDidFinish"}));
    calls.clear();
    nc.post("FilePlayerDidFinish", &otherPlayer, {{"path", std::string("b.wav")}});
    EXPECT_EQ(calls, (std::vector<std::string>{"any:b.wav", "all:FilePlayerDidFinish"}));
}

TEST(NotificationCenter, RemovalByObserverByNameAndByToken) {
    NotificationCenter nc;
    int first = 0, second = 0;
    std::vector<std::string> calls;
    nc.addObserver(&first, "A", nullptr, [&](const Notification&) { calls.push_back("first A"); });
    nc.addObserver(&first, "B", nullptr, [&](const Notification&) { calls.push_back("first B"); });
    ObserverToken t = nc.addObserver(&second, "A", nullptr, [&](const Notification&) { calls.push_back("second A"); });
    nc.addObserver(&second, "B", nullptr, [&](const Notification&) { calls.push_back("second B"); });

    // Removing by owner and name keeps first's "B" registration, and the token drops only second's
    // "A".
    nc.removeObserver(&first, "A");
    nc.removeToken(t);
    nc.post("A");
    nc.post("B");
    EXPECT_EQ(calls, (std::vector<std::string>{"first B", "second B"}));
    calls.clear();
    // Removing by owner alone drops all of that owner's remaining registrations.
    nc.removeObserver(&first);
    nc.post("B");
    EXPECT_EQ(calls, (std::vector<std::string>{"second B"}));
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalledAfterwards) {
    NotificationCenter nc;
    int self = 0, victim = 0, late = 0;
    std::vector<std::string> calls;
    // The callback removes "victim" before its turn in the same post, so victim is never called.
    // By the second post self is gone too, so only "late" runs then.
    nc.addObserver(&self, "X", nullptr, [&](const Notification&) {
        calls.push_back("self");
        nc.removeObserver(&self);    // removes itself while running
        nc.removeObserver(&victim);  // and one that would come next
    });
    nc.addObserver(&victim, "X", nullptr, [&](const Notification&) { calls.push_back("victim"); });
    nc.addObserver(&late, "X", nullptr, [&](const Notification&) { calls.push_back("late"); });
    nc.post("X");
    nc.post("X");
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "late", "late"}));
}

TEST(NotificationCenter, BlockMayPostAndRegisterDuringDelivery) {
    NotificationCenter nc;
    std::vector<std::string> calls;
    int o = 0;
    nc.addObserver(&o, "Outer", nullptr, [&](const Notification&) {
        calls.push_back("outer");
        nc.addObserver(&o, "Outer", nullptr, [&](const Notification&) { calls.push_back("added"); });
        // The nested post runs while the outer delivery is still in progress and reaches the
        // "Inner" observer at once, so "inner" comes straight after "outer".
        nc.post("Inner");
    });
    nc.addObserver(&o, "Inner", nullptr, [&](const Notification&) { calls.push_back("inner"); });
    nc.post("Outer");
    // A registration made during a delivery takes part from the next post on.
    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
}

TEST(NotificationCenter, PostsAndRegistrationsFromManyThreads) {
    NotificationCenter nc;
    std::atomic<int> delivered{0};
    int o = 0;
    // Only this observer counts. Each thread adds and removes its own "Other" observer around
    // every post, so registrations change while other threads deliver. Four threads times 200
    // posts gives 800.
    nc.addObserver(&o, "Tick", nullptr, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            int mine = 0;
            for (int i = 0; i < 200; ++i) {
                // mine is a local variable, so each thread registers under its own owner address.
                ObserverToken tok = nc.addObserver(&mine, "Other" + std::to_string(t), nullptr, [](const Notification&) {});
                nc.post("Tick");
                nc.removeToken(tok);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(delivered.load(), 800);
}

TEST(NotificationCenter, DefaultCenterIsOneSharedInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int o = 0, calls = 0;
    // defaultCenter is shared by the whole process, so the test removes its observer before it
    // ends. The second post shows that the removal took effect.
    NotificationCenter::defaultCenter().addObserver(&o, "DefaultCenterTest", nullptr,
                                                    [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("DefaultCenterTest");
    NotificationCenter::defaultCenter().removeObserver(&o);
    NotificationCenter::defaultCenter().post("DefaultCenterTest");
    EXPECT_EQ(calls, 1);
}
