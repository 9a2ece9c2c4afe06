#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "controls/MyNavigationController.h"
#include "library/MasterViewController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "support/ManualMainLoop.h"

namespace libtest {

// A library screen for a folder at the root of a navigation stack in a visible window.
struct ShownLibrary {
    std::shared_ptr<MasterViewController> screen;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;

    // Shows the screen and waits for its first list; false when none came.
    bool show(const std::filesystem::path& folder, sbtest::ManualMainLoop& loop) {
        screen = std::make_shared<MasterViewController>();
        screen->setFolder(folder.string());
        screen->setTitle("Library");
        nav = std::make_shared<MyNavigationController>(screen);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        if (!loop.loop().runUntil([&] { return screen->model().filelist() != nullptr; }, 10)) return false;
        loop.runUntilIdle();
        return true;
    }
};

}  // namespace libtest
