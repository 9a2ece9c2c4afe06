#include "audio/RecSettingsViewController.h"

RecSettingsViewController::RecSettingsViewController(AudioEngine* engine) : engine_(engine) {
    setTitle("Rec Settings");
}
