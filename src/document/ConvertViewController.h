#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ViewController.h"
#include "shared/ConversionFormat.h"

namespace sb {
class Label;
class SegmentedControl;
class View;
}  // namespace sb

// The conversion dialog: format, channels, mono source, bit depth or AAC bit rate,
// and sample rate of the file the convert run writes. It edits its own copy of the
// stored target ("ConverterFormat"); Save stores the copy and hands it to doneBlock,
// Cancel hands over nothing and stores nothing.
class ConvertViewController : public sb::ViewController, public sb::ActionSheetDelegate {
public:
    using DoneBlock = std::function<void(std::optional<ConversionFormat>)>;

    static constexpr const char* kDefaultsKey = "ConverterFormat";

    // Registers the "ConverterFormat" default; called once at start-up.
    static void load();
    // The stored target, read key by key: a value that is missing, not a whole number
    // or outside what the dialog offers takes the default's value for that key. An
    // AIFF or ALAC target never has 32 bits (24 instead).
    static ConversionFormat storedFormat();
    static ConversionFormat formatFromDictionary(const sb::Value::Dictionary& dict);
    static sb::Value::Dictionary dictionaryFromFormat(const ConversionFormat& format);

    ConvertViewController();
    ~ConvertViewController() override;
    std::string className() const override { return "ConvertViewController"; }

    const DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }
    const ConversionFormat& format() const { return format_; }
    void setFormat(const ConversionFormat& format) { format_ = format; }

    void viewDidLoad() override;
    void convertCancelPress();
    void convertSavePress();

    // The controls' actions.
    void formatPress();
    void monoModeSelected();
    void stereoMonoSelected();
    void bitsSelected();
    void bitrateSelected();
    void rateSelected();
    void actionSheetDidDismissWithButtonIndex(sb::ActionSheet& sheet, int buttonIndex) override;
    // "Bit rate (kb/s)" with the bit-rate control for M4A AAC, else "Bit depth" with the bits control.
    void updateBitLabel();
    // "Bit depth", or for M4A AAC "Bit rate (kb/s)", with the bit rate the file will
    // get when the sample rate or mono lowers the chosen one.
    static std::string bitLabelText(const ConversionFormat& format);

    sb::SegmentedControl* formatButton() const { return formatButton_.get(); }
    sb::SegmentedControl* channelsButton() const { return channelsButton_.get(); }
    sb::SegmentedControl* stereoMonoButton() const { return stereoMonoButton_.get(); }
    sb::SegmentedControl* bitsButton() const { return bitsButton_.get(); }
    sb::SegmentedControl* bitRateButton() const { return bitRateButton_.get(); }
    sb::SegmentedControl* rateButton() const { return rateButton_.get(); }
    sb::Label* bitLabel() const { return bitLabel_.get(); }

private:
    std::shared_ptr<sb::Label> addLabel(const sb::Rect& frame, const std::string& text, sb::View& parent);
    std::shared_ptr<sb::SegmentedControl> addControl(double y, const std::vector<std::string>& titles,
                                                     sb::View& parent, void (ConvertViewController::*action)());

    std::shared_ptr<sb::SegmentedControl> formatButton_, channelsButton_, stereoMonoButton_, bitsButton_,
        bitRateButton_, rateButton_;
    std::shared_ptr<sb::Label> bitLabel_;
    DoneBlock doneBlock_;
    ConversionFormat format_;
};
