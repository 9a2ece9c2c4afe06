/*
 * Backs the conversion dialog with its own ConversionFormat copy, read from user defaults, and
 * keeps six segmented controls in step with that copy. Reading goes through formatFromDictionary,
 * which checks each key alone against a fallback default-constructed ConversionFormat; saving
 * writes the copy back through dictionaryFromFormat. Each control's value-changed action updates
 * one field of format_ and, where that field can change the AAC bit rate, redoes the bit label.
 * The format itself is picked from an action sheet whose dismissal this controller handles as its
 * delegate.
 */
#include "document/ConvertViewController.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/AudioUtils.h"
#include "audio/FormatChoices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/View.h"

namespace {

// Format indices, the same ones used to index Utils::recFormatNames(), that get their own handling
// below.
constexpr int kFormatAIFF = 1;
constexpr int kFormatAAC = 3;
constexpr int kFormatALAC = 4;

using namespace formatchoices;

// A whole number stored under the key; nothing for a missing key, text, a flag or a fraction.
std::optional<std::int64_t> wholeNumber(const sb::Value::Dictionary& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    const sb::Value& v = it->second;
    if (v.isInteger()) return v.toInteger();
    if (v.isReal()) {
        const double d = v.doubleValue();
        // A real number counts only when it is finite, has no fraction and is below 1e15 in size:
        // 44100.0 gives 44100, while 44100.5, NaN or 1e20 give nothing.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::int64_t(d);
    }
    return std::nullopt;
}

// The formats whose writers take no 32-bit samples.
bool takesNo32Bits(std::int32_t format) { return format == kFormatAIFF || format == kFormatALAC; }

}  // namespace

void ConvertViewController::load() {
    // The registered default is the default-constructed format, the same one formatFromDictionary
    // falls back to key by key.
    sb::UserDefaults::standard().registerDefaults(
        {{kDefaultsKey, sb::Value(dictionaryFromFormat(ConversionFormat{}))}});
}

ConversionFormat ConvertViewController::formatFromDictionary(const sb::Value::Dictionary& dict) {
    const ConversionFormat d;
    ConversionFormat f;
    // pick returns the stored whole number when `valid` accepts it, else the fallback; e.g.
    // {"channels": 3, "bits": 24} keeps 24 bits but takes the default's channels.
    auto pick = [&](const char* key, auto valid, auto fallback) {
        auto v = wholeNumber(dict, key);
        return v && valid(*v) ? *v : std::int64_t(fallback);
    };
    // The format range follows the length of the name list, so a stored index past the current
    // list takes the default format.
    const auto formatCount = std::int64_t(Utils::recFormatNames().size());
    f.format = std::int32_t(pick("format", [&](std::int64_t v) { return v >= 0 && v < formatCount; }, d.format));
    f.channels = std::int32_t(pick("channels", [](std::int64_t v) { return v == 1 || v == 2; }, d.channels));
    f.stereomono = std::int32_t(pick("stereomono", [](std::int64_t v) { return v >= 0 && v <= 2; }, d.stereomono));
    // Bits are valid only when kBits has a segment for them, so a stored bit depth always shows as
    // a segment in the bits control.
    f.bits = std::uint32_t(
        pick("bits", [](std::int64_t v) { return segmentOf(kBits, v) != sb::SegmentedControl::kNoSegment; }, d.bits));
    // A rate or bit rate outside the table is kept while the writers can take it; the
    // dialog then shows no segment for it.
    f.samplerate = pick("samplerate", [](std::int64_t v) { return v >= 8000 && v <= 192000; }, d.samplerate);
    f.bitrate = std::uint32_t(pick("bitrate", [](std::int64_t v) { return v >= 8000 && v <= 320000; }, d.bitrate));
    // Applied after every key is read, so it also covers a stored dictionary that pairs AIFF or
    // ALAC with 32 bits.
    if (takesNo32Bits(f.format) && f.bits == 32) f.bits = 24;
    return f;
}

sb::Value::Dictionary ConvertViewController::dictionaryFromFormat(const ConversionFormat& f) {
    // Uses the same keys formatFromDictionary reads, so a saved format is found again key by key
    // on the next read.
    return {{"format", sb::Value(f.format)},         {"channels", sb::Value(f.channels)},
            {"stereomono", sb::Value(f.stereomono)}, {"bits", sb::Value(f.bits)},
            {"samplerate", sb::Value(f.samplerate)}, {"bitrate", sb::Value(f.bitrate)}};
}

ConversionFormat ConvertViewController::storedFormat() {
    const auto stored = sb::UserDefaults::standard().objectForKey(kDefaultsKey);
    // A stored value of another type is logged and then read as an empty dictionary, so every
    // field takes its default.
    if (stored && !stored->isDictionary()) sb::logf("ConverterFormat is not a dictionary; using the defaults");
    const sb::Value::Dictionary* dict = stored ? stored->dictionaryPtr() : nullptr;
    return formatFromDictionary(dict ? *dict : sb::Value::Dictionary{});
}

// format_ is read before any view exists; viewDidLoad then sets each control from it.
ConvertViewController::ConvertViewController() : format_(storedFormat()) {
    setPreferredContentSize({320, 400});
    setTitle("Convert file");
    navigationItem().setLeftBarButtonItem(std::make_shared<sb::BarButtonItem>(
        sb::BarButtonItem::SystemItem::Cancel, [this](sb::BarButtonItem&) { convertCancelPress(); }));
    navigationItem().setRightBarButtonItem(std::make_shared<sb::BarButtonItem>(
        sb::BarButtonItem::SystemItem::Save, [this](sb::BarButtonItem&) { convertSavePress(); }));
}

ConvertViewController::~ConvertViewController() = default;

std::shared_ptr<sb::Label> ConvertViewController::addLabel(const sb::Rect& frame, const std::string& text,
                                                           sb::View& parent) {
    auto label = std::make_shared<sb::Label>(frame);
    label->setBackgroundColor(sb::Color::clear());
    label->setOpaque(false);
    label->setNumberOfLines(0);
    label->setTextColor(sb::Color::whiteLevel(0.6));
    label->setFont(sb::Font::named("Play", 14));
    label->setText(text);
    parent.addSubview(label);
    return label;
}

std::shared_ptr<sb::SegmentedControl> ConvertViewController::addControl(double y,
                                                                        const std::vector<std::string>& titles,
                                                                        sb::View& parent,
                                                                        void (ConvertViewController::*action)()) {
    // Every control is 260 wide at x 20 inside the box; only its y differs.
    auto control = std::make_shared<sb::SegmentedControl>(titles, sb::Rect(20, y, 260, 30));
    // The member-function pointer lets one helper wire each control to its own handler, which runs
    // on each value change.
    control->addAction(sb::ControlEventValueChanged, [this, action](sb::Control&) { (this->*action)(); });
    parent.addSubview(control);
    return control;
}

void ConvertViewController::viewDidLoad() {
    sb::View& v = *view();
    v.setBackgroundColor(sb::Color::whiteLevel(0.2));
    const sb::Rect b = v.bounds();
    auto box = std::make_shared<sb::View>(sb::Rect(10, 10, 300, b.height()));
    box->setAutoresizingMask(sb::AutoresizingFlexibleLeftMargin | sb::AutoresizingFlexibleRightMargin |
                             sb::AutoresizingFlexibleHeight | sb::AutoresizingFlexibleBottomMargin);
    // Centring the 300-wide box in a 320-wide view leaves 10 points on each side, and the flexible
    // margins keep it centred when the view resizes.
    box->setCenter({b.x() + b.width() / 2, b.y() + b.height() / 2});
    v.addSubview(box);

    addLabel({20, 30, 260, 20}, "Format", *box);
    // The format control has one segment showing the current format's name and acts as a button
    // that opens the format sheet, so it is momentary and shows no selection.
    formatButton_ = addControl(50, {Utils::recFormatNames()[std::size_t(format_.format)]}, *box,
                               &ConvertViewController::formatPress);
    formatButton_->setMomentary(true);
    formatButton_->setSelectedSegmentIndex(sb::SegmentedControl::kNoSegment);

    addLabel({20, 90, 260, 20}, "Channels", *box);
    channelsButton_ = addControl(110, {"Stereo", "Mono"}, *box, &ConvertViewController::monoModeSelected);
    // Segment 0 is stereo (2 channels), any other value mono.
    channelsButton_->setSelectedSegmentIndex(format_.channels == 2 ? 0 : 1);

    addLabel({20, 150, 260, 20}, "Mono source", *box);
    stereoMonoButton_ = addControl(170, {"Mix", "Left", "Right"}, *box, &ConvertViewController::stereoMonoSelected);
    stereoMonoButton_->setSelectedSegmentIndex(format_.stereomono);
    // The mono source only matters when one channel is written.
    stereoMonoButton_->setEnabled(format_.channels == 1);

    // Made empty; updateBitLabel fills it in once every control exists.
    bitLabel_ = addLabel({20, 210, 260, 20}, "", *box);
    bitsButton_ = addControl(230, {"16", "24", "32"}, *box, &ConvertViewController::bitsSelected);
    bitsButton_->setSelectedSegmentIndex(segmentOf(kBits, format_.bits));
    // The bits and bit-rate controls share y 230; updateBitLabel hides whichever one the format
    // does not use.
    bitRateButton_ = addControl(230, {"96", "128", "160", "192", "256", "320"}, *box,
                                &ConvertViewController::bitrateSelected);
    bitRateButton_->setSelectedSegmentIndex(segmentOf(kBitRates, format_.bitrate));

    addLabel({20, 270, 260, 20}, "Samplerate", *box);
    rateButton_ = addControl(290, {"96k", "48k", "44k", "22k", "11k", "8k"}, *box, &ConvertViewController::rateSelected);
    rateButton_->setSelectedSegmentIndex(segmentOf(kSampleRates, format_.samplerate));

    updateBitLabel();
}

std::string ConvertViewController::bitLabelText(const ConversionFormat& f) {
    if (f.format != kFormatAAC) return "Bit depth";
    // The rate and channels can lower the bit rate the file gets: that one is shown.
    const std::uint32_t chosen = f.bitrate ? f.bitrate : Utils::kDefaultAACBitRate;
    // E.g. if aacEncodeBitRate returns 96000 for a chosen 320000, the label reads "Bit rate
    // (kb/s): 96 used".
    const std::uint32_t used = Utils::aacEncodeBitRate(chosen, double(f.samplerate), std::uint32_t(f.channels));
    if (used == chosen) return "Bit rate (kb/s)";
    return "Bit rate (kb/s): " + std::to_string(used / 1000) + " used";
}

void ConvertViewController::updateBitLabel() {
    // Called before viewDidLoad has built the controls, it does nothing.
    if (!bitLabel_) return;
    const bool aac = format_.format == kFormatAAC;
    bitLabel_->setText(bitLabelText(format_));
    bitsButton_->setHidden(aac);
    bitRateButton_->setHidden(!aac);
}

void ConvertViewController::convertCancelPress() {
    auto done = doneBlock_;  // the block may dismiss and so release the dialog
    // The strong reference keeps this controller alive until the block returns, even if the block
    // drops its last other owner.
    auto keep = shared_from_this();
    if (done) done(std::nullopt);
}

void ConvertViewController::convertSavePress() {
    // Stored before the block runs, so anything the block reads from the defaults already sees the
    // new target.
    sb::UserDefaults::standard().setDictionaryForKey(dictionaryFromFormat(format_), kDefaultsKey);
    auto done = doneBlock_;
    auto keep = shared_from_this();
    if (done) done(format_);
}

void ConvertViewController::formatPress() {
    auto sheet = sb::ActionSheet::create("Choose destination format",
                                         std::shared_ptr<sb::ActionSheetDelegate>(shared_from_this(), this));
    for (const auto& name : Utils::recFormatNames()) sheet->addButtonWithTitle(name);
    // Cancel is added after every format, so its index equals the number of formats and the range
    // check on dismissal would reject it too.
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    // Shown from the format control's frame in its parent's coordinates; a control with no parent
    // shows no sheet.
    if (auto parent = formatButton_->superview())
        sheet->showFromRect(formatButton_->frame(), parent->shared_from_this(), true);
}

void ConvertViewController::actionSheetDidDismissWithButtonIndex(sb::ActionSheet& sheet, int buttonIndex) {
    if (buttonIndex == sheet.cancelButtonIndex()) return;
    if (buttonIndex < 0 || buttonIndex >= int(Utils::recFormatNames().size())) return;
    format_.format = buttonIndex;
    formatButton_->setTitle(Utils::recFormatNames()[std::size_t(buttonIndex)], 0);
    updateBitLabel();
    // Picking a format without 32-bit writers moves a 32-bit choice to 24, in the control and in
    // format_ alike.
    if (takesNo32Bits(format_.format) && bitsButton_->selectedSegmentIndex() == 2) {
        bitsButton_->setSelectedSegmentIndex(1);
        format_.bits = 24;
    }
}

void ConvertViewController::monoModeSelected() {
    const int segment = channelsButton_->selectedSegmentIndex();
    // valueOf maps the segment through kChannels; a segment it has no value for leaves the channel
    // count as it was.
    if (auto v = valueOf(kChannels, segment)) format_.channels = std::int32_t(*v);
    // The mono source becomes editable only when segment 1, mono, is chosen.
    stereoMonoButton_->setEnabled(segment == 1);
    // The channel count can lower the AAC bit rate, so the label is redone.
    updateBitLabel();
}

void ConvertViewController::stereoMonoSelected() {
    const int segment = stereoMonoButton_->selectedSegmentIndex();
    // The segment index is itself the stored value: 0 mix, 1 left, 2 right.
    if (segment >= 0) format_.stereomono = segment;
}

void ConvertViewController::bitsSelected() {
    // For AIFF and ALAC, segment 2 is moved back to segment 1 before kBits is read, so
    // format_.bits never becomes 32 for them.
    if (takesNo32Bits(format_.format) && bitsButton_->selectedSegmentIndex() == 2) bitsButton_->setSelectedSegmentIndex(1);
    if (auto v = valueOf(kBits, bitsButton_->selectedSegmentIndex())) format_.bits = std::uint32_t(*v);
}

void ConvertViewController::bitrateSelected() {
    // A new bit rate can change the label's "used" note.
    if (auto v = valueOf(kBitRates, bitRateButton_->selectedSegmentIndex())) format_.bitrate = std::uint32_t(*v);
    updateBitLabel();
}

void ConvertViewController::rateSelected() {
    // The sample rate can lower the AAC bit rate, so the label is redone.
    if (auto v = valueOf(kSampleRates, rateButton_->selectedSegmentIndex())) format_.samplerate = *v;
    updateBitLabel();
}
