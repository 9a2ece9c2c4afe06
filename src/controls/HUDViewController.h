#pragma once
#include "platform/ui/ViewController.h"

// Root controller of the progress box's window: a clear view that holds the box.
class HUDViewController : public sb::ViewController {
public:
    std::string className() const override { return "HUDViewController"; }
    void loadView() override;
    bool shouldAutorotate() const override { return true; }
    // Portrait either way up on a phone, all four orientations on a tablet.
    unsigned supportedInterfaceOrientations() const override;
};
