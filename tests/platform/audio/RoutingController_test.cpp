/*
 * Tests RoutingController: a trigger added twice is held once and fires its callback in every
 * state but Disabled, and observers hear only of state changes made while they are registered.
 */
#include <gtest/gtest.h>

#include "platform/audio/RoutingController.h"

using namespace sb;

TEST(RoutingController, TriggersFireUnlessDisabled) {
    RoutingController rc;
    int presses = 0;
    auto record = std::make_shared<RoutingTrigger>(RoutingTrigger::Kind::RecordToggle, [&] { ++presses; });
    rc.addTrigger(record);
    // The second add of the same trigger leaves a single entry.
    rc.addTrigger(record);
    EXPECT_EQ(rc.triggers().size(), 1u);
    // Each pair is a state and the running press count after firing in it: Disabled leaves the
    // count at 2.
    const std::pair<RoutingTrigger::State, int> cases[] = {
        {RoutingTrigger::State::Normal, 1}, {RoutingTrigger::State::Selected, 2}, {RoutingTrigger::State::Disabled, 2}};
    for (auto [state, expected] : cases) {
        record->setState(state);
        record->fire();
        EXPECT_EQ(presses, expected);
    }
    rc.removeTrigger(record);
    EXPECT_TRUE(rc.triggers().empty());
}

TEST(RoutingController, ReportsOnlyRealChangesOfItsStates) {
    RoutingController rc;
    std::vector<std::string> keys;
    auto token = rc.observers().add("", [&](const std::string& k) { keys.push_back(k); });
    rc.setConnected(true);
    // Repeating the same value is no change, so it adds no key.
    rc.setConnected(true);
    rc.setMemberOfActiveSession(true);
    rc.observers().remove(token);
    // Made after the observer is removed, so it is not recorded.
    rc.setConnected(false);
    EXPECT_EQ(keys, (std::vector<std::string>{RoutingController::kConnectedKey,
                                              RoutingController::kMemberOfActiveSessionKey}));
}
