/*
 * Checks what the engine records and shows for a node in a slot: creating the node stamps its
 * package as used, and tapping its slot raises one alert with the plugin's name over its class and
 * manufacturer.
 */
#include <gtest/gtest.h>

#include "audio/NodeActivity.h"
#include "audio/NodeRig.h"

namespace {

using sb::fourCC;

TEST(SlotInfo, TappingASlotNamesItsPluginAndClassAndUseStampsItsPackage) {
    sbtest::NodeRig rig;
    auto gain = sb::TestNodeRegistry::effectComponent("Warm Gain", fourCC("WGai"));
    gain.manufacturerName = "Test Audio";
    gain.classLabel = "Amplifier";
    rig.registry->add({gain, sb::TestNodeRegistry::Kind::Gain, 0.5f});
    auto rau = rig.rau(sb::kNodeTypeEffect, fourCC("WGai"));
    ASSERT_TRUE(rau);
    // A node not yet created in the chain has no activity time.
    EXPECT_EQ(NodeActivity::lastActiveTime(*rau), 0);

    rig.engine->setRauAtSlot(rau, 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    // The stamp is set when updateIaaUnits creates the node, not by setRauAtSlot.
    EXPECT_GT(NodeActivity::lastActiveTime(*rau), 0) << "a created node marks its package as used";

    rig.engine->gotoIaaApp(1);
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].first, "Warm Gain");
    EXPECT_EQ(rig.alerts[0].second, "Amplifier\nTest Audio");

    // Slot 2 is empty and slot 0 holds the file player; neither tap adds an alert.
    rig.engine->gotoIaaApp(2);
    rig.engine->setRauAtSlot(AudioEngine::fakePlayerRau(), 0);
    rig.engine->gotoIaaApp(0);
    EXPECT_EQ(rig.alerts.size(), 1u) << "an empty slot and the file player show nothing";
}

}  // namespace
