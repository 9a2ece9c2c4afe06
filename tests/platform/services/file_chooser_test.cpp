/*
 * Tests the chooser services: the process-wide shared chooser, the manual chooser that queues
 * requests until the test answers them, and the desktop chooser's need for a display. With nothing
 * installed, the shared chooser is unavailable and refuses every request with
 * NoFileChooserMessage. The manual chooser records each request in order, and pick or cancel
 * answers the oldest one. The answer reaches its completion only when the main loop runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/services/DesktopFileChooser.h"
#include "platform/services/FileChooser.h"
#include "support/ChooserAnswer.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

using namespace sb;
namespace fs = std::filesystem;

namespace {

using Answer = sbtest::ChooserAnswer;

}  // namespace

TEST(FileChooserTest, WithoutADesktopNothingOpens) {
    // Precondition: no earlier test in this process left a chooser installed in the shared slot.
    ASSERT_FALSE(FileChooser::shared().isAvailable());
    Answer a;
    // The refusal comes back as the status, and the completion is never called; the final check of
    // a.calls confirms this after the install and reset below.
    auto st = FileChooser::shared().choose(FileChooser::Mode::Files, "Import", a.completion());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, NoFileChooserMessage);

    // Installing one and taking it away again leaves the unavailable one.
    FileChooser::setShared(std::make_unique<ManualFileChooser>());
    EXPECT_TRUE(FileChooser::shared().isAvailable());
    FileChooser::setShared(nullptr);
    EXPECT_FALSE(FileChooser::shared().isAvailable());
    EXPECT_EQ(a.calls, 0);
}

TEST(FileChooserTest, ManualChooserAnswersRequestsInOrderThroughTheMainLoop) {
    sbtest::ManualMainLoop loop;
    ManualFileChooser chooser;
    Answer files, folder;
    ASSERT_TRUE(chooser.choose(FileChooser::Mode::Files, "Files", files.completion()).ok());
    ASSERT_TRUE(chooser.choose(FileChooser::Mode::Folder, "Folder", folder.completion()).ok());
    ASSERT_EQ(chooser.requests().size(), 2u);
    EXPECT_EQ(chooser.requests()[0].mode, FileChooser::Mode::Files);
    EXPECT_EQ(chooser.requests()[1].mode, FileChooser::Mode::Folder);
    EXPECT_EQ(chooser.requests()[1].title, "Folder");

    // pick answers the oldest pending request, the Files one. It returns true only while a request
    // is waiting, as the false result after both answers shows.
    ASSERT_TRUE(chooser.pick({"/a/x.wav", "/a/y.wav"}));
    EXPECT_EQ(files.calls, 0) << "answers come on a later pass of the loop";
    // Running the loop delivers the queued answer to the Files completion, with both paths in the
    // order given.
    loop.runUntilIdle();
    EXPECT_EQ(files.calls, 1);
    EXPECT_EQ(files.paths, (FileChooser::Paths{"/a/x.wav", "/a/y.wav"}));

    // The Folder request is now the oldest, and cancel answers it with no paths, so its optional
    // stays empty.
    ASSERT_TRUE(chooser.cancel());
    loop.runUntilIdle();
    EXPECT_EQ(folder.calls, 1);
    EXPECT_FALSE(folder.paths.has_value());

    EXPECT_FALSE(chooser.pick({"/b"}));
    EXPECT_EQ(chooser.pending(), 0u);
}

TEST(FileChooserTest, ManualChooserToldThereIsNoDesktopRefuses) {
    ManualFileChooser chooser;
    // When marked unavailable, the chooser refuses choose without recording it, so cancel has
    // nothing to answer and returns false.
    chooser.setAvailable(false);
    Answer a;
    EXPECT_FALSE(chooser.choose(FileChooser::Mode::Folder, "", a.completion()).ok());
    EXPECT_TRUE(chooser.requests().empty());
    EXPECT_FALSE(chooser.cancel());
}

TEST(FileChooserTest, DesktopChooserNeedsADisplay) {
    // The test programs run without a display; GTK was not set up on one here.
    if (std::getenv("DISPLAY")) GTEST_SKIP() << "a display is set";
    EXPECT_FALSE(DesktopFileChooser::open(0).ok());
}

