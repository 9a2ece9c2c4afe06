// The whole way through the application: a file picked in the library, trimmed with
// the Trim & Fade panel, and the new file opened by the library.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "controls/ProgressHUD.h"
#include "library/FileListModel.h"
#include "library/MasterViewController.h"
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
#include "WholeAppFixture.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;

// Uses the whole-application fixture with its default arguments; it provides the delegate, main
// loop and settling helpers used below.
class TrimEndToEnd : public WholeAppTest<> {};

TEST_F(TrimEndToEnd, PickTrimSaveAndTheLibraryOpensTheNewFile) {
    const fs::path dir = Utils::documentsURL();
    // The opened path must be the file inside the documents folder.
    ASSERT_EQ(launchAndOpenWav("loop.wav"), (dir / "loop.wav").string());
    auto* library = delegate->masterViewController();
    DetailViewController& detail = *delegate->detailViewController();
    WaveView& wave = *detail.waveView();

    // The Tools item opens an alert whose Trim & Fade button enters trim mode.
    ASSERT_TRUE(ui::tapLabel("Tools"));
    ASSERT_TRUE(ui::pressAlertButton("Trim & Fade"));
    settle();
    ASSERT_TRUE(wave.trimMode());
    ASSERT_TRUE(ui::findView("FADE"));

    // Each handle dragged a quarter of the way in, along the bottom strip.
    const sb::Rect f = wave.convertRectTo(wave.bounds(), nullptr);
    // The drags run 10 points above the bottom edge, in the handles' strip, starting 2 points in
    // from each edge; the expected 1.0 s and 3.0 s mean a quarter of the width is one second here.
    const double y = f.maxY() - 10, quarter = f.width() / 4;
    ui::drag({f.minX() + 2, y}, {f.minX() + 2 + quarter, y}, 0.3);
    ui::drag({f.maxX() - 2, y}, {f.maxX() - 2 - quarter, y}, 0.3);
    EXPECT_NEAR(wave.startPos(), 1.0, 0.05);
    EXPECT_NEAR(wave.endPos(), 3.0, 0.05);
    EXPECT_TRUE(detail.infoLabel()->text().starts_with("FROM  00:01.")) << detail.infoLabel()->text();
    // The selection length is kept so the saved file's duration can be compared with it.
    const double length = wave.endPos() - wave.startPos();

    ASSERT_TRUE(ui::tapLabel("Save"));
    // Saving starts an edit run; the test waits up to 30 s for it to finish.
    ASSERT_TRUE(loop.loop().runUntil([] { return !DetailViewController::editRunActive(); }, 30));
    const fs::path trimmed = dir / "loop-trimmed.wav";
    // The saved file is named after the original with "-trimmed" added, and the detail pane
    // switches to it.
    ASSERT_TRUE(settleUntil([&] { return detail.detailItem() == trimmed.string(); }));
    EXPECT_FALSE(wave.trimMode());
    EXPECT_EQ(detail.toolsItem()->title(), "Tools");
    EXPECT_EQ(library->openedPath(), trimmed.string());
    EXPECT_EQ(library->selectedRow(), library->rowForItemWithPath(trimmed.string()));
    auto got = sbtest::readFile(trimmed);
    ASSERT_TRUE(got);
    // Frames divided by 44100 give seconds, which must match the trimmed selection within 10 ms.
    EXPECT_NEAR(got->frames() / 44100.0, length, 0.01);
    EXPECT_TRUE(detail.infoLabel()->text().starts_with("2 ch WAVE LPCM")) << detail.infoLabel()->text();
}

}  // namespace
