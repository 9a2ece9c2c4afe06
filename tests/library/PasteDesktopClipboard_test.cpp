/*
 * Runs the library's paste and copy against a real desktop clipboard. A private X server is
 * started once for the whole suite, a GTK clipboard is opened on it and installed as the shared
 * SystemClipboard, and xclip plays the other application. One test has xclip offer a WAV and
 * checks that the file pasted into the documents folder has the same bytes. The other copies a
 * document here and reads the clipboard back the way a file manager would. When no X server can be
 * started the tests skip; when GTK cannot open the display they fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "document/DetailViewController.h"
#include "library/MasterViewController.h"
#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/foundation/Strings.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"
#include "support/XvfbSession.h"

namespace {

namespace fs = std::filesystem;
using sb::SystemClipboard;
using sbtest::readBytes;

// The library against the desktop's clipboard on a private X server, xclip being the
// other application. The main loop runs on its steady clock, which steps GTK.
class DesktopPasteTest : public ::testing::Test {
protected:
    // Runs once before any test. On either failure it returns early, leaving clipboard_ null and
    // one of the two reasons set for SetUp to act on.
    static void SetUpTestSuite() {
        x_ = sbtest::XvfbSession::start(skipReason_, failReason_);
        if (!x_) return;
        auto opened = sb::GtkSystemClipboard::open();
        if (!opened) {
            failReason_ = "GTK could not open the Xvfb display: " + opened.error().message;
            return;
        }
        // The raw pointer is taken before the move, because the move empties *opened; the shared
        // clipboard owns the object from here on.
        clipboard_ = opened->get();
        SystemClipboard::setShared(std::move(*opened));
    }
    // Undoes SetUpTestSuite in reverse order, so the shared clipboard is dropped before the X
    // session it talks to.
    static void TearDownTestSuite() {
        SystemClipboard::setShared(nullptr);
        clipboard_ = nullptr;
        x_.reset();
    }
    void SetUp() override {
        // A failure to open GTK is checked before a missing X server, so a broken setup never
        // passes as a skip.
        if (!failReason_.empty()) FAIL() << failReason_;
        if (!clipboard_) GTEST_SKIP() << skipReason_;
    }
    void TearDown() override {
        // Stops the helper processes a test started, so one test's clipboard offer does not
        // outlive it.
        if (x_) x_->stopHelpers();
    }

    static inline std::unique_ptr<sbtest::XvfbSession> x_;
    static inline sb::GtkSystemClipboard* clipboard_ = nullptr;
    static inline std::string skipReason_, failReason_;
    PendingNewFile pending;
    sbtest::TempSandbox sandbox;
};

TEST_F(DesktopPasteTest, AWavOfferedByAnotherApplicationPastesWithItsBytes) {
    const fs::path offered = sandbox.path() / "offered.wav";
    sbtest::writeWav(offered, sbtest::sine(300000));
    // Waits until xclip has taken ownership away from this process and offers audio/x-wav. Pasting
    // any earlier could read our own content or nothing at all.
    ASSERT_TRUE(x_->offerWithXclip("audio/x-wav", offered.string(), [] {
        if (clipboard_->ownsClipboard()) return false;
        auto types = clipboard_->types();
        return std::find(types.begin(), types.end(), "audio/x-wav") != types.end();
    }));
    auto screen = std::make_shared<MasterViewController>();
    screen->setFolder(Utils::documentsURL().string());
    // The paste lands in the folder set just above, under the name checked below.
    auto pasted = screen->audioPaste(std::nullopt);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(*pasted, (Utils::documentsURL() / "Pasted audio.wav").string());
    EXPECT_TRUE(readBytes(*pasted) == readBytes(offered));
}

TEST_F(DesktopPasteTest, ADocumentCopiedHerePastesIntoAFolderOfTheFileManager) {
    const fs::path song = Utils::documentsURL() / "my song.wav";
    sbtest::writeWav(song, sbtest::sine(4410));
    auto pane = std::make_shared<DetailViewController>();
    pane->setDetailItem(song.string());
    pane->audioCopyGeneric();
    // Copying must have made this process the clipboard's owner, otherwise xclip would read
    // someone else's content.
    ASSERT_TRUE(clipboard_->ownsClipboard());

    // What a file manager asks for, then does with it: copies the named file into a folder.
    const fs::path uris = sandbox.path() / "uris.txt", gnome = sandbox.path() / "gnome.txt";
    ASSERT_EQ(x_->runXclip({"-t", "text/uri-list", "-o"}, "/dev/null", uris.string()), 0);
    ASSERT_EQ(x_->runXclip({"-t", "x-special/gnome-copied-files", "-o"}, "/dev/null", gnome.string()), 0);
    // The gnome target is the verb line "copy", then the file URI with its path percent-escaped.
    EXPECT_EQ(readBytes(gnome), "copy\nfile://" + sb::percentEscapePath(song.string()));
    const auto paths = SystemClipboard::pathsInUriList(readBytes(uris));
    ASSERT_EQ(paths, std::vector<std::string>{song.string()});
    const fs::path desktopFolder = sandbox.path() / "Desktop";
    fs::create_directories(desktopFolder);
    // Acts as the file manager: it copies the one listed path into a folder, and the copy must
    // equal the song.
    fs::copy_file(paths.front(), desktopFolder / fs::path(paths.front()).filename());
    EXPECT_EQ(readBytes(desktopFolder / "my song.wav"), readBytes(song));
}

}  // namespace
