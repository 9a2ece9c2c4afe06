/*
 * Tests the detail pane's transport: play and pause, rewind, loop, the end of a play, handing the
 * shared player to newly opened documents, remote commands and routing triggers, a file of length
 * zero, the volume box, and the time text. rig.run advances playback by the given seconds, and
 * heard is compared against positions reached in the file. TransportTest counts the stop-preview
 * notifications the pane posts and checks that the pane itself is their sender.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "audio/PlayerRig.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "controls/ToggleButton.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "platform/audio/RoutingTrigger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Window.h"
#include "PaneFixture.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;

// playing, heard, clock and open come from PaneTest; this fixture only adds the notification
// counter and the play-button check.
class TransportTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        // The fixture itself is the observer token. TearDown removes the observer first, so the
        // lambda that captures this cannot run during or after the base teardown.
        sb::NotificationCenter::defaultCenter().addObserver(
            this, DetailViewController::kStopPreviewNotification, nullptr, [this](const sb::Notification& n) {
                ++stopPreviews;
                EXPECT_EQ(n.object, detail.get());
            });
    }
    void TearDown() override {
        sb::NotificationCenter::defaultCenter().removeObserver(this);
        PaneTest::TearDown();
    }
    bool selected() const { return detail->playButton()->isSelected(); }

    int stopPreviews = 0;
};

// Resuming must start from the paused time, not the paused time plus the 0.3 s that passed while
// stopped.
TEST_F(TransportTest, PauseKeepsThePlaceAndPlayResumesThere) {
    open(clock("clock.wav", 3));
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    EXPECT_TRUE(playing());
    EXPECT_TRUE(selected());
    EXPECT_EQ(rig.player->delegate().get(), detail.get());
    rig.run(0.5);
    EXPECT_NEAR(heard(), 0.5, 0.05);
    const std::string shown = detail->timeLabel()->text();
    // Either tenth is accepted because the label can lag one update behind the 0.5 s of playback.
    EXPECT_TRUE(shown.starts_with("00:00.4") || shown.starts_with("00:00.5")) << shown;
    // The cursor is a fraction of the length: 0.5 s of a 3 s file is about 0.167.
    EXPECT_NEAR(detail->waveView()->cursorPos(), 0.5 / 3, 0.02);

    ASSERT_TRUE(ui::tap(*detail->playButton()));
    EXPECT_FALSE(playing());
    EXPECT_FALSE(selected());
    // While paused the pane is not the player's delegate, so it gets no progress callbacks.
    EXPECT_FALSE(rig.player->delegate());
    const double pausedAt = rig.player->startTime();
    EXPECT_NEAR(pausedAt, 0.5, 0.05);
    rig.run(0.3);

    ASSERT_TRUE(ui::tap(*detail->playButton()));
    rig.run(0.1);
    EXPECT_NEAR(heard(), pausedAt + 0.1, 0.05);
}

TEST_F(TransportTest, RewindGoesBackToTheStartAndKeepsPlaying) {
    open(clock("clock.wav", 3));
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    rig.run(0.6);
    ASSERT_TRUE(ui::tap(*detail->rewindButton()));
    EXPECT_TRUE(playing());
    EXPECT_TRUE(selected());
    EXPECT_EQ(detail->timeLabel()->text(), "00:00.00");
    EXPECT_EQ(detail->waveView()->cursorPos(), 0);
    rig.run(0.1);
    EXPECT_LT(heard(), 0.15);

    // Stopped, rewind only moves the start.
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    // Pausing keeps the place as the start time; only rewind sets it back to 0.
    EXPECT_GT(rig.player->startTime(), 0);
    ASSERT_TRUE(ui::tap(*detail->rewindButton()));
    EXPECT_FALSE(playing());
    EXPECT_EQ(rig.player->startTime(), 0);
}

TEST_F(TransportTest, LoopToggleDuringPlayContinuesFromTheSamePlace) {
    open(clock("clock.wav", 3));
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    rig.run(0.5);
    ASSERT_TRUE(ui::tap(*detail->loopButton()));
    EXPECT_TRUE(detail->loopButton()->isSelected());
    EXPECT_TRUE(rig.player->loop());
    EXPECT_TRUE(playing());
    rig.run(0.1);
    EXPECT_NEAR(heard(), 0.6, 0.06);

    ASSERT_TRUE(ui::tap(*detail->loopButton()));
    EXPECT_FALSE(rig.player->loop());
    EXPECT_TRUE(playing());
}

// The 0.2 s file ends well within the 0.6 s run. The pane then deselects the button, resets the
// play trigger to Normal and sets the start time back to 0.
TEST_F(TransportTest, EndOfAPlayDeselectsAndRewinds) {
    open(clock("short.wav", 0.2));
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    EXPECT_EQ(detail->audiobusPlayTrigger()->state(), sb::RoutingTrigger::State::Selected);
    rig.run(0.6);
    EXPECT_FALSE(playing());
    EXPECT_FALSE(selected());
    EXPECT_FALSE(rig.player->delegate());
    EXPECT_EQ(detail->audiobusPlayTrigger()->state(), sb::RoutingTrigger::State::Normal);
    EXPECT_EQ(rig.player->startTime(), 0);
}

TEST_F(TransportTest, TakingThePlayerEndsPreviewsAndKeepsAPlayGoing) {
    const fs::path a = clock("a.wav", 3), b = clock("b.wav", 3);
    open(a);
    // Opening a document posts a stop-preview notification. Opening a second one during a play
    // posts at least two more, so the check is a lower bound.
    EXPECT_EQ(stopPreviews, 1);
    EXPECT_EQ(rig.player->url(), a);

    // A document opened during a play continues from the same time.
    ASSERT_TRUE(ui::tap(*detail->playButton()));
    rig.run(0.5);
    open(b);
    EXPECT_GE(stopPreviews, 3);
    EXPECT_EQ(rig.player->url(), b);
    EXPECT_TRUE(playing());
    EXPECT_TRUE(selected());
    rig.run(0.1);
    EXPECT_NEAR(heard(), 0.6, 0.06);

    // A MIDI document never loops.
    rig.player->setLoop(true);
    const fs::path song = dir / "song.mid";
    sbtest::writeMidi(song, {{{0, 2, 60}}});
    open(song);
    EXPECT_EQ(rig.player->type(), FilePlayer::Midi);
    EXPECT_FALSE(rig.player->loop());

    // Any other kind stops the player and shows the start.
    std::ofstream(dir / "notes.txt") << "words";
    open(dir / "notes.txt");
    EXPECT_FALSE(playing());
    EXPECT_FALSE(selected());
    EXPECT_EQ(detail->timeLabel()->text(), "00:00.00");
}

// The remote toggle and rewind notifications act like taps on play and rewind, including the
// button's selected state.
TEST_F(TransportTest, RemoteCommandsActLikeTheButtons) {
    open(clock("clock.wav", 3));
    auto& center = sb::NotificationCenter::defaultCenter();
    center.post(AudioEngine::RemoteTogglePlayNotification);
    EXPECT_TRUE(playing());
    EXPECT_TRUE(selected());
    rig.run(0.5);
    center.post(AudioEngine::RemoteRewindNotification);
    EXPECT_TRUE(playing());
    EXPECT_EQ(detail->timeLabel()->text(), "00:00.00");
    center.post(AudioEngine::RemoteTogglePlayNotification);
    EXPECT_FALSE(playing());
    EXPECT_FALSE(selected());

    // The routing service's triggers run the same commands.
    detail->audiobusPlayTrigger()->fire();
    EXPECT_TRUE(playing());
    EXPECT_EQ(detail->audiobusPlayTrigger()->state(), sb::RoutingTrigger::State::Selected);
    rig.run(0.3);
    detail->audiobusRewindTrigger()->fire();
    EXPECT_EQ(detail->timeLabel()->text(), "00:00.00");
    detail->audiobusPlayTrigger()->fire();
    EXPECT_FALSE(playing());
}

// The broken file leaves the previous clock.wav loaded in the player, so the toggle must be
// refused based on the document, not the player.
TEST_F(TransportTest, PlayWithoutAPlayableDocumentStaysDeselected) {
    // The player still holds the previous file; it must not sound for the broken one.
    open(clock("clock.wav", 3));
    std::ofstream(dir / "broken.wav") << "not audio at all";
    open(dir / "broken.wav");
    sb::NotificationCenter::defaultCenter().post(AudioEngine::RemoteTogglePlayNotification);
    EXPECT_FALSE(playing());
    EXPECT_FALSE(selected());

    detail->setDetailItem(std::nullopt);
    // With no document at all, a direct playPressed starts nothing either.
    detail->playPressed();
    EXPECT_FALSE(playing());
    EXPECT_FALSE(selected());
}

TEST_F(TransportTest, EmptyFileShowsTheStartWithoutNaN) {
    sbtest::Audio none;
    sbtest::writeWav(dir / "empty.wav", none, 16);
    open(dir / "empty.wav");
    ASSERT_EQ(rig.player->length(), 0);
    // Progress is reported directly for a length of 0; the cursor must still be 0 and the label
    // the zero time.
    detail->filePlayerProgress(*rig.player);
    EXPECT_EQ(detail->waveView()->cursorPos(), 0);
    EXPECT_EQ(detail->timeLabel()->text(), "00:00.00");
}

// The box starts from the player's current volume. Sending ValueChanged from the slider writes the
// new value back to the player.
TEST_F(TransportTest, VolumeBoxSetsThePlayersVolume) {
    rig.player->setVolume(0.8f);
    detail->showVolume();
    ASSERT_TRUE(detail->volumeBox());
    EXPECT_TRUE(detail->volumeBox()->isShowing());
    EXPECT_EQ(detail->volumeBox()->label().text(), "Volume");
    EXPECT_TRUE(detail->volumeBox()->progressBar().isHidden());
    sb::Slider& slider = *detail->volumeSlider();
    EXPECT_FLOAT_EQ(float(slider.value()), 0.8f);
    // The slider's width and vertical center inside the box are fixed numbers.
    EXPECT_EQ(slider.frame().size.width, 240);
    EXPECT_EQ(slider.center().y, 65);

    slider.setValue(0.25);
    slider.sendActionsForControlEvents(sb::ControlEventValueChanged);
    EXPECT_FLOAT_EQ(rig.player->volume(), 0.25f);
}

// Minutes are not capped at two digits (6000 s gives "100:00.00"). Negative, NaN and infinite
// inputs show zero. The text for 1e300 equals 16666666 × 60 + 40 = 1,000,000,000 s, so huge inputs
// come out at that value.
TEST(TransportTimeText, ShowsMinutesSecondsAndHundredths) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00.00"},      {0.25, "00:00.25"}, {61.5, "01:01.50"},       {125.75, "02:05.75"},
        {6000, "100:00.00"},  {-3, "00:00.00"},   {std::nan(""), "00:00.00"}, {INFINITY, "00:00.00"},
        {1e300, "16666666:40.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(DetailViewController::timeText(c.seconds), c.text) << c.seconds;
}

}  // namespace
