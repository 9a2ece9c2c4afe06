#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/DesktopFileChooser.h"
#include "support/ChooserAnswer.h"
#include "support/TempSandbox.h"
#include "support/WindowFrames.h"
#include "support/XvfbSession.h"

using namespace sb;
namespace fs = std::filesystem;

// A program of its own: GTK stays on its display, and GLib keeps the data folders it
// first saw, for the rest of the process.

namespace {

using Answer = sbtest::ChooserAnswer;

// GTK's own chooser on an Xvfb display, set up the way the application does it:
// the desktop clipboard first, then the chooser on the same GTK.
class DesktopChooserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = sbtest::XvfbSession::start(skip_, fail_, false, "800x600x24");
        if (!xvfb_) return;
        // A window manager that frames the dialog, as on a desktop.
        if (!xvfb_->startWindowManager(skip_, fail_)) {
            xvfb_.reset();
            return;
        }
        // GTK's chooser must use its own dialog here, not a portal of the machine.
        ::unsetenv("GTK_USE_PORTAL");
        // GTK's dialog keeps its settings in memory, not in the user's dconf.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        auto clipboard = GtkSystemClipboard::open();
        if (!clipboard) {
            fail_ = "GTK could not open the Xvfb display: " + clipboard.error().message;
            return;
        }
        clipboard_ = std::move(*clipboard);
    }
    static void TearDownTestSuite() {
        clipboard_.reset();
        xvfb_.reset();
    }
    void SetUp() override {
        if (!fail_.empty()) FAIL() << fail_;
        if (!clipboard_) GTEST_SKIP() << skip_;
        auto opened = DesktopFileChooser::open(0);
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        chooser = std::move(*opened);
    }

    // Steps GTK and our loop until the answer came.
    void waitFor(const Answer& a) {
        for (int i = 0; i < 500 && a.calls == 0; ++i) {
            GtkSystemClipboard::step();
            RunLoop::main().runUntilIdle();
            ::usleep(10000);
        }
    }

    std::unique_ptr<DesktopFileChooser> chooser;
    static inline std::unique_ptr<sbtest::XvfbSession> xvfb_;
    static inline std::string skip_, fail_;
    static inline std::unique_ptr<GtkSystemClipboard> clipboard_;
};

}  // namespace

TEST_F(DesktopChooserTest, CancellingTheDialogAnswersCancelled) {
    Answer a;
    ASSERT_TRUE(chooser->choose(FileChooser::Mode::Folder, "Pick Folder", a.completion()).ok());
    ASSERT_EQ(chooser->openDialogs(), 1u);
    ASSERT_TRUE(chooser->respondToOldest(std::nullopt));
    waitFor(a);
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.paths.has_value());
    EXPECT_EQ(chooser->openDialogs(), 0u);
}

TEST_F(DesktopChooserTest, AChosenFileComesBackAsItsPath) {
    sbtest::TempDir dir;
    const fs::path one = dir.path() / "one.wav", two = dir.path() / "two words.wav";
    std::ofstream(one) << "1";
    std::ofstream(two) << "2";
    Answer a;
    ASSERT_TRUE(chooser->choose(FileChooser::Mode::Files, "Pick File(s)", a.completion()).ok());
    ASSERT_TRUE(chooser->respondToOldest(FileChooser::Paths{two.string()}));
    waitFor(a);
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.paths, FileChooser::Paths{two.string()});
}

// The whole dialog, with the frame the window manager puts around it once it is shown,
// lies inside the screen, its Open button within reach.
TEST_F(DesktopChooserTest, TheDialogOpensInsideTheScreen) {
    Answer a;
    ASSERT_TRUE(chooser->choose(FileChooser::Mode::Files, "Pick File(s)", a.completion()).ok());
    // GTK settles the dialog's size as it maps it; the manager frames it after that.
    std::optional<sbtest::ManagedWindow> frame;
    int insideFor = 0;
    for (int i = 0; i < 500 && insideFor < 50; ++i) {
        GtkSystemClipboard::step();
        ::usleep(10000);
        frame = sbtest::managedWindow("Pick File(s)");
        insideFor = frame && frame->framed && frame->insideOf(800, 600) ? insideFor + 1 : 0;
    }
    ASSERT_TRUE(frame) << "the window manager never listed the dialog";
    EXPECT_TRUE(frame->framed);
    EXPECT_TRUE(frame->insideOf(800, 600))
        << "frame " << frame->width << "x" << frame->height << " at " << frame->x << "," << frame->y;
    ASSERT_TRUE(chooser->respondToOldest(std::nullopt));
    waitFor(a);
}
