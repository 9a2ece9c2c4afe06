#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/NodeRegistry.h"
#include "platform/ui/ViewController.h"

class AERemoteAudioUnit;
class AudioEngine;
class RemoteAU;
namespace sb {
class Control;
class Label;
class ScrollView;
}  // namespace sb

// The panel of a hosted node's controls, opened by tapping its slot: one row per
// control input (a switch, a choice of the scale point labels, a whole-number
// stepper, or a slider on a linear or log scale), the presets as a choice, and
// "Reset". Values go to the node, which keeps them while it stays in its slot.
// The panel closes when its node leaves the slot. Main thread.
class NodeControlsViewController : public sb::ViewController {
public:
    NodeControlsViewController(AudioEngine& engine, int slot);
    ~NodeControlsViewController() override;
    std::string className() const override { return "NodeControlsViewController"; }

    // The node shown: the running unit of the slot while it is the component the panel opened for.
    AERemoteAudioUnit* node() const;
    int slot() const { return slot_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void resetPressed();
    void presetsPressed();
    void choicePressed(std::size_t row);
    void iaaGraphUpdated();
    // Every control shows the node's current value.
    void updateControls();

    static constexpr double kRowHeight = 86;

private:
    struct Row {
        sb::NodeControlPort port;
        std::shared_ptr<sb::Control> control;
        std::shared_ptr<sb::Label> valueLabel;
    };
    void addRow(const sb::NodeControlPort& port, double y);
    void controlChanged(std::size_t row);
    void showValue(const Row& row, float value);

    AudioEngine& engine_;
    int slot_;
    std::shared_ptr<RemoteAU> rau_;
    std::shared_ptr<sb::ScrollView> scroll_;
    std::vector<Row> rows_;
};
