#pragma once
#include <string>

#include "platform/ui/ViewController.h"

class AudioEngine;

// Edits the recording defaults; every choice is stored at once.
class RecSettingsViewController : public sb::ViewController {
public:
    // The engine whose rate the sample-rate row compares with; not retained, may be null.
    explicit RecSettingsViewController(AudioEngine* engine);
    std::string className() const override { return "RecSettingsViewController"; }

private:
    AudioEngine* engine_ = nullptr;
};
