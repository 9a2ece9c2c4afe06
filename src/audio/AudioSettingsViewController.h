#pragma once
#include <string>

#include "platform/ui/ViewController.h"

class AudioEngine;

// Shows and changes the running engine's hardware settings; nothing is stored.
class AudioSettingsViewController : public sb::ViewController {
public:
    // The engine whose controller the rows read and change; not retained, may be null.
    explicit AudioSettingsViewController(AudioEngine* engine);
    std::string className() const override { return "AudioSettingsViewController"; }

private:
    AudioEngine* engine_ = nullptr;
};
