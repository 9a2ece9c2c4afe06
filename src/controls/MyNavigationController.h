#pragma once
#include <memory>

#include "platform/graphics/Color.h"
#include "platform/ui/NavigationController.h"

// The navigation controller of every stack and dialog: a dark, opaque bar with
// "Play" texts that looks the same at every scroll position.
class MyNavigationController : public sb::NavigationController {
public:
    static sb::Color defaultBarColor() { return sb::Color::whiteLevel(0.15); }

    explicit MyNavigationController(std::shared_ptr<sb::ViewController> root, sb::Color barColor = defaultBarColor());
    std::string className() const override { return "MyNavigationController"; }

    static void styleNavBar(sb::NavigationBar& bar, const sb::Color& bgColor);

    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override { return true; }
};
