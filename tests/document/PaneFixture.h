#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "audio/FilePlayer.h"
#include "audio/PlayerRig.h"
#include "controls/ProgressHUD.h"
#include "controls/MyNavigationController.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "support/TempSandbox.h"

// The document pane in a visible window, driving a player of its own on the manual engine.
class PaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Screen::main().configureTablet();
        dir = Utils::documentsURL();
        detail = std::make_shared<DetailViewController>();
        detail->setPlayer(rig.player);
        nav = std::make_shared<MyNavigationController>(detail);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        rig.loop.runUntilIdle();
    }
    void TearDown() override {
        if (detail->volumeBox()) detail->volumeBox()->dismissNow();
        sb::testing::finishAnimations();
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        window.reset();
        nav.reset();
        detail.reset();
    }
    // A file whose every sample tells the time it was taken from.
    std::filesystem::path clock(const std::string& name, double seconds) {
        const std::filesystem::path p = dir / name;
        std::filesystem::copy_file(rig.clockWav(name, seconds), p);
        return p;
    }
    void open(const std::filesystem::path& p) {
        detail->setDetailItem(p.string());
        ASSERT_TRUE(rig.loop.loop().runUntil([&] { return !wave().isLoading(); }, 10));
    }
    WaveView& wave() const { return *detail->waveView(); }
    bool playing() const { return rig.player->isPlaying(); }
    // The time the engine is sounding now, read from the clock file's last sample.
    float heard() const { return rig.left.back(); }

    sbtest::TempSandbox sandbox;
    sbtest::PlayerRig rig;
    std::filesystem::path dir;
    std::shared_ptr<DetailViewController> detail;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};
