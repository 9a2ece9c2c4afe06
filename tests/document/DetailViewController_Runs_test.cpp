#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/AppDelegate.h"
#include "audio/FilePlayer.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "document/ConvertViewController.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "library/FileListModel.h"
#include "library/MasterViewController.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SegmentedControl.h"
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

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The pane on a navigation stack above a plain root screen, in a visible window.
class EditRunsTest : public ::testing::Test {
protected:
    void SetUp() override { build(false); }
    void build(bool phone) {
        if (phone) sb::Screen::main().configurePhone();
        else sb::Screen::main().configureTablet();
        dir = Utils::documentsURL();
        root = std::make_shared<sb::ViewController>();
        detail = std::make_shared<DetailViewController>();
        detail->setPlayer(std::make_shared<FilePlayer>());
        nav = std::make_shared<MyNavigationController>(root);
        nav->pushViewController(detail, false);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    void TearDown() override {
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        window.reset();
        nav.reset();
        detail.reset();
        sb::Screen::main().configureTablet();
    }
    std::string hudText() const { return ProgressHUD::instance()->label().text(); }
    // Runs the main loop until the box shows a final message; then lets it close.
    std::string finish() {
        const bool ended = loop.loop().runUntil([this] { return !DetailViewController::editRunActive(); }, 30);
        const std::string text = hudText();
        loop.runFor(2);
        ui::finishAnimations();
        return ended ? text : "(still running)";
    }
    void open(const fs::path& p) { detail->setDetailItem(p.string()); }
    ConvertViewController* shownDialog() const {
        auto* presented = dynamic_cast<sb::NavigationController*>(nav->presentedViewController());
        return presented ? dynamic_cast<ConvertViewController*>(presented->topViewController()) : nullptr;
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    PendingNewFile pending;
    fs::path dir;
    std::shared_ptr<sb::ViewController> root;
    std::shared_ptr<DetailViewController> detail;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;
};

// Trims get free names: a counter after "-trimmed" is dropped before the free name is
// sought. The run leaves trim mode, takes the player's fades, keeps the source's bytes
// and tells the library which file to open.
TEST_F(EditRunsTest, TrimWritesUnderTheNextFreeName) {
    sbtest::writeWav(dir / "loop.wav", sbtest::sine(8820, 2, 44100, 441, 0.5f));
    const std::string before = sbtest::readBytes(dir / "loop.wav");
    open(dir / "loop.wav");
    detail->waveView()->setTrimMode(true);
    detail->player().setFadeIn(0.01);

    detail->trim();
    EXPECT_EQ(hudText(), "Trimming");
    detail->normalize();  // one run at a time: this one starts nothing
    EXPECT_EQ(finish(), "Trimmed");
    EXPECT_FALSE(detail->waveView()->trimMode());
    EXPECT_EQ(Utils::lastNewFile(), (dir / "loop-trimmed.wav").string());
    EXPECT_EQ(ProgressHUD::instance()->progressBar().progress(), 1.0);
    auto got = sbtest::readFile(dir / "loop-trimmed.wav");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frames(), 8820);
    EXPECT_EQ(got->at(0, 0), 0.0f) << "the fade-in starts in silence";
    EXPECT_EQ(nav->topViewController(), detail.get()) << "a wide window keeps the pane";

    pending.remember(std::nullopt);
    detail->trim();
    EXPECT_EQ(finish(), "Trimmed");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "loop-trimmed(1).wav").string());

    open(dir / "loop-trimmed(1).wav");
    detail->trim();
    EXPECT_EQ(finish(), "Trimmed");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "loop-trimmed(2).wav").string());

    EXPECT_EQ(sbtest::readBytes(dir / "loop.wav"), before);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"loop-trimmed(1).wav", "loop-trimmed(2).wav",
                                                      "loop-trimmed.wav", "loop.wav"}));
}

// A type that cannot be written back becomes a WAVE file: the free name is sought for
// the ".wav" name actually written, and that path is the one the library opens.
TEST_F(EditRunsTest, TrimFallingBackToWaveOpensTheFileWritten) {
    sbtest::writeMp3(dir / "song.mp3", sbtest::sine(44100, 2, 44100, 441, 0.3f));
    std::ofstream(dir / "song-trimmed.wav") << "mine";
    open(dir / "song.mp3");
    detail->trim();
    EXPECT_EQ(finish(), "Trimmed");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "song-trimmed(1).wav").string());
    EXPECT_EQ(sbtest::readBytes(dir / "song-trimmed.wav"), "mine");
    EXPECT_FALSE(fs::exists(dir / "song-trimmed.mp3"));
    EXPECT_TRUE(sbtest::readFile(dir / "song-trimmed(1).wav"));
}

TEST_F(EditRunsTest, ConvertAifToAac) {
    sbtest::writeFile(dir / "take.aif", sb::kAudioFileAIFFType, sbtest::pcmFormat(sb::kAudioFileAIFFType, 44100, 2, 16),
                      sbtest::sine(22050, 2));
    open(dir / "take.aif");
    ConversionFormat aac;
    aac.format = 3;
    detail->doConvert(aac);
    EXPECT_EQ(hudText(), "Converting");
    EXPECT_EQ(finish(), "Converted");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "take-converted.m4a").string());
    auto f = sb::AudioFile::openForReading(dir / "take-converted.m4a");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ((*f)->fileDataFormat().formatID, sb::kAudioFormatMPEG4AAC);

    // "-converted" and its counter give way as "-trimmed" does.
    open(dir / "take-converted.m4a");
    ConversionFormat wav;
    detail->doConvert(wav);
    EXPECT_EQ(finish(), "Converted");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "take-converted.wav").string());
}

// The free name is sought when the new file is moved in, and nothing is replaced: a name
// held by a link to nothing (free to a check that follows links, as a name taken during
// the run is free when it starts) is kept, and the file the run wrote, under the next
// name, is the one the library opens.
TEST_F(EditRunsTest, RunsKeepWhatTookTheirNameAndOpenTheFileWritten) {
    sbtest::writeWav(dir / "take.wav", sbtest::sine(4410, 2));
    open(dir / "take.wav");
    const struct {
        const char* taken;
        std::function<void()> start;
        const char* done;
        const char* written;
    } cases[] = {
        {"take-trimmed.wav", [&] { detail->trim(); }, "Trimmed", "take-trimmed(1).wav"},
        {"take-converted.wav", [&] { detail->doConvert(ConversionFormat{}); }, "Converted", "take-converted(1).wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        fs::create_symlink(dir / "nowhere", dir / c.taken);
        c.start();
        EXPECT_EQ(finish(), c.done);
        EXPECT_TRUE(fs::is_symlink(dir / c.taken));
        EXPECT_EQ(Utils::lastNewFile(), (dir / c.written).string());
        const auto got = sbtest::readFile(dir / c.written);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->frames(), 4410);
    }
}

// A folder the new file cannot go into: the failure is shown, the pending new file is
// left alone and no file appears.
TEST_F(EditRunsTest, ConvertIntoAnUnwritableFolderFails) {
    const fs::path folder = dir / "locked";
    fs::create_directory(folder);
    sbtest::writeWav(folder / "take.wav", sbtest::sine(4410, 2));
    open(folder / "take.wav");
    pending.remember("earlier");
    ::chmod(folder.c_str(), 0555);
    // Root writes anywhere: the run then works as an ordinary user who may read the
    // sandbox and write temporary files (the saved id brings root back).
    struct AsOrdinaryUser {
        bool dropped = ::geteuid() == 0;
        explicit AsOrdinaryUser(const fs::path& home) {
            if (!dropped) return;
            const auto readable =
                fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
            fs::permissions(home, readable, fs::perm_options::add);
            for (const auto& e : fs::recursive_directory_iterator(home))
                if (e.is_directory()) fs::permissions(e.path(), readable, fs::perm_options::add);
            fs::permissions(sb::sandbox::tmpDir(), fs::perms::all | fs::perms::sticky_bit);
            EXPECT_EQ(::setresuid(65534, 65534, 0), 0);
        }
        ~AsOrdinaryUser() {
            if (dropped) {
                EXPECT_EQ(::setresuid(0, 0, 0), 0);
            }
        }
    };
    std::string shown;
    {
        fs::create_directories(sb::sandbox::tmpDir());
        AsOrdinaryUser user(sandbox.path());
        detail->doConvert(ConversionFormat{});
        shown = finish();
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(shown, "Sorry\nCould not convert file");
    EXPECT_EQ(Utils::lastNewFile(), "earlier");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"take.wav"});
}

// Normalising twice leaves one "-normalized" file, the second run's.
TEST_F(EditRunsTest, NormalizeTwiceReplacesItsOwnResult) {
    sbtest::writeWav(dir / "take.wav", sbtest::sine(20000, 2, 44100, 441, 0.25f));
    open(dir / "take.wav");
    detail->normalize();
    EXPECT_EQ(hudText(), "Normalizing");
    EXPECT_EQ(finish(), "Normalized");
    EXPECT_EQ(sbtest::readFile(dir / "take-normalized.wav")->frames(), 20000);

    sbtest::writeWav(dir / "take.wav", sbtest::sine(5000, 2, 44100, 441, 0.25f));
    detail->normalize();
    EXPECT_EQ(finish(), "Normalized");
    EXPECT_EQ(Utils::lastNewFile(), (dir / "take-normalized.wav").string());
    EXPECT_EQ(sbtest::readFile(dir / "take-normalized.wav")->frames(), 5000);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"take-normalized.wav", "take.wav"}));
}

// Once the shown waveform has been read, normalise takes its peak instead of
// reading the file for it; a file written over since is read again.
TEST_F(EditRunsTest, NormalizeTakesThePeakOfTheShownWaveform) {
    sbtest::writeWav(dir / "take.wav", sbtest::sine(20000, 2, 44100, 441, 0.25f));
    open(dir / "take.wav");
    auto& cache = detail->waveView()->cache();
    ASSERT_TRUE(loop.loop().runUntil([&] { return !cache.isLoading() && cache.fullWave(); }, 10));
    {
        sb::LogCapture log;
        detail->normalize();
        EXPECT_EQ(finish(), "Normalized");
        EXPECT_TRUE(log.contains("Using the known peak"));
    }
    auto peakOf = [](const fs::path& p) {
        const auto audio = sbtest::readFile(p);
        float peak = 0;
        for (float s : audio->samples) peak = std::max(peak, std::fabs(s));
        return peak;
    };
    EXPECT_NEAR(peakOf(dir / "take-normalized.wav"), 1.0f, 1e-4f);

    sbtest::writeWav(dir / "take.wav", sbtest::sine(20000, 2, 44100, 441, 0.5f));
    sb::LogCapture log;
    detail->normalize();
    EXPECT_EQ(finish(), "Normalized");
    EXPECT_FALSE(log.contains("Using the known peak"));
    EXPECT_NEAR(peakOf(dir / "take-normalized.wav"), 1.0f, 1e-4f);
}

// A failed trim or normalise says so with "OK", and the trim still leaves trim mode.
TEST_F(EditRunsTest, FailedRunsShowTheirMessage) {
    std::ofstream(dir / "broken.wav") << std::string(100, 'x');
    open(dir / "broken.wav");
    detail->waveView()->setTrimMode(true);
    detail->trim();
    EXPECT_EQ(hudText(), "Trimming");
    loop.loop().runUntil([] { return !DetailViewController::editRunActive(); }, 30);
    EXPECT_EQ(hudText(), "Sorry\nCould not trim file");
    EXPECT_EQ(ProgressHUD::instance()->cancelButton().title(sb::ControlStateNormal), "OK");
    EXPECT_FALSE(detail->waveView()->trimMode());
    loop.runFor(5);
    EXPECT_TRUE(ProgressHUD::instance()->isShowing()) << "the failure waits for OK";
    ProgressHUD::instance()->cancelPress();

    detail->normalize();
    EXPECT_EQ(finish(), "Sorry\nCould not normalize file");
    EXPECT_FALSE(Utils::lastNewFile());
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"broken.wav"});
}

// The file is written over by another program after its trim region was set: the run
// reads the new, shorter file, finds the region outside it and fails; the pane then
// shows the new file.
TEST_F(EditRunsTest, TrimOfAFileChangedUnderItFails) {
    const fs::path same = dir / "same.wav";
    sbtest::writeWav(same, sbtest::sine(5 * 44100, 2));
    sbtest::writeWav(dir / "other.wav", sbtest::sine(2 * 44100, 1));
    open(same);
    detail->waveView()->setTrimMode(true);
    detail->updateEditState();
    detail->waveView()->setStartPos(3);
    detail->waveView()->setEndPos(5);
    std::ofstream(same, std::ios::binary | std::ios::trunc) << sbtest::readBytes(dir / "other.wav");

    detail->trim();
    EXPECT_EQ(finish(), "Sorry\nCould not trim file");
    EXPECT_FALSE(Utils::lastNewFile());
    EXPECT_FALSE(fs::exists(dir / "same-trimmed.wav"));
    ASSERT_TRUE(loop.loop().runUntil([&] { return detail->infoLabel()->text().starts_with("1 ch"); }, 5));
}

// On a phone the pane goes back to the library once the new file is written.
TEST_F(EditRunsTest, PhoneReturnsToTheLibraryAfterARun) {
    TearDown();
    build(true);
    sbtest::writeWav(dir / "take.wav", sbtest::sine(4410, 1));
    open(dir / "take.wav");
    detail->normalize();
    EXPECT_EQ(finish(), "Normalized");
    EXPECT_EQ(nav->topViewController(), root.get());
}

// The dialog's Cancel starts nothing and stores nothing; Save stores the target and
// converts to it.
TEST_F(EditRunsTest, ConversionDialogCancelAndSave) {
    ConvertViewController::load();
    sbtest::writeWav(dir / "take.wav", sbtest::sine(4410, 2));
    const std::string before = sbtest::readBytes(dir / "take.wav");
    open(dir / "take.wav");
    auto& defaults = sb::UserDefaults::standard();
    defaults.setDictionaryForKey(ConvertViewController::dictionaryFromFormat({2, 2, 0, 24, 48000, 128000}),
                                 ConvertViewController::kDefaultsKey);
    const auto stored = defaults.objectForKey(ConvertViewController::kDefaultsKey);

    detail->showConvert();
    ui::finishAnimations();
    auto* dialog = shownDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), "Convert file");
    dialog->channelsButton()->setSelectedSegmentIndex(1);
    dialog->monoModeSelected();
    dialog->convertCancelPress();
    ui::finishAnimations();
    loop.runUntilIdle();
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_FALSE(ProgressHUD::instance()->isShowing());
    EXPECT_EQ(defaults.objectForKey(ConvertViewController::kDefaultsKey), stored);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"take.wav"});

    detail->showConvert();
    ui::finishAnimations();
    dialog = shownDialog();
    ASSERT_TRUE(dialog);
    dialog->channelsButton()->setSelectedSegmentIndex(1);
    dialog->monoModeSelected();
    dialog->convertSavePress();
    EXPECT_EQ(hudText(), "Converting");
    EXPECT_EQ(finish(), "Converted");
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_EQ(ConvertViewController::storedFormat(), (ConversionFormat{2, 1, 0, 24, 48000, 128000}));
    auto f = sb::AudioFile::openForReading(dir / "take-converted.caf");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ((*f)->fileDataFormat().channelsPerFrame, 1u);
    EXPECT_EQ((*f)->fileDataFormat().sampleRate, 48000);
    EXPECT_EQ((*f)->fileDataFormat().bitsPerChannel, 24u);
    EXPECT_EQ(sbtest::readBytes(dir / "take.wav"), before);
}

// The whole application: the library opens the file the run wrote, here the WAVE file
// a trim of an MP3 gives, and on a phone shows the pane again.
class EditRunInTheAppTest : public WholeAppOnBothTest {};

TEST_P(EditRunInTheAppTest, TheLibraryOpensTheFileWritten) {
    const fs::path song = Utils::documentsURL() / "song.mp3";
    const fs::path written = Utils::documentsURL() / "song-trimmed.wav";
    sbtest::writeMp3(song, sbtest::sine(22050, 2, 44100, 441, 0.3f));
    ASSERT_TRUE(delegate->didFinishLaunching(sb::Application::shared(), {}));
    auto* library = delegate->masterViewController();
    ASSERT_TRUE(loop.loop().runUntil([&] { return library->rowForItemWithPath(song.string()) >= 0; }, 10));
    settle();
    ASSERT_TRUE(ui::pickRow("song.mp3"));
    settle();
    auto* detail = delegate->detailViewController();
    ASSERT_EQ(detail->detailItem(), song.string());

    detail->trim();
    // The library notices the new file, waits for it to settle, then opens it.
    auto opened = [&] { return detail->detailItem() == written.string(); };
    for (int i = 0; i < 100 && !opened(); ++i) {
        loop.loop().runUntil(opened, 0.05);
        loop.runFor(0.1);
        ui::finishAnimations();
    }
    EXPECT_TRUE(opened());
    EXPECT_EQ(library->openedPath(), written.string());
    EXPECT_EQ(detail->kind(), DetailViewController::Kind::Audio);
    if (GetParam()) {
        EXPECT_EQ(delegate->navigationController()->topViewController(), detail);
    }
}

INSTANTIATE_TEST_SUITE_P(Idioms, EditRunInTheAppTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Phone" : "Tablet"; });

}  // namespace
