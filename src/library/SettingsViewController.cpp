/*
 * Builds the settings screen as a column of rows inside a centred container. Each row is placed at
 * the running yPos, and yPos then grows by the row's height plus vPadding. The auto-preview toggle
 * mirrors and sets the audio engine's flag. The audio settings row pushes a further screen that
 * shares the same engine.
 */
#include "library/SettingsViewController.h"

#include <cmath>

#include "audio/AudioEngine.h"
#include "audio/AudioSettingsViewController.h"
#include "controls/SettingRows.h"
#include "platform/graphics/Font.h"
#include "platform/ui/NavigationController.h"

using namespace sb;

SettingsViewController::SettingsViewController() { setTitle("Settings"); }

void SettingsViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::whiteLevel(0.2));
    yPos = 0;
    const double w = 260;
    // The container must exist before any row is added, because addButtonWithTitle takes its width
    // from it.
    container = settingrows::addCentredColumn(v, w, 150);

    autoPlayButton = addButtonWithTitle("Auto-preview next",
                                        "Automatically play next file when using the preview-play button.");
    // With no engine the toggle starts off.
    autoPlayButton->setSelected(engine_ && engine_->autoPlayNext());
    autoPlayButton->addAction(ControlEventTouchUpInside, [this](Control& c) {
        // The toggle is only handled when the sender really is a Button.
        if (auto* b = dynamic_cast<Button*>(&c)) autoPlayToggled(*b);
    });

    // Placed by hand rather than through addView, so it repeats the yPos step itself: 40 high plus
    // the padding.
    audioSettingsButton = settingrows::makeDisclosureButton(Rect{0, yPos, w, 40}, "Audio Settings");
    audioSettingsButton->addAction(ControlEventTouchUpInside, [this](Control&) { audioSettingsPress(); });
    container->addSubview(audioSettingsButton);
    yPos += 40 + vPadding;
}

void SettingsViewController::addView(const std::shared_ptr<View>& view) {
    Rect f = view->frame();
    f.origin.y = yPos;
    view->setFrame(f);
    container->addSubview(view);
    // Example: at yPos 0, a 60-high row leaves yPos at 80 with the padding of 20.
    yPos += f.size.height + vPadding;
}

std::shared_ptr<Button> SettingsViewController::addButtonWithTitle(const std::string& title,
                                                                   const std::string& subtitle,
                                                                   std::shared_ptr<Label>* outSubtitleLabel) {
    auto row = settingrows::makeRow(container->bounds().size.width, title, subtitle);
    // The toggle reads OFF normally and ON when selected.
    row.button->setTitle("OFF");
    row.button->setTitle("ON", ControlStateSelected);
    if (outSubtitleLabel) *outSubtitleLabel = row.subtitle;
    addView(row.view);
    return row.button;
}

void SettingsViewController::autoPlayToggled(Button& button) {
    // The button does not flip itself, so its selection is changed here before the engine is told;
    // without an engine the button still flips.
    button.setSelected(!button.isSelected());
    // Stored as "AutoPlayNext" when the application goes to the background.
    if (engine_) engine_->setAutoPlayNext(button.isSelected());
}

void SettingsViewController::audioSettingsPress() {
    auto settings = std::make_shared<AudioSettingsViewController>(engine_);
    settings->setTitle("Audio Settings");
    settings->setPreferredContentSize(preferredContentSize());
    // Outside a navigation controller nothing is pushed.
    if (auto* nav = navigationController()) nav->pushViewController(settings, true);
}
