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

TEST_F(DesktopChooserTest, TheDialogOpensInsideTheScreen) {
    Answer a;
    ASSERT_TRUE(chooser->choose(FileChooser::Mode::Files, "Pick File(s)", a.completion()).ok());
    GtkWindow* dialog = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WINDOW(l->data);
    g_list_free(all);
    ASSERT_NE(dialog, nullptr);
    // GTK settles the dialog's size as it maps it.
    for (int i = 0; i < 50; ++i) {
        GtkSystemClipboard::step();
        ::usleep(10000);
    }
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &x, &y);
    gtk_window_get_size(dialog, &width, &height);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, 800);
    EXPECT_LE(y + height, 600);
    ASSERT_TRUE(chooser->respondToOldest(std::nullopt));
    waitFor(a);
}
