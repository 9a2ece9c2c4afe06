/*
 * Runs the audio settings screen: an optional mic input gain stepper, a measurement-mode toggle,
 * and sample-rate and buffer-size buttons that open action sheets. The buttons show the engine's
 * current values, coloured by whether they match the preferred ones, and watchers on the audio
 * controller refresh them when the device changes. A sample-rate choice records the buffer's frame
 * count first, then waits for the device's report or a timeout before judging the result. It then
 * sets the buffer to the same frame count at the rate the device settled on.
 */
#include "audio/AudioSettingsViewController.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "audio/AudioEngine.h"
#include "controls/Dialogs.h"
#include "controls/MyStepper1.h"
#include "controls/SettingRows.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"

using namespace sb;

namespace {

// A sheet's button index picks from these in order. Cancel is added last, so indices 0 to n-1 are
// the choices.
constexpr std::array<int, 5> kBufferSizes = {64, 128, 256, 512, 1024};
constexpr std::array<double, 4> kSampleRates = {96000, 48000, 44100, 22050};
// How long a device may take to answer a new rate before the screen judges without it.
constexpr double kDeviceAnswerSeconds = 2.0;

// Output longer than 127 characters is cut.
std::string textf(const char* fmt, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

// The watchers are registered only when the engine has a controller now. The controller is kept
// weakly so the destructor can remove them while it still lives.
AudioSettingsViewController::AudioSettingsViewController(AudioEngine* engine) : engine_(engine) {
    if (auto c = controller()) {
        observed_ = c;
        bufferObservation_ =
            c->observers().add(AudioController::kCurrentBufferDurationKey, [this](const std::string&) {
                updateBufferSizeButton();
            });
        // The device may settle on another rate after it reopens.
        formatObservation_ = c->observers().add(AudioController::kAudioDescriptionKey, [this](const std::string&) {
            updateSampleRateButton();
        });
        // A device report settles a pending sample-rate change.
        reportObservation_ = c->observers().add(AudioController::kDeviceReportKey, [this](const std::string&) {
            sampleRateAnswered();
        });
    }
}

AudioSettingsViewController::~AudioSettingsViewController() {
    if (auto c = observed_.lock()) {
        c->observers().remove(bufferObservation_);
        c->observers().remove(formatObservation_);
        c->observers().remove(reportObservation_);
    }
}

// Null when there is no engine or no controller; every caller checks.
std::shared_ptr<AudioController> AudioSettingsViewController::controller() const {
    return engine_ ? engine_->audioController() : nullptr;
}

// 0 without a controller; callers treat a rate of 0 or less as no rate.
double AudioSettingsViewController::engineRate() const {
    auto c = controller();
    return c ? c->audioDescription().sampleRate : 0;
}

// The stepper's 0 to 1 range is shown as a percentage: 0.125 gives "12.5 %".
std::string AudioSettingsViewController::inputGainText(double value) { return textf("%.1f %%", value * 100); }

// Rows stack from the top through addView. The gain row appears only when the controller offers
// input gain, and its value is read once here.
void AudioSettingsViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::whiteLevel(0.2));
    yPos = 0;
    const double w = 260;
    container = settingrows::addCentredColumn(v, w, 300);

    auto c = controller();
    if (c && c->inputGainAvailable()) {
        auto row = std::make_shared<View>(Rect{0, 0, w, 50});
        auto title = std::make_shared<Label>(Rect{0, 0, w, 15});
        title->setText("Mic input gain");
        title->setBackgroundColor(Color::clear());
        title->setTextColor(Color::whiteLevel(0.6));
        title->setFont(Font::named("Play", 14));
        title->setAutoresizingMask(AutoresizingFlexibleWidth);
        title->setIsAccessibilityElement(false);
        row->addSubview(title);

        inputGainStepper = std::make_shared<MyStepper1>(Rect{0, 20, w, 30});
        inputGainStepper->setMinValue(0);
        inputGainStepper->setMaxValue(1);
        inputGainStepper->setDecimals(3);
        inputGainStepper->setStepInc(0.001);
        inputGainStepper->setDragSensitivity(200);
        inputGainStepper->setAutoresizingMask(AutoresizingFlexibleRightMargin);
        inputGainStepper->setValueStringBlock([](double value) -> std::optional<std::string> {
            return inputGainText(value);
        });
        inputGainStepper->setValue(c->inputGain());
        inputGainStepper->addAction(ControlEventValueChanged, [this](Control&) { inputGainChanged(*inputGainStepper); });
        // A double tap opens no value dialog here.
        inputGainStepper->removeAction(inputGainStepper->valuePopupAction());
        row->addSubview(inputGainStepper);
        addView(row);
    }

    measurementButton = addButtonWithTitle("Measurement mode",
                                           "Disables the device's built-in audio processing, improves fidelity.");
    measurementButton->setTitle("OFF");
    measurementButton->setTitle("ON", ControlStateSelected);
    // Shows OFF when there is no controller.
    measurementButton->setSelected(c && c->useMeasurementMode());
    measurementButton->addAction(ControlEventTouchUpInside, [this](Control&) { measurementToggled(*measurementButton); });

    sampleRateButton = addButtonWithTitle("Samplerate (kHz)", "Preferred hardware sample rate.");
    sampleRateButton->addAction(ControlEventTouchUpInside, [this](Control&) { sampleRatePress(*sampleRateButton); });

    bufferSizeButton = addButtonWithTitle("Buffer frame size",
                                          "Smaller buffer sizes result in less latency but may cause stuttering.");
    bufferSizeButton->addAction(ControlEventTouchUpInside, [this](Control&) { bufferSizePress(*bufferSizeButton); });

    // First titles; after this the controller watchers keep them current.
    updateBufferSizeButton();
    updateSampleRateButton();
}

// Each row goes at yPos, which then moves down by the row's height plus vPadding.
void AudioSettingsViewController::addView(const std::shared_ptr<View>& row) {
    Rect f = row->frame();
    f.origin.y = yPos;
    row->setFrame(f);
    row->setAutoresizingMask(AutoresizingFlexibleWidth);
    container->addSubview(row);
    yPos += f.size.height + vPadding;
}

std::shared_ptr<Button> AudioSettingsViewController::addButtonWithTitle(const std::string& title,
                                                                        const std::string& subtitle,
                                                                        std::shared_ptr<Label>* outSubtitleLabel) {
    auto row = settingrows::makeRow(container->bounds().size.width, title, subtitle);
    if (outSubtitleLabel) *outSubtitleLabel = row.subtitle;
    addView(row.view);
    return row.button;
}

// Frames are durations times the engine rate, rounded: 0.0058 s at 44100 Hz gives 256. The colour
// tells whether the current size matches the preferred one, and the alert appears only for a
// choice the user made.
void AudioSettingsViewController::updateBufferSizeButtonWithAlert(bool alert) {
    if (!bufferSizeButton) return;
    auto c = controller();
    const double rate = engineRate();
    const long current = c ? std::lround(c->currentBufferDuration() * rate) : 0;
    const long preferred = c ? std::lround(c->preferredBufferDuration() * rate) : 0;
    bufferSizeButton->setTitle(textf("%ld", current));
    if (current == preferred) {
        bufferSizeButton->setTitleColor(followedColor());
    } else {
        bufferSizeButton->setTitleColor(notFollowedColor());
        if (alert) Utils::showAlert("Sorry", "The current buffer size is controlled by another app and can not be set here.");
    }
}

// A rate change also changes the frame count of the same duration, so both buttons are refreshed.
void AudioSettingsViewController::updateSampleRateButton() {
    updateSampleRateButtonWithAlert(false);
    updateBufferSizeButtonWithAlert(false);
}

void AudioSettingsViewController::updateSampleRateButtonWithAlert(bool alert) {
    if (!sampleRateButton) return;
    // Whole kHz, truncated: 44100 shows as "44k".
    const long rate = long(engineRate());
    sampleRateButton->setTitle(textf("%ldk", rate / 1000));
    if (rate == long(AudioSession::shared().preferredSampleRate())) {
        sampleRateButton->setTitleColor(followedColor());
    } else {
        sampleRateButton->setTitleColor(notFollowedColor());
        if (alert) Utils::showAlert("Sorry", "Could not set the preferred sample rate.");
    }
}

void AudioSettingsViewController::showSheet(int tag, const std::string& title, const std::vector<std::string>& choices,
                                            Button& from) {
    // The delegate pointer shares this screen's ownership, so the sheet keeps the screen alive
    // while it is shown.
    auto sheet = ActionSheet::create(title, std::shared_ptr<ActionSheetDelegate>(shared_from_this(), this));
    sheet->setTag(tag);
    for (const auto& choice : choices) sheet->addButtonWithTitle(choice);
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    // The sheet is not shown when the button has no superview.
    if (auto parent = from.superview()) sheet->showFromRect(from.frame(), parent->shared_from_this(), true);
}

// The preferred size is ticked; without an engine rate the sheet holds only Cancel.
void AudioSettingsViewController::bufferSizePress(Button& sender) {
    std::vector<std::string> choices;
    // Without an engine rate there is no frame count to offer.
    if (auto c = controller(); c && engineRate() > 0) {
        const long preferred = std::lround(c->preferredBufferDuration() * engineRate());
        for (int frames : kBufferSizes) choices.push_back(textf("%s %d frames", frames == preferred ? "√" : " ", frames));
    }
    showSheet(kBufferSizeSheetTag, "PREFERRED BUFFER SIZE", choices, sender);
}

void AudioSettingsViewController::sampleRatePress(Button& sender) {
    std::vector<std::string> choices;
    if (controller()) {
        const double preferred = AudioSession::shared().preferredSampleRate();
        // The tick needs an exact match with the preferred session rate.
        for (double rate : kSampleRates) choices.push_back(textf("%s %g Hz", rate == preferred ? "√" : " ", rate));
    }
    showSheet(kSampleRateSheetTag, "PREFERRED SAMPLE RATE", choices, sender);
}

void AudioSettingsViewController::actionSheetWillDismissWithButtonIndex(ActionSheet& sheet, int buttonIndex) {
    // Cancel, negative indices and indices past the list do nothing.
    if (buttonIndex == sheet.cancelButtonIndex() || buttonIndex < 0) return;
    auto c = controller();
    const double rate = engineRate();
    if (!c || rate <= 0) return;
    if (sheet.tag() == kBufferSizeSheetTag) {
        if (buttonIndex >= int(kBufferSizes.size())) return;
        // 256 frames at 48000 Hz gives about 0.00533 s.
        c->setPreferredBufferDuration(kBufferSizes[std::size_t(buttonIndex)] / rate);
        updateBufferSizeButtonWithAlert(true);
    } else if (sheet.tag() == kSampleRateSheetTag) {
        if (buttonIndex >= int(kSampleRates.size())) return;
        const double oldRate = rate;
        const double newRate = kSampleRates[std::size_t(buttonIndex)];
        logf("Setting sampleRate to %g", newRate);
        AudioStreamDescription description = c->audioDescription();
        description.sampleRate = newRate;
        // Measured at the old rate before the change, so the buffer can keep its frame count
        // afterwards.
        const long frames = std::lround(oldRate * c->preferredBufferDuration());
        // If the report count moves during setAudioDescription, the device has already answered.
        const std::uint64_t reports = c->deviceReports();
        if (auto s = c->setAudioDescription(description); !s) {
            logf("Could not set sample rate: %s", s.error().message.c_str());
            return;
        }
        // A running device answers the new rate at once or later (a sound server does):
        // the choice is judged by its answer.
        pendingBufferFrames_ = frames;
        // A stopped device, or one that has already reported, is judged at once; otherwise the
        // timer waits up to kDeviceAnswerSeconds, unless a report ends the wait first.
        if (c->running() && c->deviceReports() == reports) {
            std::weak_ptr<ViewController> weak = weak_from_this();
            // The weak check makes a timer that fires after the screen is gone do nothing.
            answerTimeout_ = RunLoop::main().after(kDeviceAnswerSeconds, [weak, this] {
                if (weak.lock()) sampleRateAnswered();
            });
            return;
        }
        sampleRateAnswered();
    }
}

void AudioSettingsViewController::sampleRateAnswered() {
    // Runs once per change: whichever of the report or the timer comes first handles it, and the
    // other finds nothing pending.
    if (!pendingBufferFrames_) return;
    const long frames = *pendingBufferFrames_;
    pendingBufferFrames_.reset();
    if (answerTimeout_) RunLoop::main().cancel(*answerTimeout_);
    answerTimeout_.reset();
    updateSampleRateButtonWithAlert(true);
    // The buffer keeps its size in frames at the rate the device runs at.
    if (auto c = controller(); c && engineRate() > 0) c->setPreferredBufferDuration(double(frames) / engineRate());
    updateBufferSizeButtonWithAlert(false);
}

void AudioSettingsViewController::measurementToggled(Button& sender) {
    // The toggle flips first, and the controller then takes its new state.
    sender.setSelected(!sender.isSelected());
    if (auto c = controller()) c->setUseMeasurementMode(sender.isSelected());
}

void AudioSettingsViewController::inputGainChanged(MyStepper1& sender) {
    // The stepper's value, between 0 and 1, is passed as a float.
    if (auto c = controller()) c->setInputGain(float(sender.value()));
}
