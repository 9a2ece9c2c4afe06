#include "audio/AudioSettingsViewController.h"

AudioSettingsViewController::AudioSettingsViewController(AudioEngine* engine) : engine_(engine) {}
