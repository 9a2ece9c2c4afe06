#pragma once
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class AudioEngine;

// The application's own settings: "Auto-preview next" and the way to the audio
// settings, rows stacked in a centred panel.
class SettingsViewController : public sb::ViewController {
public:
    // Title "Settings", row spacing 20.
    SettingsViewController();
    std::string className() const override { return "SettingsViewController"; }

    // The engine whose auto-preview flag the row shows and sets; not retained.
    void setAudioEngine(AudioEngine* engine) { engine_ = engine; }

    void viewDidLoad() override;
    // Puts the view in the panel at the next row's place, keeping its x, width and height.
    void addView(const std::shared_ptr<sb::View>& view);
    // A setting row: title, explanation and the toggle on its right; answers the toggle.
    std::shared_ptr<sb::Button> addButtonWithTitle(const std::string& title, const std::string& subtitle,
                                                   std::shared_ptr<sb::Label>* outSubtitleLabel = nullptr);
    void autoPlayToggled(sb::Button& button);
    // Pushes the audio settings screen.
    void audioSettingsPress();

    std::shared_ptr<sb::View> container;
    std::shared_ptr<sb::Button> autoPlayButton;
    std::shared_ptr<sb::Button> audioSettingsButton;
    double yPos = 0;
    double vPadding = 20.0;

private:
    AudioEngine* engine_ = nullptr;
};
