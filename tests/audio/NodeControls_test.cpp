/*
 * Tests the panel that edits a node's control ports. First it checks the pure scale helpers on
 * hand-made ports. Then a fixture puts a recorder screen in a navigation stack over a NodeRig
 * engine, loads an LV2 node into a slot, and opens its panel by tapping the slot's label. The
 * tests read the chosen controls and the node's control values, and measure the effect through the
 * recorded output. The calls go open(), then load(), then openPanel(); TearDown releases the
 * screen, then the recorder, then the rig.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "audio/AERemoteAudioUnit.h"
#include "audio/NodeControlScale.h"
#include "audio/NodeControlsViewController.h"
#include "audio/NodeRig.h"
#include "audio/RecorderViewController.h"
#include "controls/MyStepper1.h"
#include "platform/audio/AudioController.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/testing/Driver.h"
#include "support/ShownNavigation.h"

using namespace sb;
namespace ui = sb::testing;

namespace {

// The test bundle's shaper: control 0 is Invert, control 1 is Shape and control 2 is Tone, as the
// checks below show.
constexpr const char* kShaper = "urn:sonabinder:test:shaper";
constexpr const char* kMdaDelay = "http://drobilla.net/plugins/mda/Delay";

// Each case traces one rule. A toggle becomes 1 or 0 (0.7 gives On, 0.2 gives Off). An integer
// rounds and clamps (3.6 gives 4, 12 gives the maximum 8). An enumeration takes its nearest scale
// point: 2 gives Half, not the maximum, and 0.2 gives 0.14. A value below the minimum clamps (5
// gives 20). NaN falls back to the default (1000). A tiny negative value stays as it is but prints
// as 0.00.
TEST(NodeControlScale, BoundsPlacesAndNamesValues) {
    const NodeControlPort toggle{.name = "On", .defaultValue = 0, .toggled = true};
    const NodeControlPort whole{.name = "N", .maximum = 8, .defaultValue = 2, .integer = true};
    const NodeControlPort choice{.name = "Shape", .maximum = 2, .integer = true, .enumeration = true,
                                 .scalePoints = {{0, "Clean"}, {1, "Half"}}};
    const NodeControlPort tone{.name = "Tone", .unit = "Hz", .minimum = 20, .maximum = 20000, .defaultValue = 1000,
                               .logarithmic = true};
    const NodeControlPort plain{.name = "Mix", .minimum = -1, .maximum = 1};
    const NodeControlPort mode{.name = "Mode", .enumeration = true, .scalePoints = {{0, "MIDI #"}, {0.14f, "Impulse"}}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const NodeControlPort& port;
        float in, bounded;
        const char* text;
    } cases[] = {
        {toggle, 0.7f, 1, "On"},     {toggle, 0.2f, 0, "Off"},    {whole, 3.6f, 4, "4"},
        {whole, 12, 8, "8"},         {choice, 1.2f, 1, "Half"},   {choice, 2, 1, "Half"},   {mode, 0.2f, 0.14f, "Impulse"},
        {tone, 5, 20, "20 Hz"},      {tone, nan, 1000, "1000 Hz"}, {plain, -0.0001f, -0.0001f, "0.00"},
    };
    for (const auto& c : cases) {
        const float v = nodecontrols::boundedValue(c.port, c.in);
        EXPECT_FLOAT_EQ(v, c.bounded) << c.port.name << " " << c.in;
        EXPECT_EQ(nodecontrols::valueText(c.port, v), c.text) << c.port.name << " " << c.in;
    }
    // A logarithmic input sits on a log scale: 200 Hz is a third of the way from 20 to 20000.
    EXPECT_NEAR(nodecontrols::positionForValue(tone, 200), 1.0 / 3, 1e-6);
    // This is the inverse of the line above: 20 × 1000^(2/3) = 20 × 100 = 2000 Hz.
    EXPECT_NEAR(nodecontrols::valueForPosition(tone, 2.0 / 3), 2000, 0.01);
    // A linear port maps (0.5 − (−1)) / (1 − (−1)) to 0.75.
    EXPECT_NEAR(nodecontrols::positionForValue(plain, 0.5f), 0.75, 1e-6);
    EXPECT_EQ(nodecontrols::rangeText(tone), "20 \u2013 20000 Hz, default 1000 Hz");
}

// The recorder in a navigation stack on the manual engine, with LV2 plugins.
class NodeControlsTest : public ::testing::Test {
protected:
    // Holds only the plug-ins of the test bundle, so the shaper's ports are known.
    std::shared_ptr<Lv2NodeRegistry> lv2 = sbtest::testBundleRegistry();
    std::unique_ptr<sbtest::NodeRig> rig;
    std::shared_ptr<RecorderViewController> recorder;
    std::unique_ptr<sbtest::ShownNavigation> shown;

    // With a null registry the rig falls back on its own in-process registry (see NodeRig).
    void open(const std::shared_ptr<NodeRegistry>& registry) {
        rig = std::make_unique<sbtest::NodeRig>(registry);
        RecorderViewController::load();
        recorder = std::make_shared<RecorderViewController>(*rig->engine);
        // The rig's own recorder keeps the samples; the screen only shows the slots.
        shown = std::make_unique<sbtest::ShownNavigation>(recorder);
    }
    // The recorder screen was built on a reference to the rig's engine, so it must go before the
    // rig does.
    void TearDown() override {
        shown.reset();
        recorder.reset();
        rig.reset();
    }
    NavigationController& nav() const { return *shown->nav; }
    // The zero from updateIaaUnits is the count these tests expect on success. One silent cycle
    // then runs the new unit and lets the main loop catch up. An ASSERT failure here returns only
    // from this helper.
    void load(const std::shared_ptr<RemoteAU>& rau, int slot) {
        ASSERT_TRUE(rau);
        rig->engine->setRauAtSlot(rau, slot);
        ASSERT_EQ(rig->engine->updateIaaUnits(), 0);
        rig->pullConstant(0);
    }
    // Null when the slot is empty or its unit is not an AERemoteAudioUnit.
    AERemoteAudioUnit* node(int slot) const {
        return dynamic_cast<AERemoteAudioUnit*>(rig->engine->runningUnitAtSlot(slot).get());
    }
    // Null while the recorder or any other screen is on top.
    NodeControlsViewController* panel() const {
        return dynamic_cast<NodeControlsViewController*>(nav().topViewController());
    }
    // Taps the slot as the user does; answers whether the node's panel opened.
    bool openPanel(int slot) {
        // Slot 0 is labelled Source; effect slots are labelled "Effect N".
        ui::tapLabel(slot == 0 ? "Source" : "Effect " + std::to_string(slot));
        ui::finishAnimations();
        return panel() != nullptr;
    }
    // The control of that kind the panel shows for a port name.
    template <class T>
    T* control(const std::string& label) const {
        // Finds views of type T whose accessibility label is the port name; the first match is
        // used.
        const auto found = ui::findViews(
            [&](View& v) { return dynamic_cast<T*>(&v) && v.accessibilityLabel() == label; });
        return found.empty() ? nullptr : dynamic_cast<T*>(found.front());
    }
    // Moves a slider as a finger would end a drag there.
    void slide(const std::string& label, double position) {
        // The position is the slider's 0 to 1 place, not the port value. Sending value-changed is
        // what makes the panel write to the node.
        auto* slider = control<Slider>(label);
        ASSERT_TRUE(slider) << label;
        slider->setValue(position);
        slider->sendActionsForControlEvents(ControlEventValueChanged);
    }
    // What the recorder gets for a constant input.
    float outputFor(float input) {
        // Two cycles at the same input; the result is the last left sample of the second cycle.
        rig->pullConstant(input);
        rig->pullConstant(input);
        return rig->recordedLeft.back();
    }
    // Frames from an impulse to its first echo, after the earlier ones have died away.
    std::size_t echoDelay() {
        // Sixty silent blocks of 4096 frames let earlier echoes decay before the recording is
        // cleared, so index 0 is the impulse.
        for (int i = 0; i < 60; ++i) rig->pullConstant(0.0f, 4096);
        rig->recordedLeft.clear();
        std::vector<float> impulse(4096, 0.0f);
        impulse[0] = 1.0f;
        rig->pull(impulse);
        // Twelve more blocks (49152 frames) give the echo room to arrive. The scan starts at frame
        // 64 so the dry impulse is not taken for the echo. A result of 0 means no sample rose
        // above 0.05.
        for (int i = 0; i < 12; ++i) rig->pullConstant(0.0f, 4096);
        for (std::size_t i = 64; i < rig->recordedLeft.size(); ++i)
            if (std::fabs(rig->recordedLeft[i]) > 0.05f) return i;
        return 0;
    }
};

TEST_F(NodeControlsTest, MdaDelayEchoMovesWithTheDelaySetInThePanelAndResetBringsItBack) {
    if (!sbtest::hasMDA()) GTEST_SKIP() << "mda-lv2 is not installed";
    auto mda = sbtest::mdaRegistry();
    open(mda);
    load(sbtest::componentNamed(*mda, kMdaDelay), 1);
    const std::size_t standard = echoDelay();
    ASSERT_GT(standard, 4410u);

    ASSERT_TRUE(openPanel(1));
    EXPECT_EQ(panel()->title(), "MDA Delay");
    // Control 0 here is L Delay. Its default is 0.5, as the Reset check below shows.
    slide("L Delay", 0.8);
    EXPECT_FLOAT_EQ(node(1)->controlValue(0), 0.8f);
    const std::size_t longer = echoDelay();
    // The ratio of squares is 0.8² / 0.5² = 0.64 / 0.25 = 2.56, so the echo should come more than
    // twice as late.
    EXPECT_GT(longer, standard * 2) << "the delay grows with the square of the control";

    ASSERT_TRUE(ui::tapLabel("Reset"));
    EXPECT_FLOAT_EQ(node(1)->controlValue(0), 0.5f);
    EXPECT_NEAR(control<Slider>("L Delay")->value(), 0.5, 1e-6);
    // The echo must match the default delay exactly, frame for frame.
    EXPECT_EQ(echoDelay(), standard);
}

TEST_F(NodeControlsTest, PortPropertiesChooseTheControlsAndTheirValuesReachTheNode) {
    open(lv2);
    load(sbtest::componentNamed(*lv2, kShaper), 1);
    ASSERT_TRUE(openPanel(1));
    auto* invert = control<Switch>("Invert");
    auto* shape = control<SegmentedControl>("Shape");
    auto* tone = control<Slider>("Tone");
    ASSERT_TRUE(invert && shape && tone);
    EXPECT_TRUE(control<MyStepper1>("Steps"));
    EXPECT_FALSE(invert->isOn());
    EXPECT_EQ(shape->titleForSegment(0), "Clean");
    // The default 1000 Hz on 20–20000 sits at log(1000/20) / log(1000) = log 50 / log 1000.
    EXPECT_NEAR(tone->value(), std::log(50.0) / std::log(1000.0), 1e-6) << "1000 Hz on a log scale";
    EXPECT_TRUE(ui::findView("1000 Hz"));
    // Shape Clean, no invert: the input passes unchanged.
    EXPECT_FLOAT_EQ(outputFor(0.5f), 0.5f);

    // The choice lists the scale point labels.
    ASSERT_TRUE(ui::tap(*shape));
    const auto sheets = ui::alerts();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]["title"], "Shape");
    // The sheet lists every scale point label, then Cancel.
    EXPECT_EQ(sheets[0]["buttons"], nlohmann::json({"Clean", "Half", "Silent", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("Half"));
    ui::finishAnimations();
    // Only the current choice's title shows, in segment 0.
    EXPECT_EQ(shape->titleForSegment(0), "Half");
    // Half halves the input: 0.5 becomes 0.25.
    EXPECT_FLOAT_EQ(outputFor(0.5f), 0.25f);

    ASSERT_TRUE(ui::tap(*invert));
    EXPECT_TRUE(invert->isOn());
    // Invert then flips the sign: 0.25 becomes −0.25.
    EXPECT_FLOAT_EQ(outputFor(0.5f), -0.25f);

    slide("Tone", 1.0 / 3);
    // Position 1/3 on the log scale is 20 × 1000^(1/3) = 200 Hz.
    EXPECT_NEAR(node(1)->controlValue(2), 200.0f, 0.01f);
}

TEST_F(NodeControlsTest, APresetChosenInThePanelSetsItsValues) {
    open(lv2);
    load(sbtest::componentNamed(*lv2, kShaper), 1);
    ASSERT_TRUE(openPanel(1));
    ASSERT_TRUE(ui::tapLabel("Presets"));
    const auto sheets = ui::alerts();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]["buttons"], nlohmann::json({"Half inverted", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("Half inverted"));
    ui::finishAnimations();

    EXPECT_FLOAT_EQ(node(1)->controlValue(0), 1.0f);
    EXPECT_FLOAT_EQ(node(1)->controlValue(1), 1.0f);
    // Tone 250 Hz from the preset.
    EXPECT_FLOAT_EQ(node(1)->controlValue(2), 250.0f);
    EXPECT_FLOAT_EQ(node(1)->controlValue(3), 2.0f) << "a port the preset leaves out keeps its value";
    EXPECT_TRUE(control<Switch>("Invert")->isOn());
    EXPECT_EQ(control<SegmentedControl>("Shape")->titleForSegment(0), "Half");
    EXPECT_FLOAT_EQ(outputFor(0.5f), -0.25f);
}

TEST_F(NodeControlsTest, ValuesOutliveARateChangeAndShowWhenThePanelOpensAgain) {
    open(lv2);
    load(sbtest::componentNamed(*lv2, kShaper), 1);
    ASSERT_TRUE(openPanel(1));
    ASSERT_TRUE(ui::tap(*control<Switch>("Invert")));
    // The panel is closed first, so the panel that opens later is built anew from the node's
    // stored values.
    nav().popViewControllerAnimated(false);
    ui::finishAnimations();

    const AERemoteAudioUnit* before = node(1);
    // This sends the audio-description change notification, which makes the engine rebuild its
    // nodes.
    rig->engine->observeValueForKeyPath(AudioController::kAudioDescriptionKey, rig->engine->audioController().get());
    rig->loop.runFor(0.02);
    ASSERT_TRUE(node(1));
    EXPECT_NE(node(1), before) << "the node was made anew";
    EXPECT_FLOAT_EQ(node(1)->controlValue(0), 1.0f);
    // Only Invert was set and Shape is still Clean, so 0.5 comes out as −0.5, not −0.25.
    EXPECT_FLOAT_EQ(outputFor(0.5f), -0.5f);

    ASSERT_TRUE(openPanel(1));
    EXPECT_TRUE(control<Switch>("Invert")->isOn());
}

TEST_F(NodeControlsTest, ThePanelClosesWithItsNodeAndAnEmptySlotOpensNothing) {
    open(lv2);
    load(sbtest::componentNamed(*lv2, kShaper), 1);
    ASSERT_TRUE(openPanel(1));
    // Removing the node while its panel is open must pop the panel back to the recorder.
    rig->engine->setRauAtSlot(nullptr, 1);
    ASSERT_EQ(rig->engine->updateIaaUnits(), 0);
    ui::finishAnimations();
    EXPECT_EQ(nav().topViewController(), recorder.get());

    EXPECT_FALSE(openPanel(1));
    // An empty slot gives no alert either, unlike a node without controls.
    EXPECT_TRUE(rig->alerts.empty());
}

TEST_F(NodeControlsTest, ANodeWithoutControlsIsNamedInAnAlert) {
    // A null registry makes the rig use its own in-process registry, where a gain node can be
    // added directly.
    open(nullptr);
    rig->registry->addGain("Fixed Gain", fourCC("fixg"), 0.5f);
    load(rig->rau(kNodeTypeEffect, fourCC("fixg")), 2);
    EXPECT_FALSE(openPanel(2));
    ASSERT_EQ(rig->alerts.size(), 1u);
    EXPECT_EQ(rig->alerts[0].first, "Fixed Gain");
}

}  // namespace
