/*
 * Tests the ways sounds are brought into the library: file names for imported songs, the check
 * that refuses copying a folder into itself, the progress fraction for song conversion, and the
 * full import flows driven through the shown library screen. Each fixture test shows the screen in
 * a temporary sandbox and installs a manual file chooser. It opens the import sheet, answers the
 * chooser or the music picker, then runs the manual main loop until the copy or import ends.
 * Results are checked on disk, in the progress box, in alerts and in the pending new file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "controls/ProgressHUD.h"
#include "library/Imports.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "library/MasterViewController.h"
#include "library/MediaPickerViewController.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/Sandbox.h"
#include "platform/services/FileChooser.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/AudioFixtures.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ui = sb::testing;

// A 16-bit WAV whose INFO chunk names the artist and the title.
void writeTaggedWav(const fs::path& p, const sbtest::Audio& audio, const std::string& artist, const std::string& title) {
    // The file is first written as a plain WAV and then read back whole, so the tag list can be
    // spliced into its bytes.
    sbtest::writeWav(p, audio);
    std::string bytes = sbtest::readBytes(p);
    auto sub = [](const std::string& id, std::string text) {
        // Each INFO text is stored NUL-terminated and padded to an even size. For example, "A"
        // becomes "A\0" (2 bytes) and "B/C" becomes "B/C\0" (4 bytes), so neither needs a pad
        // byte.
        text.push_back('\0');
        if (text.size() % 2) text.push_back('\0');
        const std::uint32_t n = std::uint32_t(text.size());
        // The sub-chunk is its id, its size as four little-endian bytes, then the padded text.
        return id + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + text;
    };
    std::string info = "INFO" + sub("IART", artist) + sub("INAM", title);
    const std::uint32_t n = std::uint32_t(info.size());
    const std::string list = "LIST" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + info;
    // The LIST chunk goes just before the "data" chunk header, so the format chunk keeps its place
    // ahead of it.
    bytes.insert(bytes.find("data"), list);
    // The RIFF size at bytes 4 to 7 counts everything after the first 8 bytes. It must be
    // rewritten after the insertion, or readers would stop before the added chunk.
    const std::uint32_t riff = std::uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[std::size_t(4 + i)] = char(riff >> (8 * i));
    writeFile(p, bytes);
}

// Points $HOME at a folder of the test, without an XDG configuration, so the music
// folder is its "Music".
class ScopedHome {
public:
    // Both variables are saved first, including whether each was unset, so the destructor can
    // restore the exact prior environment.
    explicit ScopedHome(const fs::path& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    // Restores each saved value, or unsets a variable that was unset before, so later tests see
    // the original environment.
    ~ScopedHome() {
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }

private:
    // Pairs of variable name and prior value; nullopt marks a variable that was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Lists files and folders named "import-…" left in the sandbox's temporary folder. Import tests
// expect this to be empty after a finished or cancelled import.
std::vector<std::string> leftoverTemporaries() {
    std::vector<std::string> out;
    // With an error code, a missing temporary folder yields an empty list instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sb::sandbox::tmpDir(), ec))
        if (e.path().filename().string().starts_with("import-")) out.push_back(e.path().string());
    return out;
}

}  // namespace

// Names are "artist - title.wav" with each slash replaced by an underscore; an empty artist drops
// the "artist - " prefix entirely.
TEST(ImportNames, ArtistThenTitleWithSlashesReplaced) {
    const struct {
        std::string artist, title, name;
    } cases[] = {
        {"A", "B/C", "A - B_C.wav"},
        {"AC/DC", "T.N.T.", "AC_DC - T.N.T..wav"},
        {"", "brown noise", "brown noise.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(Imports::musicFileName(c.artist, c.title), c.name);
}

// The symlink named "link" points at the library root, so picking it must be refused just like
// picking the root itself.
TEST(ImportFolders, AFolderIsNeverCopiedIntoItself) {
    sbtest::TempDir tmp;
    const fs::path root = tmp.path() / "Library", sub = root / "Drums", other = tmp.path() / "Other";
    fs::create_directories(sub);
    fs::create_directories(other);
    fs::create_directory_symlink(root, tmp.path() / "link");
    const struct {
        fs::path picked, into;
        bool ok;
    } cases[] = {
        {root, root, false},                  // the library itself
        {tmp.path(), root, false},            // a folder above it
        {root, sub, false},                   // the library, while in one of its folders
        {tmp.path() / "link", sub, false},    // the same, through a link
        {other, root, true},                  // a folder beside it
        {sub, root, true},                    // a folder inside it, into the root
    };
    // The trace prints the picked and target paths, so a failing case can be identified among the
    // six.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picked.string() + " -> " + c.into.string());
        EXPECT_EQ(Imports::checkFolderPick(c.picked, c.into).ok(), c.ok);
    }
}

// The fraction is bytes written over the song's length in bytes at 176400 bytes per second. A
// 60-second song is 10,584,000 bytes, so 5,292,000 gives 0.5. A zero length gives 0 rather than
// dividing by zero.
TEST(MusicImportProgress, BytesWrittenOverTheSongsLength) {
    EXPECT_DOUBLE_EQ(MusicImport::progressFor(5292000, 60), 0.5);
    EXPECT_DOUBLE_EQ(MusicImport::progressFor(176400, 1), 1.0);
    EXPECT_EQ(MusicImport::progressFor(176400, 0), 0.0);
}

namespace {

// Shows the library in a temporary sandbox with a manual file chooser, and drives the import sheet
// through the testing driver.
class ImportTest : public ::testing::Test {
protected:
    PendingNewFile pendingNewFile;
    void SetUp() override {
        // Read after the sandbox member is constructed, so the documents folder lies inside the
        // temporary sandbox.
        dir = Utils::documentsURL();
        auto c = std::make_unique<sb::ManualFileChooser>();
        chooser = c.get();
        // The shared slot takes ownership. The raw pointer stays valid until TearDown clears the
        // slot, so it must be the last step there.
        sb::FileChooser::setShared(std::move(c));
    }
    void TearDown() override {
        while (!ui::alerts().empty() && ui::pressAlertButton(0)) loop.runFor(0.5);
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
        // Window, navigation controller and screen are released only after the box and animations
        // are finished, so nothing still animating refers to them.
        window.reset();
        nav.reset();
        screen.reset();
        sb::FileChooser::setShared(nullptr);
    }
    void show() {
        libtest::ShownLibrary shown;
        // ASSERT in a void helper returns only from this helper, so callers go on with null
        // members if the library could not be shown.
        ASSERT_TRUE(shown.show(dir, loop));
        screen = shown.screen;
        nav = shown.nav;
        window = shown.window;
    }
    // The import button, then an entry of its sheet.
    void importFrom(const std::string& entry) {
        ASSERT_TRUE(ui::tapLabel("Import sounds"));
        ui::finishAnimations();
        ASSERT_TRUE(ui::pressAlertButton(entry));
        loop.runFor(0.5);
        ui::finishAnimations();
    }
    std::pair<std::string, std::string> frontAlert() {
        auto a = ui::alerts();
        if (a.empty()) return {};
        // Returns only the first alert's title and message; an empty pair means no alert is
        // showing.
        return {a[0]["title"].get<std::string>(), a[0]["message"].get<std::string>()};
    }
    std::string hudText() { return ProgressHUD::instance()->label().text(); }
    MediaPickerViewController* picker() {
        // The music picker is presented inside its own navigation controller, so this unwraps its
        // top controller and returns null for anything else.
        auto* presented = dynamic_cast<sb::NavigationController*>(nav->presentedViewController());
        return presented ? dynamic_cast<MediaPickerViewController*>(presented->topViewController()) : nullptr;
    }
    // Runs the loop until the chosen items have been copied in (or the copy has ended).
    bool waitForCopy() {
        // Running until idle first delivers the chooser's answer, so the copy has begun before the
        // loop waits for it to end.
        loop.runUntilIdle();  // the chooser's answer comes through the loop
        // Returns false if the copy is still running when the limit of 60 passes.
        return loop.loop().runUntil([&] { return !screen->isCopyingPicks(); }, 60);
    }
    // Runs the loop until the music import has ended.
    bool waitForMusicImport() {
        return loop.loop().runUntil([&] { return !screen->musicImport(); }, 60);
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    sbtest::TempDir outside;
    fs::path dir;
    sb::ManualFileChooser* chooser = nullptr;
    std::shared_ptr<MasterViewController> screen;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

}  // namespace

TEST_F(ImportTest, TheImportButtonOpensTheSheetOfSources) {
    show();
    ASSERT_TRUE(ui::tapLabel("Import sounds"));
    ui::finishAnimations();
    auto alerts = ui::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["title"], "Import from:");
    EXPECT_EQ(alerts[0]["style"], "actionSheet");
    EXPECT_EQ(alerts[0]["buttons"],
              (std::vector<std::string>{"Cancel", "Music Library", "Pick File(s)", "Pick Folder"}));
    ASSERT_TRUE(ui::pressAlertButton("Cancel"));
    loop.runFor(0.5);
    // Cancel closes the sheet without asking the chooser for anything.
    EXPECT_TRUE(chooser->requests().empty());
}

TEST_F(ImportTest, TheSheetOffersTheCloudWhenTheApplicationWiresIt) {
    show();
    // The extra entry appears only when the callback is set before the sheet opens.
    int cloudImports = 0;
    screen->callbacks.onImportDropbox = [&](MasterViewController&) { ++cloudImports; };
    ASSERT_TRUE(ui::tapLabel("Import sounds"));
    ui::finishAnimations();
    auto alerts = ui::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["buttons"],
              (std::vector<std::string>{"Cancel", "Dropbox", "Music Library", "Pick File(s)", "Pick Folder"}));
    ASSERT_TRUE(ui::pressAlertButton("Dropbox"));
    loop.runFor(0.5);
    EXPECT_EQ(cloudImports, 1);
    EXPECT_TRUE(chooser->requests().empty());
}

TEST_F(ImportTest, PickedFilesAreCopiedUnderFreeNamesAndOnlyTheLastIsPending) {
    // With "Loop.wav" and "Loop(1).wav" already in the library, a picked "Loop.wav" must land
    // under the next free name, "Loop(2).wav".
    writeFile(dir / "Loop.wav", "library loop");
    writeFile(dir / "Loop(1).wav", "library loop 1");
    show();
    const fs::path src = outside.path();
    writeFile(src / "Kick.wav", "kick");
    writeFile(src / "notes", "text");
    writeFile(src / "Loop.wav", "picked loop");

    importFrom("Pick File(s)");
    ASSERT_EQ(chooser->requests().size(), 1u);
    EXPECT_EQ(chooser->requests()[0].mode, sb::FileChooser::Mode::Files);
    // A file without an extension ("notes") is copied too. Picked files are not filtered by type.
    ASSERT_TRUE(chooser->pick({(src / "Kick.wav").string(), (src / "notes").string(), (src / "Loop.wav").string()}));
    ASSERT_TRUE(waitForCopy());

    EXPECT_EQ(sbtest::readBytes(dir / "Kick.wav"), "kick");
    EXPECT_EQ(sbtest::readBytes(dir / "notes"), "text");
    EXPECT_EQ(sbtest::readBytes(dir / "Loop(2).wav"), "picked loop");
    EXPECT_EQ(sbtest::readBytes(dir / "Loop.wav"), "library loop");
    EXPECT_EQ(sbtest::readBytes(dir / "Loop(1).wav"), "library loop 1");
    // Only the last picked file is pending, even though three were copied.
    EXPECT_EQ(Utils::lastNewFile(), (dir / "Loop(2).wav").string());
    // The chosen files are the user's own: copied, never moved.
    EXPECT_EQ(sbtest::readBytes(src / "Kick.wav"), "kick");
    EXPECT_EQ(sbtest::readBytes(src / "notes"), "text");
    EXPECT_EQ(sbtest::readBytes(src / "Loop.wav"), "picked loop");
    EXPECT_TRUE(ui::alerts().empty());
    EXPECT_TRUE(leftoverTemporaries().empty());
}

TEST_F(ImportTest, PickedFilesCopyOnAWorkerUnderTheBox) {
    show();
    // 2 << 20 is 2,097,152 bytes, large enough that the copy is still running when the loop first
    // sees it.
    writeFile(outside.path() / "Kick.wav", std::string(2 << 20, 'k'));
    importFrom("Pick File(s)");
    ASSERT_TRUE(chooser->pick({(outside.path() / "Kick.wav").string()}));
    ASSERT_TRUE(loop.loop().runUntil([&] { return screen->isCopyingPicks(); }, 5));
    EXPECT_EQ(hudText(), "Copying file 'Kick.wav'...") << "the copy goes on while the loop runs";
    EXPECT_TRUE(ProgressHUD::instance()->isShowing());
    // While the copy runs, the target name does not exist yet. The file appears under its name
    // only once complete.
    EXPECT_FALSE(fs::exists(dir / "Kick.wav"));
    ASSERT_TRUE(waitForCopy());
    EXPECT_EQ(hudText(), "Copy done!");
    EXPECT_EQ(fs::file_size(dir / "Kick.wav"), 2u << 20);
    EXPECT_EQ(Utils::lastNewFile(), (dir / "Kick.wav").string());
}

// Cancel keeps what was placed before it, removes the copy in hand and begins no more.
TEST_F(ImportTest, CancelKeepsTheItemsDoneAndLeavesNoPartOfTheRest) {
    show();
    // Three files of 1 MiB each, filled with their own first letter.
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) writeFile(outside.path() / n, std::string(1 << 20, n[0]));
    importFrom("Pick File(s)");
    ASSERT_TRUE(chooser->pick({(outside.path() / "a.wav").string(), (outside.path() / "b.wav").string(),
                               (outside.path() / "c.wav").string()}));
    // Waits until the first file has been placed, so Cancel falls while the later ones are still
    // to come.
    ASSERT_TRUE(loop.loop().runUntil([&] { return fs::exists(dir / "a.wav"); }, 30));
    ProgressHUD::instance()->cancelPress();
    EXPECT_FALSE(ProgressHUD::instance()->isShowing()) << "Cancel closes the box at once";
    ASSERT_TRUE(waitForCopy());
    EXPECT_EQ(fs::file_size(dir / "a.wav"), 1u << 20);
    EXPECT_FALSE(fs::exists(dir / "b.wav"));
    EXPECT_FALSE(fs::exists(dir / "c.wav"));
    EXPECT_TRUE(leftoverTemporaries().empty());
    // Nothing is pending after a cancel, even though one file was placed.
    EXPECT_EQ(Utils::lastNewFile(), std::nullopt);
    EXPECT_TRUE(ui::alerts().empty());
}

TEST_F(ImportTest, AChosenLinkBringsInWhatItNamesUnderItsOwnName) {
    show();
    writeFile(outside.path() / "real.wav", "real");
    fs::create_symlink(outside.path() / "real.wav", outside.path() / "Take.wav");
    importFrom("Pick File(s)");
    ASSERT_TRUE(chooser->pick({(outside.path() / "Take.wav").string()}));
    ASSERT_TRUE(waitForCopy());
    // The chosen link is followed: the library gets a regular file with the link's name and the
    // target's contents.
    EXPECT_FALSE(fs::is_symlink(dir / "Take.wav"));
    EXPECT_EQ(sbtest::readBytes(dir / "Take.wav"), "real");
}

TEST_F(ImportTest, AFileThatCannotBeCopiedSaysSorryAndLeavesNothingPending) {
    show();
    writeFile(outside.path() / "a.wav", "a");
    importFrom("Pick File(s)");
    // "gone.wav" is never created, so the second copy fails while the first succeeds.
    ASSERT_TRUE(chooser->pick({(outside.path() / "a.wav").string(), (outside.path() / "gone.wav").string()}));
    ASSERT_TRUE(waitForCopy());
    EXPECT_EQ(sbtest::readBytes(dir / "a.wav"), "a");
    EXPECT_FALSE(fs::exists(dir / "gone.wav"));
    EXPECT_EQ(frontAlert(), (std::pair<std::string, std::string>{"Sorry", "Could not copy gone.wav"}));
    // One failed item leaves nothing pending, even for the file that was copied.
    EXPECT_EQ(Utils::lastNewFile(), std::nullopt);
}

TEST_F(ImportTest, APickedFolderIsCopiedWholeUnderAFreeName) {
    // An existing "Drums" folder forces the picked folder of the same name to "Drums(1)".
    fs::create_directories(dir / "Drums");
    show();
    const fs::path picked = outside.path() / "Drums";
    fs::create_directories(picked / "Loops");
    writeFile(picked / "Loops/b.wav", "bb");
    writeFile(picked / "a.wav", "aaa");

    importFrom("Pick Folder");
    ASSERT_EQ(chooser->requests().size(), 1u);
    EXPECT_EQ(chooser->requests()[0].mode, sb::FileChooser::Mode::Folder);
    ASSERT_TRUE(chooser->pick({picked.string()}));
    ASSERT_TRUE(waitForCopy());
    EXPECT_EQ(hudText(), "Copy done!");
    EXPECT_EQ(sbtest::readBytes(dir / "Drums(1)/a.wav"), "aaa");
    EXPECT_EQ(sbtest::readBytes(dir / "Drums(1)/Loops/b.wav"), "bb");
    // The existing folder is untouched: nothing is merged into it.
    EXPECT_TRUE(fs::is_empty(dir / "Drums"));
    EXPECT_EQ(sbtest::readBytes(picked / "a.wav"), "aaa");
    // A folder import sets no pending file.
    EXPECT_EQ(Utils::lastNewFile(), std::nullopt);
}

TEST_F(ImportTest, TheLibraryItselfIsRefusedAsAPickedFolder) {
    fs::create_directories(dir / "Drums");
    libtest::ShownLibrary shown;
    // The screen is shown one level down, inside "Drums", so picking the library root means
    // copying a folder into itself.
    ASSERT_TRUE(shown.show(dir / "Drums", loop));
    screen = shown.screen;
    nav = shown.nav;
    window = shown.window;
    importFrom("Pick Folder");
    ASSERT_TRUE(chooser->pick({dir.string()}));
    // The refusal ends the copy at once; waitForCopy returns without anything being copied.
    ASSERT_TRUE(waitForCopy());
    // This refusal is reported in the progress box, not in an alert.
    EXPECT_EQ(hudText(), "Sorry\nA folder cannot be copied into itself.");
    EXPECT_FALSE(fs::exists(dir / "Drums" / dir.filename()));
    EXPECT_TRUE(fs::is_empty(dir / "Drums"));
}

TEST_F(ImportTest, WithoutAChooserTheUserIsToldSorry) {
    // Set before the screen is shown, so the chooser is already unavailable when the sheet asks
    // for it.
    chooser->setAvailable(false);
    show();
    importFrom("Pick File(s)");
    EXPECT_EQ(frontAlert(), (std::pair<std::string, std::string>{
                                "Sorry", "Something went wrong, could not open Document Picker. Please try again!"}));
}

TEST_F(ImportTest, ASongIsConvertedToStereo16BitWaveNamedByArtistAndTitle) {
    // HOME points at the test's temporary folder, so its "Music" folder is the library scanned by
    // the picker.
    ScopedHome home(outside.path());
    fs::create_directories(outside.path() / "Music/Albums");
    const auto source = sbtest::sine(24000, 1, 48000);
    // The song sits in a subfolder, so the scan must descend into folders; its tags give artist
    // "A" and title "B/C".
    writeTaggedWav(outside.path() / "Music/Albums/song.wav", source, "A", "B/C");
    // Neither the text file nor the MP3 that does not decode may appear in the picker.
    writeFile(outside.path() / "Music/cover.txt", "not a song");
    writeFile(outside.path() / "Music/broken.mp3", "not a song either");
    // Without tags a song is titled by its file's name.
    sbtest::writeMp3(outside.path() / "Music/untagged.mp3", sbtest::sine(4410, 2));
    show();

    importFrom("Music Library");
    ASSERT_TRUE(picker());
    ASSERT_TRUE(loop.loop().runUntil([&] { return picker()->isLoaded(); }, 30));
    ui::finishAnimations();
    // Songs are listed by title, and the slash in "B/C" shows as it is; only the file name
    // replaces it.
    EXPECT_EQ(ui::visibleCellTexts(picker()->tableView()), (std::vector<std::string>{"untagged", "B/C"}));
    ASSERT_TRUE(ui::pickRow("B/C"));
    ASSERT_TRUE(waitForMusicImport());
    ui::finishAnimations();
    EXPECT_EQ(hudText(), "Imported music");
    // The picker is dismissed once the import ends.
    EXPECT_FALSE(nav->presentedViewController());

    const fs::path target = dir / "A - B_C.wav";
    auto file = sb::AudioFile::openForReading(target);
    ASSERT_TRUE(file.ok());
    const auto& f = (*file)->fileDataFormat();
    EXPECT_EQ((*file)->fileType(), sb::kAudioFileWAVEType);
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.channelsPerFrame, 2u);
    EXPECT_EQ(f.bitsPerChannel, 16u);
    EXPECT_TRUE(f.formatFlags & sb::kFormatFlagIsSignedInteger);
    // 22050 frames is half a second at 44100 Hz. The tolerance of 2 frames allows for rounding in
    // resampling.
    EXPECT_NEAR(double((*file)->lengthFrames()), 22050, 2);
    // The imported file shows up in the list but does not open.
    EXPECT_EQ(Utils::lastNewFile(), std::nullopt);
    EXPECT_TRUE(leftoverTemporaries().empty());

    // A second import of the same song, once the box has gone, takes the next free name.
    loop.runFor(1.5);
    ui::finishAnimations();
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
    importFrom("Music Library");
    ASSERT_TRUE(loop.loop().runUntil([&] { return picker() && picker()->isLoaded(); }, 30));
    ui::finishAnimations();
    ASSERT_TRUE(ui::pickRow("B/C"));
    ASSERT_TRUE(waitForMusicImport());
    EXPECT_TRUE(fs::exists(dir / "A - B_C(1).wav"));
}

TEST_F(ImportTest, CancellingAMusicImportLeavesNeitherTargetNorTemporaryFile) {
    ScopedHome home(outside.path());
    fs::create_directories(outside.path() / "Music");
    // Long enough that the conversion is still under way when Cancel is pressed.
    writeTaggedWav(outside.path() / "Music/long.wav", sbtest::sine(8000 * 240, 1, 8000), "A", "Long");
    show();
    importFrom("Music Library");
    ASSERT_TRUE(loop.loop().runUntil([&] { return picker() && picker()->isLoaded(); }, 30));
    ui::finishAnimations();
    ASSERT_TRUE(ui::pickRow("Long"));
    // The box with its Cancel label shows as soon as the row is picked, so the tap below reaches
    // the running import.
    EXPECT_EQ(hudText(), "Importing music...");
    ASSERT_TRUE(ui::tapLabel("Cancel"));
    ASSERT_TRUE(waitForMusicImport());
    ui::finishAnimations();
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
    EXPECT_FALSE(fs::exists(dir / "A - Long.wav"));
    // Cancelling removes both the partial target and the conversion's temporary file, and shows no
    // alert.
    EXPECT_TRUE(leftoverTemporaries().empty());
    EXPECT_TRUE(ui::alerts().empty());
}

TEST_F(ImportTest, WithoutAMusicFolderTheUserIsToldSorry) {
    // HOME points at a folder with no "Music" inside, so the music library cannot be found.
    ScopedHome home(outside.path());
    show();
    importFrom("Music Library");
    EXPECT_EQ(frontAlert(), (std::pair<std::string, std::string>{"Sorry", "Could not access music library"}));
}
