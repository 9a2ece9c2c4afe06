/*
 * Builds a scrolling panel for the node in one engine slot: a header with Reset (and Presets when
 * the node has any), then one fixed-height row per control port. Each row's action writes through
 * setControlValue and shows what that call returns, via showValue. updateControls re-reads every
 * value on appear, after a reset or preset, and on each graph-update notification. When node()
 * finds nothing, the panel takes itself off its navigation stack. Rows are addressed by their
 * index, which the control actions capture.
 */
#include "audio/NodeControlsViewController.h"

#include <algorithm>

#include "audio/AERemoteAudioUnit.h"
#include "audio/AudioEngine.h"
#include "audio/NodeControlScale.h"
#include "audio/RemoteAU.h"
#include "controls/MyStepper1.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Font.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"

using namespace sb;

namespace {

constexpr double kMargin = 16;
constexpr double kHeaderHeight = 56;
constexpr double kControlWidth = 220;

std::shared_ptr<Label> makeLabel(const Rect& frame, const std::string& text, double size, double white) {
    auto label = std::make_shared<Label>(frame);
    label->setBackgroundColor(Color::clear());
    label->setOpaque(false);
    label->setTextColor(Color::whiteLevel(white));
    label->setFont(Font::named("Play", size));
    label->setText(text);
    return label;
}

std::shared_ptr<Button> makeButton(const Rect& frame, const std::string& title) {
    auto button = std::make_shared<Button>(frame);
    button->setTitle(title);
    button->setFont(Font::named("Play-Bold", 15));
    button->setTitleColor(Color::whiteLevel(0.9));
    button->setTitleColor(Color::whiteLevel(1.0), ControlStateHighlighted);
    button->setBackgroundColor(Color::whiteLevel(0.3));
    button->setCornerRadius(4);
    return button;
}

// Whole-number inputs that name their values are offered as a choice.
bool isChoice(const NodeControlPort& port) { return port.enumeration && !port.scalePoints.empty(); }
bool isStepper(const NodeControlPort& port) { return port.integer && !isChoice(port) && !port.toggled; }

}  // namespace

NodeControlsViewController::NodeControlsViewController(AudioEngine& engine, int slot)
    : engine_(engine), slot_(slot), rau_(engine.rauAtSlot(slot)) {
    setTitle(rau_ ? rau_->name : std::string());
}

// Removes the observer added in viewDidLoad, whose block captures this.
NodeControlsViewController::~NodeControlsViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

AERemoteAudioUnit* NodeControlsViewController::node() const { return engine_.nodeAtSlot(slot_, rau_.get()); }

void NodeControlsViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::whiteLevel(0.2));
    // unit may be null: the panel then has only Reset and no rows, and every action returns early.
    AERemoteAudioUnit* unit = node();

    scroll_ = std::make_shared<ScrollView>(v.bounds());
    scroll_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    scroll_->setBackgroundColor(Color::clear());
    v.addSubview(scroll_);

    const double width = v.bounds().width();
    auto reset = makeButton({kMargin, 12, 100, 32}, "Reset");
    reset->addAction(ControlEventTouchUpInside, [this](Control&) { resetPressed(); });
    scroll_->addSubview(reset);
    if (unit && !unit->presets().empty()) {
        auto presets = makeButton({kMargin + 112, 12, 120, 32}, "Presets");
        presets->addAction(ControlEventTouchUpInside, [this](Control&) { presetsPressed(); });
        scroll_->addSubview(presets);
    }

    // Rows start below the header buttons and stack 86 apart; three ports give a content height of
    // 56 + 3·86 + 16 = 330.
    double y = kHeaderHeight;
    if (unit) {
        for (const auto& port : unit->controlPorts()) {
            addRow(port, y);
            y += kRowHeight;
        }
    }
    scroll_->setContentSize({width, y + kMargin});
    // Rows are built blank; this fills them from the node before they are first shown.
    updateControls();

    NotificationCenter::defaultCenter().addObserver(this, AudioEngine::UpdatedIAAGraphNotification, nullptr,
                                                    [this](const Notification&) { iaaGraphUpdated(); });
}

void NodeControlsViewController::viewWillAppear(bool) { updateControls(); }

void NodeControlsViewController::addRow(const NodeControlPort& port, double y) {
    // Name, then the control, then the range: the panel may be as narrow as a form sheet.
    const double inner = view()->bounds().width() - 2 * kMargin;
    // Controls are at most 220 wide, or less on a narrow panel: a 200-wide view gives inner 168
    // and a control width of 168.
    const double controlWidth = std::min(inner, kControlWidth);
    // Taken before the push, so the index the actions capture is the row's position in rows_.
    const std::size_t index = rows_.size();
    Row row{port, nullptr, nullptr};

    auto name = makeLabel({kMargin, y + 4, inner, 20}, port.name, 16, 0.9);
    auto range = makeLabel({kMargin, y + 64, inner, 16}, nodecontrols::rangeText(port), 12, 0.6);
    name->setAutoresizingMask(AutoresizingFlexibleWidth);
    range->setAutoresizingMask(AutoresizingFlexibleWidth);
    scroll_->addSubview(name);
    scroll_->addSubview(range);

    if (port.toggled) {
        row.control = std::make_shared<Switch>(Rect(kMargin, y + 28, 51, 31));
    } else if (isChoice(port)) {
        // A momentary one-segment control works as a button: its title shows the current choice
        // (set in showValue), and a tap opens a sheet of the labels.
        auto choice = std::make_shared<SegmentedControl>(std::vector<std::string>{""}, Rect(kMargin, y + 28, controlWidth, 30));
        choice->setMomentary(true);
        choice->setSelectedSegmentIndex(SegmentedControl::kNoSegment);
        row.control = choice;
    } else if (isStepper(port)) {
        // The stepper works in raw port units with no decimals, and shows its number through
        // valueText so labels and units appear.
        auto stepper = std::make_shared<MyStepper1>(Rect(kMargin, y + 24, controlWidth, 38));
        stepper->setMinValue(port.minimum);
        stepper->setMaxValue(port.maximum);
        stepper->setDecimals(0);
        stepper->setValueStringBlock([port](double v) { return std::optional(nodecontrols::valueText(port, float(v))); });
        row.control = stepper;
    } else {
        constexpr double kValueWidth = 72;
        // The slider works in 0-to-1 positions that the scale functions convert, so a logarithmic
        // port gets a log slider. The slider stretches with the width while the value label keeps
        // its right edge through a flexible left margin.
        auto slider = std::make_shared<Slider>(Rect(kMargin, y + 28, inner - kValueWidth - 8, Slider::kHeight));
        slider->setMinimumValue(0);
        slider->setMaximumValue(1);
        slider->setAutoresizingMask(AutoresizingFlexibleWidth);
        row.valueLabel = makeLabel({kMargin + inner - kValueWidth, y + 34, kValueWidth, 18}, "", 13, 0.8);
        row.valueLabel->setTextAlignment(TextAlignment::Right);
        row.valueLabel->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
        scroll_->addSubview(row.valueLabel);
        row.control = slider;
    }
    row.control->setAccessibilityLabel(port.name);
    // A choice row opens the sheet instead of writing a value directly.
    if (isChoice(port)) {
        row.control->addAction(ControlEventValueChanged, [this, index](Control&) { choicePressed(index); });
    } else {
        row.control->addAction(ControlEventValueChanged, [this, index](Control&) { controlChanged(index); });
    }
    scroll_->addSubview(row.control);
    rows_.push_back(std::move(row));
}

void NodeControlsViewController::controlChanged(std::size_t index) {
    AERemoteAudioUnit* unit = node();
    if (!unit || index >= rows_.size()) return;
    const Row& row = rows_[index];
    float value = row.port.defaultValue;
    // Each kind of control gives a raw value, and a switch picks an end of the range. The port's
    // default is used only when no type matches.
    if (auto* toggle = dynamic_cast<Switch*>(row.control.get())) value = toggle->isOn() ? row.port.maximum : row.port.minimum;
    else if (auto* stepper = dynamic_cast<MyStepper1*>(row.control.get())) value = float(stepper->value());
    else if (auto* slider = dynamic_cast<Slider*>(row.control.get())) value = nodecontrols::valueForPosition(row.port, slider->value());
    // What setControlValue returns is shown, not the requested value.
    showValue(row, unit->setControlValue(row.port.index, value));
}

void NodeControlsViewController::choicePressed(std::size_t index) {
    if (index >= rows_.size() || !node()) return;
    const Row& row = rows_[index];
    auto sheet = AlertController::create(row.port.name, "", AlertControllerStyle::ActionSheet);
    for (const auto& [value, label] : row.port.scalePoints) {
        const float v = value;
        // The action captures the index and value, not the row, and looks up the node and row
        // again when tapped, since the slot may have changed while the sheet was open.
        sheet->addAction(AlertAction::create(label, AlertAction::Style::Default, [this, index, v](AlertAction&) {
            AERemoteAudioUnit* unit = node();
            if (!unit || index >= rows_.size()) return;
            showValue(rows_[index], unit->setControlValue(rows_[index].port.index, v));
        }));
    }
    sheet->addAction(AlertAction::create("Cancel", AlertAction::Style::Cancel));
    present(sheet, true);
}

void NodeControlsViewController::presetsPressed() {
    AERemoteAudioUnit* unit = node();
    if (!unit) return;
    auto sheet = AlertController::create("Presets", "", AlertControllerStyle::ActionSheet);
    for (const auto& preset : unit->presets()) {
        const std::string id = preset.identifier;
        // The preset identifier is copied into the action; afterwards every row is re-read,
        // because a preset can change any control.
        sheet->addAction(AlertAction::create(preset.label, AlertAction::Style::Default, [this, id](AlertAction&) {
            if (AERemoteAudioUnit* u = node()) {
                u->applyPreset(id);
                updateControls();
            }
        }));
    }
    sheet->addAction(AlertAction::create("Cancel", AlertAction::Style::Cancel));
    present(sheet, true);
}

void NodeControlsViewController::resetPressed() {
    if (AERemoteAudioUnit* unit = node()) {
        unit->resetControlValues();
        updateControls();
    }
}

void NodeControlsViewController::showValue(const Row& row, float value) {
    if (auto* toggle = dynamic_cast<Switch*>(row.control.get())) toggle->setOn(value > (row.port.minimum + row.port.maximum) / 2);
    else if (auto* choice = dynamic_cast<SegmentedControl*>(row.control.get())) choice->setTitle(nodecontrols::valueText(row.port, value), 0);
    else if (auto* stepper = dynamic_cast<MyStepper1*>(row.control.get())) stepper->setValue(value);
    else if (auto* slider = dynamic_cast<Slider*>(row.control.get())) {
        // A slider that is being dragged is left where it is, so the echoed value does not move it
        // under the finger.
        if (!slider->isTracking()) slider->setValue(nodecontrols::positionForValue(row.port, value));
    }
    // Only slider rows have a value label.
    if (row.valueLabel) row.valueLabel->setText(nodecontrols::valueText(row.port, value));
}

void NodeControlsViewController::updateControls() {
    AERemoteAudioUnit* unit = node();
    if (!unit) return;
    for (const Row& row : rows_) showValue(row, unit->controlValue(row.port.index));
}

void NodeControlsViewController::iaaGraphUpdated() {
    if (node()) {
        updateControls();
        return;
    }
    // The node left its slot: its panel goes with it.
    auto* nav = navigationController();
    if (!nav) return;
    if (nav->topViewController() == this) {
        nav->popViewControllerAnimated(true);
    } else {
        auto stack = nav->viewControllers();
        std::erase_if(stack, [this](const auto& vc) { return vc.get() == this; });
        nav->setViewControllers(stack, false);
    }
}
