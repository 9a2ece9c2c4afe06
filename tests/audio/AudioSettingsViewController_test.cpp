/*
 * Tests the audio hardware settings screen against an engine running on a manual audio backend,
 * whose gain control, rate behaviour, fixed buffer size and report timing each test sets before
 * the engine starts. The fixture first builds the engine with startEngine, then show pushes the
 * screen over a plain root screen in a window. openSheet and choose drive a row's toggle button
 * and its action sheet through the testing driver. Each test then checks the button titles, their
 * colour against the screen's followed and not-followed colours, the controller's settings, and
 * the texts of the alerts left showing.
 */
#include "audio/AudioSettingsViewController.h"

#include <gtest/gtest.h>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/MyStepper1.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/AlertTexts.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

namespace ui = sb::testing;
using Screen = AudioSettingsViewController;

// The screen pushed over a root screen in a window, on an engine whose device the test shapes.
class AudioSettingsTest : public ::testing::Test {
protected:
    // Alerts are found through a static list rather than through the window, so any sheet or
    // "Sorry" left open is dismissed here, before the window goes, to keep it out of the next
    // test's alertTexts.
    void TearDown() override {
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        ui::finishAnimations();
        window.reset();
    }
    // The device is shaped before the engine starts on it.
    void startEngine(const std::function<void(sb::ManualAudioBackend&)>& shape = {}) {
        // The old window and engine are dropped before a new engine is made, so a test that calls
        // startEngine once per pass, as GainRowOnlyWithAGainControl does, starts each pass from
        // nothing.
        window.reset();
        engine.reset();
        engine = std::make_unique<AudioEngine>(std::make_shared<FilePlayer>());
        auto b = std::make_unique<sb::ManualAudioBackend>();
        // The shape callback sees the backend before setup takes ownership of it with the move; a
        // test that needs the backend later keeps a raw pointer from inside the callback.
        if (shape) shape(*b);
        ASSERT_TRUE(engine->setup(std::move(b)));
        // Lets whatever setup posted to the main loop run, so the screen reads the device's
        // settled state when it is built.
        loop.runUntilIdle();
    }
    // on may be null, which gives a screen with no engine behind it
    // (WithoutAnEngineTheSheetsOfferOnlyCancel).
    std::shared_ptr<Screen> show(AudioEngine* on) {
        auto screen = std::make_shared<Screen>(on);
        screen->setTitle("Hardware settings");
        nav = Utils::makeNavCtrl2WithRoot(std::make_shared<sb::ViewController>());
        window = std::make_shared<sb::Window>(sb::Rect{0, 0, 420, 500});
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        // Pushed without animation, and the remaining animations are finished, so the rows are
        // laid out before the test reads frames or taps labels.
        nav->pushViewController(screen, false);
        ui::finishAnimations();
        return screen;
    }
    sb::AudioController& controller() { return *engine->audioController(); }
    // Opens the sheet of the row's button and answers its button titles.
    nlohmann::json openSheet(const std::string& row) {
        // A missing toggle label fails the test here but lets it go on; a null json comes back
        // when there is not exactly one alert, so lookups on it fail rather than pick the wrong
        // sheet.
        EXPECT_TRUE(ui::tapLabel(row + " toggle"));
        const auto sheets = ui::alerts();
        return sheets.size() == 1 ? sheets[0] : nlohmann::json();
    }
    void choose(const std::string& row, const std::string& choice) {
        openSheet(row);
        // After the press, one tick and the finished animations let the sheet close and its choice
        // reach the controller before the caller asserts.
        ASSERT_TRUE(ui::pressAlertButton(choice));
        ui::advance(1);
        ui::finishAnimations();
    }
    static std::vector<std::string> alertTexts() { return sbtest::visibleAlertTexts(); }
    // A row is green when its button title colour equals the screen's followed colour and red when
    // it equals the not-followed colour.
    static bool isGreen(const sb::Button& b) { return b.currentTitleColor() == Screen::followedColor(); }
    static bool isRed(const sb::Button& b) { return b.currentTitleColor() == Screen::notFollowedColor(); }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::unique_ptr<AudioEngine> engine;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST(AudioSettingsTexts, InputGainReadsAsPercentWithOneDecimal) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.123, "12.3 %"}, {0.5, "50.0 %"}, {0, "0.0 %"}, {1, "100.0 %"}};
    for (const auto& c : cases) EXPECT_EQ(Screen::inputGainText(c.value), c.text) << c.value;
}

// The gain row shows only for a device with a gain control; the rows keep their order.
TEST_F(AudioSettingsTest, GainRowOnlyWithAGainControl) {
    // Both device kinds run in one test, with the engine restarted on each pass, so the two
    // layouts are compared under the same steps.
    for (bool gain : {false, true}) {
        SCOPED_TRACE(gain ? "gain control" : "no gain control");
        startEngine([&](sb::ManualAudioBackend& b) { b.setInputGainAvailable(gain); });
        auto screen = show(engine.get());
        std::vector<std::string> titles;
        for (const auto& row : screen->container->subviews())
            if (auto* label = dynamic_cast<sb::Label*>(row->subviews().at(0).get())) titles.push_back(label->text());
        std::vector<std::string> want{"Measurement mode", "Samplerate (kHz)", "Buffer frame size"};
        if (gain) want.insert(want.begin(), "Mic input gain");
        EXPECT_EQ(titles, want);
        // The first row sits at y 0 and the second at y 70 whichever row comes first, so the rows
        // close up when the gain row is left out.
        EXPECT_EQ(screen->container->subviews().front()->frame().y(), 0);
        EXPECT_EQ(screen->container->subviews().at(1)->frame().y(), 70);
        EXPECT_EQ(screen->inputGainStepper != nullptr, gain);
        EXPECT_EQ(ui::findView("Mic input gain") != nullptr, gain);
    }
}

TEST_F(AudioSettingsTest, GainStepperSetsTheEngineInputGain) {
    startEngine([](sb::ManualAudioBackend& b) { b.setInputGainAvailable(true); });
    // The gain is set before the screen is built, so the stepper's first value comes from the
    // controller.
    controller().setInputGain(0.122f);
    auto screen = show(engine.get());
    MyStepper1& stepper = *screen->inputGainStepper;
    EXPECT_EQ(stepper.valLabel().text(), "12.2 %");
    // One tap on the right button steps the gain by 0.001, from 0.122 to 0.123, and the controller
    // receives the new value.
    ASSERT_TRUE(ui::tap(stepper.rightButton()));
    EXPECT_EQ(stepper.valLabel().text(), "12.3 %");
    EXPECT_FLOAT_EQ(controller().inputGain(), 0.123f);
    // A double tap on the value opens no dialog here.
    stepper.sendActionsForControlEvents(StepperDoubleTapEvent);
    EXPECT_TRUE(ui::alerts().empty());
}

// A sound card with a capture volume: the row shows and sets the card's own volume.
TEST_F(AudioSettingsTest, GainStepperSetsTheDevicesCaptureVolume) {
    // Filled in inside the shape callback, because the engine owns the backend after setup; it
    // stays valid while the engine lives.
    sb::ManualAudioBackend* backend = nullptr;
    startEngine([&](sb::ManualAudioBackend& b) {
        // No setInputGainAvailable here: a device with its own capture volume is enough for the
        // gain row, as the assertion on the stepper checks.
        b.setDeviceGain(0.25f);
        backend = &b;
    });
    auto screen = show(engine.get());
    ASSERT_TRUE(screen->inputGainStepper);
    MyStepper1& stepper = *screen->inputGainStepper;
    EXPECT_EQ(stepper.valLabel().text(), "25.0 %");
    ASSERT_TRUE(ui::tap(stepper.rightButton()));
    // One step from 0.25 gives 0.251 on the device and in the controller alike.
    EXPECT_FLOAT_EQ(*backend->deviceInputGain(), 0.251f);
    EXPECT_FLOAT_EQ(controller().inputGain(), 0.251f);
}

TEST_F(AudioSettingsTest, MeasurementModeToggles) {
    startEngine();
    auto screen = show(engine.get());
    sb::Button& button = *screen->measurementButton;
    // The mode starts off, and each tap on the toggle flips the title and the controller's flag.
    EXPECT_EQ(button.currentTitle(), "OFF");
    ASSERT_TRUE(ui::tapLabel("Measurement mode toggle"));
    EXPECT_EQ(button.currentTitle(), "ON");
    EXPECT_TRUE(controller().useMeasurementMode());
    ASSERT_TRUE(ui::tapLabel("Measurement mode toggle"));
    EXPECT_FALSE(controller().useMeasurementMode());
}

TEST_F(AudioSettingsTest, BufferSheetMarksThePreferredSizeAndSetsTheChoice) {
    startEngine();
    auto screen = show(engine.get());
    // With no shaping the backend takes the default 512 frames, so the title shows it in green.
    EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "512");
    EXPECT_TRUE(isGreen(*screen->bufferSizeButton));

    const auto sheet = openSheet("Buffer frame size");
    EXPECT_EQ(sheet["title"], "PREFERRED BUFFER SIZE");
    // The current size is marked with "√ " and the others are padded with two spaces so the titles
    // line up; Cancel always comes last.
    EXPECT_EQ(sheet["buttons"], (nlohmann::json{"  64 frames", "  128 frames", "  256 frames", "√ 512 frames",
                                                "  1024 frames", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("  256 frames"));
    ui::advance(1);
    ui::finishAnimations();
    // The preferred buffer is kept as a duration in seconds: 256 frames at 44100 Hz.
    EXPECT_DOUBLE_EQ(controller().preferredBufferDuration(), 256 / 44100.0);
    EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "256");
    EXPECT_TRUE(isGreen(*screen->bufferSizeButton));
    EXPECT_TRUE(alertTexts().empty());
}

// 44.1 kHz to 48 kHz on a device that follows: the buffer keeps its 512 frames.
TEST_F(AudioSettingsTest, NewSampleRateKeepsTheBufferSizeInFrames) {
    startEngine([](sb::ManualAudioBackend& b) { b.setFollowsRequestedRate(true); });
    auto screen = show(engine.get());
    EXPECT_EQ(screen->sampleRateButton->currentTitle(), "44k");
    EXPECT_TRUE(isGreen(*screen->sampleRateButton));
    const auto sheet = openSheet("Samplerate (kHz)");
    EXPECT_EQ(sheet["title"], "PREFERRED SAMPLE RATE");
    // Rates are offered from highest to lowest.
    EXPECT_EQ(sheet["buttons"], (nlohmann::json{"  96000 Hz", "  48000 Hz", "√ 44100 Hz", "  22050 Hz", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("  48000 Hz"));
    ui::advance(1);
    ui::finishAnimations();

    EXPECT_EQ(controller().audioDescription().sampleRate, 48000);
    EXPECT_EQ(sb::AudioSession::shared().preferredSampleRate(), 48000);
    // The duration is worked out again from 512 frames at the new rate; keeping 512/44100 s would
    // give about 557 frames at 48000 Hz.
    EXPECT_DOUBLE_EQ(controller().preferredBufferDuration(), 512 / 48000.0);
    EXPECT_EQ(screen->sampleRateButton->currentTitle(), "48k");
    EXPECT_TRUE(isGreen(*screen->sampleRateButton));
    EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "512");
    EXPECT_TRUE(isGreen(*screen->bufferSizeButton));
    EXPECT_TRUE(alertTexts().empty());
    // Index 1 is the 48000 Hz entry, which now carries the mark.
    EXPECT_EQ(openSheet("Samplerate (kHz)")["buttons"][1], "√ 48000 Hz");
}

// Another program holds the buffer size or the rate: the row turns red and the choice is answered with "Sorry".
TEST_F(AudioSettingsTest, HardwareThatDoesNotFollowShowsRedAndSorry) {
    // The device keeps 1024 frames whatever size is asked for.
    startEngine([](sb::ManualAudioBackend& b) { b.setFixedFramesPerBuffer(1024); });
    auto screen = show(engine.get());
    EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "1024");
    EXPECT_TRUE(isRed(*screen->bufferSizeButton));
    EXPECT_TRUE(alertTexts().empty()) << "opening the screen warns of nothing";

    choose("Buffer frame size", "  256 frames");
    // The title shows the size the device actually uses, not the one just chosen.
    EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "1024");
    EXPECT_TRUE(isRed(*screen->bufferSizeButton));
    EXPECT_EQ(alertTexts(), (std::vector<std::string>{
                                "Sorry|The current buffer size is controlled by another app and can not be set here."}));
    // The "Sorry" alert is closed before the next choice, so the next alertTexts check sees only
    // what that choice raised.
    ASSERT_TRUE(ui::pressAlertButton("OK"));
    ui::advance(1);

    // The device keeps 44.1 kHz whatever is asked.
    choose("Samplerate (kHz)", "  96000 Hz");
    EXPECT_EQ(controller().audioDescription().sampleRate, 44100);
    EXPECT_EQ(screen->sampleRateButton->currentTitle(), "44k");
    EXPECT_TRUE(isRed(*screen->sampleRateButton));
    EXPECT_EQ(alertTexts(), (std::vector<std::string>{"Sorry|Could not set the preferred sample rate."}));
}

// A sound server (holding its own rate and buffer) answers a new rate after the choice:
// the screen waits for its answer, and a refused rate leaves the preferred buffer at its
// size in frames, choice after choice.
TEST_F(AudioSettingsTest, ARateRefusedLaterIsAnsweredWithSorryAndTheBufferKeepsItsFrames) {
    startEngine([](sb::ManualAudioBackend& b) {
        // The backend reports its new rate only after the call returns, so the result is known
        // only once the main loop has run.
        b.setReportsLater(true);
        b.setFixedFramesPerBuffer(512);
    });
    auto screen = show(engine.get());
    ASSERT_EQ(screen->bufferSizeButton->currentTitle(), "512");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        openSheet("Samplerate (kHz)");
        // The session keeps the rate asked for: the sheet marks it the second time.
        ASSERT_TRUE(ui::pressAlertButton(round == 0 ? "  48000 Hz" : "√ 48000 Hz"));
        ui::advance(1);
        ui::finishAnimations();
        // Delivers the backend's late report; only after it are the rate, the colours and the
        // alert settled.
        loop.runUntilIdle();
        EXPECT_EQ(controller().audioDescription().sampleRate, 44100);
        EXPECT_EQ(screen->sampleRateButton->currentTitle(), "44k");
        EXPECT_TRUE(isRed(*screen->sampleRateButton));
        EXPECT_EQ(alertTexts(), (std::vector<std::string>{"Sorry|Could not set the preferred sample rate."}));
        ASSERT_TRUE(ui::pressAlertButton("OK"));
        ui::advance(1);
        // Each round, the refused rate leaves the preferred buffer at 512 frames at the old rate,
        // 512/44100 s, rather than a size converted for 48000 Hz.
        EXPECT_DOUBLE_EQ(controller().preferredBufferDuration(), 512 / 44100.0);
        EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "512");
        EXPECT_TRUE(isGreen(*screen->bufferSizeButton));
    }
    // Index 3 is the 512-frame entry, still marked after both rounds.
    EXPECT_EQ(openSheet("Buffer frame size")["buttons"][3], "√ 512 frames");
}

// A device that follows, answering later: no alert, and the buffer keeps 512 frames at the new rate.
TEST_F(AudioSettingsTest, ARateFollowedLaterKeepsTheBufferSizeInFrames) {
    startEngine([](sb::ManualAudioBackend& b) {
        b.setReportsLater(true);
        b.setFollowsRequestedRate(true);
    });
    auto screen = show(engine.get());
    choose("Samplerate (kHz)", "  48000 Hz");
    loop.runUntilIdle();
    EXPECT_EQ(screen->sampleRateButton->currentTitle(), "48k");
    EXPECT_TRUE(isGreen(*screen->sampleRateButton));
    EXPECT_TRUE(alertTexts().empty());
    // Once the late report says the device followed, the buffer duration is worked out for 512
    // frames at 48000 Hz.
    EXPECT_DOUBLE_EQ(controller().preferredBufferDuration(), 512 / 48000.0);
    EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "512");
}

// Without an engine nothing divides by its rate: the sheets offer nothing to choose.
TEST_F(AudioSettingsTest, WithoutAnEngineTheSheetsOfferOnlyCancel) {
    auto screen = show(nullptr);
    // With no engine, the buffer button shows "0".
    EXPECT_EQ(screen->bufferSizeButton->currentTitle(), "0");
    EXPECT_EQ(openSheet("Buffer frame size")["buttons"], (nlohmann::json{"Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("Cancel"));
    ui::advance(1);
    EXPECT_EQ(openSheet("Samplerate (kHz)")["buttons"], (nlohmann::json{"Cancel"}));
}

}  // namespace
