/*
 * Lays out a column of labelled segmented controls for the recording defaults and writes each
 * change straight into UserDefaults under the recording.* keys. viewDidLoad reads the stored
 * values into the controls. The format is picked from an action sheet, whose dismissal stores the
 * index and switches between the bit-depth and bit-rate rows through updateBitLabel.
 * checkSampleRate compares the chosen rate with the engine's audio controller rate, warning when
 * the choice is higher and retitling the sample-rate row. settingsPress pushes the hardware
 * settings screen.
 */
#include "audio/RecSettingsViewController.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "audio/AudioEngine.h"
#include "audio/AudioSettingsViewController.h"
#include "audio/AudioUtils.h"
#include "audio/FormatChoices.h"
#include "controls/Dialogs.h"
#include "controls/SettingRows.h"
#include "platform/audio/AudioController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/ui/NavigationController.h"

using namespace sb;

namespace {

// These are indexes into Utils::recFormatNames(), and the stored recording.format value is such an
// index.
constexpr std::int64_t kFormatAIFF = 1;
constexpr std::int64_t kFormatAAC = 3;

using namespace formatchoices;

UserDefaults& defaults() { return UserDefaults::standard(); }

std::int64_t storedFormat() { return defaults().integerForKey("recording.format"); }

// The name of a stored format; an index above the last names the last.
const std::string& formatName(std::int64_t format) {
    const auto& names = Utils::recFormatNames();
    // The index is clamped at both ends, so a negative stored index names the first format. With
    // four names, for example, 7 gives index 3.
    return names[std::size_t(std::clamp<std::int64_t>(format, 0, std::int64_t(names.size()) - 1))];
}

}  // namespace

RecSettingsViewController::RecSettingsViewController(AudioEngine* engine) : engine_(engine) {
    setTitle("Rec Settings");
}

// Adds a grey label with unlimited lines to the parent. The caller keeps the returned pointer only
// for rows whose title changes later.
std::shared_ptr<Label> RecSettingsViewController::addLabel(const Rect& frame, const std::string& text, View& parent) {
    auto label = std::make_shared<Label>(frame);
    label->setBackgroundColor(Color::clear());
    label->setOpaque(false);
    label->setNumberOfLines(0);
    label->setTextColor(Color::whiteLevel(0.6));
    label->setFont(Font::named("Play", 14));
    label->setText(text);
    parent.addSubview(label);
    return label;
}

std::shared_ptr<SegmentedControl> RecSettingsViewController::addControl(double y,
                                                                        const std::vector<std::string>& titles,
                                                                        void (RecSettingsViewController::*action)()) {
    // The control sits 20 points below y, under its label at y. Each value change calls the given
    // member action on this controller.
    auto control = std::make_shared<SegmentedControl>(titles, Rect(30, y + 20, 260, 30));
    control->addAction(ControlEventValueChanged, [this, action](Control&) { (this->*action)(); });
    view()->addSubview(control);
    return control;
}

void RecSettingsViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::whiteLevel(0.2));
    auto& d = defaults();
    const auto onOff = std::vector<std::string>{"OFF", "ON"};

    addLabel({30, 20, 260, 20}, "Format", v);
    // Format is a single momentary segment titled with the stored format. A tap opens the sheet
    // instead of selecting a value.
    formatButton = addControl(20, {formatName(storedFormat())}, &RecSettingsViewController::formatPress);
    formatButton->setMomentary(true);
    formatButton->setSelectedSegmentIndex(SegmentedControl::kNoSegment);

    addLabel({30, 80, 260, 20}, "Channels", v);
    channelsButton = addControl(80, {"Stereo", "Mono"}, &RecSettingsViewController::monoModeSelected);
    // A stored 2 channels selects Stereo (segment 0), and any other stored count shows Mono.
    channelsButton->setSelectedSegmentIndex(d.integerForKey("recording.channels") == 2 ? 0 : 1);

    bitLabel = addLabel({30, 140, 260, 20}, "", v);
    // Bit depth and bit rate share the row at y 140. updateBitLabel, at the end of this method,
    // hides one of them.
    bitsButton = addControl(140, {"16", "24", "32"}, &RecSettingsViewController::bitsSelected);
    bitsButton->setSelectedSegmentIndex(segmentOf(kBits, d.integerForKey("recording.bits")));
    bitRateButton = addControl(140, {"96", "128", "160", "192", "256", "320"}, &RecSettingsViewController::bitrateSelected);
    bitRateButton->setSelectedSegmentIndex(segmentOf(kBitRates, d.integerForKey("recording.bitrate")));

    srLabel = addLabel({30, 200, 260, 20}, "Sample rate", v);
    rateButton = addControl(200, {"96k", "48k", "44k", "22k", "11k", "8k"}, &RecSettingsViewController::rateSelected);
    rateButton->setSelectedSegmentIndex(segmentOf(kSampleRates, d.integerForKey("recording.samplerate")));

    addLabel({30, 260, 260, 20}, "Normalize", v);
    normalizeButton = addControl(260, onOff, &RecSettingsViewController::normSelected);
    normalizeButton->setSelectedSegmentIndex(d.boolForKey("recording.normalize") ? 1 : 0);

    addLabel({30, 320, 260, 20}, "Open recording when finished", v);
    autoOpenButton = addControl(320, onOff, &RecSettingsViewController::autoOpenSelected);
    autoOpenButton->setSelectedSegmentIndex(d.boolForKey("recording.autoopen") ? 1 : 0);

    addLabel({30, 380, 260, 20}, "Auto-monitor", v);
    abMonitorButton = addControl(380, onOff, &RecSettingsViewController::abMonitorSelected);
    abMonitorButton->setSelectedSegmentIndex(d.boolForKey("recording.abmonitor") ? 1 : 0);

    settingsButton = settingrows::makeDisclosureButton(Rect{30, 440, 260, 40}, "Hardware settings");
    settingsButton->addAction(ControlEventTouchUpInside, [this](Control&) { settingsPress(); });
    v.addSubview(settingsButton);

    // This runs last, after bitsButton and bitRateButton exist, so the correct row shows from the
    // start.
    updateBitLabel();
}

void RecSettingsViewController::viewWillAppear(bool) {
    // The label and the warning follow the engine's current rate each time the screen appears.
    checkSampleRate(std::int32_t(defaults().integerForKey("recording.samplerate")));
}

void RecSettingsViewController::updateBitLabel() {
    // Before viewDidLoad creates the label, this does nothing.
    if (!bitLabel) return;
    const bool aac = storedFormat() == kFormatAAC;
    bitLabel->setText(aac ? "Bit rate (kb/s)" : "Bit depth");
    bitsButton->setHidden(aac);
    bitRateButton->setHidden(!aac);
}

void RecSettingsViewController::formatPress() {
    // The aliasing constructor makes the delegate pointer share ownership with this controller, so
    // the controller stays alive while the sheet holds it.
    auto sheet = ActionSheet::create("Choose format", std::shared_ptr<ActionSheetDelegate>(shared_from_this(), this));
    for (const auto& name : Utils::recFormatNames()) sheet->addButtonWithTitle(name);
    // Cancel is added after all formats, so button indexes 0 to n−1 are exactly the format
    // indexes.
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    if (auto parent = formatButton->superview())
        sheet->showFromRect(formatButton->frame(), parent->shared_from_this(), true);
}

void RecSettingsViewController::actionSheetDidDismissWithButtonIndex(ActionSheet& sheet, int buttonIndex) {
    if (buttonIndex == sheet.cancelButtonIndex()) return;
    // Only indexes within the format names are stored; the cancel index and anything else stop
    // here.
    if (buttonIndex < 0 || buttonIndex >= int(Utils::recFormatNames().size())) return;
    formatButton->setTitle(Utils::recFormatNames()[std::size_t(buttonIndex)], 0);
    defaults().setIntegerForKey(buttonIndex, "recording.format");
    updateBitLabel();
    // Switching to AIFF with 32 selected lowers the choice to 24, both in the control and in the
    // defaults, the same rule bitsSelected applies.
    if (buttonIndex == kFormatAIFF && bitsButton->selectedSegmentIndex() == 2) {
        bitsButton->setSelectedSegmentIndex(1);
        defaults().setIntegerForKey(24, "recording.bits");
    }
}

void RecSettingsViewController::monoModeSelected() {
    const int segment = channelsButton->selectedSegmentIndex();
    // A negative segment (none selected) stores nothing. Segment 0 stores 2 channels and segment 1
    // stores 1.
    if (segment >= 0) defaults().setIntegerForKey(segment == 0 ? 2 : 1, "recording.channels");
}

void RecSettingsViewController::bitsSelected() {
    // AIFF never records 32-bit.
    if (storedFormat() == kFormatAIFF && bitsButton->selectedSegmentIndex() == 2) bitsButton->setSelectedSegmentIndex(1);
    // Nothing is stored when valueOf gives an empty result.
    if (auto v = valueOf(kBits, bitsButton->selectedSegmentIndex())) defaults().setIntegerForKey(*v, "recording.bits");
}

void RecSettingsViewController::bitrateSelected() {
    if (auto v = valueOf(kBitRates, bitRateButton->selectedSegmentIndex()))
        defaults().setIntegerForKey(*v, "recording.bitrate");
}

void RecSettingsViewController::rateSelected() {
    if (auto v = valueOf(kSampleRates, rateButton->selectedSegmentIndex())) {
        defaults().setIntegerForKey(*v, "recording.samplerate");
        // The warning and the label are rechecked after every rate change.
        checkSampleRate(std::int32_t(*v));
    }
}

void RecSettingsViewController::normSelected() {
    defaults().setBoolForKey(normalizeButton->selectedSegmentIndex() == 1, "recording.normalize");
}

void RecSettingsViewController::autoOpenSelected() {
    defaults().setBoolForKey(autoOpenButton->selectedSegmentIndex() == 1, "recording.autoopen");
}

void RecSettingsViewController::abMonitorSelected() {
    defaults().setBoolForKey(abMonitorButton->selectedSegmentIndex() == 1, "recording.abmonitor");
}

void RecSettingsViewController::checkSampleRate(std::int32_t rate) {
    // With no engine or no controller the hardware rate is 0, so any positive choice warns and the
    // row reads 'converting from 0'.
    auto controller = engine_ ? engine_->audioController() : nullptr;
    const std::int32_t hw = controller ? std::int32_t(controller->audioDescription().sampleRate) : 0;
    // The buffer fits both messages; snprintf truncates anything longer.
    char text[320];
    // For example, 96000 chosen with hardware at 48000 warns and titles the row 'Sample rate -
    // converting from 48000'. A lower choice such as 22050 gets the same title but no warning.
    if (hw < rate) {
        std::snprintf(text, sizeof text,
                      "The selected sample rate (%d) is higher than the current hardware sample rate (%d). Recording "
                      "will be converted instead of using the higher fidelity. Change the hardware sample rate in "
                      "Hardware Settings.",
                      rate, hw);
        Utils::showAlert("Warning", text);
    }
    if (!srLabel) return;
    if (rate == hw) {
        srLabel->setText("Sample rate");
    } else {
        std::snprintf(text, sizeof text, "Sample rate - converting from %d", hw);
        srLabel->setText(text);
    }
}

void RecSettingsViewController::settingsPress() {
    auto settings = std::make_shared<AudioSettingsViewController>(engine_);
    settings->setTitle("Hardware settings");
    // The pushed screen takes this screen's preferred content size.
    settings->setPreferredContentSize(preferredContentSize());
    if (auto* nav = navigationController()) nav->pushViewController(settings, true);
}
