/*
 * Checks the library screen's paste features: the paste list opened from its paste button, pasting
 * clipboard audio into the shown folder as a new file, emptying the clipboard, taking a clip from
 * the clip browser, and copying selected files into the clip store. SetUp puts an in-process
 * clipboard and a disk clip store into the shared slots before the library is shown, so the screen
 * reaches these objects rather than the real ones. TearDown first presses away any alert left open
 * and closes the progress box, then releases the screen, and only then empties the shared slots.
 * Helpers reach the controller on top of a presented navigation stack and read row subtitles and
 * the front alert's title and message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controls/ProgressHUD.h"
#include "library/ClipBrowserViewController.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "library/PasteViewController.h"
#include "platform/clipboard/ClipStore.h"
#include "platform/clipboard/InProcessClipboard.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "shared/AudioCopy.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;
using sb::SystemClipboard;

// Built with explicit lengths so the embedded zero bytes are kept; the two parts are 14 and 12
// bytes, and the 26 bytes together are what row zero's subtitle counts and what the pasted file
// must hold.
const std::string kMidi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + std::string("MTrk\0\0\0\4\0\xff\x2f\0", 12);

class PasteScreenTest : public ::testing::Test {
protected:
    // The raw clipboard and store pointers stay valid after the moves because the shared slots now
    // own the objects until TearDown sets them back to null.
    void SetUp() override {
        dir = Utils::documentsURL();
        auto cb = std::make_unique<sb::InProcessClipboard>();
        clipboard = cb.get();
        SystemClipboard::setShared(std::move(cb));
        auto st = std::make_unique<sb::DiskClipStore>(sandbox.path() / "clips");
        store = st.get();
        sb::ClipStore::setShared(std::move(st));
        // The shared objects are installed before the screen is shown, so the screen and its paste
        // list find them from the start.
        ASSERT_TRUE(shown.show(dir, loop));
    }
    void TearDown() override {
        while (!ui::alerts().empty() && ui::pressAlertButton(0)) loop.runFor(0.5);
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
        // Releasing the library before clearing the shared slots keeps the clipboard and store
        // alive for as long as any screen may still use them.
        shown = {};
        SystemClipboard::setShared(nullptr);
        sb::ClipStore::setShared(nullptr);
    }
    MasterViewController& screen() { return *shown.screen; }
    template <class T>
    T* presented() {
        // Yields null when nothing is presented, when the presented controller is not a navigation
        // stack, or when its top controller is not a T.
        auto* stack = dynamic_cast<sb::NavigationController*>(shown.nav->presentedViewController());
        return stack ? dynamic_cast<T*>(stack->topViewController()) : nullptr;
    }
    PasteViewController* openList() {
        // The animations are finished so the presentation has completed before the presented stack
        // is looked up.
        screen().pastePress();
        ui::finishAnimations();
        return presented<PasteViewController>();
    }
    std::string rowSubtitle(PasteViewController& list, int row) {
        auto cell = list.table()->cellForRow(sb::IndexPath::forRow(row, 0));
        // An empty string stands for a row whose cell is not built or has no detail label, so
        // tests compare text instead of dereferencing null.
        return cell && cell->detailTextLabel() ? cell->detailTextLabel()->text() : "";
    }
    std::pair<std::string, std::string> frontAlert() {
        auto a = ui::alerts();
        if (a.empty()) return {};
        // A missing title or message reads as empty; with no alert at all the pair is two empty
        // strings, which the tests use to assert "no alert".
        return {a[0].value("title", ""), a[0].value("message", "")};
    }
    // Lists the folder again until the file shows.
    void relist(const std::string& name) {
        // The model is asked to read the folder again, then the loop runs until the named file has
        // a row (at most 10) and then until idle, so follow-up layout is done before rows are
        // picked.
        screen().model().update();
        ASSERT_TRUE(loop.loop().runUntil([&] { return screen().rowForItemWithPath((dir / name).string()) >= 0; }, 10));
        loop.runUntilIdle();
    }
    void selectInEditMode(const std::vector<std::string>& names) {
        ASSERT_TRUE(ui::tapLabel("Edit"));
        ui::finishAnimations();
        // Each name's row is looked up afresh because marking rows does not reorder them; the
        // streamed name tells which pick failed.
        for (const auto& n : names)
            ASSERT_TRUE(ui::pickRow(*screen().tableView(), sb::IndexPath::forRow(screen().rowForItemWithPath((dir / n).string()), 0)))
                << n;
    }

    PendingNewFile pending;
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path dir;
    sb::InProcessClipboard* clipboard = nullptr;
    sb::DiskClipStore* store = nullptr;
    ShownLibrary shown;
};

TEST_F(PasteScreenTest, TheListShowsThePasteboardAndRowZeroPastesIntoTheFolder) {
    // Two clipboard items, split after 10 bytes, each carry part of the data; the list reports 10
    // + 16 = 26 bytes, and the pasted file must be the two parts joined back in order.
    clipboard->offerItemList({{{SystemClipboard::kAudioItemType, kMidi.substr(0, 10)}},
                              {{SystemClipboard::kAudioItemType, kMidi.substr(10)}}});
    auto* list = openList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), "Paste audio");
    EXPECT_EQ(ui::visibleCellTexts(*list->table()), (std::vector<std::string>{"General Pasteboard", "AudioCopy 3"}));
    EXPECT_EQ(rowSubtitle(*list, 0), "MIDI \u2022 26 Bytes");
    EXPECT_EQ(rowSubtitle(*list, 1), "Retronyms pasteboard");

    // Picking row zero pastes at once: the box confirms, the file gets a fixed name with the
    // extension for its type, it is remembered as the new file to select, and the list closes.
    ASSERT_TRUE(ui::pickRow(*list->table(), sb::IndexPath::forRow(0, 0)));
    ui::finishAnimations();
    EXPECT_EQ(ProgressHUD::instance()->label().text(), "Audio pasted as new file");
    EXPECT_EQ(sbtest::readBytes(dir / "Pasted audio.mid"), kMidi);
    EXPECT_EQ(Utils::lastNewFile(), (dir / "Pasted audio.mid").string());
    EXPECT_FALSE(shown.nav->presentedViewController()) << "the list closes";
}

TEST_F(PasteScreenTest, PastingNothingAlertsAndShowsNoSuccess) {
    // With an empty clipboard row zero still exists but says there is nothing, and picking it
    // raises an alert instead of writing a file or remembering one.
    auto* list = openList();
    ASSERT_TRUE(list);
    EXPECT_EQ(rowSubtitle(*list, 0), "No Audio or MIDI in pasteboard");
    ASSERT_TRUE(ui::pickRow(*list->table(), sb::IndexPath::forRow(0, 0)));
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("AudioPaste"), std::string("Nothing to paste")));
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
    EXPECT_EQ(Utils::lastNewFile(), std::nullopt);
}

TEST_F(PasteScreenTest, DeletingRowZeroEmptiesThePasteboardAndRowOneStays) {
    // 3670016 bytes are 3.5 MiB, which the subtitle shows as 3 MiB, so the size is not rounded up.
    clipboard->offerItems({{SystemClipboard::kAudioItemType, std::string(3670016, 'x')}});
    auto* list = openList();
    ASSERT_TRUE(list);
    EXPECT_EQ(rowSubtitle(*list, 0), "Audio \u2022 3 MiB");
    // Only row zero, the clipboard's own row, offers a swipe action; the clip-browser row has
    // none.
    EXPECT_FALSE(ui::swipeRow(*list->table(), sb::IndexPath::forRow(1, 0)));
    ASSERT_TRUE(ui::swipeToDelete(*list->table(), sb::IndexPath::forRow(0, 0)));
    ui::finishAnimations();
    // Deleting row zero clears every type on the clipboard and the row falls back to its "nothing"
    // subtitle in place.
    EXPECT_TRUE(clipboard->types().empty());
    EXPECT_EQ(rowSubtitle(*list, 0), "No Audio or MIDI in pasteboard");
}

TEST_F(PasteScreenTest, AClipPickedInTheAudioCopyBrowserArrivesInTheFolder) {
    // With umask 002 a newly created file gets 0664, which is what the pasted copy must end up
    // with instead of the store's private mode.
    sbtest::ScopedUmask mask(002);
    const fs::path take = sandbox.path() / "Take.wav";
    sbtest::writeWav(take, sbtest::sine(4410));
    // The take is first put into the clip store so the browser has exactly one clip to offer.
    ASSERT_TRUE(AudioCopy::copyAudioFile(take.string(), "Take", AudioCopy::metadataForFile(take.string())));
    // A file already named Take.wav forces the paste to pick the next free name, Take(1).wav, and
    // leaves this one untouched.
    libtest::writeFile(dir / "Take.wav", "already here");

    auto* list = openList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(ui::pickRow(*list->table(), sb::IndexPath::forRow(1, 0)));
    ui::finishAnimations();
    auto* browser = presented<ClipBrowserViewController>();
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->clips().size(), 1u);
    ASSERT_TRUE(ui::pickRow("Take"));
    ui::finishAnimations();
    EXPECT_EQ(sbtest::readBytes(dir / "Take(1).wav"), sbtest::readBytes(take));
    EXPECT_EQ(sbtest::readBytes(dir / "Take.wav"), "already here");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "Take(1).wav").string());
    EXPECT_EQ(sbtest::permissionsOf(dir / "Take(1).wav"), 0664u) << "the store's private mode is not kept";
    // The browser hands over its clip through the caches folder, and the paste must leave that
    // folder empty.
    EXPECT_TRUE(fs::is_empty(sb::sandbox::cachesDir())) << "the copy moved on from the caches";
    EXPECT_FALSE(shown.nav->presentedViewController());
}

TEST_F(PasteScreenTest, APastedClipWithoutExtensionEndsInADotAndItsCounterHasNoBound) {
    fs::create_directories(sb::sandbox::cachesDir());
    const fs::path clip = sb::sandbox::cachesDir() / "Loop";
    libtest::writeFile(clip, "clip");
    // Loop. and Loop(1). to Loop(99). are all taken, so the first free name is Loop(100).; the
    // counter goes past two digits and the missing extension still leaves a trailing dot.
    libtest::writeFile(dir / "Loop.", "old");
    for (int n = 1; n < 100; ++n) libtest::writeFile(dir / ("Loop(" + std::to_string(n) + ")."), "old");
    // Calls the browser's callback directly with a path in the caches folder, as the clip browser
    // would after a pick.
    screen().clipBrowserDidPasteClip(clip.string());
    EXPECT_EQ(frontAlert().first, "");
    EXPECT_EQ(sbtest::readBytes(dir / "Loop(100)."), "clip");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "Loop(100).").string());
    EXPECT_EQ(sbtest::readBytes(dir / "Loop."), "old");
}

TEST_F(PasteScreenTest, OnlyARegularFileInTheCachesIsTakenFromTheBrowser) {
    const fs::path outside = sandbox.path() / "outside.wav";
    libtest::writeFile(outside, "bytes");
    fs::create_directories(sb::sandbox::cachesDir());
    fs::create_symlink(outside, sb::sandbox::cachesDir() / "link.wav");
    // Three sources that must be refused: a file outside the caches, a link inside the caches
    // pointing outside, and a path that does not exist.
    for (const fs::path& p : {outside, sb::sandbox::cachesDir() / "link.wav", sb::sandbox::cachesDir() / "gone.wav"}) {
        screen().clipBrowserDidPasteClip(p.string());
        EXPECT_EQ(frontAlert().first, "AudioCopy 3 failed") << p;
        // Each failure alert ends with a fixed line, checked by search rather than by the whole
        // message.
        EXPECT_NE(frontAlert().second.find("\nSee https://www.retronyms.com for more info."), std::string::npos);
        ASSERT_TRUE(ui::pressAlertButton("OK"));
    }
    // The refused sources leave the outside file as it was and put nothing into the library folder
    // under either name.
    EXPECT_EQ(sbtest::readBytes(outside), "bytes");
    EXPECT_FALSE(fs::exists(dir / "outside.wav"));
    EXPECT_FALSE(fs::exists(dir / "link.wav"));
}

TEST_F(PasteScreenTest, BulkAudioCopyTakesTheAcceptedFilesAndRefusesFolders) {
    sbtest::writeWav(dir / "a.wav", sbtest::sine(4410));
    sbtest::writeWav(dir / "b.wav", sbtest::sine(4410, 2, 48000));
    fs::create_directories(dir / "Folder");
    relist("a.wav");

    // A selection with a folder in it is refused as a whole, with one alert and nothing put into
    // the store, not even the selected file.
    selectInEditMode({"a.wav", "Folder"});
    screen().bulkAudioCopy();
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("Bulk AudioCopy"), std::string("Please select only files, no folders.")));
    ASSERT_TRUE(ui::pressAlertButton("OK"));
    EXPECT_TRUE(ui::alerts().empty()) << "one alert";
    EXPECT_TRUE(store->clips()->empty());

    // Leaving edit mode clears the marks, so the next selection starts empty.
    screen().setEditing(false, false);
    selectInEditMode({"a.wav", "b.wav"});
    screen().bulkAudioCopy();
    // b.wav is written with other arguments than a.wav and the store refuses it: the alert names
    // only the refused file, the success message is not shown, and the accepted file is still
    // stored under its name without extension.
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("Sorry"), std::string("Could not copy file:\nb.wav")));
    EXPECT_NE(ProgressHUD::instance()->label().text(), "Audio copied to pasteboard");
    ASSERT_TRUE(ui::pressAlertButton("OK"));
    auto clips = store->clips();
    ASSERT_EQ(clips->size(), 1u);
    EXPECT_EQ(clips->front().name, "a");
}

TEST_F(PasteScreenTest, TheEditCopyButtonOffersSharingAndAudioCopy) {
    sbtest::writeWav(dir / "a.wav", sbtest::sine(4410));
    relist("a.wav");
    selectInEditMode({"a.wav"});
    ASSERT_TRUE(ui::tapLabel("Bulk AudioCopy"));
    ui::finishAnimations();
    auto sheets = ui::alerts();
    ASSERT_EQ(sheets.size(), 1u);
    std::vector<std::string> buttons;
    // An alert button may be listed as a plain string or as an object with a title, so both forms
    // are read.
    for (const auto& b : sheets[0]["buttons"]) buttons.push_back(b.is_string() ? b.get<std::string>() : b.value("title", ""));
    EXPECT_EQ(buttons, (std::vector<std::string>{"Export / Share", "AudioCopy3", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("AudioCopy3"));
    // The copy runs asynchronously, so the loop is run for a while before the store is checked for
    // its one clip.
    loop.runFor(2);
    EXPECT_EQ(store->clips()->size(), 1u);
}

}  // namespace
