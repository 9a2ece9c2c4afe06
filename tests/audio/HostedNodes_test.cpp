/*
 * Tests the audio engine's hosting of external processing nodes: choosing a component record per
 * slot, turning those choices into running units, routing audio through them, and reporting
 * failures as log lines and alerts. Each test sets slot choices with setRauAtSlot, calls
 * updateIaaUnits to reconcile the running units with them, then pulls frames through the backend
 * and reads what reached the recorder in recordedLeft. Rig adds a fixed set of sine generators and
 * gain effects to NodeRig's test registry; the LV2 tests use registries built from the test
 * bundles or from installed mda plug-ins, and skip when those are missing. Slot choices take
 * effect only after updateIaaUnits, and the first pull after a rebuild is usually thrown away
 * before measuring.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "audio/AERemoteAudioUnit.h"
#include "audio/AEInputChannel.h"
#include "audio/NodeRig.h"
#include "platform/audio/Lv2NodeRegistry.h"
#include "platform/audio/RoutingController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

using namespace sb;
using sbtest::NodeRig;

namespace {

// Sub-type codes for the test registry; they must differ so each registered node has its own
// description.
constexpr FourCC kSine = fourCC("sine");
constexpr FourCC kSine2 = fourCC("sin2");
constexpr FourCC kGainA = fourCC("gnA_");
constexpr FourCC kGainB = fourCC("gnB_");
constexpr FourCC kGainC = fourCC("gnC_");

// Registers two generators and three gains; the gain factors 0.5, 0.5 and 2.0 are what the routing
// tests multiply through, for example 1.0 through A and B gives 0.25.
struct Rig : NodeRig {
    Rig() {
        registry->addSine("Sine", kSine, 441);
        registry->addSine("Sine 2", kSine2, 882);
        registry->addGain("Gain A", kGainA, 0.5f);
        registry->addGain("Gain B", kGainB, 0.5f);
        registry->addGain("Gain C", kGainC, 2.0f);
    }
    // Builds a generator record for the first sine; gain() builds an effect record for any of the
    // gain sub-types.
    std::shared_ptr<RemoteAU> sine() const { return rau(kNodeTypeGenerator, kSine); }
    std::shared_ptr<RemoteAU> gain(FourCC sub) const { return rau(kNodeTypeEffect, sub); }
    // Null when the slot runs nothing or runs a unit of another kind, since dynamic_cast yields
    // null on a type mismatch.
    AERemoteAudioUnit* node(int slot) const { return dynamic_cast<AERemoteAudioUnit*>(engine->runningUnitAtSlot(slot).get()); }
};

}  // namespace

// Equality and hash look at the description without componentFlags and componentFlagsMask and
// without the name, but they do compare the type. A null argument is never equal;
// matchesDescIgnoringType accepts the generator and effect records that share a sub-type.
TEST(RemoteAUTest, EqualityIgnoresFlagsAndNeverMatchesNothing) {
    auto a = RemoteAU::withComponent(TestNodeRegistry::effectComponent("A", fourCC("aaaa")));
    auto b = std::make_shared<RemoteAU>(a->desc, std::nullopt, "other name");
    b->desc.componentFlags = 7;
    b->desc.componentFlagsMask = 3;
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(nullptr));
    auto c = RemoteAU::withComponent(TestNodeRegistry::generatorComponent("A", fourCC("aaaa")));
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_TRUE(a->matchesDescIgnoringType(c->desc));
    EXPECT_TRUE(a->isFilter());
    EXPECT_TRUE(c->isSource());
    EXPECT_TRUE(RemoteAU::filePlayerEntry()->isFilePlayerEntry());
    EXPECT_FALSE(c->isFilePlayerEntry());
    EXPECT_EQ(a->image().size(), (Size{40, 40}));
}

// Icons are 114 by 114, and the generator and effect icons differ at least at pixel (10, 57).
TEST(RemoteAUTest, ClassIconsDifferPerClass) {
    const Image gen = NodeClassIcon(NodeClass::Generator), fx = NodeClassIcon(NodeClass::Effect);
    EXPECT_EQ(gen.size(), (Size{114, 114}));
    EXPECT_NE(gen.pixel(10, 57), fx.pixel(10, 57));
}

// A component may sit in only one slot: choosing an equal record for slot 2 clears slot 0, and a
// null choice empties a slot.
TEST(HostedNodesTest, ChoosingAComponentForAnotherSlotEmptiesTheFirst) {
    Rig rig;
    auto r = rig.gain(kGainA);
    rig.engine->setRauAtSlot(r, 0);
    rig.engine->setRauAtSlot(RemoteAU::withComponent(r->comp.value()), 2);  // an equal record
    EXPECT_EQ(rig.engine->rauAtSlot(0), nullptr);
    ASSERT_NE(rig.engine->rauAtSlot(2), nullptr);
    EXPECT_TRUE(rig.engine->rauAtSlot(2)->isEqual(r.get()));
    rig.engine->setRauAtSlot(nullptr, 2);
    EXPECT_EQ(rig.engine->rauAtSlot(2), nullptr);
}

// updateIaaUnits returns 0 on success; instancesCreated counts every instantiation, so an
// unchanged count proves that units were reused.
TEST(HostedNodesTest, RebuildWithTheSameChoicesReusesEveryUnit) {
    Rig rig;
    rig.engine->setRauAtSlot(rig.sine(), 0);
    rig.engine->setRauAtSlot(rig.gain(kGainA), 1);
    EXPECT_EQ(rig.engine->updateIaaUnits(), 0);
    ASSERT_EQ(rig.registry->instancesCreated(), 2);
    AERemoteAudioUnit* source = rig.node(0);
    AERemoteAudioUnit* effect = rig.node(1);
    ASSERT_TRUE(source && effect);

    LogCapture log;
    // A second rebuild with nothing changed finds each unit, logs that, and creates none.
    EXPECT_EQ(rig.engine->updateIaaUnits(), 0);
    EXPECT_TRUE(log.contains("Found existing unit Sine"));
    EXPECT_TRUE(log.contains("Found existing unit Gain A"));
    EXPECT_EQ(rig.registry->instancesCreated(), 2);
    EXPECT_EQ(rig.node(0), source);

    // Moving the effect to slot 3 keeps its instance.
    rig.engine->setRauAtSlot(rig.gain(kGainA), 3);
    // The existing Gain A instance moves to slot 3, and slot 1 stops running anything.
    EXPECT_EQ(rig.engine->updateIaaUnits(), 0);
    EXPECT_EQ(rig.node(3), effect);
    EXPECT_EQ(rig.engine->runningUnitAtSlot(1), nullptr);
    EXPECT_EQ(rig.registry->instancesCreated(), 2);

    // Emptying the slots releases the units once the audio thread has let go.
    for (int i = 0; i < 4; ++i) rig.engine->setRauAtSlot(nullptr, i);
    EXPECT_EQ(rig.engine->updateIaaUnits(), 0);
    // One audio cycle has to run before the audio thread drops its references; only after it does
    // the live instance count reach 0.
    rig.pullConstant(0);
    EXPECT_EQ(rig.registry->liveInstances(), 0);
    EXPECT_FALSE(rig.engine->iaaRunning());
    // With no source node, the engine's input channel is the source again.
    EXPECT_EQ(rig.engine->sourceChannel(), std::static_pointer_cast<AudioChannel>(rig.engine->inputChannel()));
}

// Gain A refuses to instantiate, which updateIaaUnits reports as -66750. Its slot choice is
// cleared as well, while the sine in slot 0 and Gain C in slot 2 still run.
TEST(HostedNodesTest, AFailingNodeLeavesItsSlotEmptyAndTheOthersRunning) {
    Rig rig;
    rig.registry->node(rig.gain(kGainA)->desc)->instantiateStatus = kNodeErrTooManyInstances;
    rig.engine->setRauAtSlot(rig.sine(), 0);
    rig.engine->setRauAtSlot(rig.gain(kGainA), 1);
    rig.engine->setRauAtSlot(rig.gain(kGainC), 2);
    const int status = rig.engine->updateIaaUnits();
    EXPECT_EQ(status, -66750);
    EXPECT_TRUE(rig.node(0));
    EXPECT_EQ(rig.engine->runningUnitAtSlot(1), nullptr);
    EXPECT_EQ(rig.engine->rauAtSlot(1), nullptr);
    EXPECT_TRUE(rig.node(2));

    // reportIaaError turns the status into one alert titled "Sorry" with the status's text.
    rig.engine->reportIaaError(status);
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].first, "Sorry");
    EXPECT_EQ(rig.alerts[0].second, "Could not create IAA node. Node already in use");

    // The sine (amplitude 0.5) reaches the recorder through the gain of 2.
    rig.pullConstant(0);
    // The first pull is dropped; the second, 4096 frames long, is measured: 0.5 times 2.0 gives a
    // peak of 1.0.
    rig.recordedLeft.clear();
    rig.pullConstant(0, 4096);
    ASSERT_FALSE(rig.recordedLeft.empty());
    const float peak = *std::max_element(rig.recordedLeft.begin(), rig.recordedLeft.end());
    EXPECT_NEAR(peak, 1.0f, 0.01f);
}

// Each case fails one creation step through a pointer to one status field of the registry node.
// createIaaUnit then returns null and fills the error with that status and a message naming the
// step. Only the instantiate failure logs the registry's own reason together with the node's name.
TEST(HostedNodesTest, NodeCreationFailuresNameTheStepAndKeepTheStatus) {
    Rig rig;
    const struct {
        int TestNodeRegistry::Node::*field;
        int status;
        const char* message;
        const char* reason;  // the registry's own words, logged with the node's name
    } cases[] = {
        {&TestNodeRegistry::Node::instantiateStatus, -66748, "Couldn't create audio unit",
         "Could not create Gain B: The node refused to start"},
        {&TestNodeRegistry::Node::initializeStatus, -66746, "Couldn't initialize unit", nullptr},
    };
    for (const auto& c : cases) {
        auto r = rig.gain(kGainB);
        TestNodeRegistry::Node* n = rig.registry->node(r->desc);
        // Both statuses are reset so the previous case's failure does not carry into this one.
        n->instantiateStatus = n->initializeStatus = 0;
        n->*c.field = c.status;
        LogCapture log;
        Error error;
        EXPECT_EQ(rig.engine->createIaaUnit(r, &error), nullptr);
        EXPECT_EQ(error.code, c.status);
        EXPECT_EQ(error.message, c.message);
        EXPECT_TRUE(log.contains(std::string("Could not create IAA node: ") + c.message));
        if (c.reason) {
            EXPECT_TRUE(log.contains(c.reason));
        }
    }
    // Failed creations leave no instance alive.
    EXPECT_EQ(rig.registry->liveInstances(), 0);
}

// Known statuses map to fixed texts and unknown ones to "Error" plus the number. Status -1 yields
// numbered instructions that start with a heading and contain no "home".
TEST(HostedNodesTest, FailureTexts) {
    const struct {
        int status;
        std::string text;
    } cases[] = {
        {-66752, "Duplicate description"}, {-66751, "Unsupported type"},
        {-66749, "Node invalidated"},      {-66748, "Not permitted"},
        {-66747, "Timed out waiting for node"}, {-66746, "Invalid format"},
        {-10879, "Error -10879"},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioEngine::iaaErrorMessage(c.status), c.text) << c.status;
    const std::string steps = AudioEngine::iaaErrorMessage(-1);
    // rfind at position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(steps.rfind("To fix it, follow the instructions below:\n\n\u2460\u00A0", 0), 0u);
    EXPECT_NE(steps.find(". \u2463\u00A0then try again."), std::string::npos);
    EXPECT_EQ(steps.find("home"), std::string::npos);
}

// Slot 0 is empty, so the input channel stays the source, and constant 1.0 passes through two
// gains of 0.5 each: 1.0 × 0.5 × 0.5 = 0.25 on every frame.
TEST(HostedNodesTest, EffectsRunInSlotOrderOnTheSource) {
    Rig rig;
    rig.engine->setRauAtSlot(rig.gain(kGainA), 1);
    rig.engine->setRauAtSlot(rig.gain(kGainB), 2);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    EXPECT_EQ(rig.engine->sourceChannel(), std::static_pointer_cast<AudioChannel>(rig.engine->inputChannel()));
    rig.pullConstant(1.0f);
    rig.recordedLeft.clear();
    rig.pullConstant(1.0f);
    ASSERT_FALSE(rig.recordedLeft.empty());
    for (float v : rig.recordedLeft) ASSERT_FLOAT_EQ(v, 0.25f);
}

// Gain C's render returns -50; the failed render leaves silence and logs the status and the node's
// name on two lines.
TEST(HostedNodesTest, AFailedRenderLeavesSilenceAndIsLoggedOnTheMainThread) {
    Rig rig;
    rig.registry->node(rig.gain(kGainC)->desc)->renderStatus = -50;
    rig.engine->setRauAtSlot(rig.gain(kGainC), 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    LogCapture log;
    rig.pullConstant(1.0f);
    rig.recordedLeft.clear();
    rig.pullConstant(1.0f);
    for (float v : rig.recordedLeft) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(log.contains("AudioUnitRender result -50"));
    EXPECT_TRUE(log.contains("   when rendering Gain C"));
}

// The recording.abmonitor default decides a new source node's mute. When it is on, the node is
// heard whatever the old source was; when it is off, the node copies the old source's mute state.
// Each case uses a fresh Rig so state does not leak between cases.
TEST(HostedNodesTest, SourceMuteFollowsAutoMonitoring) {
    struct Case {
        const char* what;
        bool autoMonitor;
        bool mutedBefore;
        bool mutedAfter;
    } cases[] = {
        {"auto-monitoring on: a new source node is heard", true, true, false},
        {"auto-monitoring off: the node takes the old source's state (muted)", false, true, true},
        {"auto-monitoring off: the node takes the old source's state (heard)", false, false, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        (void)UserDefaults::standard().setBoolForKey(c.autoMonitor, "recording.abmonitor");
        rig.engine->sourceChannel()->setChannelMuted(c.mutedBefore);
        rig.engine->setRauAtSlot(rig.sine(), 0);
        ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
        EXPECT_EQ(rig.engine->sourceChannel()->isChannelMuted(), c.mutedAfter) << c.what;
    }
}

// After the source node is removed, the input becomes the source again, and monitoring turns on
// only if the receiver port was connected.
TEST(HostedNodesTest, BackToTheInputMonitorsOnlyWhenTheRoutingInputIsConnected) {
    for (bool connected : {false, true}) {
        Rig rig;
        rig.engine->setRauAtSlot(rig.sine(), 0);
        ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
        rig.engine->receiverPort()->setConnected(connected);
        rig.engine->setRauAtSlot(nullptr, 0);
        ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
        EXPECT_EQ(rig.engine->sourceChannel(), std::static_pointer_cast<AudioChannel>(rig.engine->inputChannel()));
        EXPECT_EQ(rig.engine->isMonitoring(), connected) << connected;
    }
}

// The file-player entry makes the player channel the source without running any hosted unit.
TEST(HostedNodesTest, TheFilePlayerEntryMakesThePlayerTheSourceAndStaysInTheEngine) {
    Rig rig;
    auto player = std::static_pointer_cast<AudioChannel>(rig.player);
    rig.engine->setRauAtSlot(RemoteAU::filePlayerEntry(), 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    EXPECT_EQ(rig.engine->sourceChannel(), player);
    EXPECT_FALSE(rig.engine->iaaRunning());
    rig.player->setChannelMuted(true);
    // Chosen again while it is the source: its mute state stays.
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    EXPECT_TRUE(rig.player->isChannelMuted());

    rig.engine->setRauAtSlot(rig.sine(), 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    // The player stays among the controller's channels after losing the source role.
    const auto channels = rig.engine->audioController()->channels();
    EXPECT_NE(std::find(channels.begin(), channels.end(), player), channels.end());
    EXPECT_FALSE(rig.player->isChannelMuted());
}

// A registry disconnect is delivered through the run loop, so it needs 50 ms of running. The
// slot's choice and its running unit are then both cleared, and no alert is shown.
TEST(HostedNodesTest, ADisconnectedNodeLeavesItsSlotWithoutAnAlert) {
    Rig rig;
    rig.engine->setRauAtSlot(rig.sine(), 0);
    rig.engine->setRauAtSlot(rig.gain(kGainA), 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    LogCapture log;
    rig.registry->disconnect(rig.gain(kGainA)->desc);
    rig.loop.runFor(0.05);
    EXPECT_TRUE(log.contains("Connection changed for slot 1: 0"));
    EXPECT_EQ(rig.engine->rauAtSlot(1), nullptr);
    EXPECT_EQ(rig.engine->runningUnitAtSlot(1), nullptr);
    EXPECT_TRUE(rig.node(0));
    EXPECT_TRUE(rig.alerts.empty());

    // A node in no slot only logs.
    Error error;
    // A unit made outside any slot reports slot -1 when its connection changes.
    auto loose = rig.engine->createIaaUnit(rig.rau(kNodeTypeGenerator, kSine2), &error);
    ASSERT_TRUE(loose);
    rig.registry->disconnect(rig.rau(kNodeTypeGenerator, kSine2)->desc);
    rig.loop.runFor(0.05);
    EXPECT_TRUE(log.contains("Connection changed for slot -1: 0"));
}

// A toggle-record event from a running node reaches observers as RemoteToggleRecordNotification
// once the run loop has delivered it; the observer is removed before the count is checked.
TEST(HostedNodesTest, RemoteEventsBecomeNotifications) {
    Rig rig;
    rig.engine->setRauAtSlot(rig.sine(), 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    int toggles = 0;
    int token = 0;
    NotificationCenter::defaultCenter().addObserver(&token, AudioEngine::RemoteToggleRecordNotification, nullptr,
                                                    [&](const Notification&) { ++toggles; });
    rig.registry->sendRemoteControlEvent(rig.sine()->desc, AudioEngine::kRemoteControlEventToggleRecord);
    rig.loop.runFor(0.05);
    NotificationCenter::defaultCenter().removeObserver(&token);
    EXPECT_EQ(toggles, 1);
}

TEST(HostedNodesTest, ANewSampleRateMakesTheNodesAnew) {
    Rig rig;
    rig.engine->setRauAtSlot(rig.sine(), 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    ASSERT_EQ(rig.registry->instancesCreated(), 1);
    // A change of the controller's audio description rebuilds the nodes: one new instance is
    // created and slot 0 runs again.
    rig.engine->observeValueForKeyPath(AudioController::kAudioDescriptionKey, rig.engine->audioController().get());
    EXPECT_EQ(rig.registry->instancesCreated(), 2);
    EXPECT_TRUE(rig.node(0));
}

// The mda Delay is found by its identifier and put in the effect slot, then an impulse at frame 0
// is followed by 40 × 4096 = 163840 silent frames.
TEST(Lv2NodesTest, MdaDelayInSlotOneDelaysAnImpulse) {
    if (!sbtest::hasMDA()) GTEST_SKIP() << "mda-lv2 is not installed";
    auto lv2 = sbtest::mdaRegistry();
    NodeRig rig(lv2);
    std::shared_ptr<RemoteAU> delay;
    for (const auto& c : lv2->components())
        if (c.identifier == "http://drobilla.net/plugins/mda/Delay") delay = RemoteAU::withComponent(c);
    ASSERT_TRUE(delay);
    EXPECT_TRUE(delay->isFilter());
    rig.engine->setRauAtSlot(delay, 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    // A settling pull whose output is dropped, so the recorded samples start with the impulse.
    rig.pullConstant(0.0f);
    rig.recordedLeft.clear();

    std::vector<float> impulse(4096, 0.0f);
    impulse[0] = 1.0f;
    rig.pull(impulse);
    for (int i = 0; i < 40; ++i) rig.pullConstant(0.0f, 4096);
    ASSERT_GT(rig.recordedLeft.size(), 44100u);
    // The dry impulse comes through at once; the first echo follows well after it.
    std::size_t echo = 0;
    // The search starts at frame 64 so the dry impulse and its immediate tail are not taken for
    // the echo.
    for (std::size_t i = 64; i < rig.recordedLeft.size() && !echo; ++i)
        if (std::fabs(rig.recordedLeft[i]) > 0.05f) echo = i;
    EXPECT_GT(std::fabs(rig.recordedLeft[0]), 0.05f);
    EXPECT_GT(echo, 4410u);  // more than 0.1 s later
}

// LV2_PATH points at the test bundles only while the registry is constructed, and the registry's
// watchedFolders come from it. The variable is restored right after, before any test result can
// depend on it.
TEST(Lv2NodesTest, PluginsThatCannotLoadAreLeftOutAndTheLogSaysWhy) {
    LogCapture log;
    const char* old = std::getenv("LV2_PATH");
    const std::string saved = old ? old : "";
    setenv("LV2_PATH", SB_TEST_LV2_PATH, 1);
    Lv2NodeRegistry registry{std::filesystem::path()};
    EXPECT_EQ(registry.watchedFolders(), std::vector<std::filesystem::path>{SB_TEST_LV2_PATH});
    if (old) setenv("LV2_PATH", saved.c_str(), 1);
    else unsetenv("LV2_PATH");
    registry.waitUntilScanned();
    // A look-up again tells nothing anew.
    registry.refresh();
    registry.waitUntilScanned();

    std::vector<std::string> listed;
    for (const auto& c : registry.components()) listed.push_back(c.identifier);
    const struct {
        const char* plugin;
        bool offered;
        const char* why;  // the one log line about it, or null
    } cases[] = {
        {"urn:sonabinder:test:mono-gain", true, nullptr},
        {"urn:sonabinder:test:worker-gain", true, nullptr},
        {"urn:sonabinder:test:needs-feature", false,
         "LV2 plug-in Needs Feature (urn:sonabinder:test:needs-feature) left out: it requires "
         "urn:sonabinder:test:unheard-of, which this host does not provide"},
        {"urn:sonabinder:test:no-binary", false,
         "LV2 plug-in No Binary (urn:sonabinder:test:no-binary) left out: its library " SB_TEST_LV2_PATH
         "/sbtest-nobinary.lv2/no_binary.so is missing"},
        {"urn:sonabinder:test:old-gain", false,
         "LV2 plug-in Old Gain (urn:sonabinder:test:old-gain) left out: a newer plug-in replaces it"},
        {"urn:sonabinder:test:midi-only", false,
         "LV2 plug-in MIDI Only (urn:sonabinder:test:midi-only) left out: it has no audio output"},
    };
    const auto lines = log.lines();
    for (const auto& c : cases) {
        EXPECT_EQ(std::find(listed.begin(), listed.end(), c.plugin) != listed.end(), c.offered) << c.plugin;
        // Counts the log lines that mention the identifier in parentheses: exactly one for a
        // plug-in that was left out, none for one that is offered.
        const auto about = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("(") + c.plugin + ")") != std::string::npos;
        });
        EXPECT_EQ(about, c.why ? 1 : 0) << c.plugin;
        if (c.why) {
            EXPECT_TRUE(log.contains(c.why)) << c.plugin;
        }
    }
}

// The hollow plug-in is listed but its library cannot instantiate it. The rebuild fails with
// kNodeErrFailed and clears the slot. The log names the library, and the alert shows the status as
// a number because it has no text of its own.
TEST(Lv2NodesTest, ALoadThatFailsAnywayShowsTheAlertAndTheLogNamesThePlugin) {
    auto lv2 = sbtest::testBundleRegistry();
    auto hollow = sbtest::componentNamed(*lv2, "urn:sonabinder:test:hollow");  // its library lacks it
    ASSERT_TRUE(hollow);
    NodeRig rig(lv2);
    LogCapture log;
    rig.engine->setRauAtSlot(hollow, 1);
    const int status = rig.engine->updateIaaUnits();
    EXPECT_EQ(status, kNodeErrFailed);
    EXPECT_EQ(rig.engine->rauAtSlot(1), nullptr);
    EXPECT_TRUE(log.contains("LV2 plug-in Hollow (urn:sonabinder:test:hollow) could not be instantiated from " SB_TEST_LV2_PATH
                             "/sbtest.lv2/sbtest_plugins.so"));
    EXPECT_TRUE(log.contains("Could not create IAA node: Couldn't initialize unit"));
    rig.engine->reportIaaError(status);
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].second, "Could not create IAA node. Error -10875");
}

// The worker-gain plug-in applies its gain only after its worker replies. With input 1.0 the last
// output sample equals the gain: 0.5 at first, 2.0 after control 0 changes.
TEST(Lv2NodesTest, AWorkerPluginHearsBackFromItsWorkInTheRunCycle) {
    auto lv2 = sbtest::testBundleRegistry();
    auto worker = sbtest::componentNamed(*lv2, "urn:sonabinder:test:worker-gain");
    ASSERT_TRUE(worker);
    NodeRig rig(lv2);
    rig.engine->setRauAtSlot(worker, 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    auto* node = dynamic_cast<AERemoteAudioUnit*>(rig.engine->runningUnitAtSlot(1).get());
    ASSERT_TRUE(node);
    // The gain reaches the output only after the worker answered and end_run applied it;
    // its sign says the work scheduled while activating ran before schedule_work returned.
    auto settlesAt = [&](float expected) {
        for (int i = 0; i < 2000; ++i) {
            rig.recordedLeft.clear();
            rig.pullConstant(1.0f, 64);
            if (!rig.recordedLeft.empty() && rig.recordedLeft.back() == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    EXPECT_TRUE(settlesAt(0.5f)) << rig.recordedLeft.back();
    node->setControlValue(0, 2.0f);
    EXPECT_TRUE(settlesAt(2.0f)) << rig.recordedLeft.back();
}

// A mono plug-in in the stereo engine runs as two copies, and their work must never overlap; the
// output stays 0 until a result is known.
TEST(Lv2NodesTest, TheCopiesOfAMonoPluginNeverWorkAtOnce) {
    auto lv2 = sbtest::testBundleRegistry();
    auto lone = sbtest::componentNamed(*lv2, "urn:sonabinder:test:lone-worker");
    ASSERT_TRUE(lone);
    NodeRig rig(lv2);
    rig.engine->setRauAtSlot(lone, 1);  // mono in the stereo engine: a copy per channel
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    // Both copies schedule 2 ms of work every cycle; the output turns 0.5 after
    // 16 works one at a time, 1.0 once two ran at once.
    float out = 0.0f;
    // Up to 4000 pulls of 64 frames, stopping at the first nonzero sample.
    for (int i = 0; i < 4000 && out == 0.0f; ++i) {
        rig.recordedLeft.clear();
        rig.pullConstant(0.0f, 64);
        out = rig.recordedLeft.empty() ? 0.0f : rig.recordedLeft.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the works' own pace
    }
    EXPECT_EQ(out, 0.5f) << "1.0: the work ran twice at once";
}

TEST(Lv2NodesTest, APluginIsToldTheDevicesCycleAndGetsTheAtomRoomItAsksFor) {
    auto lv2 = sbtest::testBundleRegistry();
    auto probe = sbtest::componentNamed(*lv2, "urn:sonabinder:test:probe");
    ASSERT_TRUE(probe);
    NodeRig rig(lv2);
    auto controller = rig.engine->audioController();
    // A device whose buffer another program holds, as a JACK server does.
    auto deviceRunsAt = [&](std::uint32_t frames) {
        rig.backend->setFixedFramesPerBuffer(frames);
        controller->setPreferredBufferDuration(controller->preferredBufferDuration() / 2);  // restarts it
        rig.loop.runFor(0.02);
    };
    deviceRunsAt(1024);
    rig.engine->setRauAtSlot(probe, 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    // The probe puts out what it was told at the start of each run: the nominal
    // block (the device's cycle) and the maximum one (the engine's largest slice), the sequence size, and the room of its notify output
    // (rsz:minimumSize 65536, less the atom header).
    auto told = [&](std::size_t at) {
        return std::vector<float>(rig.recordedLeft.begin() + std::ptrdiff_t(at),
                                  rig.recordedLeft.begin() + std::ptrdiff_t(at + 4));
    };
    rig.pullConstant(0.0f, 1024);  // the recorder is attached again after this one
    rig.recordedLeft.clear();
    rig.pullConstant(0.0f, 1024);
    ASSERT_EQ(rig.recordedLeft.size(), 1024u);
    // 65528 is 65536 less the atom header's 8 bytes; 4096 is the largest slice the engine renders
    // in one go.
    EXPECT_EQ(told(0), (std::vector<float>{1024, 4096, 65536, 65528}));

    // Another cycle: the node is made anew and told it.
    deviceRunsAt(256);
    rig.pullConstant(0.0f, 256);
    rig.recordedLeft.clear();
    rig.pullConstant(0.0f, 256);
    ASSERT_EQ(rig.recordedLeft.size(), 256u);
    EXPECT_EQ(told(0), (std::vector<float>{256, 4096, 65536, 65528}));
}

// Two independent scans list the same components in the same order with equal descriptions. Each
// plug-in's type follows its class; sub-type and manufacturer codes are printable; the instrument
// takes MIDI.
TEST(Lv2NodesTest, MdaPluginsAreListedWithStableCodesAndClasses) {
    if (!sbtest::hasMDA()) GTEST_SKIP() << "mda-lv2 is not installed";
    auto a = sbtest::mdaRegistry(), b = sbtest::mdaRegistry();
    const auto list = a->components();
    ASSERT_EQ(list.size(), b->components().size());
    auto find = [&](const std::string& tail) -> const NodeComponent* {
        for (const auto& c : list)
            if (c.identifier.ends_with("/mda/" + tail)) return &c;
        return nullptr;
    };
    const struct {
        const char* plugin;
        FourCC type;
    } cases[] = {{"Delay", kNodeTypeEffect}, {"TestTone", kNodeTypeGenerator}, {"JX10", kNodeTypeInstrument}};
    for (const auto& c : cases) {
        const NodeComponent* n = find(c.plugin);
        ASSERT_TRUE(n) << c.plugin;
        EXPECT_EQ(n->desc.componentType, c.type) << c.plugin;
        EXPECT_TRUE(isPrintableFourCC(n->desc.componentSubType));
        EXPECT_TRUE(isPrintableFourCC(n->desc.componentManufacturer));
        EXPECT_FALSE(n->manufacturerName.empty());
    }
    EXPECT_TRUE(find("JX10")->takesMidi);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].desc, b->components()[i].desc);
}

// Mono gain and mono constant come from one project, so they share a manufacturer code but have
// distinct sub-types; the constant has no audio input, so it is listed as a generator.
TEST(Lv2NodesTest, MonoPluginsRunOncePerChannelAndGetTheFeaturesTheyNeed) {
    auto lv2 = sbtest::testBundleRegistry();
    std::shared_ptr<RemoteAU> gain, constant;
    for (const auto& c : lv2->components()) {
        if (c.identifier == "urn:sonabinder:test:mono-gain") gain = RemoteAU::withComponent(c);
        if (c.identifier == "urn:sonabinder:test:mono-constant") constant = RemoteAU::withComponent(c);
    }
    ASSERT_TRUE(gain && constant);
    EXPECT_EQ(gain->desc.componentType, kNodeTypeEffect);
    EXPECT_EQ(gain->comp->classLabel, "Amplifier");
    EXPECT_EQ(gain->comp->manufacturerName, "Sonabinder Tests");
    EXPECT_EQ(gain->desc.componentManufacturer, constant->desc.componentManufacturer);  // one project
    EXPECT_NE(gain->desc.componentSubType, constant->desc.componentSubType);
    EXPECT_EQ(constant->desc.componentType, kNodeTypeGenerator);  // no audio input

    NodeRig rig(lv2);
    // The gain alone: each channel keeps its own signal (left 1.0, right 0.5 in; halved out).
    rig.engine->setRauAtSlot(gain, 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    std::vector<float> right;
    // Copies the right channel of every cycle so it can be checked next to recordedLeft.
    auto probe = std::make_shared<BlockAudioReceiver>(
        [&](const void*, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& audio) {
            right.assign(audio.buffers[1], audio.buffers[1] + frames);
        });
    rig.engine->audioController()->addOutputReceiver(probe, rig.engine->sourceChannel());
    // Left 1.0 and right 0.5 in; after halving, 0.5 and 0.25 must come out, proving each channel
    // has its own copy.
    std::vector<std::vector<float>> in{std::vector<float>(512, 1.0f), std::vector<float>(512, 0.5f)};
    for (int i = 0; i < 3; ++i) {
        rig.backend->pull(512, &in);
        rig.loop.runFor(0.02);
    }
    ASSERT_FALSE(rig.recordedLeft.empty());
    EXPECT_FLOAT_EQ(rig.recordedLeft.back(), 0.5f);
    ASSERT_FALSE(right.empty());
    EXPECT_FLOAT_EQ(right.back(), 0.25f);
    // The probe is detached before the rebuild and attached again afterwards to the new source
    // channel, since the source changes.
    rig.engine->audioController()->removeOutputReceiver(probe, rig.engine->sourceChannel());

    // The generator as the source: its one output fills both channels.
    rig.engine->setRauAtSlot(nullptr, 1);
    rig.engine->setRauAtSlot(constant, 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    // The first pull after the rebuild is dropped; then the constant's single output, 0.25, must
    // appear on both channels.
    rig.pullConstant(0);
    rig.engine->audioController()->addOutputReceiver(probe, rig.engine->sourceChannel());
    rig.recordedLeft.clear();
    rig.pullConstant(0);
    rig.pullConstant(0);
    ASSERT_FALSE(rig.recordedLeft.empty());
    EXPECT_FLOAT_EQ(rig.recordedLeft.back(), 0.25f);
    ASSERT_FALSE(right.empty());
    EXPECT_FLOAT_EQ(right.back(), 0.25f);
}

// While its engine lives, the node's transport query succeeds and reports stopped at position 0.
// Once the engine is gone and only a reference keeps the node, the query fails with
// kNodeErrInstanceInvalidated and leaves every output untouched.
TEST(HostedNodesTest, ANodeThatOutlivesTheEngineGetsNoTransportAnswer) {
    Rig rig;
    rig.engine->setRauAtSlot(rig.sine(), 0);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    const auto desc = rig.sine()->desc;
    bool playing = true, recording = true;
    double position = -1;
    ASSERT_EQ(rig.registry->askHostTransport(desc, &playing, &recording, &position), 0);
    EXPECT_FALSE(playing);
    EXPECT_EQ(position, 0);

    // Something still holds the node when its host goes.
    auto held = rig.engine->runningUnitAtSlot(0);
    rig.engine.reset();
    playing = recording = true;
    position = -1;
    EXPECT_EQ(rig.registry->askHostTransport(desc, &playing, &recording, &position), kNodeErrInstanceInvalidated);
    EXPECT_TRUE(playing);
    EXPECT_TRUE(recording);
    EXPECT_EQ(position, -1);
}

TEST(Lv2NodesTest, NotesOfTheEnginesMidiInputPlayTheSourceInstrumentAtTheirFrames) {
    // The fixture instrument sounds at its level (0.5) from a note-on's frame to the note-off's.
    const MidiEvent on{100, 3, {0x90, 60, 100}}, off{300, 3, {0x80, 60, 0}};
    // Copies an event and moves it to another frame.
    auto at = [](MidiEvent e, std::uint32_t frame) {
        e.frame = frame;
        return e;
    };
    const struct Case {
        const char* name;
        std::uint32_t frames;  // of the one cycle pulled
        std::vector<MidiEvent> pushed;
        std::size_t from, to;  // where the cycle sounds; from == to: silence
    } cases[] = {
        {"no notes", 512, {}, 0, 0},
        {"a held note", 512, {on, off}, 100, 300},
        {"pushed out of order", 512, {off, on}, 100, 300},
        {"a note-on at velocity 0 is a note-off", 512, {on, at(MidiEvent{0, 3, {0x90, 60, 0}}, 200)}, 100, 200},
        {"in the second slice of a long cycle", 8192, {at(on, 5000)}, 5000, 8192},
        {"past the end of the cycle", 512, {at(on, 9999)}, 511, 512},
    };
    // Each case uses a fresh rig and pushes its events before pulling its one measured cycle.
    // Events are ordered by frame, so "pushed out of order" still sounds from 100 to 300. A
    // note-on at velocity 0 ends the note at frame 200. In an 8192-frame cycle, a note at 5000
    // lands in the second 4096-frame slice. A frame past the end is clamped to 511, so only the
    // last frame sounds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lv2 = sbtest::testBundleRegistry();
        NodeRig rig(lv2);
        auto held = sbtest::componentNamed(*lv2, "urn:sonabinder:test:held-tone");
        ASSERT_TRUE(held);
        EXPECT_EQ(held->desc.componentType, kNodeTypeInstrument);
        EXPECT_TRUE(held->comp->takesMidi);
        rig.engine->setRauAtSlot(held, 0);
        ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
        rig.pullConstant(0);
        rig.recordedLeft.clear();
        // pushMidiEvent must accept every event, or the case fails before pulling.
        for (const MidiEvent& e : c.pushed) ASSERT_TRUE(rig.engine->audioController()->pushMidiEvent(e));
        rig.pullConstant(0, c.frames);
        ASSERT_EQ(rig.recordedLeft.size(), c.frames);
        for (std::size_t i = 0; i < c.frames; ++i)
            ASSERT_EQ(rig.recordedLeft[i], i >= c.from && i < c.to ? 0.5f : 0.0f) << "frame " << i;
    }
}
