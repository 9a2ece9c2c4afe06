#include "library/SettingsViewController.h"

#include <cmath>

#include "audio/AudioEngine.h"
#include "audio/AudioSettingsViewController.h"
#include "platform/graphics/Font.h"
#include "platform/ui/NavigationController.h"

using namespace sb;

SettingsViewController::SettingsViewController() { setTitle("Settings"); }

void SettingsViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::whiteLevel(0.2));
    yPos = 0;
    const Size size = v.bounds().size;
    const double w = 260, h = 150;
    container = std::make_shared<View>(
        Rect{std::floor((size.width - w) / 2), std::floor((size.height - h) / 2), w, h});
    container->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                   AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    v.addSubview(container);

    autoPlayButton = addButtonWithTitle("Auto-preview next",
                                        "Automatically play next file when using the preview-play button.");
    autoPlayButton->setSelected(engine_ && engine_->autoPlayNext());
    autoPlayButton->addAction(ControlEventTouchUpInside, [this](Control& c) {
        if (auto* b = dynamic_cast<Button*>(&c)) autoPlayToggled(*b);
    });

    audioSettingsButton = std::make_shared<Button>(Rect{0, yPos, w, 40});
    audioSettingsButton->setTitle("Audio Settings");
    audioSettingsButton->setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
    audioSettingsButton->setFont(Font::named("Play", 16));
    audioSettingsButton->setTitleColor(Color::whiteLevel(0.75));
    audioSettingsButton->setTitleColor(Color::white(), ControlStateHighlighted);
    auto arrow = std::make_shared<Label>(Rect{w - 20, 0, 20, 40});
    arrow->setText("►");
    arrow->setFont(Font::named("ArialMT", 18));
    arrow->setTextColor(Color::whiteLevel(0.4));
    arrow->setBackgroundColor(Color::clear());
    arrow->setTextAlignment(TextAlignment::Right);
    arrow->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    arrow->setIsAccessibilityElement(false);
    audioSettingsButton->addSubview(arrow);
    audioSettingsButton->addAction(ControlEventTouchUpInside, [this](Control&) { audioSettingsPress(); });
    container->addSubview(audioSettingsButton);
    yPos += 40 + vPadding;
}

void SettingsViewController::addView(const std::shared_ptr<View>& view) {
    Rect f = view->frame();
    f.origin.y = yPos;
    view->setFrame(f);
    container->addSubview(view);
    yPos += f.size.height + vPadding;
}

std::shared_ptr<Button> SettingsViewController::addButtonWithTitle(const std::string& title,
                                                                   const std::string& subtitle,
                                                                   std::shared_ptr<Label>* outSubtitleLabel) {
    const double w = container->bounds().size.width;
    auto row = std::make_shared<View>(Rect{0, 0, w, 50});

    auto titleLabel = std::make_shared<Label>(Rect{0, 0, w, 15});
    titleLabel->setText(title);
    titleLabel->setFont(Font::named("Play", 14));
    titleLabel->setTextColor(Color::whiteLevel(0.6));
    titleLabel->setBackgroundColor(Color::clear());
    titleLabel->setAutoresizingMask(AutoresizingFlexibleWidth);
    titleLabel->setIsAccessibilityElement(false);
    row->addSubview(titleLabel);

    auto button = std::make_shared<Button>(Rect{w - 45, 0, 45, 50});
    button->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    button->setBorder(1, Color::whiteLevel(0.4));
    button->setCornerRadius(3);
    button->setFont(Font::named("Play", 14));
    button->setTitle("OFF");
    button->setTitle("ON", ControlStateSelected);
    button->setTitleColor(Color::white());
    button->setTitleColor(Color::green(), ControlStateSelected);
    button->setAccessibilityLabel(title + " toggle");
    row->addSubview(button);

    auto sub = std::make_shared<Label>(Rect{0, 15, w - 50, 35});
    sub->setText(subtitle);
    sub->setFont(Font::named("Play", 12));
    sub->setTextColor(Color::whiteLevel(0.4));
    sub->setBackgroundColor(Color::clear());
    sub->setNumberOfLines(0);
    sub->setAdjustsFontSizeToFitWidth(true);
    sub->setAutoresizingMask(AutoresizingFlexibleWidth);
    row->addSubview(sub);
    if (outSubtitleLabel) *outSubtitleLabel = sub;

    addView(row);
    return button;
}

void SettingsViewController::autoPlayToggled(Button& button) {
    button.setSelected(!button.isSelected());
    // Stored as "AutoPlayNext" when the application goes to the background.
    if (engine_) engine_->setAutoPlayNext(button.isSelected());
}

void SettingsViewController::audioSettingsPress() {
    auto settings = std::make_shared<AudioSettingsViewController>(engine_);
    settings->setTitle("Audio Settings");
    settings->setPreferredContentSize(preferredContentSize());
    if (auto* nav = navigationController()) nav->pushViewController(settings, true);
}
