/*
 * Checks how the library takes over a finished recording: the done block it gives the recorder
 * picks a free name, moves the take from the temporary folder, normalises it if asked, remembers
 * it as the new file and opens it, and the record trigger the screen registers with the engine
 * opens the recorder and toggles a take. The fixture runs an engine on the rig's manual backend,
 * so audio only moves when a test pulls buffers, and two user defaults switch normalising and
 * auto-opening. Takes are written to the temporary folder with private mode 0600 so tests can
 * check that the stored file gets the user's normal mode instead. TearDown presses away open
 * alerts, closes the box, releases the screen and detaches any recorder from the engine.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "audio/NodeRig.h"
#include "audio/RecorderViewController.h"
#include "controls/ProgressHUD.h"
#include "library/LibraryScreenSupport.h"
#include "platform/audio/RoutingController.h"
#include "platform/audio/RoutingTrigger.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/AudioFixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;
using libtest::ShownLibrary;
using State = sb::RoutingTrigger::State;

// A library screen on an engine with the manual backend, and takes handed to the
// recorder's done block as the recorder hands them over.
class RecordHandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecorderViewController::load();
        // User defaults outlive a test, so both options are reset to off before each one.
        setOptions(false, false);
        dir = Utils::documentsURL();
        fs::create_directories(sb::sandbox::tmpDir());
    }
    void TearDown() override {
        while (!ui::alerts().empty() && ui::pressAlertButton(0)) rig.loop.runFor(0.1);
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
        shown = {};
        rig.engine->setRecorder(nullptr);
    }
    static void setOptions(bool normalize, bool autoOpen) {
        auto& d = sb::UserDefaults::standard();
        d.setBoolForKey(normalize, "recording.normalize");
        d.setBoolForKey(autoOpen, "recording.autoopen");
    }
    // Passing the rig's engine lets the screen register its record trigger with that engine.
    void show(const fs::path& folder) { ASSERT_TRUE(shown.show(folder, rig.loop, rig.engine.get())); }
    MasterViewController& screen() { return *shown.screen; }

    // Opens the recorder with the record button.
    std::shared_ptr<RecorderViewController> openRecorder() {
        // Null when no control with that label could be tapped; otherwise the recorder the class
        // reports as current after the presentation finished.
        if (!ui::tapLabel("Record external input")) return nullptr;
        ui::finishAnimations();
        return RecorderViewController::currentRecorder();
    }
    static bool recorderShown(RecorderViewController& rec) {
        auto* nav = rec.navigationController();
        // True only while the recorder is the first controller of a navigation stack that is
        // itself presented.
        return nav && nav->presentingViewController() && nav->viewControllers().front().get() == &rec;
    }
    // A finished take in the temporary folder, as the recorder leaves it.
    fs::path makeTake(float amplitude = 0.25f, const std::string& file = "recording-test01.wav") {
        const fs::path take = sb::sandbox::tmpDir() / file;
        // The amplitude sets the take's peak, which the tests later compare: a peak of 0.25 stays
        // 0.25 when stored plainly and reaches about 1.0 when normalised.
        sbtest::writeWav(take, sbtest::sine(44100, 2, 44100, 441, amplitude));
        ::chmod(take.c_str(), 0600);
        return take;
    }
    static float peakOf(const fs::path& file) {
        auto audio = sbtest::readFile(file);
        // -1 marks an unreadable file, so a missing or broken result never matches an expected
        // peak.
        if (!audio) return -1;
        float peak = 0;
        for (float v : audio->samples) peak = std::max(peak, std::fabs(v));
        return peak;
    }
    // The box's messages while it works, until it shows a final one or closes.
    std::vector<std::string> runUntilNormalizingEnds() {
        std::vector<std::string> seen;
        auto& hud = *ProgressHUD::instance();
        rig.loop.loop().runUntil([&] {
            // Only changes of the label are recorded, so each message appears once, in order, and
            // the last entry is the final message or the last one shown before the box closed.
            if (seen.empty() || seen.back() != hud.label().text()) seen.push_back(hud.label().text());
            return hud.label().text() != "Normalizing" || !hud.isShowing();
        }, 20);
        return seen;
    }
    // The watcher reports from its own thread and the list waits on the main
    // loop's clock until the file's size is stable: let both happen.
    void waitUntilOpened() {
        const auto opened = [&] { return !screen().openedPath().empty(); };
        // At most 100 rounds, each advancing the main loop's clock by 0.25 and then briefly
        // waiting for the watcher's report.
        for (int i = 0; i < 100 && !opened(); ++i) {
            rig.loop.runFor(0.25);
            rig.loop.loop().runUntil(opened, 0.1);
        }
    }
    static std::vector<std::string> tmpNames() {
        std::vector<std::string> names;
        // The tests look here for leftover names starting with "normalized-", which must never
        // remain after a hand-off.
        for (const auto& e : fs::directory_iterator(sb::sandbox::tmpDir())) names.push_back(e.path().filename());
        return names;
    }

    PendingNewFile pending;
    sbtest::NodeRig rig;
    ShownLibrary shown;
    fs::path dir;
};

TEST_F(RecordHandOffTest, TakesAreNamedAfterTheSuggestionUnderAFreeName) {
    show(dir);
    auto rec = openRecorder();
    ASSERT_TRUE(rec);
    const struct {
        std::vector<std::string> existing;
        std::string name, stored;
        // A dangling link counts as taken although fs::exists reports false for it, so a free name
        // must be judged by the entry itself.
        std::vector<std::string> dangling = {};  // links to nothing: they hold their names too
    } cases[] = {
        {{}, "Take 1", "Take 1.wav"},
        {{"Take 1.wav"}, "Take 1", "Take 1(1).wav"},
        {{"Take 1.wav", "Take 1(1).wav"}, "Take 1", "Take 1(2).wav"},
        {{}, "Take 1", "Take 1(2).wav", {"Take 1.wav", "Take 1(1).wav"}},
        {{}, "", "Recorded Audio.wav"},
        {{}, "AC/DC", "AC_DC.wav"},
        {{}, "Mix 1.5", "Mix 1.wav"},
        {{}, "..", "Recorded Audio.wav"},
        {{}, ".wav", "Recorded Audio.wav"},
        {{}, "a/b.c.d", "a_b.c.wav"},
    };
    // A new file of the user gets this mode; the take was a private one.
    std::ofstream(dir / "probe") << "x";
    // A file created here under the current umask shows the mode a user's file gets; each stored
    // take must have this mode, not the take's 0600.
    const auto userMode = fs::status(dir / "probe").permissions();
    fs::remove(dir / "probe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : c.existing) std::ofstream(dir / e) << "old";
        for (const auto& d : c.dangling) fs::create_symlink(dir / "nowhere", dir / d);
        const fs::path take = makeTake();
        sb::LogCapture log;
        // The first argument reports whether the take finished; the log must record the move from
        // the temporary path to the chosen name.
        rec->doneBlock()(true, take, c.name);
        ASSERT_TRUE(fs::exists(dir / c.stored));
        EXPECT_FALSE(fs::exists(take));
        EXPECT_TRUE(log.contains("moving " + take.string() + " to " + (dir / c.stored).string()));
        EXPECT_NEAR(peakOf(dir / c.stored), 0.25f, 0.01f);
        EXPECT_EQ(fs::status(dir / c.stored).permissions(), userMode);
        // "old" is 3 bytes, so an unchanged size shows that no existing file was overwritten.
        for (const auto& e : c.existing) EXPECT_EQ(fs::file_size(dir / e), 3u) << "never replaced";
        for (const auto& d : c.dangling) EXPECT_TRUE(fs::is_symlink(dir / d)) << "never replaced";
        // Each case removes what it made, so the next case starts from an empty folder.
        for (const auto& e : c.existing) fs::remove(dir / e);
        for (const auto& d : c.dangling) fs::remove(dir / d);
        fs::remove(dir / c.stored);
    }
    // An unfinished take is left alone.
    const fs::path take = makeTake();
    // With false the block leaves the take where it is and stores nothing.
    rec->doneBlock()(false, take, "Take 1");
    EXPECT_TRUE(fs::exists(take));
    EXPECT_FALSE(fs::exists(dir / "Take 1.wav"));
}

TEST_F(RecordHandOffTest, NormalizedTakeOpensAndTheRecorderCloses) {
    setOptions(true, true);
    show(dir);
    auto rec = openRecorder();
    ASSERT_TRUE(rec);
    const fs::path take = makeTake(0.25f);
    rec->doneBlock()(true, take, "Take 1");
    auto& hud = *ProgressHUD::instance();
    // Normalising shows the box at once, without a cancel button.
    EXPECT_TRUE(hud.isShowing());
    EXPECT_EQ(hud.label().text(), "Normalizing");
    EXPECT_TRUE(hud.cancelButton().isHidden());
    // The name is reserved and remembered before the normalised file is written, so the library
    // can select it when it appears.
    EXPECT_EQ(Utils::lastNewFile(), (dir / "Take 1.wav").string()) << "marked before it exists";

    const auto seen = runUntilNormalizingEnds();
    EXPECT_EQ(seen.back(), "Normalized");
    // A take peaking at 0.25 is scaled to about full scale, and the source take is removed.
    EXPECT_NEAR(peakOf(dir / "Take 1.wav"), 1.0f, 0.01f);
    EXPECT_FALSE(fs::exists(take));
    for (const auto& n : tmpNames()) EXPECT_EQ(n.rfind("normalized-", 0), std::string::npos) << n;

    // The recorder goes, and is deregistered once it has gone; the take opens once it arrives.
    ui::finishAnimations();
    // Running until idle lets the dismissal and the recorder's deregistration from the engine
    // complete.
    rig.loop.runUntilIdle();
    EXPECT_FALSE(recorderShown(*rec));
    EXPECT_EQ(rig.engine->recorder(), nullptr);
    waitUntilOpened();
    EXPECT_EQ(screen().openedPath(), (dir / "Take 1.wav").string());
    rig.loop.runFor(1.5);
    // After the final message the box hides on its own within 1.5 units of the clock.
    EXPECT_FALSE(hud.isShowing()) << "the box goes by itself";
}

// The library opens what the normaliser wrote, under the name it finally got.
TEST_F(RecordHandOffTest, NormalizedTakeGetsTheNextFreeNameAndTheNormalisersExtension) {
    setOptions(true, true);
    show(dir);
    auto rec = openRecorder();
    ASSERT_TRUE(rec);
    const struct {
        const char* takeFile;
        const char* appearsMeanwhile;
        const char* stored;
    } cases[] = {
        // Something else takes the name while the take is normalised: never replaced.
        {"recording-test02.wav", "Take 1.wav", "Take 1(1).wav"},
        // A source type the normaliser cannot write comes back as WAVE.
        {"recording-test03.mp3", nullptr, "Take 1.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takeFile);
        const fs::path take = sb::sandbox::tmpDir() / c.takeFile;
        // An mp3 source goes through the normaliser and comes back under a .wav name.
        if (take.extension() == ".mp3") sbtest::writeMp3(take, sbtest::sine(44100, 2, 44100, 441, 0.25f));
        else sbtest::writeWav(take, sbtest::sine(44100, 2, 44100, 441, 0.25f));
        rec->doneBlock()(true, take, "Take 1");
        if (c.appearsMeanwhile) std::ofstream(dir / c.appearsMeanwhile) << "other";
        EXPECT_EQ(runUntilNormalizingEnds().back(), "Normalized");
        EXPECT_EQ(Utils::lastNewFile().value_or(""), (dir / c.stored).string());
        EXPECT_NEAR(peakOf(dir / c.stored), 1.0f, 0.02f);
        if (c.appearsMeanwhile) {
            // "other" is 5 bytes, so the file that appeared meanwhile was not replaced.
            EXPECT_EQ(fs::file_size(dir / c.appearsMeanwhile), 5u);
        }
        EXPECT_FALSE(fs::exists(take));
        for (const auto& n : tmpNames()) EXPECT_EQ(n.rfind("normalized-", 0), std::string::npos) << n;
        // Only regular files are cleared, then the remembered file and the box are reset, so each
        // case starts alike.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) fs::remove(e.path());
        Utils::rememberNewFile(std::nullopt);
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
    }
}

TEST_F(RecordHandOffTest, WithoutAutoOpenTheRecorderStaysAndNothingIsPending) {
    for (bool normalize : {false, true}) {
        SCOPED_TRACE(normalize);
        setOptions(normalize, false);
        show(dir);
        auto rec = openRecorder();
        ASSERT_TRUE(rec);
        // Without auto-open nothing is remembered, for either normalising setting.
        rec->doneBlock()(true, makeTake(), "Take 1");
        EXPECT_FALSE(Utils::lastNewFile());
        if (normalize) {
            EXPECT_EQ(runUntilNormalizingEnds().back(), "Normalized");
        }
        ui::finishAnimations();
        rig.loop.runUntilIdle();
        EXPECT_TRUE(fs::exists(dir / "Take 1.wav"));
        // The recorder stays presented and stays the engine's recorder, and the screen opens
        // nothing.
        EXPECT_TRUE(recorderShown(*rec));
        EXPECT_EQ(rig.engine->recorder(), rec);
        EXPECT_TRUE(screen().openedPath().empty());
        fs::remove(dir / "Take 1.wav");
        ProgressHUD::instance()->dismissNow();
        // Releasing the screen lets the next round show a fresh one and open a new recorder.
        shown = {};
    }
}

TEST_F(RecordHandOffTest, AFailedNormalizationStoresTheTakeAsRecorded) {
    setOptions(true, true);
    show(dir);
    auto rec = openRecorder();
    ASSERT_TRUE(rec);
    // Not audio at all: the normaliser cannot read it.
    const fs::path take = sb::sandbox::tmpDir() / "recording-junk01.wav";
    std::ofstream(take) << "not a wave file";
    rec->doneBlock()(true, take, "Take 1");
    const auto seen = runUntilNormalizingEnds();
    // A take the normaliser cannot read never reaches "Normalized"; the box instead ends on a
    // message starting with "Sorry".
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Normalized"), 0);
    EXPECT_EQ(seen.back().rfind("Sorry\n", 0), 0u) << seen.back();
    std::ifstream in(dir / "Take 1.wav");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // The take is then stored as recorded, byte for byte, and is still the remembered new file.
    EXPECT_EQ(content, "not a wave file");
    EXPECT_FALSE(fs::exists(take));
    for (const auto& n : tmpNames()) EXPECT_EQ(n.rfind("normalized-", 0), std::string::npos) << n;
    EXPECT_EQ(Utils::lastNewFile().value_or(""), (dir / "Take 1.wav").string());
}

TEST_F(RecordHandOffTest, AFailedMoveKeepsTheTakeForRecoveryAndSaysSo) {
    for (bool normalize : {false, true}) {
        SCOPED_TRACE(normalize);
        setOptions(normalize, true);
        fs::create_directory(dir / "Takes");
        show(dir / "Takes");
        auto rec = openRecorder();
        ASSERT_TRUE(rec);
        // The folder is removed after the screen shows it, so moving the take into it fails.
        fs::remove_all(dir / "Takes");
        const fs::path take = makeTake();
        sb::LogCapture log;
        rec->doneBlock()(true, take, "Take 1");
        if (normalize) {
            const auto seen = runUntilNormalizingEnds();
            EXPECT_EQ(std::count(seen.begin(), seen.end(), "Normalized"), 0);
            // With normalising on, the box is closed because the alert explains the failure.
            EXPECT_FALSE(ProgressHUD::instance()->isShowing()) << "the alert says why";
        }
        EXPECT_TRUE(log.contains("ERROR: "));
        auto alerts = ui::alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].value("title", ""), "Recording Error");
        EXPECT_EQ(alerts[0].value("message", "").rfind("Sorry\n", 0), 0u);
        // The take stays in the temporary folder and is reported as an unfinished recording, and
        // nothing is remembered as new.
        EXPECT_TRUE(fs::exists(take));
        EXPECT_EQ(RecorderViewController::hasUnfinishedRecording(), take) << "the next launch recovers it";
        EXPECT_FALSE(Utils::lastNewFile());
        for (const auto& n : tmpNames()) EXPECT_EQ(n.rfind("normalized-", 0), std::string::npos) << n;
        ASSERT_TRUE(ui::pressAlertButton("OK"));
        ProgressHUD::instance()->dismissNow();
        ui::finishAnimations();
        fs::remove(take);
        shown = {};
    }
}

TEST_F(RecordHandOffTest, RecordTriggerOpensTheRecorderStartsATakeAndStopsIt) {
    show(dir);
    // The trigger is reached through the class, and the screen that appeared registers exactly one
    // of them in the engine's trigger list.
    auto trigger = MasterViewController::recTrigger();
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->kind(), sb::RoutingTrigger::Kind::RecordToggle);
    const auto& triggers = rig.engine->audiobusController()->triggers();
    ASSERT_EQ(std::count(triggers.begin(), triggers.end(), trigger), 1);
    ASSERT_FALSE(RecorderViewController::currentRecorder());

    sb::LogCapture log;
    // The first fire both opens the recorder and starts a take, as the two log lines show.
    trigger->fire();
    auto rec = RecorderViewController::currentRecorder();
    ASSERT_TRUE(rec);
    EXPECT_TRUE(log.contains("openAndToggleRecorder: Opening rec view"));
    EXPECT_TRUE(log.contains("openAndToggleRecorder: Toggling record"));
    ui::finishAnimations();
    EXPECT_TRUE(recorderShown(*rec));
    // The trigger turns Selected only once the recorder reports that it is recording.
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return rec->currentRecState(); }, 10));
    EXPECT_EQ(trigger->state(), State::Selected);
    // Four pulls of 512 frames each are recorded, so the stored take holds 4 × 512 = 2048 frames.
    for (int i = 0; i < 4; ++i) rig.pullConstant(0.25f);

    trigger->fire();
    EXPECT_FALSE(rec->currentRecState());
    // While the take is finishing the trigger is Disabled, and a further fire is ignored.
    EXPECT_EQ(trigger->state(), State::Disabled);
    trigger->fire();  // ignored while the take is finishing
    // This pull lets the stop complete; it adds no frames, since the file holds exactly four
    // buffers.
    rig.pullConstant(0.25f);
    // The recorder was given no name, so the take is stored under the fallback name and the
    // trigger goes back to Normal.
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return fs::exists(dir / "Recorded Audio.wav"); }, 10));
    EXPECT_EQ(trigger->state(), State::Normal);
    EXPECT_EQ(RecorderViewController::currentRecorder(), rec) << "the same recorder, no second one";
    auto audio = sbtest::readFile(dir / "Recorded Audio.wav");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames(), 4 * 512);
}

TEST_F(RecordHandOffTest, TriggerServesTheLibraryScreenThatAppearedLast) {
    fs::create_directory(dir / "Takes");
    show(dir);
    auto first = MasterViewController::recTrigger();
    // Pushing a screen for the subfolder makes that screen the trigger's owner: a new trigger
    // replaces the old one in the engine's list.
    auto pushed = screen().enterFolder((dir / "Takes").string(), false);
    ASSERT_TRUE(pushed);
    ui::finishAnimations();
    auto second = MasterViewController::recTrigger();
    EXPECT_NE(second, first);
    const auto& triggers = rig.engine->audiobusController()->triggers();
    EXPECT_EQ(std::count(triggers.begin(), triggers.end(), first), 0) << "the old one is removed";
    EXPECT_EQ(std::count(triggers.begin(), triggers.end(), second), 1);

    // Back on the root screen, the trigger's takes go into the root folder.
    shown.nav->popViewControllerAnimated(false);
    // Dropping the pushed screen after the pop lets the root appear again and register a third
    // trigger.
    pushed.reset();
    ui::finishAnimations();
    auto third = MasterViewController::recTrigger();
    ASSERT_NE(third, second);
    third->fire();
    auto rec = RecorderViewController::currentRecorder();
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return rec->currentRecState(); }, 10));
    rig.pullConstant(0.25f);
    third->fire();
    rig.pullConstant(0.25f);
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return third->state() == State::Normal; }, 10));
    EXPECT_TRUE(fs::exists(dir / "Recorded Audio.wav"));
    // Takes from the root's trigger go into the root folder, not into the folder of the screen
    // that was popped.
    EXPECT_FALSE(fs::exists(dir / "Takes" / "Recorded Audio.wav"));

}

}  // namespace

// The whole path: input through two hosted effects, recorded from the screen,
// named after the chain and opened in the library.
TEST_F(RecordHandOffTest, TakeThroughTwoHostedEffectsIsNamedAndOpened) {
    setOptions(false, true);
    // Two registered effects that scale their input by 0.5 and 0.25, placed in slots 1 and 2 of
    // the engine's chain.
    rig.registry->addGain("Delay", sb::fourCC("dely"), 0.5f);
    rig.registry->addGain("Verb", sb::fourCC("verb"), 0.25f);
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeEffect, sb::fourCC("dely")), 1);
    rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeEffect, sb::fourCC("verb")), 2);
    // The test requires updateIaaUnits to return 0 before it records.
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    rig.pullConstant(0);  // the engine takes the new chain
    show(dir);
    auto rec = openRecorder();
    ASSERT_TRUE(rec);
    ASSERT_TRUE(ui::tapLabel("RECORD"));
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return rec->currentRecState(); }, 10));
    // Six pulls of a constant 0.5 are recorded, so the take holds 6 × 512 = 3072 frames.
    for (int i = 0; i < 6; ++i) rig.pullConstant(0.5f);
    ASSERT_TRUE(ui::tapLabel("STOP"));
    rig.pullConstant(0.5f);

    // The effects' names are appended to the fallback name in slot order.
    const fs::path stored = dir / "Recorded Audio-Delay-Verb.wav";
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return fs::exists(stored); }, 10));
    waitUntilOpened();
    EXPECT_EQ(screen().openedPath(), stored.string());
    ui::finishAnimations();
    rig.loop.runUntilIdle();
    EXPECT_FALSE(recorderShown(*rec));
    auto audio = sbtest::readFile(stored);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames(), 6 * 512);
    // Each sample went through both effects: 0.5 × 0.5 × 0.25 = 0.0625.
    for (float v : audio->samples) ASSERT_NEAR(v, 0.5f * 0.5f * 0.25f, 1e-4f);
}
