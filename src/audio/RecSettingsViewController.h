#pragma once
#include <memory>
#include <string>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewController.h"

class AudioEngine;

// Edits the recording defaults; every choice is stored at once.
class RecSettingsViewController : public sb::ViewController, public sb::ActionSheetDelegate {
public:
    // The engine whose rate the sample-rate row compares with; not retained, may be null.
    explicit RecSettingsViewController(AudioEngine* engine);
    std::string className() const override { return "RecSettingsViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // A row title label in the parent.
    std::shared_ptr<sb::Label> addLabel(const sb::Rect& frame, const std::string& text, sb::View& parent);
    // Shows the bit-depth or the bit-rate row for the stored format.
    void updateBitLabel();
    void formatPress();
    void actionSheetDidDismissWithButtonIndex(sb::ActionSheet& sheet, int buttonIndex) override;
    void monoModeSelected();
    void bitsSelected();
    void bitrateSelected();
    void rateSelected();
    void normSelected();
    void autoOpenSelected();
    void abMonitorSelected();
    // Warns when the rate (Hz) is above the engine's and retitles the sample-rate row.
    void checkSampleRate(std::int32_t rate);
    void settingsPress();

    std::shared_ptr<sb::SegmentedControl> formatButton;
    std::shared_ptr<sb::SegmentedControl> channelsButton;
    std::shared_ptr<sb::SegmentedControl> bitsButton;
    std::shared_ptr<sb::SegmentedControl> bitRateButton;
    std::shared_ptr<sb::SegmentedControl> rateButton;
    std::shared_ptr<sb::SegmentedControl> normalizeButton;
    std::shared_ptr<sb::SegmentedControl> autoOpenButton;
    std::shared_ptr<sb::SegmentedControl> abMonitorButton;
    std::shared_ptr<sb::Label> bitLabel;
    std::shared_ptr<sb::Label> srLabel;
    std::shared_ptr<sb::Button> settingsButton;

private:
    std::shared_ptr<sb::SegmentedControl> addControl(double y, const std::vector<std::string>& titles,
                                                     void (RecSettingsViewController::*action)());

    AudioEngine* engine_ = nullptr;
};
