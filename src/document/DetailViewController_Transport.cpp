// The document view's transport: the glue between its controls and the shared player.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/MyStepper1.h"
#include "controls/ProgressHUD.h"
#include "controls/ToggleButton.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "platform/audio/RoutingController.h"
#include "platform/audio/RoutingTrigger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "shared/FileKinds.h"

// Builds two routing triggers whose actions run remoteRewind and remoteTogglePlay. They are
// registered only while the routing service is still alive. If it is gone, the triggers exist but
// no event can reach them.
void DetailViewController::buildTriggers() {
    // The routing service holds the triggers; the destructor takes them back before
    // `this` goes, so the actions may refer to it.
    audiobusRewindTrigger_ = std::make_shared<sb::RoutingTrigger>(sb::RoutingTrigger::Kind::Rewind, [this] { remoteRewind(); });
    audiobusPlayTrigger_ =
        std::make_shared<sb::RoutingTrigger>(sb::RoutingTrigger::Kind::PlayToggle, [this] { remoteTogglePlay(); });
    if (auto routing = routing_.lock()) {
        routing->addTrigger(audiobusRewindTrigger_);
        routing->addTrigger(audiobusPlayTrigger_);
    }
}

// Removes the play trigger and then the rewind trigger. If the routing service is already gone,
// nothing is removed.
void DetailViewController::removeTriggers() {
    if (auto routing = routing_.lock()) {
        routing->removeTrigger(audiobusPlayTrigger_);
        routing->removeTrigger(audiobusRewindTrigger_);
    }
}

void DetailViewController::loadPlayer() {
    if (!detailItem_) return;
    const std::filesystem::path url(*detailItem_);
    // Posted before the early return below, so a running preview is told to stop even when the
    // player already holds this file.
    sb::NotificationCenter::defaultCenter().post(kStopPreviewNotification, this);
    FilePlayer& p = player();
    // The same path holds another file when it was replaced since this pane loaded it.
    const auto stamp = stampOf(*detailItem_);
    const bool replaced = playerStamp_ && playerStamp_->path == *detailItem_ && stamp != playerStamp_;
    // Reloading is skipped when the player has this same path and the file was not replaced, so
    // the player keeps its current position and settings.
    if (p.url() && *p.url() == url && !replaced) return;
    // MIDI files are loaded with looping turned off. Audio files keep whatever loop setting the
    // player already had.
    if (Utils::fileIsMIDI(*detailItem_)) {
        p.loadMidiURL(url);
        p.setLoop(false);
    } else {
        p.loadAudioURL(url);
    }
    // Records the file's stamp so a later call can tell that a new file was saved under the same
    // path.
    playerStamp_ = stamp;
}

void DetailViewController::playPressed() {
    if (!playButton_) return;
    if (!detailItem_) {
        playButton_->setSelected(false);
        return;
    }
    // The button flips first, and the branch below acts on its new state.
    playButton_->setSelected(!playButton_->isSelected());
    FilePlayer& p = player();
    if (playButton_->isSelected()) {
        // A file the player cannot load leaves it with nothing to play.
        loadPlayer();
        // The trim region and fades are pushed to the player before play, so they apply from the
        // first sample.
        updateRegion();
        p.play();
    } else {
        p.stop();
        // The start time is set to where playback stopped, so the next play resumes there instead
        // of from the beginning.
        p.setStartTime(p.currentTime());
    }
    updatePlayState();
}

void DetailViewController::stopPlayer() {
    player().stop();
    updatePlayState();
}

void DetailViewController::rewindPressed() {
    FilePlayer& p = player();
    const bool wasPlaying = p.isPlaying();
    if (wasPlaying) {
        p.stop();
        // Reloading only while playing. loadPlayer leaves the player untouched unless it holds
        // another file or a replaced one.
        loadPlayer();
    }
    // Rewinding goes to the trim start in trim mode and to zero otherwise.
    p.setStartTime(waveView_ && waveView_->trimMode() ? waveView_->startPos() : 0);
    // Refreshes the time label and cursor at once, even when nothing is playing.
    filePlayerProgress(p);
    if (wasPlaying) p.play();
    updatePlayState();
}

void DetailViewController::loopToggled() {
    if (!loopButton_) return;
    loopButton_->setSelected(!loopButton_->isSelected());
    FilePlayer& p = player();
    p.setLoop(loopButton_->isSelected());
    if (p.isPlaying()) {
        // Restart at the same place so the new setting holds at once without a jump.
        p.pause();
        p.setStartTime(p.currentTime());
        p.play();
    }
}

void DetailViewController::setPlayState(bool playing) {
    // The delegate is set only while playing, so progress and finish callbacks reach this
    // controller only then.
    if (playing) player().setDelegate(std::static_pointer_cast<FilePlayerDelegate>(self()));
    else player().setDelegate({});
    if (playButton_) playButton_->setSelected(playing);
    if (audiobusPlayTrigger_)
        audiobusPlayTrigger_->setState(playing ? sb::RoutingTrigger::State::Selected : sb::RoutingTrigger::State::Normal);
}

// The state is taken from the player, not the button, so the button and the trigger end up
// matching what is actually playing.
void DetailViewController::updatePlayState() { setPlayState(player().isPlaying()); }

void DetailViewController::updateRegion() {
    FilePlayer& p = player();
    if (waveView_ && waveView_->trimMode()) {
        p.setRegionStart(waveView_->startPos());
        p.setRegionEnd(waveView_->endPos());
        // The steppers live with the panel; without them the waveform's fades hold.
        p.setFadeIn(fadeInStepper_ ? fadeInStepper_->value() : waveView_->fadeIn());
        p.setFadeOut(fadeOutStepper_ ? fadeOutStepper_->value() : waveView_->fadeOut());
        return;
    }
    // Outside trim mode the whole file plays without fades.
    p.setRegionStart(0);
    p.setRegionEnd(0);
    p.setFadeIn(0);
    p.setFadeOut(0);
}

std::string DetailViewController::timeText(double seconds) {
    // A player without a file may report anything; the label never shows garbage,
    // and the casts below stay within range.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Worked example: 75.256 gives whole 75 and hundredths 7525 % 100 = 25, shown as "01:15.25".
    // Minutes never roll into hours, so 3600 seconds shows "60:00.00".
    seconds = std::min(seconds, 1e9);
    const auto whole = static_cast<long long>(seconds);
    const auto hundredths = static_cast<long long>(seconds * 100) % 100;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%02lld", whole / 60, whole % 60, hundredths);
    return buf;
}

void DetailViewController::filePlayerProgress(FilePlayer& p) {
    const double t = p.currentTime();
    if (timeLabel_) timeLabel_->setText(timeText(t));
    const double length = p.length();
    // The cursor sits at the elapsed fraction of the file. For example, 30 s of 120 s puts it at
    // 0.25. An unknown length or a non-finite time puts it at 0.
    if (waveView_) waveView_->setCursorPos(length > 0 && std::isfinite(t) ? t / length : 0);
}

void DetailViewController::filePlayerDidFinish() {
    // Resets the start time so the next play begins at the start of the file.
    player().setStartTime(0);
    // The button is read before updatePlayState, which reselects the button from the player's now
    // stopped state.
    const bool wasPlaying = playButton_ && playButton_->isSelected();
    updatePlayState();
    // The engine is asked to maybe stop only when playback ran to its end while the app was in the
    // background.
    if (wasPlaying && engine_ && sb::Application::shared().state() == sb::Application::State::Background)
        engine_->maybeStop();
}

void DetailViewController::showVolume() {
    constexpr double W = 280, H = 160;
    // Builds a HUD with its progress bar hidden. It holds a 0 to 1 slider that starts at the
    // player's volume and sits 15 points above the box's middle.
    volumeBox_ = ProgressHUD::create(sb::Rect(0, 0, W, H));
    volumeBox_->progressBar().setHidden(true);
    volumeBox_->showMessage("Volume");
    volumeSlider_ = std::make_shared<sb::Slider>(sb::Rect(0, 0, W - 40, 20));
    volumeSlider_->setMinimumValue(0);
    volumeSlider_->setMaximumValue(1);
    volumeSlider_->setValue(player().volume());
    volumeSlider_->setCenter({W * 0.5, H * 0.5 - 15});
    // The action holds a weak pointer, so the slider does not keep this controller alive.
    volumeSlider_->addAction(sb::ControlEventValueChanged, [w = std::weak_ptr(self())](sb::Control& c) {
        if (auto s = w.lock()) s->changeVolume(static_cast<sb::Slider&>(c));
    });
    volumeBox_->modalBox().addSubview(volumeSlider_);
}

void DetailViewController::changeVolume(sb::Slider& slider) { player().setVolume(float(slider.value())); }

// Remote triggers take the same path as the on-screen buttons, so the button and trigger states
// stay in step.
void DetailViewController::remoteTogglePlay() { playPressed(); }

void DetailViewController::remoteRewind() { rewindPressed(); }

void DetailViewController::waveViewMovingCursor(WaveView&, bool moving) {
    FilePlayer& p = player();
    // Any cursor movement during playback stops a running preview.
    if (p.isPlaying()) sb::NotificationCenter::defaultCenter().post(kStopPreviewNotification, this);
    if (moving) {
        // Paused while the finger moves; stopped, the cursor's time must refer to this document.
        if (p.isPlaying()) p.pause();
        else loadPlayer();
        return;
    }
    // When the finger lifts, the region is refreshed, and playback resumes only if the button
    // still shows play.
    updateRegion();
    if (playButton_ && playButton_->isSelected()) p.play();
}

void DetailViewController::waveViewMovedCursor(WaveView&, double fraction) {
    FilePlayer& p = player();
    // The cursor fraction is mapped onto the file length. For example, 0.5 of 120 s starts
    // playback at 60 s. A non-finite fraction starts at 0.
    p.setStartTime(std::isfinite(fraction) ? fraction * p.length() : 0);
    filePlayerProgress(p);
}

void DetailViewController::waveViewDidSetSelectionHandle(WaveView&, int) {
    // Handle changes matter here only while playing. When stopped, the region is applied at the
    // next play.
    if (!playButton_ || !playButton_->isSelected()) return;
    FilePlayer& p = player();
    updateRegion();
    // Pausing and restarting from the same time makes the new region take effect without a jump.
    p.pause();
    p.setStartTime(p.currentTime());
    p.play();
}
