/*
 * Tests the Tools sheet and the Trim & Fade mode of the detail pane. Entering the mode swaps the
 * share buttons for a three-page panel of fades, nudges and snap, turns the tools item into Save
 * and adds Cancel. While in the mode, the info label, the waveform selection and the player region
 * follow the edits. Leaving the mode through Cancel or by opening another document restores the
 * normal pane and leaves the file untouched. Further tests cover where the snap tempo comes from,
 * nudge limits, region playback, seeking by dragging the cursor, refusal for empty files,
 * rereading replaced files, the import buttons and the phone layout.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "audio/FilePlayer.h"
#include "audio/PlayerRig.h"
#include "controls/MyNavigationController.h"
#include "controls/MyStepper1.h"
#include "controls/TabBar.h"
#include "controls/ToggleButton.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "PaneFixture.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;

// TrimTest only adds helpers; the pane, the player rig, the sandbox directory and open come from
// PaneTest.
class TrimTest : public PaneTest {
protected:
    // A stereo 16-bit 44.1 kHz file of the given length.
    fs::path wav(const std::string& name, double seconds) {
        const fs::path p = dir / name;
        // The frame count is truncated to whole frames: 3.25 s becomes 143325 frames, exactly
        // 3.250 s at 44100 Hz.
        sbtest::writeWav(p, sbtest::sine(std::int64_t(seconds * 44100), 2, 44100), 16);
        return p;
    }
    // Reads the button titles of the front visible alert, or returns an empty list when none is
    // up.
    std::vector<std::string> sheetButtons() const {
        auto alerts = sb::AlertController::visibleAlerts();
        return alerts.empty() ? std::vector<std::string>{} : alerts.front()->buttonTitles();
    }
    // Tools, then "Trim & Fade", animations done.
    void enterTrim() {
        ASSERT_TRUE(ui::tapLabel("Tools"));
        ASSERT_TRUE(ui::pressAlertButton("Trim & Fade"));
        ui::finishAnimations();
    }
    std::string info() const { return detail->infoLabel()->text(); }
    // Each label is followed by '|', so "Library|Cancel|" checks both how many left items there
    // are and their order.
    std::string leftTitles() const {
        std::string out;
        for (const auto& item : detail->navigationItem().leftBarButtonItems)
            out += item->accessibilityLabel() + "|";
        return out;
    }
};

TEST_F(TrimTest, ToolsSheetOffersTheEditsForAudioOnly) {
    open(wav("take.wav", 3.25));
    // The info label has three lines: channels and format, then bit depth and rate, then the
    // length in milliseconds.
    EXPECT_EQ(info(), "2 ch WAVE LPCM\n16 bit 44100 Hz\n00:03.250");
    EXPECT_TRUE(detail->toolsItem()->isEnabled());
    // The default snap time is one beat at 120 bpm: 60 / 120 = 0.5 s.
    EXPECT_DOUBLE_EQ(wave().snapTime(), 0.5);

    ASSERT_TRUE(ui::tapLabel("Tools"));
    ASSERT_TRUE(detail->toolsMenu());
    EXPECT_EQ(sheetButtons(), (std::vector<std::string>{"Normalize", "Trim & Fade", "Convert", "Cancel"}));
    EXPECT_EQ(detail->toolsMenu()->cancelButtonIndex(), 3);
    // A second tap closes it as "Cancel" would: nothing starts.
    ASSERT_TRUE(ui::tapLabel("Tools"));
    ui::finishAnimations();
    EXPECT_TRUE(sheetButtons().empty());
    EXPECT_FALSE(detail->toolsMenu());
    EXPECT_FALSE(wave().trimMode());

    // A note and a file that is not audio have no tools.
    std::ofstream(dir / "notes.txt") << "words";
    open(dir / "notes.txt");
    EXPECT_FALSE(detail->toolsItem()->isEnabled());
    std::ofstream(dir / "broken.wav") << "not audio";
    open(dir / "broken.wav");
    EXPECT_FALSE(detail->toolsItem()->isEnabled());
}

TEST_F(TrimTest, EnteringTrimModeShowsThePanelAndTheSelection) {
    const fs::path p = wav("ten.wav", 10);
    open(p);
    enterTrim();
    EXPECT_TRUE(wave().trimMode());
    EXPECT_EQ(detail->title(), "Trim & Fade");
    EXPECT_EQ(detail->toolsItem()->title(), "Save");
    EXPECT_EQ(detail->toolsItem()->style(), sb::BarButtonItem::Style::Done);
    EXPECT_EQ(leftTitles(), "Library|Cancel|");
    // In trim mode the info label shows the selection bounds and its length instead of the format
    // lines. A fresh selection covers the whole 10 s.
    EXPECT_EQ(info(), "FROM  00:00.000\nTO  00:10.000\n00:10.000");
    ASSERT_EQ(detail->infoLabel()->coloredParts().size(), 6u);
    EXPECT_EQ(detail->infoLabel()->coloredParts()[0].color, sb::Color::whiteLevel(0.5));
    EXPECT_EQ(detail->infoLabel()->coloredParts()[1].color, sb::Color::whiteLevel(0.8));

    // The panel stands in the share buttons' place; they are only hidden.
    ASSERT_TRUE(detail->trimGroup());
    EXPECT_FALSE(detail->trimGroup()->isHidden());
    EXPECT_TRUE(detail->shareGroup()->isHidden());
    EXPECT_EQ(detail->trimGroup()->frame(), detail->shareGroup()->frame());
    EXPECT_EQ(detail->trimTabBar()->titles(), (std::vector<std::string>{"FADE", "NUDGE", "SNAP"}));
    // The three panel pages sit side by side, so the content is three panel widths wide.
    const double w = detail->trimGroup()->bounds().width();
    EXPECT_EQ(detail->trimScrollView()->contentSize().width, 3 * w);

    // Fades start at 3 ms on the player and the waveform.
    MyStepper1& in = *detail->fadeInStepper();
    EXPECT_EQ(in.valLabel().text(), "3 ms");
    EXPECT_EQ(detail->fadeOutStepper()->valLabel().text(), "3 ms");
    EXPECT_DOUBLE_EQ(rig.player->fadeIn(), 0.003);
    EXPECT_DOUBLE_EQ(wave().fadeOut(), 0.003);
    const struct {
        double value;
        const char* text;
    } fades[] = {{0, "OFF"}, {1.5, "1.500 s"}, {0.25, "250 ms"}};
    for (const auto& f : fades) {
        in.setValue(f.value);
        in.sendActionsForControlEvents(sb::ControlEventValueChanged);
        EXPECT_EQ(in.valLabel().text(), f.text);
        EXPECT_DOUBLE_EQ(rig.player->fadeIn(), f.value);
        EXPECT_DOUBLE_EQ(wave().fadeIn(), f.value);
    }

    // The tab strip turns the pages.
    ASSERT_TRUE(ui::tapLabel("SNAP"));
    ui::finishAnimations();
    EXPECT_EQ(detail->trimScrollView()->contentOffset().x, 2 * w);
    // Nudge tags: negative tags move the start and positive tags move the end. -1 is start -100
    // ms, -6 is start +100 ms, 4 is end +1 ms and 6 is end +100 ms.
    EXPECT_EQ(detail->nudgeButton(-1)->title(sb::ControlStateNormal), "<<<");
    EXPECT_EQ(detail->nudgeButton(6)->title(sb::ControlStateNormal), ">>>");
    EXPECT_EQ(detail->nudgeButton(-1)->accessibilityLabel(), "start -100 milliseconds");
    EXPECT_EQ(detail->nudgeButton(4)->accessibilityLabel(), "end +1 milliseconds");

    // Cancel: the share buttons and the format line come back, the file stays as it was.
    const std::string before = sbtest::readBytes(p);
    ASSERT_TRUE(ui::tapLabel("Cancel"));
    ui::finishAnimations();
    EXPECT_FALSE(wave().trimMode());
    EXPECT_EQ(detail->title(), "Sonabinder");
    EXPECT_EQ(detail->toolsItem()->title(), "Tools");
    EXPECT_EQ(detail->toolsItem()->style(), sb::BarButtonItem::Style::Plain);
    EXPECT_EQ(leftTitles(), "Library|");
    EXPECT_FALSE(detail->trimGroup());
    EXPECT_FALSE(detail->fadeInStepper());
    EXPECT_FALSE(detail->shareGroup()->isHidden());
    EXPECT_EQ(info(), "2 ch WAVE LPCM\n16 bit 44100 Hz\n00:10.000");
    // After Cancel the player's fades are back to 0; the 3 ms defaults belong to trim mode only.
    EXPECT_EQ(rig.player->fadeIn(), 0);
    EXPECT_EQ(rig.player->fadeOut(), 0);
    EXPECT_EQ(sbtest::readBytes(p), before);
}

// The tempo priority is a "<n>bpm" in the file name, then the stored SnapBpm, then 120. Traced:
// 90bpm gives 60 / 90 ≈ 0.667 s even with 100 stored; no bpm with 100 stored gives 0.6 s. A 0bpm
// name or an overlong one falls back to 120, that is 0.5 s.
TEST_F(TrimTest, TempoComesFromTheNameThenTheSettingThenDefaults) {
    const struct {
        const char* name;
        std::optional<double> stored;
        double snap;
        const char* tempo;
    } cases[] = {
        {"beat 90bpm.wav", 100.0, 60.0 / 90, "♩= 90.0"},
        {"beat.wav", 100.0, 0.6, "♩= 100.0"},
        {"plain.wav", std::nullopt, 0.5, "♩= 120.0"},
        {"zero 0bpm.wav", std::nullopt, 0.5, "♩= 120.0"},
        {"huge 99999999999bpm.wav", std::nullopt, 0.5, "♩= 120.0"},
    };
    auto& defaults = sb::UserDefaults::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets or removes the stored tempo before opening, so no earlier case can affect
        // it.
        if (c.stored) defaults.setDoubleForKey(*c.stored, "SnapBpm");
        else defaults.removeObjectForKey("SnapBpm");
        open(wav(c.name, 2));
        enterTrim();
        EXPECT_NEAR(wave().snapTime(), c.snap, 1e-6);
        EXPECT_EQ(detail->tempoStepper()->valLabel().text(), c.tempo);
        ASSERT_TRUE(ui::tapLabel("Cancel"));
        ui::finishAnimations();
    }
}

TEST_F(TrimTest, SnapCountsBeatsAndTheTempoIsKept) {
    sb::UserDefaults::standard().removeObjectForKey("SnapBpm");
    open(wav("loop.wav", 10));
    enterTrim();
    wave().setStartPos(0);
    wave().setEndPos(2);
    ASSERT_FALSE(detail->snapButton()->isSelected());
    detail->snapButton()->sendActionsForControlEvents(sb::ControlEventTouchUpInside);
    EXPECT_TRUE(detail->snapButton()->isSelected());
    EXPECT_TRUE(wave().trimSnap());
    // With snap on, the length line counts beats: a 2 s selection at 0.5 s per beat is 4 beats.
    EXPECT_EQ(info(), "FROM  00:00.000\nTO  00:02.000\n4 beats");

    MyStepper1& tempo = *detail->tempoStepper();
    tempo.setValue(100);
    tempo.sendActionsForControlEvents(sb::ControlEventValueChanged);
    // A tempo of 100 gives 60 / 100 = 0.6 s per beat. The new tempo is also saved as SnapBpm for
    // later documents.
    EXPECT_DOUBLE_EQ(wave().snapTime(), 0.6);
    EXPECT_EQ(sb::UserDefaults::standard().doubleForKey("SnapBpm"), 100);
}

TEST_F(TrimTest, NudgesMoveTheHandlesWithinTheFile) {
    open(wav("ten.wav", 10));
    enterTrim();
    const struct {
        int tag;
        double start, end;
    } steps[] = {
        {-1, 0, 10},       // start -100 ms stays at 0
        {-6, 0.1, 10},     // start +100 ms
        {-4, 0.101, 10},   // start +1 ms
        {6, 0.101, 10},    // end +100 ms stays at the end
        {2, 0.101, 9.99},  // end -10 ms
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tag);
        detail->nudgeButton(s.tag)->sendActionsForControlEvents(sb::ControlEventTouchUpInside);
        EXPECT_NEAR(wave().startPos(), s.start, 1e-9);
        EXPECT_NEAR(wave().endPos(), s.end, 1e-9);
    }
    // The selection lasts 9.99 - 0.101 = 9.889 s, so only the "00:09.88" prefix is checked.
    EXPECT_TRUE(info().starts_with("FROM  00:00.101\nTO  00:09.990\n00:09.88")) << info();
}

// With a 1–2 s region, playback starts at 1 s: 0.2 s later the position heard is 1.2.
TEST_F(TrimTest, PlayingInTrimModePlaysTheRegion) {
    open(clock("clock.wav", 3));
    enterTrim();
    wave().setStartPos(1);
    wave().setEndPos(2);
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    EXPECT_DOUBLE_EQ(rig.player->regionStart(), 1);
    EXPECT_DOUBLE_EQ(rig.player->regionEnd(), 2);
    EXPECT_DOUBLE_EQ(rig.player->fadeIn(), 0.003);
    rig.run(0.2);
    EXPECT_NEAR(heard(), 1.2, 0.05);

    // Rewind goes to the region's start.
    rig.run(0.3);
    // Rewind in trim mode returns to the region start: 0.1 s after it the position heard is 1.1,
    // not 0.1.
    ASSERT_TRUE(ui::tap(*detail->rewindButton()));
    rig.run(0.1);
    EXPECT_NEAR(heard(), 1.1, 0.05);

    // A start nudge restarts at the new region start; an end nudge goes on from here.
    detail->nudgeButton(-6)->sendActionsForControlEvents(sb::ControlEventTouchUpInside);
    EXPECT_TRUE(playing());
    rig.run(0.1);
    EXPECT_NEAR(heard(), 1.2, 0.05);
    detail->nudgeButton(1)->sendActionsForControlEvents(sb::ControlEventTouchUpInside);
    EXPECT_DOUBLE_EQ(rig.player->regionEnd(), 1.9);
    rig.run(0.1);
    EXPECT_NEAR(heard(), 1.3, 0.05);

    // Letting a handle go hands the region over without a jump.
    wave().setEndPos(1.8);
    // After the end handle is released, the new end of 1.8 reaches the player while playback
    // continues to 1.4.
    detail->waveViewDidSetSelectionHandle(wave(), 1);
    EXPECT_DOUBLE_EQ(rig.player->regionEnd(), 1.8);
    rig.run(0.1);
    EXPECT_NEAR(heard(), 1.4, 0.05);

    // Leaving trim mode stops and deselects; the whole file plays again.
    ASSERT_TRUE(ui::tapLabel("Cancel"));
    EXPECT_FALSE(playing());
    EXPECT_FALSE(detail->playButton()->isSelected());
    // After Cancel the region is recomputed and comes out as 0 and 0, meaning the whole file.
    detail->updateRegion();
    EXPECT_EQ(rig.player->regionStart(), 0);
    EXPECT_EQ(rig.player->regionEnd(), 0);
}

TEST_F(TrimTest, EnteringTrimModeStopsAPlay) {
    open(clock("clock.wav", 3));
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    rig.run(0.2);
    enterTrim();
    EXPECT_FALSE(playing());
    EXPECT_FALSE(detail->playButton()->isSelected());
}

TEST_F(TrimTest, DraggingTheCursorSeeks) {
    open(clock("clock.wav", 3));
    // The waveform's bounds are converted to window coordinates, so at(fraction) gives a point at
    // that fraction of its width, at mid height.
    const sb::Rect f = wave().convertRectTo(wave().bounds(), nullptr);
    auto at = [&](double fraction) { return sb::Point{f.minX() + f.width() * fraction, f.midY()}; };

    // Playing: paused while the finger moves, then on from the drop point.
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    rig.run(0.2);
    // On the 3 s file, a drop at half the width is 1.5 s. Playback goes on from there and reaches
    // 1.6 after 0.1 s.
    ui::drag(at(0.1), at(0.5), 0.2);
    EXPECT_EQ(detail->timeLabel()->text(), "00:01.50");
    EXPECT_TRUE(playing());
    EXPECT_TRUE(detail->playButton()->isSelected());
    rig.run(0.1);
    EXPECT_NEAR(heard(), 1.6, 0.05);

    // While the finger is down nothing plays.
    detail->waveViewMovingCursor(wave(), true);
    EXPECT_FALSE(playing());
    detail->waveViewMovingCursor(wave(), false);
    EXPECT_TRUE(playing());

    // Stopped: only the start time and the time label move.
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    // While stopped, dropping at a quarter of the width sets the start time to 0.75 s without
    // starting playback.
    ui::drag(at(0.6), at(0.25), 0.2);
    EXPECT_FALSE(playing());
    EXPECT_EQ(detail->timeLabel()->text(), "00:00.75");
    EXPECT_DOUBLE_EQ(rig.player->startTime(), 0.75);
}

TEST_F(TrimTest, ReconfiguringLeavesTrimMode) {
    open(wav("a.wav", 2));
    enterTrim();
    // Opening another document while trimming leaves trim mode and restores the normal title,
    // Tools item, share buttons and format lines.
    open(wav("b.wav", 1));
    ui::finishAnimations();
    EXPECT_FALSE(wave().trimMode());
    EXPECT_FALSE(detail->trimGroup());
    EXPECT_FALSE(detail->shareGroup()->isHidden());
    EXPECT_EQ(detail->title(), "Sonabinder");
    EXPECT_EQ(detail->toolsItem()->title(), "Tools");
    EXPECT_EQ(info(), "2 ch WAVE LPCM\n16 bit 44100 Hz\n00:01.000");
}

TEST_F(TrimTest, AFileWithoutLengthRefusesTrimMode) {
    sbtest::Audio none;
    sbtest::writeWav(dir / "empty.wav", none, 16);
    open(dir / "empty.wav");
    ASSERT_TRUE(detail->toolsItem()->isEnabled());
    // The empty file leaves Tools enabled, but the pane refuses trim mode for a length of 0.
    enterTrim();
    EXPECT_FALSE(wave().trimMode());
    EXPECT_FALSE(detail->trimGroup());
    EXPECT_EQ(detail->toolsItem()->title(), "Tools");
    // Switched on from elsewhere, the panel is not built either.
    wave().setTrimMode(true);
    detail->updateEditState();
    EXPECT_FALSE(wave().trimMode());
    EXPECT_FALSE(detail->trimGroup());
}

TEST_F(TrimTest, AFileReplacedAtTheSamePathIsReadAgain) {
    const fs::path p = wav("take.wav", 1);
    open(p);
    EXPECT_EQ(info(), "2 ch WAVE LPCM\n16 bit 44100 Hz\n00:01.000");
    EXPECT_DOUBLE_EQ(rig.player->length(), 1);
    // The same path is rewritten at 2 s. Reopening it rereads the format, the player length and
    // the waveform length.
    wav("take.wav", 2);
    open(p);
    EXPECT_EQ(info(), "2 ch WAVE LPCM\n16 bit 44100 Hz\n00:02.000");
    EXPECT_DOUBLE_EQ(rig.player->length(), 2);
    EXPECT_DOUBLE_EQ(wave().totalLength(), 2);

    // A note saved by its own editor is not rebuilt: the typing goes on.
    const fs::path note = dir / "note.txt";
    std::ofstream(note) << "one";
    open(note);
    sb::TextView& editor = *detail->textEditor();
    ASSERT_TRUE(editor.becomeFirstResponder());
    editor.insertText(" two");
    // Reopening the note while its editor is typing must keep the editor and focus; the file
    // already holds the editor's text.
    open(note);
    EXPECT_EQ(sbtest::readBytes(note), editor.text());
    EXPECT_TRUE(editor.isFirstResponder());
    // Written by someone else, it is read again.
    editor.resignFirstResponder();
    std::ofstream(note) << "rewritten elsewhere";
    open(note);
    EXPECT_EQ(editor.text(), "rewritten elsewhere");
}

TEST_F(TrimTest, AnApplicationImportShowsItsButtons) {
    bool importing = false;
    detail->setImportingQuery([&] { return importing; });
    // Without a document the import buttons appear but stay disabled, and the share buttons are
    // hidden.
    detail->setDetailItem(std::nullopt);
    importing = true;
    sb::NotificationCenter::defaultCenter().post(DetailViewController::kAppImportStartedNotification);
    ASSERT_TRUE(detail->importButton());
    EXPECT_EQ(detail->importButton()->title(sb::ControlStateNormal), "IMPORT INTO APP");
    EXPECT_EQ(detail->importCancelButton()->title(sb::ControlStateNormal), "Cancel");
    EXPECT_FALSE(detail->importButton()->isEnabled());
    EXPECT_FALSE(detail->importCancelButton()->isEnabled());
    EXPECT_TRUE(detail->shareButton(0)->isHidden());
    // With a document both can be pressed.
    open(wav("take.wav", 1));
    EXPECT_TRUE(detail->importButton()->isEnabled());
    EXPECT_TRUE(detail->importCancelButton()->isEnabled());
}

// Builds its own pane, navigation controller and window on a phone-sized screen without the
// fixture. The trim panel must fill the whole parent of the share group from its top, with the
// share group's x position and width.
TEST(TrimOnAPhone, PanelTakesTheWholeLowerPanel) {
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    sb::Screen::main().configurePhone();
    auto detail = std::make_shared<DetailViewController>();
    detail->setPlayer(std::make_shared<FilePlayer>());
    auto nav = std::make_shared<MyNavigationController>(detail);
    auto window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    const fs::path p = Utils::documentsURL() / "take.wav";
    sbtest::writeWav(p, sbtest::sine(44100, 2, 44100), 16);
    detail->setDetailItem(p.string());
    ASSERT_TRUE(ui::tapLabel("Tools"));
    ASSERT_TRUE(ui::pressAlertButton("Trim & Fade"));
    ui::finishAnimations();
    ASSERT_TRUE(detail->trimGroup());
    const sb::Rect share = detail->shareGroup()->frame(), panel = detail->trimGroup()->frame();
    EXPECT_EQ(panel.minY(), 0);
    EXPECT_EQ(panel.height(), detail->shareGroup()->superview()->bounds().height());
    EXPECT_EQ(panel.minX(), share.minX());
    EXPECT_EQ(panel.width(), share.width());
    // The window is released and the screen set back to the tablet configuration, so tests run
    // after this one see the tablet screen.
    window.reset();
    sb::Screen::main().configureTablet();
}

}  // namespace
