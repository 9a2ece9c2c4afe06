#include "document/DetailViewController.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <fstream>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/MyNavigationController.h"
#include "controls/ToggleButton.h"
#include "document/MidiPlotter.h"
#include "document/WaveView.h"
#include "app/AppDelegate.h"
#include "library/FileListModel.h"
#include "library/MasterViewController.h"
#include "controls/MyNavigationController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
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

void writeBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// `cp -p` over a file: the same inode, size and modification time, other bytes.
void rewriteKeepingSizeAndTime(const fs::path& p, const std::string& bytes) {
    struct stat before {}, after {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    ASSERT_EQ(std::size_t(before.st_size), bytes.size());
    writeBytes(p, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // The change time moves by the kernel's tick: set the times again until it has.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(p.c_str(), &after), 0);
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_NE(after.st_ctim.tv_nsec + after.st_ctim.tv_sec * 1000000000, before.st_ctim.tv_nsec + before.st_ctim.tv_sec * 1000000000);
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

sbtest::Audio frames(std::int64_t n, int channels, double rate) { return sbtest::sine(n, channels, rate); }

// Contents of every file in the library's trash.
std::multiset<std::string> trashedContents() {
    std::multiset<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(Utils::trashcanURL(), ec))
        if (e.is_regular_file()) out.insert(sbtest::readBytes(e.path()));
    return out;
}

// The pane alone, in a navigation stack of a visible window.
class DetailViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Screen::main().configureTablet();
        dir = Utils::documentsURL();
        detail = std::make_shared<DetailViewController>();
        detail->setPlayer(std::make_shared<FilePlayer>());
        nav = std::make_shared<MyNavigationController>(detail);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    void TearDown() override {
        ui::finishAnimations();
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        window.reset();
        nav.reset();
        detail.reset();
    }
    void open(const fs::path& p) { detail->setDetailItem(p.string()); }
    std::string info() const { return detail->infoLabel()->text(); }
    void typeIntoEditor(const std::string& text) {
        ASSERT_TRUE(detail->textEditor()->becomeFirstResponder());
        detail->textEditor()->insertText(text);
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path dir;
    std::shared_ptr<DetailViewController> detail;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

TEST_F(DetailViewControllerTest, InfoLineDescribesEachAudioFormat) {
    using sbtest::pcmFormat;
    sb::AudioStreamDescription alac;
    alac.sampleRate = 44100;
    alac.formatID = sb::kAudioFormatAppleLossless;
    alac.formatFlags = sb::kAppleLosslessFlag24Bit;
    alac.channelsPerFrame = 2;
    sbtest::writeWav(dir / "stereo.wav", frames(143325, 2, 44100), 16);  // 3.25 s
    sbtest::writeWav(dir / "mono24.wav", frames(72000, 1, 48000), 24);   // 1.5 s
    sbtest::writeWav(dir / "hi.wav", frames(4800, 2, 48000), 16);
    sbtest::writeFile(dir / "take.aiff", sb::kAudioFileAIFFType, pcmFormat(sb::kAudioFileAIFFType, 44100, 1, 16),
                      frames(44100, 1, 44100));
    sbtest::writeFile(dir / "lossless.m4a", sb::kAudioFileM4AType, alac, frames(44100, 2, 44100));
    sbtest::writeMp3(dir / "song.mp3", frames(44100, 2, 44100), 128000);

    const struct {
        const char* name;
        std::string firstLines;  // the duration line is checked where the length is exact
        const char* duration;
        bool lpcm;
    } cases[] = {
        {"stereo.wav", "2 ch WAVE LPCM\n16 bit 44100 Hz\n", "00:03.250", true},
        {"mono24.wav", "1 ch WAVE LPCM\n24 bit 48000 Hz\n", "00:01.500", false},
        {"hi.wav", "2 ch WAVE LPCM\n16 bit 48000 Hz\n", "00:00.100", false},
        {"take.aiff", "1 ch AIFF LPCM\n16 bit 44100 Hz\n", "00:01.000", true},
        {"lossless.m4a", "2 ch M4A ALAC\n24 bit 44100 Hz\n", nullptr, false},
        {"song.mp3", "2 ch MP3\n128 kb/s 44100 Hz\n", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(dir / c.name);
        EXPECT_EQ(detail->kind(), DetailViewController::Kind::Audio);
        ASSERT_TRUE(info().starts_with(c.firstLines)) << info();
        if (c.duration) {
            EXPECT_EQ(info().substr(c.firstLines.size()), c.duration);
        }
        EXPECT_EQ(detail->fileIsLPCM(), c.lpcm);
        EXPECT_EQ(detail->pathLabel()->text(), c.name);
    }

    // Leaving trim mode for another file flips the new line in.
    ui::finishAnimations();
    detail->waveView()->setTrimMode(true);
    open(dir / "stereo.wav");
    EXPECT_FALSE(detail->waveView()->trimMode());
    EXPECT_TRUE(detail->infoLabel()->hasAnimations());
    EXPECT_TRUE(info().starts_with("2 ch WAVE LPCM")) << info();
}

TEST_F(DetailViewControllerTest, InfoLineRulesForFormatsNoFixtureHas) {
    auto code = [](std::string_view s) {
        sb::FourCC c = 0;
        for (char ch : s) c = (c << 8) | static_cast<unsigned char>(ch);
        return c;
    };
    auto make = [&](const char* type, const char* format, std::uint32_t flags, std::uint32_t bits, std::int64_t rate,
                    double duration) {
        DetailViewController::AudioInfo i;
        i.fileType = code(type);
        i.format.formatID = code(format);
        i.format.formatFlags = flags;
        i.format.bitsPerChannel = bits;
        i.format.channelsPerFrame = 2;
        i.format.sampleRate = 22050;
        i.bitRate = rate;
        i.duration = duration;
        return i;
    };
    const struct {
        DetailViewController::AudioInfo info;
        const char* line;
    } cases[] = {
        {make("caff", "alac", 1, 0, 0, 61.0625), "2 ch CAF ALAC\n16 bit 22050 Hz\n01:01.062"},
        {make("caff", "alac", 7, 0, 0, 0), "2 ch CAF ALAC\n 0 bit 22050 Hz\n00:00.000"},
        {make("WAVE", "lpcm", 0, 8, 0, 3600), "2 ch WAVE LPCM\n 8 bit 22050 Hz\n60:00.000"},
        {make("adts", "aac ", 0, 0, 95999, 0.5), "2 ch ADTS AAC\n95 kb/s 22050 Hz\n00:00.500"},
        {make("Sd2f", "ima4", 0, 0, 0, 1), "2 ch SD2 IMA4\n 22050 Hz\n00:01.000"},
        {make("flac", "flac", 0, 0, 0, 1), "2 ch (unknown) FLAC\n 22050 Hz\n00:01.000"},
        {make("????", "", 0, 0, 0, 1), "2 ch (unknown)\n 22050 Hz\n00:01.000"},  // no trailing space
    };
    for (const auto& c : cases) EXPECT_EQ(DetailViewController::infoLine(c.info), c.line);
}

TEST_F(DetailViewControllerTest, EachKindOfDocumentGetsItsPane) {
    // One note of two beats at the default 120 beats a minute: a second.
    const std::string midi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + std::string("MTrk\0\0\0\x0d", 8) +
                             std::string("\x00\x90\x3c\x64\x81\x40\x80\x3c\x00\x00\xff\x2f\x00", 13);
    writeBytes(dir / "notes.txt", "Verse\nChorus");
    writeBytes(dir / "tricky.txt", midi);
    writeBytes(dir / "broken.wav", "not audio at all");
    writeBytes(dir / "song.mid", midi);
    writeBytes(dir / "misnamed.wav", midi);
    sbtest::writeWav(dir / "beat.wav", frames(4410, 2, 44100));
    using K = DetailViewController::Kind;
    const struct {
        std::optional<std::string> name;
        K kind;
        std::string info;
        bool editor, veil, play, loop, share0, share1, share2;
    } cases[] = {
        {"notes.txt", K::Text, "Plain Text Document", true, false, false, false, false, false, true},
        {"tricky.txt", K::Text, "Plain Text Document", true, false, false, false, false, false, true},
        {"broken.wav", K::Other, "Waveform Audio", false, false, false, false, false, false, true},
        {"song.mid", K::Midi, "MIDI file\n00:01.000", false, false, true, false, false, true, true},
        {"misnamed.wav", K::Midi, "MIDI file\n00:01.000", false, false, true, false, false, true, true},
        {"beat.wav", K::Audio, "2 ch WAVE LPCM\n16 bit 44100 Hz\n00:00.100", false, false, true, true, true, true, true},
        {std::nullopt, K::None, "", false, true, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(none)"));
        detail->setDetailItem(c.name ? std::optional((dir / *c.name).string()) : std::nullopt);
        // The waveform takes a new file once the one it reads is done.
        ASSERT_TRUE(loop.loop().runUntil([&] { return !detail->waveView()->isLoading(); }, 10));
        loop.runFor(0.3);
        EXPECT_EQ(detail->kind(), c.kind);
        EXPECT_EQ(detail->fileIsMIDI(), c.kind == K::Midi);
        EXPECT_EQ(info(), c.info);
        EXPECT_EQ(!detail->textEditor()->isHidden(), c.editor);
        EXPECT_EQ(!detail->midiPlotter()->isHidden(), c.kind == K::Midi);
        EXPECT_EQ(detail->noSoundView() != nullptr, c.veil);
        EXPECT_EQ(detail->playButton()->isEnabled(), c.play);
        EXPECT_EQ(detail->loopButton()->isEnabled(), c.loop);
        EXPECT_EQ(detail->loopButton()->alpha(), c.play ? 1.0 : 0.25);
        EXPECT_EQ(detail->shareButton(0)->isEnabled(), c.share0);
        EXPECT_EQ(detail->shareButton(1)->isEnabled(), c.share1);
        EXPECT_EQ(detail->shareButton(2)->isEnabled(), c.share2);
        EXPECT_EQ(detail->waveView()->url().has_value(), c.kind == K::Audio);
        EXPECT_EQ(detail->toolsItem()->title(), c.editor ? "Done" : "Tools");
        EXPECT_EQ(detail->toolsItem()->isEnabled(), c.kind == K::Audio);
    }
    EXPECT_TRUE(ui::findView(DetailViewController::kVeilText));
    EXPECT_EQ(detail->pathLabel()->text(), "");

    detail->setDetailItem((dir / "notes.txt").string());
    EXPECT_EQ(detail->textEditor()->text(), "Verse\nChorus");
    EXPECT_FALSE(ui::findView(DetailViewController::kVeilText));
    // The hint shows, then fades after a second.
    EXPECT_TRUE(detail->tapTextToEditLabel()->hasAnimations());
    loop.runFor(1.5);
    EXPECT_FALSE(detail->tapTextToEditLabel()->hasAnimations());
    EXPECT_EQ(detail->tapTextToEditLabel()->alpha(), 0);

    // Clearing the document leaves trim mode.
    detail->waveView()->setTrimMode(true);
    detail->setDetailItem(std::nullopt);
    EXPECT_FALSE(detail->waveView()->trimMode());
    EXPECT_TRUE(detail->noSoundView());
}

TEST_F(DetailViewControllerTest, LayoutFollowsTheDevice) {
    // x, y, width, height of the waveform, the transport bar and the lower panel.
    const struct {
        bool phone;
        sb::Rect wave, transport, panel;
    } cases[] = {
        {false, {10, 25, 1004, 300}, {10, 335, 1004, 70}, {10, 415, 1004, 343}},
        {true, {5, 25, 365, 287}, {5, 317, 365, 70}, {5, 392, 365, 270}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone ? "phone" : "tablet");
        if (c.phone) sb::Screen::main().configurePhone();
        auto pane = std::make_shared<DetailViewController>();
        pane->view();
        sb::Screen::main().configureTablet();
        EXPECT_EQ(pane->waveView()->frame(), c.wave);
        EXPECT_EQ(pane->textEditor()->frame(), c.wave);
        EXPECT_EQ(pane->infoLabel()->superview()->frame(), c.transport);
        EXPECT_EQ(pane->shareButton(0)->superview()->superview()->frame(), c.panel);
        EXPECT_EQ(pane->infoLabel()->frame(), sb::Rect(c.transport.width() - 205, 10, 200, 50));
    }
}

TEST_F(DetailViewControllerTest, SettingAnEqualPathDoesNotReconfigure) {
    sbtest::writeWav(dir / "a.wav", frames(4410, 2, 44100));
    sbtest::writeWav(dir / "b.wav", frames(4410, 1, 44100));
    open(dir / "a.wav");
    detail->infoLabel()->setText("marker");
    open(dir / "a.wav");  // another string with the same contents
    EXPECT_EQ(info(), "marker");
    open(dir / "b.wav");
    EXPECT_TRUE(info().starts_with("1 ch WAVE")) << info();
}

TEST_F(DetailViewControllerTest, EditedNoteIsSavedAtomicallyKeepingItsPermissions) {
    const fs::path note = dir / "lyrics.txt";
    writeBytes(note, "old");
    ::chmod(note.c_str(), 0640);
    const ino_t before = inodeOf(note);
    open(note);
    EXPECT_EQ(detail->toolsItem()->title(), "Done");
    typeIntoEditor("new ");
    EXPECT_TRUE(detail->toolsItem()->isEnabled());
    EXPECT_TRUE(detail->textEditorShouldSave());

    sb::LogCapture log;
    detail->toolsPress();  // "Done"
    EXPECT_TRUE(log.contains("Saved text"));
    EXPECT_FALSE(detail->textEditorShouldSave());
    EXPECT_FALSE(detail->toolsItem()->isEnabled());
    EXPECT_EQ(sbtest::readBytes(note), "oldnew ");
    EXPECT_NE(inodeOf(note), before) << "replaced by a rename, not written in place";
    struct stat st {};
    ASSERT_EQ(::stat(note.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";

    // Rebuilding the pane keeps what was typed.
    typeIntoEditor("!");
    detail->configureView();
    EXPECT_EQ(detail->textEditor()->text(), "oldnew !");

    // Leaving the note saves it too, before the next document shows.
    typeIntoEditor("x");
    detail->setDetailItem(std::nullopt);
    EXPECT_EQ(sbtest::readBytes(note), "oldnew !x");
}

TEST_F(DetailViewControllerTest, NoteThatIsNotUtf8OpensReadOnlyAndKeepsItsBytes) {
    const std::string latin1 = "caf\xE9 cr\xE8me";
    writeBytes(dir / "latin1.txt", latin1);
    writeBytes(dir / "plain.txt", "plain");
    open(dir / "latin1.txt");
    auto* editor = detail->textEditor();
    EXPECT_FALSE(editor->isHidden());
    EXPECT_EQ(editor->text(), "caf\uFFFD cr\uFFFDme") << "shown for reading";
    EXPECT_TRUE(ui::findView(DetailViewController::kNotUtf8NoteText)) << "the notice shows where the note is";
    ui::tap(*editor);
    EXPECT_FALSE(editor->isFirstResponder());
    EXPECT_FALSE(ui::typeText("x"));
    detail->toolsPress();
    detail->setDetailItem(std::nullopt);
    EXPECT_EQ(sbtest::readBytes(dir / "latin1.txt"), latin1) << "not one byte changes";

    // The next note that is text can be edited again, without the notice.
    open(dir / "plain.txt");
    EXPECT_FALSE(ui::findView(DetailViewController::kNotUtf8NoteText));
    ui::tap(*detail->textEditor());
    ASSERT_TRUE(detail->textEditor()->isFirstResponder());
    ASSERT_TRUE(ui::typeText("!"));
    detail->maybeSaveText();
    EXPECT_EQ(sbtest::readBytes(dir / "plain.txt").size(), 6u);
}

// `cat other_2s_mono.wav > same.wav` while a 5 s stereo file is shown, played and
// trimmed: the pane notices the file changed under it and shows, plays and trims the
// new one; its trim region goes with the old file.
TEST_F(DetailViewControllerTest, DocumentRewrittenOnDiskIsShownAnew) {
    const fs::path same = dir / "same.wav";
    sbtest::writeWav(same, frames(5 * 44100, 2, 44100));
    sbtest::writeWav(dir / "other.wav", frames(2 * 44100, 1, 44100));
    open(same);
    ASSERT_TRUE(loop.loop().runUntil([&] { return !detail->waveView()->isLoading(); }, 10));
    EXPECT_TRUE(info().starts_with("2 ch WAVE")) << info();
    EXPECT_DOUBLE_EQ(detail->player().length(), 5);
    detail->waveView()->setTrimMode(true);
    detail->updateEditState();
    const auto before = detail->waveView()->fullWave();

    writeBytes(same, sbtest::readBytes(dir / "other.wav"));  // same inode, new size and contents
    ASSERT_TRUE(loop.loop().runUntil([&] { return info().starts_with("1 ch"); }, 5)) << info();
    EXPECT_TRUE(info().ends_with("00:02.000")) << info();
    EXPECT_DOUBLE_EQ(detail->player().length(), 2);
    EXPECT_DOUBLE_EQ(detail->waveView()->totalLength(), 2);
    EXPECT_FALSE(detail->waveView()->trimMode());
    EXPECT_EQ(detail->toolsItem()->title(), "Tools");
    ASSERT_TRUE(loop.loop().runUntil([&] { return !detail->waveView()->isLoading(); }, 10));
    EXPECT_NE(detail->waveView()->fullWave(), before) << "the waveform is read again";
    EXPECT_NEAR(detail->waveView()->fullWave()->framesPerPoint() * detail->waveView()->waveLen(), 2 * 44100, 1);

    // A note is read again too.
    const fs::path note = dir / "note.txt";
    writeBytes(note, "one");
    open(note);
    writeBytes(note, "two");
    ASSERT_TRUE(loop.loop().runUntil([&] { return detail->textEditor()->text() == "two"; }, 5));
}

// Another program writes the note while its editor has the keyboard: with nothing typed
// the new text shows at once; with typing, what was typed is saved, the other version
// goes to the Trash, and one alert says where it is.
TEST_F(DetailViewControllerTest, NoteChangedElsewhereWhileFocusedShowsOrKeepsBoth) {
    const fs::path note = dir / "note.txt";
    writeBytes(note, "one");
    open(note);
    auto* editor = detail->textEditor();
    ASSERT_TRUE(editor->becomeFirstResponder());
    writeBytes(note, "two");
    EXPECT_TRUE(loop.loop().runUntil([&] { return editor->text() == "two"; }, 5)) << editor->text();
    EXPECT_TRUE(editor->isFirstResponder()) << "the keyboard stays";
    EXPECT_TRUE(sb::AlertController::visibleAlerts().empty());

    editor->insertText(" typed");
    writeBytes(note, "three");
    EXPECT_TRUE(loop.loop().runUntil([&] { return sbtest::readBytes(note) == "two typed"; }, 5));
    EXPECT_EQ(editor->text(), "two typed");
    EXPECT_FALSE(detail->textEditorShouldSave());
    EXPECT_EQ(trashedContents(), std::multiset<std::string>{"three"});
    const auto alerts = sb::AlertController::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0]->message().find("'note.txt' was changed elsewhere"), std::string::npos) << alerts[0]->message();
    EXPECT_NE(alerts[0]->message().find("in the Trash as 'Trash/"), std::string::npos) << alerts[0]->message();
}

// A note above 1 MB opens at once, read-only, with its first MB and a line saying so.
TEST_F(DetailViewControllerTest, LongNoteOpensCutAndReadOnly) {
    std::string big;
    while (big.size() <= DetailViewController::kNoteLimit) big += "ünïcode line of a long note\n";
    writeBytes(dir / "big.txt", big);
    const auto start = std::chrono::steady_clock::now();
    open(dir / "big.txt");
    auto* editor = detail->textEditor();
    ui::renderScreen();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    EXPECT_TRUE(ui::findView(DetailViewController::kCutNoteText));
    EXPECT_LE(editor->text().size(), DetailViewController::kNoteLimit);
    EXPECT_GT(editor->text().size(), DetailViewController::kNoteLimit - 4);
    EXPECT_EQ(big.compare(0, editor->text().size(), editor->text()), 0) << "the first part, cut between characters";
    ui::tap(*editor);
    EXPECT_FALSE(editor->isFirstResponder());
    detail->setDetailItem(std::nullopt);
    EXPECT_EQ(sbtest::readBytes(dir / "big.txt"), big) << "never written back";

    // At the limit it is a note like any other.
    writeBytes(dir / "full.txt", std::string(DetailViewController::kNoteLimit - 1, 'a') + "\n");
    open(dir / "full.txt");
    EXPECT_FALSE(ui::findView(DetailViewController::kCutNoteText));
    EXPECT_EQ(editor->text().size(), DetailViewController::kNoteLimit);
}

// The note is deleted behind the editor's back while typed into. It is not brought
// back, but what was typed goes to the Trash under its name, however the pane lets go
// of it, and one alert says where.
TEST_F(DetailViewControllerTest, NoteDeletedWhileTypedKeepsTheTextInTheTrash) {
    const fs::path note = dir / "gone.txt";
    writeBytes(dir / "other.txt", "other");
    const struct {
        const char* what;
        std::function<void()> leave;
        bool staysOpen;
    } cases[] = {
        {"Done", [&] { detail->toolsPress(); }, true},
        {"another document", [&] { open(dir / "other.txt"); }, false},
        {"the application quits", [&] { detail->maybeSaveText(); }, true},
        {"the library saw it go", [&] {
             detail->documentGone();
             EXPECT_EQ(detail->detailItem(), note.string()) << "typing waits a moment for the note";
             loop.runFor(DetailViewController::kGoneNoteGrace + 0.1);
         }, false},
    };
    std::multiset<std::string> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(note, "text");
        open(note);
        typeIntoEditor(std::string(" ") + c.what);
        fs::remove(note);
        c.leave();
        EXPECT_FALSE(fs::exists(note)) << "not brought back";
        kept.insert(std::string("text ") + c.what);
        EXPECT_EQ(trashedContents(), kept);
        auto alerts = sb::AlertController::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0]->message().find("'gone.txt' is gone"), std::string::npos) << alerts[0]->message();
        EXPECT_NE(alerts[0]->message().find("in the Trash as 'Trash/"), std::string::npos) << alerts[0]->message();
        alerts[0]->dismiss(false);
        EXPECT_EQ(detail->detailItem() == note.string(), c.staysOpen);
        detail->setDetailItem(std::nullopt);
        EXPECT_TRUE(sb::AlertController::visibleAlerts().empty()) << "told once";
    }
}

// A note whose name nearly fills the file system's limit is saved like any other.
TEST_F(DetailViewControllerTest, NoteWithALongNameIsSaved) {
    for (const std::size_t length : {241, 250, 255}) {
        SCOPED_TRACE(length);
        const fs::path note = dir / (std::string(length - 4, 'n') + ".txt");
        writeBytes(note, "long");
        open(note);
        typeIntoEditor(" name");
        detail->toolsPress();
        EXPECT_TRUE(sb::AlertController::visibleAlerts().empty());
        EXPECT_EQ(sbtest::readBytes(note), "long name");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
        detail->setDetailItem(std::nullopt);
        fs::remove(note);
    }
}

// `printf 'EXTERNAL EDIT\n' > note.txt` (or an upload of that name, or `cp -p`) while
// "ABC" is typed into the note: what was typed is saved, and the other program's
// version is kept in the Trash, whether it was written in place, put there by a rename,
// or even has the loaded note's size and time; one alert says where it is.
TEST_F(DetailViewControllerTest, NoteWrittenElsewhereWhileEditedGoesToTheTrashOnSave) {
    const fs::path note = dir / "note.txt";
    const fs::path upload = dir / ".upload";
    const struct {
        const char* what;
        std::string external;
        std::function<void()> change;
    } cases[] = {
        {"written in place", "EXTERNAL EDIT\n", [&] { writeBytes(note, "EXTERNAL EDIT\n"); }},
        {"uploaded over it", "UPLOADED\n", [&] {
             writeBytes(upload, "UPLOADED\n");
             fs::rename(upload, note);
         }},
        {"same size and time", "OTHER", [&] {
             struct stat st {};
             ASSERT_EQ(::stat(note.c_str(), &st), 0);
             writeBytes(upload, "OTHER");
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, upload.c_str(), times, 0), 0);
             fs::rename(upload, note);
         }},
        {"rewritten in place with the same size and time", "OTHR\n", [&] { rewriteKeepingSizeAndTime(note, "OTHR\n"); }},
    };
    std::multiset<std::string> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(note, "mine\n");
        open(note);
        typeIntoEditor("ABC");
        c.change();
        loop.loop().runUntil([] { return false; }, 0.3);  // the pane hears of it
        EXPECT_EQ(detail->textEditor()->text(), "mine\nABC");
        detail->toolsPress();  // "Done"
        EXPECT_EQ(sbtest::readBytes(note), "mine\nABC");
        kept.insert(c.external);
        EXPECT_EQ(trashedContents(), kept);
        auto alerts = sb::AlertController::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0]->message().find("was changed elsewhere"), std::string::npos) << alerts[0]->message();
        alerts[0]->dismiss(false);
        detail->setDetailItem(std::nullopt);
    }

    // Without a change elsewhere, the next save goes nowhere else.
    writeBytes(note, "mine\n");
    open(note);
    typeIntoEditor("D");
    detail->toolsPress();
    EXPECT_EQ(sbtest::readBytes(note), "mine\nD");
    EXPECT_EQ(trashedContents(), kept);
    EXPECT_TRUE(sb::AlertController::visibleAlerts().empty());
}

// When the other version cannot be kept, nothing is written over it: the save fails
// as any failed save does and the typed text stays in the editor.
TEST_F(DetailViewControllerTest, NoteWrittenElsewhereIsNotOverwrittenWhenTheTrashFails) {
    const fs::path note = dir / "note.txt";
    writeBytes(note, "mine\n");
    writeBytes(Utils::trashcanURL(), "not a folder");
    open(note);
    typeIntoEditor("ABC");
    writeBytes(note, "EXTERNAL EDIT\n");
    detail->maybeSaveText();
    EXPECT_EQ(sbtest::readBytes(note), "EXTERNAL EDIT\n");
    auto alerts = sb::AlertController::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0]->message().starts_with("Sorry\n")) << alerts[0]->message();
    EXPECT_EQ(detail->textEditor()->text(), "mine\nABC");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary file left";
}

TEST_F(DetailViewControllerTest, RenamedNoteKeepsItsEditsAtTheNewName) {
    const fs::path before = dir / "draft.txt", after = dir / "final.txt";
    writeBytes(before, "one");
    open(before);
    typeIntoEditor(" two");
    fs::rename(before, after);
    detail->documentMoved(after.string());
    EXPECT_EQ(detail->detailItem(), after.string());
    EXPECT_EQ(sbtest::readBytes(after), "one two");
    EXPECT_FALSE(fs::exists(before)) << "the old name is not brought back";
    EXPECT_EQ(detail->pathLabel()->text(), "final.txt");
    EXPECT_EQ(detail->textEditor()->text(), "one two");
}

TEST_F(DetailViewControllerTest, FailedSaveIsReported) {
    // A note linked into a folder where nobody, root included, can make files.
    const std::string original = sbtest::readBytes("/proc/version");
    fs::create_symlink("/proc/version", dir / "kernel.txt");
    open(dir / "kernel.txt");
    EXPECT_EQ(detail->textEditor()->text(), original);
    typeIntoEditor("b");
    sb::LogCapture log;
    detail->maybeSaveText();
    EXPECT_FALSE(log.contains("Saved text"));
    EXPECT_EQ(sbtest::readBytes("/proc/version"), original);
    auto alerts = sb::AlertController::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0]->message().starts_with("Sorry\n")) << alerts[0]->message();
}

TEST_F(DetailViewControllerTest, PaneWithAWaveFilePicture) {
    sbtest::writeWav(dir / "Groove.wav", frames(143325, 2, 44100));
    open(dir / "Groove.wav");
    EXPECT_TRUE(loop.loop().runUntil([&] { return !detail->waveView()->isLoading(); }, 10));
    loop.runFor(0.5);
    ui::finishAnimations();
    auto saved = ui::savePicture(ui::render(*window->rootViewController()->view()), "document_view_wav");
    ASSERT_TRUE(saved) << saved.error().message;
    // The lower panel's grey below the transport (it starts at 25 + 300 + 70 + 20).
    auto pane = ui::render(*detail->view());
    EXPECT_TRUE(ui::pixelNear(pane, {30, 430}, sb::Color::whiteLevel(0.26), 0.05));
}

// The whole application: tapping a file in the library shows it in the pane.
class DocumentFromLibraryTest : public WholeAppOnBothTest {
protected:
    // Launches, opens the note from the library and gives its editor the keyboard.
    sb::TextView* openNote(const fs::path& note, const char* text) {
        std::ofstream(note) << text;
        EXPECT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {}));
        sb::Application::shared().setState(sb::Application::State::Active);
        auto* library = delegate->masterViewController();
        EXPECT_TRUE(loop.loop().runUntil([&] { return library->rowForItemWithPath(note.string()) >= 0; }, 10));
        settle();
        EXPECT_TRUE(ui::pickRow(note.filename().string()));
        settle();
        auto* editor = delegate->detailViewController()->textEditor();
        EXPECT_TRUE(editor && editor->becomeFirstResponder());
        return editor;
    }
    // Another program removes the shown note, then maybe writes `anew` at its path; the
    // library sees each step (while it is on screen), the pane's own watcher too, and
    // the pane's moment of waiting passes until `heard`.
    void removeBehindTheEditor(const fs::path& note, const char* anew, const std::function<bool()>& heard) {
        auto& model = delegate->masterViewController()->model();
        fs::remove(note);
        model.updateDirExternal();
        settle();
        if (anew) {
            std::ofstream(note) << anew;
            model.updateDirExternal();
            settle();
        }
        // The watcher reports from its own thread, in real time; the wait runs on the manual clock.
        for (int i = 0; i < 100 && !heard(); ++i) {
            loop.loop().runUntil(heard, 0.05);
            loop.runFor(DetailViewController::kGoneNoteGrace + 0.1);
            settle();
        }
    }
    void expectOneAlert(const std::string& says) {
        auto alerts = sb::AlertController::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0]->message().find(says), std::string::npos) << alerts[0]->message();
        EXPECT_NE(alerts[0]->message().find("in the Trash as 'Trash/"), std::string::npos) << alerts[0]->message();
    }
};

TEST_P(DocumentFromLibraryTest, TappedFileOpensInThePane) {
    const bool phone = GetParam();
    const fs::path song = Utils::documentsURL() / "song.wav";
    sbtest::writeWav(song, frames(4410, 2, 44100));
    ASSERT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {}));
    auto* library = delegate->masterViewController();
    ASSERT_TRUE(loop.loop().runUntil([&] { return library->rowForItemWithPath(song.string()) >= 0; }, 10));
    settle();
    auto* detail = delegate->detailViewController();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->kind(), DetailViewController::Kind::None);

    ASSERT_TRUE(ui::pickRow("song.wav"));
    settle();
    EXPECT_EQ(detail->detailItem(), song.string());
    EXPECT_EQ(detail->kind(), DetailViewController::Kind::Audio);
    EXPECT_EQ(library->openedPath(), song.string());
    auto* libraryStack = delegate->navigationController();
    if (phone) {
        EXPECT_EQ(libraryStack->topViewController(), detail);
        EXPECT_FALSE(detail->libButton()) << "no library button in a compact window";
    } else {
        EXPECT_EQ(libraryStack->topViewController(), library);
        EXPECT_EQ(detail->parentViewController(), delegate->detailNavigationController());
        EXPECT_EQ(library->selectedRow(), library->rowForItemWithPath(song.string()));
        ASSERT_TRUE(detail->libButton());
        EXPECT_EQ(detail->navigationItem().leftBarButtonItem(), detail->libButton());
        auto* split = delegate->splitViewController();
        detail->toggleDisplayMode();
        settle();
        EXPECT_EQ(split->displayMode(), sb::SplitDisplayMode::PrimaryHidden);
        detail->toggleDisplayMode();
        settle();
        EXPECT_EQ(split->displayMode(), sb::SplitDisplayMode::AllVisible);

        // The file goes away behind the library's back while both are on screen: the
        // pane shows the veil.
        fs::remove(song);
        library->model().updateDirExternal();
        settle();
        EXPECT_EQ(detail->detailItem(), std::nullopt);
        EXPECT_TRUE(detail->noSoundView());
    }
}

TEST_P(DocumentFromLibraryTest, ResigningActiveSavesTheEditedNote) {
    const fs::path note = Utils::documentsURL() / "todo.txt";
    auto& app = sb::Application::shared();
    sb::TextView* editor = openNote(note, "milk");
    ASSERT_TRUE(editor);
    editor->insertText(", eggs");
    app.setState(sb::Application::State::Inactive);
    EXPECT_EQ(sbtest::readBytes(note), "milk, eggs");
}

// Another program deletes the note while it is typed into (`rm note.txt`): it is not
// brought back, the typed text goes to the Trash, and one alert says where.
TEST_P(DocumentFromLibraryTest, NoteDeletedWhileTypedKeepsTheTextInTheTrash) {
    const fs::path note = Utils::documentsURL() / "note.txt";
    ASSERT_TRUE(openNote(note, "mine\n"));
    ASSERT_TRUE(ui::typeText("ABC"));
    auto* detail = delegate->detailViewController();
    removeBehindTheEditor(note, nullptr, [&] { return !detail->detailItem(); });
    EXPECT_FALSE(fs::exists(note)) << "a deleted note is not brought back";
    EXPECT_EQ(trashedContents(), std::multiset<std::string>{"mine\nABC"});
    EXPECT_EQ(detail->detailItem(), std::nullopt);
    expectOneAlert("'note.txt' is gone from the library");
}

// It deletes the note and writes a new one, as many programs save
// (`rm note.txt && printf new > note.txt`): the typed text is saved, the new version
// goes to the Trash, and one alert says where.
TEST_P(DocumentFromLibraryTest, NoteDeletedAndWrittenAnewWhileTypedKeepsBothTexts) {
    const fs::path note = Utils::documentsURL() / "note.txt";
    ASSERT_TRUE(openNote(note, "mine\n"));
    ASSERT_TRUE(ui::typeText("ABC"));
    removeBehindTheEditor(note, "new\n", [&] { return sbtest::readBytes(note) == "mine\nABC"; });
    EXPECT_EQ(sbtest::readBytes(note), "mine\nABC");
    EXPECT_EQ(trashedContents(), std::multiset<std::string>{"new\n"});
    EXPECT_EQ(delegate->detailViewController()->detailItem(), note.string());
    expectOneAlert("'note.txt' was changed elsewhere");
}

TEST_P(DocumentFromLibraryTest, KeysNobodyHandlesKeepTheNoteAndQuittingSavesIt) {
    const fs::path note = Utils::documentsURL() / "todo.txt";
    auto& app = sb::Application::shared();
    sb::TextView* editor = openNote(note, "milk");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(ui::typeText(", eggs"));
    for (const char* key : {"Escape", "Tab", "Ctrl+s", "Ctrl+z"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ui::pressKey(key));
        EXPECT_TRUE(editor->isFirstResponder());
    }
    EXPECT_EQ(editor->text(), "milk, eggs");

    // Typed while the application was inactive, then quit from there: still saved.
    app.setState(sb::Application::State::Inactive);
    ASSERT_TRUE(ui::typeText(", tea"));
    app.setState(sb::Application::State::Background);
    app.terminate();
    EXPECT_EQ(sbtest::readBytes(note), "milk, eggs, tea");
}

INSTANTIATE_TEST_SUITE_P(Layouts, DocumentFromLibraryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Phone" : "Tablet"; });

}  // namespace
