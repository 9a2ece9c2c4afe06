#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/AppDelegate.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "library/MasterViewController.h"
#include "controls/ProgressHUD.h"
#include "library/FileListModel.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/AudioFixtures.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

// The real application delegate on the manual engine and main loop, in a tablet's
// window, or a phone's when phone() says so.
template <class Base = ::testing::Test>
class WholeAppTest : public Base {
protected:
    virtual bool phone() const { return false; }
    void SetUp() override {
        if (phone()) sb::Screen::main().configurePhone();
        else sb::Screen::main().configureTablet();
        delegate = std::make_shared<AppDelegate>();
        delegate->setAudioBackendFactory([] { return std::make_unique<sb::ManualAudioBackend>(); });
        sb::Application::shared().setDelegate(delegate);
    }
    void TearDown() override {
        ProgressHUD::instance()->dismissNow();
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        sb::testing::finishAnimations();
        Utils::rememberNewFile(std::nullopt);
        delegate.reset();
        sb::Screen::main().configureTablet();
    }
    void settle() {
        FileListModel::fileListUpdateQueue()->sync([] {});
        loop.runUntilIdle();
        sb::testing::finishAnimations();
    }
    // The library's list is rebuilt off the main thread and files are written by
    // other threads: each round lets them finish, waiting a little real time too.
    bool settleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            settle();
            loop.runFor(0.05);
            if (!done()) loop.loop().runUntil(done, 0.01);
        }
        settle();
        return done();
    }

    // Launches with a 4 s stereo WAV in the library root, picks its row and waits for
    // its waveform; answers the file's path (empty after a failed assertion).
    std::string launchAndOpenWav(const std::string& name) {
        const auto dir = Utils::documentsURL();
        std::filesystem::create_directories(dir);
        const auto path = dir / name;
        sbtest::writeWav(path, sbtest::sine(4 * 44100, 2, 44100), 16);
        EXPECT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {}));
        auto* library = delegate->masterViewController();
        if (!settleUntil([&] { return library->rowForItemWithPath(path.string()) >= 0; })) return "";
        if (!sb::testing::pickRow(name)) return "";
        settle();
        DetailViewController& detail = *delegate->detailViewController();
        if (detail.detailItem() != path.string()) return "";
        if (!loop.loop().runUntil([&] { return !detail.waveView()->isLoading(); }, 10)) return "";
        return path.string();
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::shared_ptr<AppDelegate> delegate;
};

// The same, once in a tablet's window and once in a phone's.
class WholeAppOnBothTest : public WholeAppTest<::testing::TestWithParam<bool>> {
protected:
    bool phone() const override { return GetParam(); }
};
