#pragma once
#include <memory>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"

namespace sbtest {

// A navigation stack in a screen-sized key window, as the user sees a screen;
// animations are run to their end when it is shown and when it goes.
struct ShownNavigation {
    std::shared_ptr<sb::NavigationController> nav;
    std::shared_ptr<sb::Window> window;

    explicit ShownNavigation(std::shared_ptr<sb::ViewController> root)
        : nav(std::make_shared<sb::NavigationController>(std::move(root))),
          window(std::make_shared<sb::Window>(sb::Screen::main().bounds())) {
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        sb::testing::finishAnimations();
    }
    ~ShownNavigation() {
        sb::testing::finishAnimations();
        window.reset();
        nav.reset();
    }
    ShownNavigation(const ShownNavigation&) = delete;
    ShownNavigation& operator=(const ShownNavigation&) = delete;
};

}  // namespace sbtest
