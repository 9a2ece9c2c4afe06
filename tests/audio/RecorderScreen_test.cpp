/*
 * Tests the recorder screen, its level meter, and how recording reacts to missing input and to
 * rate changes. Most tests run on a NodeRig whose manual engine renders only when the test pulls
 * 512-frame cycles. The recorder sits as the navigation root or, in PresentedRecorderTest, is
 * presented over another screen so that key presses reach it. Finished takes arrive through the
 * done block, which collects their paths. A stop or cancel is only acted on by the next pulled
 * cycle, so tests push one more cycle before waiting. LevelMeter tests drive a bare meter from
 * fixed levels. OwnDeviceRig gives an engine its own backend for the no-input and rate-change
 * tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioUtils.h"
#include "audio/LevelMeter.h"
#include "audio/NodeRig.h"
#include "audio/RecSettingsViewController.h"
#include "audio/RecorderViewController.h"
#include "controls/ToggleButton.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/JackAudioBackend.h"
#include "platform/audio/RoutingController.h"
#include "platform/audio/RoutingPort.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/AudioFixtures.h"
#include "support/ShownNavigation.h"

namespace fs = std::filesystem;
namespace ui = sb::testing;

namespace {

// The recorder's screen in a navigation stack on the manual engine.
class RecorderScreenTest : public ::testing::Test {
protected:
    sbtest::NodeRig rig;
    std::shared_ptr<RecorderViewController> recorder;
    std::unique_ptr<sbtest::ShownNavigation> shown;
    // Points to the stack that holds the recorder, which is the inner stack when the recorder is
    // presented.
    sb::NavigationController* nav = nullptr;
    // Paths handed to the done block, in the order the takes finished.
    std::vector<fs::path> takes;

    // The library presents the recorder over its own screen; keys reach only a presented screen.
    virtual bool presented() const { return false; }
    void SetUp() override {
        RecorderViewController::load();
        recorder = std::make_shared<RecorderViewController>(*rig.engine);
        // Keeps only the file path. The flag and the text argument are ignored here.
        recorder->setDoneBlock([this](bool, const fs::path& url, const std::string&) { takes.push_back(url); });
        rig.engine->setRecorder(recorder);
        if (!presented()) {
            shown = std::make_unique<sbtest::ShownNavigation>(recorder);
            nav = shown->nav.get();
            return;
        }
        // A plain root is shown, and the recorder is wrapped in a navigation controller of its own
        // and presented over it.
        shown = std::make_unique<sbtest::ShownNavigation>(std::make_shared<sb::ViewController>());
        auto own = std::make_shared<sb::NavigationController>(recorder);
        shown->nav->present(own, false);
        ui::finishAnimations();
        nav = own.get();
    }
    void TearDown() override { shown.reset(); }
    // Cycles of 512 frames at a constant level on both input channels.
    void push(int cycles, float level = 0.25f) {
        for (int i = 0; i < cycles; ++i) {
            std::vector<std::vector<float>> in(2, std::vector<float>(512, level));
            rig.backend->pull(512, &in);
        }
    }
    // The record button as the user presses it; the permission answer arrives on the main loop.
    bool pressRecord(const std::string& title) {
        // Captured before the tap, because the state can only be compared once the permission
        // answer has run on the main loop.
        const bool wasOn = recorder->currentRecState();
        if (!ui::tapLabel(title)) return false;
        return rig.loop.loop().runUntil([&] { return recorder->currentRecState() != wasOn; }, 10.0);
    }
    std::string closeTitle() const { return recorder->closeItem()->title(); }
};

// Needs at least four names because the first case uses format 3. A format of 99 shows the last
// name.
TEST(RecorderScreenTexts, SummaryLineNamesChannelsFormatRateAndNormalising) {
    sbtest::TempSandbox sandbox;
    RecorderViewController::load();
    const auto& names = Utils::recFormatNames();
    ASSERT_GE(names.size(), 4u);
    const struct {
        int format, channels, rate;
        bool normalize;
        std::string expected;
    } cases[] = {
        {3, 1, 22050, false, "Mono M4A AAC 22050 Hz • Normalize: off"},
        {0, 2, 44100, true, "Stereo " + names[0] + " 44100 Hz • Normalize: on"},
        // An index past the list shows the last name.
        {99, 2, 48000, true, "Stereo " + names.back() + " 48000 Hz • Normalize: on"},
    };
    auto& d = sb::UserDefaults::standard();
    for (const auto& c : cases) {
        d.setIntegerForKey(c.format, "recording.format");
        d.setIntegerForKey(c.channels, "recording.channels");
        d.setIntegerForKey(c.rate, "recording.samplerate");
        d.setBoolForKey(c.normalize, "recording.normalize");
        EXPECT_EQ(RecorderViewController::infoText(), c.expected);
    }
}

// Minutes are not rolled into hours (3725 s gives 62:05.00), and hundredths are cut rather than
// rounded (59.999 gives 00:59.99).
TEST(RecorderScreenTexts, DurationShowsMinutesSecondsAndHundredths) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00.00"}, {75.5, "01:15.50"}, {3725, "62:05.00"}, {59.999, "00:59.99"},
    };
    for (const auto& c : cases) EXPECT_EQ(RecorderViewController::durationText(c.seconds), c.text) << c.seconds;
}

// The summary label is rebuilt when the recorder returns to the top. Stored channel 1 reads "Mono
// ".
TEST_F(RecorderScreenTest, TheSummaryIsReadAgainWhenTheScreenReturns) {
    sb::UserDefaults::standard().setIntegerForKey(2, "recording.channels");
    sb::UserDefaults::standard().setIntegerForKey(44100, "recording.samplerate");
    recorder->updateInfoLabel();
    EXPECT_NE(recorder->infoLabel()->text().find("Stereo"), std::string::npos);

    ASSERT_TRUE(ui::tapLabel("Settings"));
    ui::finishAnimations();
    ASSERT_TRUE(dynamic_cast<RecSettingsViewController*>(nav->topViewController()));
    sb::UserDefaults::standard().setIntegerForKey(1, "recording.channels");
    nav->popViewControllerAnimated(false);
    ui::finishAnimations();
    EXPECT_EQ(recorder->infoLabel()->text(), RecorderViewController::infoText());
    EXPECT_EQ(recorder->infoLabel()->text().rfind("Mono ", 0), 0u);
}

TEST_F(RecorderScreenTest, RecordStopCloseAndSettingsFollowTheTake) {
    EXPECT_EQ(recorder->recButton()->currentTitle(), "RECORD");
    EXPECT_EQ(closeTitle(), "Close");
    EXPECT_TRUE(recorder->settingsItem()->isEnabled());

    // A start from elsewhere (the library's remote toggle) while the settings show returns to the recorder.
    ASSERT_TRUE(ui::tapLabel("Settings"));
    ui::finishAnimations();
    ASSERT_NE(nav->topViewController(), recorder.get());
    // Starting the take while the settings screen is on top pops back to the recorder. The wait
    // covers the permission answer on the main loop.
    recorder->toggleRecord();
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return recorder->currentRecState(); }, 10.0));
    ui::finishAnimations();
    EXPECT_EQ(nav->topViewController(), recorder.get());
    EXPECT_TRUE(recorder->recButton()->isSelected());
    EXPECT_EQ(recorder->recButton()->currentTitle(), "STOP");
    EXPECT_EQ(closeTitle(), "Cancel");
    EXPECT_FALSE(recorder->settingsItem()->isEnabled());

    // 44,032 frames at 44,100 Hz; the duration timer shows them.
    push(86);
    // Gives the duration timer time to fire and update the label.
    rig.loop.runFor(0.05);
    EXPECT_EQ(recorder->timeLabel()->text(), "00:00.99");

    ASSERT_TRUE(pressRecord("STOP"));
    // The extra cycle lets the audio thread see the stop and hand over the file.
    push(1);
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return takes.size() == 1; }, 10.0));
    EXPECT_FALSE(recorder->recButton()->isSelected());
    EXPECT_EQ(recorder->recButton()->currentTitle(), "RECORD");
    EXPECT_EQ(closeTitle(), "Close");
    EXPECT_TRUE(recorder->settingsItem()->isEnabled());
    EXPECT_TRUE(fs::exists(takes[0]));
}

// Cancel deletes the take's file, never calls the done block, resets the time to zero and leaves
// the screen in place.
TEST_F(RecorderScreenTest, CancelDuringATakeDiscardsItAndKeepsTheScreen) {
    ASSERT_TRUE(pressRecord("RECORD"));
    push(20);
    rig.loop.runFor(0.05);
    EXPECT_NE(recorder->timeLabel()->text(), "00:00.00");
    const fs::path url = *recorder->recordURL();

    ASSERT_TRUE(ui::tapLabel("Cancel"));
    // The cancel is only acted on by the next render pass, so one more cycle is pushed before
    // waiting for recordURL to clear.
    push(1);
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return !recorder->recordURL(); }, 10.0));
    ui::finishAnimations();
    EXPECT_FALSE(fs::exists(url));
    EXPECT_TRUE(takes.empty());
    EXPECT_EQ(recorder->timeLabel()->text(), "00:00.00");
    EXPECT_EQ(nav->topViewController(), recorder.get());
    EXPECT_EQ(closeTitle(), "Close");
    EXPECT_EQ(recorder->recButton()->currentTitle(), "RECORD");
}

class PresentedRecorderTest : public RecorderScreenTest {
protected:
    bool presented() const override { return true; }
    // True while the recorder's own navigation controller is presented over the root.
    bool isShown() const { return shown->nav->presentedViewController() != nullptr; }
};

// No key discards recorded audio: Escape leaves a running take alone (the Cancel item
// itself still discards it, as above); once the take is handed over, Escape closes.
TEST_F(PresentedRecorderTest, EscapeNeverDiscardsARunningTake) {
    ASSERT_TRUE(pressRecord("RECORD"));
    push(40);
    ASSERT_EQ(closeTitle(), "Cancel");
    // pressKey returns false because Escape is not handled during a take.
    EXPECT_FALSE(ui::pressKey("Escape"));
    push(20);
    EXPECT_TRUE(recorder->currentRecState());
    EXPECT_TRUE(isShown());

    ASSERT_TRUE(pressRecord("STOP"));
    push(1);
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return takes.size() == 1; }, 10.0));
    auto take = sb::AudioFile::openForReading(takes[0]);
    ASSERT_TRUE(take.ok());
    // 40 cycles before the key plus 20 after make 60. The single cycle pushed after STOP is not
    // written.
    EXPECT_EQ((*take)->lengthFrames(), 60 * 512) << "the take holds every cycle, before and after the key";

    // Once the take has been handed over, Escape dismisses the presented screen.
    EXPECT_TRUE(ui::pressKey("Escape"));
    ui::finishAnimations();
    EXPECT_FALSE(isShown());
}

// Between STOP and the hand-over the take is still being finished; the left item reads
// "Close" again but waits, so neither a key nor a press cuts the take short or throws it away.
TEST_F(PresentedRecorderTest, AStoppedTakeIsHandedOverBeforeTheScreenCanClose) {
    ASSERT_TRUE(pressRecord("RECORD"));
    push(20);
    ASSERT_TRUE(pressRecord("STOP"));
    ASSERT_TRUE(takes.empty()) << "the audio thread has not yet seen the stop";
    EXPECT_EQ(closeTitle(), "Close");
    // Before the hand-over, neither Escape nor a tap on "Close" is handled, even though the item's
    // title already reads "Close".
    EXPECT_FALSE(ui::pressKey("Escape"));
    EXPECT_FALSE(ui::tapLabel("Close"));

    push(1);
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return takes.size() == 1; }, 10.0));
    EXPECT_TRUE(fs::exists(takes[0]));
    // The Close item is enabled again only after the take reaches the done block.
    EXPECT_TRUE(recorder->closeItem()->isEnabled());
    EXPECT_TRUE(isShown());
    EXPECT_TRUE(ui::tapLabel("Close"));
    ui::finishAnimations();
    EXPECT_FALSE(isShown());
}

TEST_F(RecorderScreenTest, MonitorButtonSwitchesMonitoring) {
    // Monitoring is switched off on the engine directly, so updateMonitorButton is needed to bring
    // the title into line before the taps.
    rig.engine->setMonitoring(false);
    recorder->updateMonitorButton();
    ToggleButton& monitor = *recorder->monitorButton();
    EXPECT_EQ(monitor.currentTitle(), "MONITOR\nOFF");

    // Each tap flips the engine's monitoring and the button title together.
    ASSERT_TRUE(ui::tap(monitor));
    EXPECT_TRUE(rig.engine->isMonitoring());
    EXPECT_EQ(monitor.currentTitle(), "MONITOR\nON");

    ASSERT_TRUE(ui::tap(monitor));
    EXPECT_FALSE(rig.engine->isMonitoring());
    EXPECT_EQ(monitor.currentTitle(), "MONITOR\nOFF");
}

TEST_F(RecorderScreenTest, ALevelAboveZeroDrawsARedPeakLine) {
    LevelMeter& meter = *recorder->levelMeter();
    ASSERT_TRUE(meter.isUpdating());
    // Returns the point one pixel below the peak line: the frame's top plus its height times (1
    // minus the peak fraction), at the bar's horizontal centre.
    auto peakLine = [&](int channel) {
        const sb::Rect f = meter.avgMeterFrame(channel);
        const double y = f.y() + f.height() * (1.0 - meter.currentPeakPower(channel));
        return sb::Point{f.x() + f.width() / 2, y + 1};
    };

    // 1.5 times full scale: about +3.3 in meter units.
    push(4, 1.5f);
    // Runs the loop for two display periods so the meter redraws with the new level.
    rig.loop.runFor(2.0 / LevelMeter::kDisplayRate);
    EXPECT_GT(meter.currentPeakPower(0), LevelMeter::kLowDb / LevelMeter::kDbSpan);
    sb::Image picture = ui::render(meter);
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(ui::pixelNear(picture, peakLine(c), sb::Color::rgba(1, 0, 0))) << c;

    // A peak of -6 draws a white line.
    push(120, 0.5f);
    // A full second lets the earlier peak fall below the threshold the first check used.
    rig.loop.runFor(1.0);
    EXPECT_LT(meter.currentPeakPower(0), LevelMeter::kLowDb / LevelMeter::kDbSpan);
    picture = ui::render(meter);
    EXPECT_TRUE(ui::pixelNear(picture, peakLine(0), sb::Color::white()));
}

// Levels a test sets; the meter reads them on its redraws.
struct FixedLevels : LevelMeterDelegate {
    float peak[2] = {-160, -160};
    float average[2] = {-160, -160};
    float peakPowerForChannel(int c) const override { return peak[c & 1]; }
    float averagePowerForChannel(int c) const override { return average[c & 1]; }
};

class LevelMeterTest : public ::testing::Test {
protected:
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::shared_ptr<FixedLevels> levels = std::make_shared<FixedLevels>();
    // 192 by 400 points, the size that the expected bar frames below are measured against.
    std::shared_ptr<LevelMeter> meter = std::make_shared<LevelMeter>(sb::Rect(0, 0, 192, 400));

    void SetUp() override {
        meter->setBackgroundColor(sb::Color::whiteLevel(0.2));
        meter->setDelegate(levels);
        meter->layoutIfNeeded();
    }
    // Runs the loop for n display periods. Per the tests below, one redraw takes two of them.
    void frames(int n) { loop.runFor(n / LevelMeter::kDisplayRate); }
};

TEST_F(LevelMeterTest, TheScaleRunsFromMinusSixtyToPlusThree) {
    // The scale is linear in dB: -60 maps to 0, +3 maps to 1, and 0 dB maps to 60/63.
    EXPECT_FLOAT_EQ(LevelMeter::fractionForLevel(-60), 0.0f);
    EXPECT_FLOAT_EQ(LevelMeter::fractionForLevel(0), 60.0f / 63.0f);
    EXPECT_FLOAT_EQ(LevelMeter::fractionForLevel(3), 1.0f);
    EXPECT_EQ(meter->avgMeterFrame(0), sb::Rect(36, 20, 22, 360));
    // The right bar mirrors the left one: 192 - 36 - 22 puts it at x = 134.
    EXPECT_EQ(meter->avgMeterFrame(1), sb::Rect(192 - 36 - 22, 20, 22, 360));
    // Seven labels run from "60" at the bottom to "0" near the top.
    ASSERT_EQ(meter->labels().size(), 7u);
    EXPECT_EQ(meter->labels().front()->text(), "60");
    EXPECT_EQ(meter->labels().back()->text(), "0");
    // "0" sits where the 0 level does: 20 + 360 * 3 / 63 = 37.14, drawn at 37.5.
    EXPECT_DOUBLE_EQ(meter->labels().back()->frame().y(), 37.5 - 5);
}

TEST_F(LevelMeterTest, OneChannelShowsTheSameBarsTwice) {
    meter->setNumberOfChannels(1);
    levels->peak[0] = 1;
    levels->average[0] = -12;
    // In mono both bars read channel 0, so these channel 1 values never show.
    levels->peak[1] = levels->average[1] = -60;  // never asked for
    meter->startUpdating();
    frames(2);
    for (int c = 0; c < 2; ++c) {
        // After one redraw, the peak sits 0.01 below the level's fraction and the average sits
        // 0.02 below its own.
        EXPECT_FLOAT_EQ(meter->currentPeakPower(c), LevelMeter::fractionForLevel(1) - 0.01f);
        EXPECT_FLOAT_EQ(meter->currentAveragePower(c), LevelMeter::fractionForLevel(-12) - 0.02f);
    }
    const sb::Image picture = ui::render(*meter);
    for (int c = 0; c < 2; ++c) {
        const sb::Rect f = meter->avgMeterFrame(c);
        const double peakY = f.y() + f.height() * (1.0 - meter->currentPeakPower(c));
        // x + 11 is the centre of the 22-wide bar. The peak line is drawn red because the level is
        // above 0 dB.
        EXPECT_TRUE(ui::pixelNear(picture, {f.x() + 11, peakY + 1}, sb::Color::rgba(1, 0, 0))) << c;
        // Below the bar's top: the stripes (green); above it: the dark background.
        const double barTop = f.y() + f.height() * (1.0 - meter->currentAveragePower(c));
        const sb::Color inBar = picture.pixelAt({f.x() + 11, barTop + 20});
        EXPECT_GT(inBar.g, inBar.r + 0.1) << c;
        // Halfway between the frame's top and the peak line, shifted 5 points down, only the dark
        // background shows.
        EXPECT_TRUE(ui::pixelNear(picture, {f.x() + 11, (f.y() + peakY) / 2 + 5}, sb::Color::whiteLevel(0.1)));
    }
}

TEST_F(LevelMeterTest, ThePeakLineFallsAHundredthPerRedraw) {
    meter->setNumberOfChannels(2);
    levels->peak[0] = levels->peak[1] = 0;
    meter->startUpdating();
    frames(2);
    const float start = meter->currentPeakPower(0);
    // One redraw has already taken one step of 0.01 off the 0 dB fraction.
    EXPECT_FLOAT_EQ(start, 60.0f / 63.0f - 0.01f);

    levels->peak[0] = levels->peak[1] = -60;
    frames(20);  // ten redraws
    // Ten redraws at 0.01 each lower the peak by 0.10 after the level drops.
    EXPECT_NEAR(meter->currentPeakPower(0), start - 0.10f, 1e-5);
    meter->stopUpdating();
    frames(20);
    // After stopUpdating the value stays frozen, so channel 1 still reads the same lowered peak.
    EXPECT_NEAR(meter->currentPeakPower(1), start - 0.10f, 1e-5);
}

TEST_F(RecorderScreenTest, ChoosingTheNoneRowEmptiesTheSlot) {
    rig.registry->addSine("Synth", sb::fourCC("synt"), 440);
    rig.registry->addGain("Delay", sb::fourCC("dely"), 0.5f);
    rig.engine->refreshAUList();
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeGenerator, sb::fourCC("synt")), 0);
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeEffect, sb::fourCC("dely")), 1);
    // Both slots now hold units, so the effect slot button shows no title.
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    EXPECT_EQ(recorder->slotButton(1)->currentTitle(), "");

    const struct {
        int slot;
        const char* row;
        const char* title;
    } cases[] = {{1, "Empty", "Choose effect"}, {0, "Main In", "Choose source"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(ui::tap(*recorder->changeSlotButton(c.slot)));
        ui::finishAnimations();
        ASSERT_NE(nav->topViewController(), recorder.get());
        EXPECT_EQ(nav->topViewController()->title(), c.title);
        ASSERT_TRUE(ui::pickRow(c.row));
        ui::finishAnimations();
        EXPECT_EQ(nav->topViewController(), recorder.get());
        EXPECT_EQ(rig.engine->rauAtSlot(c.slot), nullptr);
    }
    // The effect slot with nothing in it reads "FX", and the source slot shows its image again.
    EXPECT_EQ(recorder->slotButton(1)->currentTitle(), "FX");
    EXPECT_FALSE(recorder->slotButton(0)->imageView().isHidden());
}

TEST_F(RecorderScreenTest, AJackPeerFeedingTheInputIsNamedAndShownInTheSourceSlot) {
    const sb::Image mic = recorder->slotButton(0)->currentImage();
    auto port = rig.engine->receiverPort();
    // One JACK source, with client names, feeding the receiver port. The peer list supplies the
    // icon name.
    port->setSources({{"240_bpm", "metro", "metro", 1}});
    rig.engine->audiobusController()->setConnectedPeers({{"metro", sb::JackAudioBackend::kPeerIconName, ""}});
    port->setConnected(true);
    rig.engine->audiobusController()->setConnected(true);
    // The source slot's image is compared by surface, which shows the peer's icon has replaced the
    // microphone image captured at the start.
    EXPECT_NE(recorder->slotButton(0)->currentImage().surface(), mic.surface()) << "the peer's icon, not the microphone";
    EXPECT_TRUE(recorder->slotButton(0)->currentImage().isTemplate()) << "a symbolic icon, drawn in the tint colour";

    ASSERT_TRUE(ui::tap(*recorder->changeSlotButton(0)));
    ui::finishAnimations();
    auto* chooser = dynamic_cast<RAUViewController*>(nav->topViewController());
    ASSERT_TRUE(chooser);
    // With a peer connected, the none row stands for JACK, and its subtitle names the peer
    // clients.
    EXPECT_EQ(chooser->noneTitle(), "JACK");
    EXPECT_EQ(chooser->noneSubTitle(), "metro");
    EXPECT_TRUE(chooser->noneImage().isTemplate());
    ASSERT_TRUE(ui::pickRow("JACK"));
    ui::finishAnimations();

    // A second peer joins without a change of the connection state.
    port->setSources({{"240_bpm", "metro", "metro", 1}, {"out", "synth", "synth", 1}});
    ASSERT_TRUE(ui::tap(*recorder->changeSlotButton(0)));
    ui::finishAnimations();
    chooser = dynamic_cast<RAUViewController*>(nav->topViewController());
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->noneSubTitle(), "metro+synth");
}

// The manual device, whose rate the test can change while the engine runs.
class RateChangingBackend : public sb::ManualAudioBackend {
public:
    // Keeps the config and the device callback from start, so changeRate can report new device
    // info later.
    sb::Status start(const sb::AudioBackendConfig& config, RenderFunction render, DeviceFunction device) override {
        config_ = config;
        device_ = device;
        return ManualAudioBackend::start(config, std::move(render), std::move(device));
    }
    // Reports the same buffer size with a new rate, as if the device itself had changed while
    // running.
    void changeRate(double rate) {
        sb::AudioDeviceInfo info;
        info.sampleRate = rate;
        info.framesPerBuffer = config_.framesPerBuffer;
        info.inputAvailable = true;
        info.name = "manual";
        device_(info);
    }

private:
    sb::AudioBackendConfig config_;
    DeviceFunction device_;
};

// An engine on a device of its own, with a recorder registered.
struct OwnDeviceRig {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::unique_ptr<AudioEngine> engine;
    std::shared_ptr<RecorderViewController> recorder;

    // The test registry is installed before the engine is built. The short loop run lets the
    // engine finish starting before the recorder is made.
    explicit OwnDeviceRig(std::unique_ptr<sb::ManualAudioBackend> backend) {
        sb::NodeRegistry::setShared(std::make_shared<sb::TestNodeRegistry>());
        engine = std::make_unique<AudioEngine>(std::make_shared<FilePlayer>());
        engine->setup(std::move(backend));
        loop.runFor(0.02);
        RecorderViewController::load();
        recorder = std::make_shared<RecorderViewController>(*engine);
        engine->setRecorder(recorder);
    }
    // Releases the recorder before the engine, then clears the shared registry so later tests
    // start without it.
    ~OwnDeviceRig() {
        recorder.reset();
        engine.reset();
        sb::NodeRegistry::setShared(nullptr);
    }
};

TEST(RecorderNoInput, WithoutAnInputTheScreenSaysSoAndTheMeterFollowsThePlayersTake) {
    // The screen opens on this device with a single "Can not record" alert, which the test
    // dismisses.
    auto owned = std::make_unique<sb::ManualAudioBackend>(44100, false);
    sb::ManualAudioBackend* backend = owned.get();
    OwnDeviceRig rig(std::move(owned));
    sbtest::ShownNavigation shown(rig.recorder);
    const auto alerts = ui::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["title"], "Can not record");
    EXPECT_TRUE(ui::pressAlertButton("OK"));
    ui::finishAnimations();
    LevelMeter& meter = *rig.recorder->levelMeter();
    EXPECT_TRUE(meter.isUpdating());
    EXPECT_EQ(meter.numberOfChannels(), 2);

    // Sources can still be chosen: the player's take is metered.
    const fs::path song = rig.sandbox.path() / "Song.wav";
    // Two seconds of sine at 44100 Hz give the file player something to play.
    sbtest::writeWav(song, sbtest::sine(44100 * 2));
    ASSERT_TRUE(rig.engine->filePlayer()->loadAudioURL(song));
    EXPECT_TRUE(ui::tap(*rig.recorder->changeSlotButton(0)));
    ui::finishAnimations();
    EXPECT_EQ(shown.nav->topViewController()->title(), "Choose source");
    ASSERT_TRUE(ui::pickRow("File Player"));
    ui::finishAnimations();
    ASSERT_TRUE(rig.engine->sourceIsFilePlayer());
    // The engine takes the new chain, then the level receiver and the recorder again.
    backend->pull(512);
    rig.loop.runFor(0.05);
    // Starting the recording state also starts the player, as the next assertion checks.
    rig.recorder->setRecstate(true);
    ASSERT_TRUE(rig.engine->filePlayer()->isPlaying());
    for (int i = 0; i < 20; ++i) backend->pull(512);
    rig.loop.runFor(0.1);
    // Twenty cycles of the sine are enough to lift the recorder's peak above -20 dB and the
    // meter's bars above their floor.
    EXPECT_GT(rig.recorder->peakPowerForChannel(0), -20.0f);
    EXPECT_GT(meter.currentPeakPower(0), LevelMeter::fractionForLevel(-20));
    EXPECT_GT(meter.currentAveragePower(1), 0.0f);
    // Stops and pulls one more cycle so the engine handles the stop before the rig is torn down.
    rig.recorder->setRecstate(false);
    backend->pull(512);
    rig.loop.runFor(0.1);
}

// The first case changes the device to 48000. The second changes the engine's format to 22050,
// starting from the 48000 the first case left behind, so the order of the cases matters. Each take
// must hold exactly the 30 cycles written before the change, at the old rate, and be reported as
// finished.
TEST(RecorderRateChange, ARateChangeEndsTheTakeWithWhatWasWritten) {
    auto owned = std::make_unique<RateChangingBackend>();
    RateChangingBackend* backend = owned.get();
    OwnDeviceRig rig(std::move(owned));
    AudioEngine& engine = *rig.engine;
    RecorderViewController& recorder = *rig.recorder;
    std::vector<fs::path> takes;
    recorder.setDoneBlock([&](bool finished, const fs::path& url, const std::string&) {
        EXPECT_TRUE(finished);
        takes.push_back(url);
    });
    auto push = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            std::vector<std::vector<float>> in(2, std::vector<float>(512, 0.25f));
            backend->pull(512, &in);
        }
    };

    const struct {
        const char* how;
        double takeRate;
        std::function<void()> change;
    } cases[] = {
        {"the device", 44100, [&] { backend->changeRate(48000); }},
        {"the settings", 48000,
         [&] {
             ASSERT_TRUE(engine.audioController()->setAudioDescription(sb::AudioStreamDescription::float32(22050, 2, false)));
         }},
    };
    auto& d = sb::UserDefaults::standard();
    // Format 0 for both takes, with the stored rate set equal to the device's so the file's rate
    // can be checked directly.
    d.setIntegerForKey(0, "recording.format");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        takes.clear();
        ASSERT_EQ(engine.audioController()->audioDescription().sampleRate, c.takeRate);
        d.setIntegerForKey(std::int64_t(c.takeRate), "recording.samplerate");
        recorder.setRecstate(true);
        push(30);
        c.change();
        // Recording stops as soon as the rate changes, before any further audio is pulled.
        EXPECT_FALSE(recorder.currentRecState());
        push(10);  // at the new rate: not part of the take
        ASSERT_TRUE(rig.loop.loop().runUntil([&] { return takes.size() == 1; }, 10.0));
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_FALSE(engine.recState());
        auto file = sb::AudioFile::openForReading(takes[0]);
        ASSERT_TRUE(file.ok());
        // The 10 cycles pushed after the change are not in the file.
        EXPECT_EQ((*file)->lengthFrames(), 30 * 512);
        EXPECT_EQ((*file)->fileDataFormat().sampleRate, c.takeRate);
    }
}

}  // namespace
