#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/PropertyObservers.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Color.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class AudioEngine;
class MyStepper1;
namespace sb {
class AudioController;
}

// Shows and changes the running engine's hardware settings; nothing is stored.
// Each preference shows green while the hardware follows it and red otherwise.
class AudioSettingsViewController : public sb::ViewController, public sb::ActionSheetDelegate {
public:
    static constexpr int kBufferSizeSheetTag = 1;
    static constexpr int kSampleRateSheetTag = 2;

    // The engine whose controller the rows read and change; not retained, may be null.
    explicit AudioSettingsViewController(AudioEngine* engine);
    ~AudioSettingsViewController() override;
    std::string className() const override { return "AudioSettingsViewController"; }

    void viewDidLoad() override;
    // Puts the row in the column at the next row's place, keeping its x, width and height.
    void addView(const std::shared_ptr<sb::View>& view);
    // A titled row with the 45 x 50 button on its right; answers the button.
    std::shared_ptr<sb::Button> addButtonWithTitle(const std::string& title, const std::string& subtitle,
                                                   std::shared_ptr<sb::Label>* outSubtitleLabel = nullptr);

    void updateBufferSizeButton() { updateBufferSizeButtonWithAlert(false); }
    void updateBufferSizeButtonWithAlert(bool alert);
    void updateSampleRateButton();
    void updateSampleRateButtonWithAlert(bool alert);

    void bufferSizePress(sb::Button& sender);
    void sampleRatePress(sb::Button& sender);
    void actionSheetWillDismissWithButtonIndex(sb::ActionSheet& sheet, int buttonIndex) override;
    void measurementToggled(sb::Button& sender);
    void inputGainChanged(MyStepper1& sender);

    // The gain stepper's text: percent with one decimal ("12.3 %").
    static std::string inputGainText(double value);
    static sb::Color followedColor() { return sb::Color::rgba(0.3, 1.0, 0.3); }
    static sb::Color notFollowedColor() { return sb::Color::rgba(1.0, 0.3, 0.3); }

    std::shared_ptr<sb::Button> bufferSizeButton;
    std::shared_ptr<sb::Button> sampleRateButton;
    std::shared_ptr<sb::Button> measurementButton;
    std::shared_ptr<MyStepper1> inputGainStepper;  // null without a gain control
    std::shared_ptr<sb::View> container;
    double vPadding = 20;
    double yPos = 0;

private:
    std::shared_ptr<sb::AudioController> controller() const;
    // The engine's current rate; 0 without a controller.
    double engineRate() const;
    // The device answered a new sample rate (or took too long): the button shows
    // whether it followed, and the buffer keeps its size in frames.
    void sampleRateAnswered();
    void showSheet(int tag, const std::string& title, const std::vector<std::string>& choices, sb::Button& from);

    AudioEngine* engine_ = nullptr;
    std::weak_ptr<sb::AudioController> observed_;
    sb::PropertyObservers::Token bufferObservation_ = 0;
    sb::PropertyObservers::Token formatObservation_ = 0;
    sb::PropertyObservers::Token reportObservation_ = 0;
    std::optional<sb::TaskId> answerTimeout_;
    std::optional<long> pendingBufferFrames_;  // while a new sample rate waits for the device's answer
};
