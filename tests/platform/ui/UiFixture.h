#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/ManualMainLoop.h"

// sb::testing beside gtest's ::testing: tests name the driver through this alias.
namespace ui = sb::testing;

// A visible 320 x 480 window with a white root view on a manual clock.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Screen::main().configure({320, 480}, 1.0, sb::UserInterfaceIdiom::Pad);
        window = std::make_shared<sb::Window>(sb::Rect{0, 0, 320, 480});
        root = std::make_shared<sb::ViewController>();
        root->view()->setBackgroundColor(sb::Color::white());
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        sb::testing::finishAnimations();
        window.reset();
        root.reset();
        sb::Screen::main().configureTablet();
    }
    sb::View& rootView() { return *root->view(); }
    sb::Image picture() { return window->render(1.0); }

    sbtest::ManualMainLoop mainLoop{100};
    std::shared_ptr<sb::Window> window;
    std::shared_ptr<sb::ViewController> root;
};
