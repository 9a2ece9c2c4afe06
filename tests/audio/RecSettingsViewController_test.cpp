/*
 * Tests the recording settings screen on an engine whose manual device runs at 44.1 kHz and
 * accepts any requested rate. Each test writes stored defaults, pushes the screen over a plain
 * root, taps segments at their on-screen centres, and then reads back the stored values, labels
 * and visible alerts. The format is picked from an action sheet that a momentary segment opens,
 * and that choice decides whether the bit depth row or the AAC bit rate row is visible and which
 * bit depths are allowed. The sample rate row is compared against the engine's rate, and an alert
 * appears when the stored rate is higher.
 */
#include "audio/RecSettingsViewController.h"

#include <gtest/gtest.h>

#include "audio/AudioEngine.h"
#include "audio/AudioSettingsViewController.h"
#include "audio/FilePlayer.h"
#include "audio/RecorderViewController.h"
#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/AlertTexts.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

namespace ui = sb::testing;

// The text as visibleAlertTexts reports it: the title, a '|', then the message.
const char* const kWarning48k =
    "Warning|The selected sample rate (48000) is higher than the current hardware sample rate (44100). Recording "
    "will be converted instead of using the higher fidelity. Change the hardware sample rate in Hardware Settings.";

// The screen pushed as the recorder pushes it, on an engine running at 44.1 kHz
// on a device that opens at any rate.
class RecSettingsTest : public ::testing::Test {
protected:
    // Setting follows-requested-rate lets the hardware settings test actually move the device to
    // 48000. runUntilIdle lets the engine finish starting before any screen is shown.
    void SetUp() override {
        RecorderViewController::load();
        auto b = std::make_unique<sb::ManualAudioBackend>();
        b->setFollowsRequestedRate(true);
        ASSERT_TRUE(engine.setup(std::move(b)));
        loop.runUntilIdle();
    }
    void TearDown() override {
        // Dismisses alerts before the window goes, so no alert is left for the next test.
        dismissAlerts();
        window.reset();
    }
    sb::UserDefaults& defaults() { return sb::UserDefaults::standard(); }
    // Resets any earlier window first, so a second show in the same test replaces the first
    // screen. The content size set here is later expected on the pushed hardware screen.
    std::shared_ptr<RecSettingsViewController> show() {
        window.reset();
        auto screen = std::make_shared<RecSettingsViewController>(&engine);
        screen->setPreferredContentSize({320, 520});
        nav = Utils::makeNavCtrl2WithRoot(std::make_shared<sb::ViewController>());
        window = std::make_shared<sb::Window>(sb::Rect{0, 0, 420, 600});
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        nav->pushViewController(screen, false);
        ui::finishAnimations();
        return screen;
    }
    // Converts the segment's rectangle to window coordinates and taps its centre, so the tap goes
    // through hit-testing the way a real touch does.
    static void tapSegment(sb::SegmentedControl& c, int index) {
        const sb::Rect r = c.convertRectTo(c.rectForSegment(index), nullptr);
        ASSERT_TRUE(ui::tap(sb::Point{r.x() + r.width() / 2, r.y() + r.height() / 2}));
    }
    void chooseFormat(RecSettingsViewController& screen, const std::string& name) {
        // Segment 0 is the only segment of the momentary format control, and tapping it opens the
        // "Choose format" sheet.
        tapSegment(*screen.formatButton, 0);
        ASSERT_TRUE(ui::pressAlertButton(name));
        // Advancing and finishing animations lets the sheet close and the choice take effect
        // before the caller reads the screen.
        ui::advance(1);
        ui::finishAnimations();
    }
    static std::vector<std::string> alertTexts() { return sbtest::visibleAlertTexts(); }
    void dismissAlerts() {
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        ui::finishAnimations();
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    // Declared after the loop and sandbox, so the engine is destroyed before either of them.
    AudioEngine engine{std::make_shared<FilePlayer>()};
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST_F(RecSettingsTest, OpensOnTheStoredValues) {
    // Format 3 is M4A AAC, the fourth entry of the format sheet.
    defaults().setIntegerForKey(3, "recording.format");
    auto aac = show();
    EXPECT_EQ(aac->title(), "Rec Settings");
    EXPECT_TRUE(aac->formatButton->isMomentary());
    EXPECT_EQ(aac->formatButton->titleForSegment(0), "M4A AAC");
    // The format control is momentary and never shows a selection. Its single segment carries the
    // current format's name.
    EXPECT_EQ(aac->formatButton->selectedSegmentIndex(), sb::SegmentedControl::kNoSegment);
    EXPECT_EQ(aac->bitLabel->text(), "Bit rate (kb/s)");
    EXPECT_TRUE(aac->bitsButton->isHidden());
    ASSERT_FALSE(aac->bitRateButton->isHidden());
    EXPECT_EQ(aac->bitRateButton->titleForSegment(aac->bitRateButton->selectedSegmentIndex()), "128");
    EXPECT_EQ(aac->channelsButton->selectedSegmentIndex(), 0);
    EXPECT_EQ(aac->srLabel->text(), "Sample rate");
    // Toggles with no stored value start on segment 1, which stores true.
    for (auto* c : {aac->normalizeButton.get(), aac->autoOpenButton.get(), aac->abMonitorButton.get()})
        EXPECT_EQ(c->selectedSegmentIndex(), 1);
    EXPECT_TRUE(alertTexts().empty());

    // Values no segment stands for: no selection; a format past the last shows the last.
    defaults().setIntegerForKey(9, "recording.format");
    // A bit depth of 20 and a rate of 32000 match no segment. A channel value of 5 selects the
    // same segment as mono.
    defaults().setIntegerForKey(20, "recording.bits");
    defaults().setIntegerForKey(32000, "recording.samplerate");
    defaults().setIntegerForKey(5, "recording.channels");
    defaults().setBoolForKey(false, "recording.normalize");
    auto odd = show();
    EXPECT_EQ(odd->formatButton->titleForSegment(0), "M4A ALAC");
    EXPECT_EQ(odd->bitLabel->text(), "Bit depth");
    EXPECT_FALSE(odd->bitsButton->isHidden());
    EXPECT_EQ(odd->bitsButton->selectedSegmentIndex(), sb::SegmentedControl::kNoSegment);
    EXPECT_EQ(odd->rateButton->selectedSegmentIndex(), sb::SegmentedControl::kNoSegment);
    EXPECT_EQ(odd->channelsButton->selectedSegmentIndex(), 1);
    EXPECT_EQ(odd->normalizeButton->selectedSegmentIndex(), 0);
    // 32000 differs from the engine's 44100 and is not higher, so the label notes the conversion
    // but no alert appears.
    EXPECT_EQ(odd->srLabel->text(), "Sample rate - converting from 44100");
    EXPECT_EQ(defaults().integerForKey("recording.bits"), 20) << "nothing is stored until a segment is picked";
}

// AIFF never records 32-bit, whether AIFF or 32 is chosen last.
TEST_F(RecSettingsTest, AiffNeverKeeps32Bits) {
    defaults().setIntegerForKey(32, "recording.bits");
    auto screen = show();
    // A stored 32 selects the third bit depth segment.
    ASSERT_EQ(screen->bitsButton->selectedSegmentIndex(), 2);
    tapSegment(*screen->formatButton, 0);
    const auto sheets = ui::alerts();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]["title"], "Choose format");
    // The sheet's button order matches the stored format numbers: WAVE is 0, AIFF 1 and M4A AAC 3.
    EXPECT_EQ(sheets[0]["buttons"], (nlohmann::json{"WAVE", "AIFF", "CAF", "M4A AAC", "M4A ALAC", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("AIFF"));
    ui::advance(1);
    ui::finishAnimations();
    EXPECT_EQ(screen->formatButton->titleForSegment(0), "AIFF");
    EXPECT_EQ(defaults().integerForKey("recording.format"), 1);
    EXPECT_EQ(screen->bitsButton->selectedSegmentIndex(), 1);
    // Choosing AIFF over a stored 32 lowers both the selection and the stored value to 24.
    EXPECT_EQ(defaults().integerForKey("recording.bits"), 24);

    tapSegment(*screen->bitsButton, 0);
    ASSERT_EQ(defaults().integerForKey("recording.bits"), 16);
    // Under AIFF, tapping the 32 segment snaps back to 24.
    tapSegment(*screen->bitsButton, 2);
    EXPECT_EQ(screen->bitsButton->selectedSegmentIndex(), 1);
    EXPECT_EQ(defaults().integerForKey("recording.bits"), 24);

    // Other formats take 32 bits; the bit-rate row is AAC's alone.
    chooseFormat(*screen, "CAF");
    tapSegment(*screen->bitsButton, 2);
    EXPECT_EQ(defaults().integerForKey("recording.bits"), 32);
    chooseFormat(*screen, "M4A AAC");
    EXPECT_EQ(screen->bitLabel->text(), "Bit rate (kb/s)");
    EXPECT_EQ(defaults().integerForKey("recording.bits"), 32);
}

// Each rate is stored; one above the engine's warns; the row names the engine's rate unless they match.
TEST_F(RecSettingsTest, SampleRateAgainstTheEngineRate) {
    auto screen = show();
    const struct {
        int segment;
        std::int64_t stored;
        const char* alert;
        const char* title;
    } steps[] = {
        {1, 48000, kWarning48k, "Sample rate - converting from 44100"},
        {2, 44100, nullptr, "Sample rate"},
        {3, 22050, nullptr, "Sample rate - converting from 44100"},
    };
    // Segments 1, 2 and 3 stand for 48000, 44100 and 22050. Only the rate above the engine's 44100
    // raises the warning, and each alert is dismissed before the next step.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.stored);
        tapSegment(*screen->rateButton, s.segment);
        EXPECT_EQ(defaults().integerForKey("recording.samplerate"), s.stored);
        EXPECT_EQ(alertTexts(), s.alert ? std::vector<std::string>{s.alert} : std::vector<std::string>{});
        EXPECT_EQ(screen->srLabel->text(), s.title);
        dismissAlerts();
    }
}

// Format 3 makes the bit rate row visible. Each tap writes its default at once, with no save step.
TEST_F(RecSettingsTest, EveryChoiceIsStoredAtOnce) {
    defaults().setIntegerForKey(3, "recording.format");
    auto screen = show();
    const struct {
        sb::SegmentedControl* control;
        int segment;
        const char* key;
        sb::Value want;
    } cases[] = {
        {screen->channelsButton.get(), 1, "recording.channels", sb::Value(1)},
        {screen->channelsButton.get(), 0, "recording.channels", sb::Value(2)},
        {screen->bitRateButton.get(), 5, "recording.bitrate", sb::Value(320000)},
        {screen->normalizeButton.get(), 0, "recording.normalize", sb::Value(false)},
        {screen->autoOpenButton.get(), 0, "recording.autoopen", sb::Value(false)},
        {screen->abMonitorButton.get(), 0, "recording.abmonitor", sb::Value(false)},
        {screen->abMonitorButton.get(), 1, "recording.abmonitor", sb::Value(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        tapSegment(*c.control, c.segment);
        EXPECT_EQ(defaults().objectForKey(c.key), c.want);
    }
}

// The last row opens the hardware settings; coming back rechecks the stored rate.
TEST_F(RecSettingsTest, HardwareSettingsRowPushesTheAudioSettings) {
    // 48000 is above the engine's 44100, so opening the screen already warns.
    defaults().setIntegerForKey(48000, "recording.samplerate");
    auto screen = show();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{kWarning48k});
    dismissAlerts();

    ASSERT_TRUE(ui::tapLabel("Hardware settings"));
    ui::finishAnimations();
    auto* hardware = dynamic_cast<AudioSettingsViewController*>(nav->topViewController());
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->title(), "Hardware settings");
    EXPECT_EQ(hardware->preferredContentSize(), (sb::Size{320, 520}));

    // Moves the engine to 48000 through the hardware screen's own rate sheet. The button text
    // includes its leading spaces.
    ASSERT_TRUE(ui::tapLabel("Samplerate (kHz) toggle"));
    ASSERT_TRUE(ui::pressAlertButton("  48000 Hz"));
    ui::advance(1);
    ASSERT_EQ(engine.audioController()->audioDescription().sampleRate, 48000);
    nav->popViewControllerAnimated(false);
    ui::finishAnimations();
    // Coming back with the engine now at 48000 matches the stored rate, so the label is plain and
    // no alert appears.
    EXPECT_EQ(screen->srLabel->text(), "Sample rate");
    EXPECT_TRUE(alertTexts().empty());
}

}  // namespace
