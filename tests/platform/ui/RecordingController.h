/*
 * Test controller that appends its name and a lifecycle step, such as "A.didLoad", to a log shared
 * with other controllers, so a test can compare the order of load, appear and disappear calls
 * across several of them. The log is held by reference and must outlive the controller.
 */
#pragma once
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

// A controller that writes its load and appearance callbacks into a shared list.
struct RecordingController : sb::ViewController {
    using Calls = std::vector<std::string>;
    RecordingController(std::string n, Calls& log) : name(std::move(n)), calls(log) { setTitle(name); }
    std::string name;
    Calls& calls;
    void viewDidLoad() override { calls.push_back(name + ".didLoad"); }
    void viewWillAppear(bool) override { calls.push_back(name + ".willAppear"); }
    void viewDidAppear(bool) override { calls.push_back(name + ".didAppear"); }
    void viewWillDisappear(bool) override { calls.push_back(name + ".willDisappear"); }
    void viewDidDisappear(bool) override { calls.push_back(name + ".didDisappear"); }
};
