// The list preview: an audio row plays in place through the file player.
#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/CycleIndicatorView.h"
#include "library/MasterViewController.h"
#include "library/MasterViewControllerScreen.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableViewCell.h"
#include "shared/FileKinds.h"

namespace {

// Returns the item a preview button carries, or null for any button that is not a PreviewButton.
// The pointer points into the button itself.
const LibraryItemPtr* recordOf(sb::Button& button) {
    auto* p = dynamic_cast<PreviewButton*>(&button);
    return p ? &p->item : nullptr;
}

}  // namespace

// Uses the screen's own player when it has one, otherwise the shared player. Every preview step
// goes through this method.
FilePlayer& MasterViewController::previewPlayer() const {
    return previewPlayer_ ? *previewPlayer_ : *FilePlayer::sharedPlayer();
}

void MasterViewController::previewPress(sb::Button& button) {
    const LibraryItemPtr* rec = recordOf(button);
    if (!rec || !*rec) return;
    // Pressing the button of the item already playing stops it, so the button toggles playback.
    if (*rec == model_->playingItem()) {
        previewPlayer().stop();
        model_->setPlayingItem(nullptr);
        setPreviewState(&button, false);
        // Nothing left for the ring to follow.
        stopPlayTimer();
        return;
    }
    // Any other preview is stopped first, with its button reset, so only one item plays at a time.
    stopPreview();
    if (callbacks.onPreviewStarts) callbacks.onPreviewStarts();
    previewItem(*rec, &button);
}

void MasterViewController::previewItem(const LibraryItemPtr& item, sb::Button* button) {
    // A repeating 0.1-second timer moves the ring through updatePlayPos. A new timer is made only
    // when none is running.
    if (!isPlayTimerRunning())
        playTimer_ = sb::RunLoop::main().scheduleTimer(0.1, true, [this](sb::Timer&) { updatePlayPos(); });
    FilePlayer& player = previewPlayer();
    const std::filesystem::path url = item->path;
    // A file the player already has loaded is not loaded again. Otherwise MIDI files go to
    // loadMidiURL and everything else to loadAudioURL.
    bool loaded = player.url() && *player.url() == url;
    if (!loaded) loaded = Utils::fileIsMIDI(item->path) ? player.loadMidiURL(url) : player.loadAudioURL(url);
    if (!loaded) {
        setPreviewState(button, false);
        stopPlayTimer();
        return;
    }
    // Region, start time and fades are all set to 0 before playing, so no earlier settings carry
    // over.
    player.setRegionStart(0);
    player.setRegionEnd(0);
    player.setStartTime(0);
    player.setFadeIn(0);
    player.setFadeOut(0);
    player.play();
    setPreviewState(button, true);
    model_->setPlayingItem(item);
}

void MasterViewController::setPreviewState(sb::Button* button, bool playing) {
    if (playing) {
        // Without a button (its row not loaded yet) the preview plays without the ring.
        if (!button) {
            if (cycleView_) cycleView_->setHidden(true);
            return;
        }
        if (cycleView_) {
            // The single ring view is moved onto this button, so it leaves any button it was on
            // before.
            button->addSubview(cycleView_);
            updatePlayPos();
            cycleView_->setHidden(false);
        }
        button->setImage(sb::Image::named("preview_stop"));
        return;
    }
    if (!button) return;
    if (cycleView_ && cycleView_->superview() == button) cycleView_->setHidden(true);
    // The play image comes back through a 0.25-second flip transition.
    sb::View::transition(button->sharedFromThisView(), 0.25, sb::AnimationOptionTransitionFlipFromRight,
                         [button] { button->setImage(sb::Image::named("preview_play")); });
}

void MasterViewController::updatePlayPos() {
    if (!cycleView_) return;
    const FilePlayer& player = previewPlayer();
    // A file of no length has nothing played yet.
    cycleView_->setDotPos(player.length() > 0 ? player.currentTime() / player.length() : 0);
}

bool MasterViewController::isPlayTimerRunning() const { return playTimer_ && playTimer_->isValid(); }

void MasterViewController::stopPlayTimer() {
    // The timer is invalidated before it is dropped, so its callback stops firing.
    if (playTimer_) playTimer_->invalidate();
    playTimer_.reset();
}

void MasterViewController::stopPreview() {
    if (cycleView_) cycleView_->setHidden(true);
    stopPlayTimer();
    auto playing = model_->playingItem();
    if (!playing) return;
    previewPlayer().stop();
    model_->setPlayingItem(nullptr);
    // Only visible cells are searched; the button showing the stopped item goes back to its play
    // image.
    if (auto* t = tableView())
        for (auto& cell : t->visibleCells())
            if (auto b = std::dynamic_pointer_cast<sb::Button>(cell->accessoryView()))
                if (auto* rec = recordOf(*b); rec && *rec == playing) setPreviewState(b.get(), false);
}

sb::Button* MasterViewController::previewButtonForRow(int row) const {
    auto* t = tableView();
    if (!t) return nullptr;
    auto cell = t->cellForRow(sb::IndexPath::forRow(row, 0));
    // Returns null when there is no table, when the row's cell isn't loaded, or when its accessory
    // is not a Button.
    return cell ? dynamic_cast<sb::Button*>(cell->accessoryView().get()) : nullptr;
}

// When a file ends, the row of the playing item is found in the current list; if it appears more
// than once, the last match wins.
void MasterViewController::filePlayerDidFinish() {
    auto playing = model_->playingItem();
    if (!playing) return;
    auto list = model_->filelist();
    int row = -1;
    if (list)
        for (std::size_t i = 0; i < list->size(); ++i)
            if ((*list)[i] == playing) row = static_cast<int>(i);
    // The next row plays only if there is one and autoPlayNext is on. If the next row is a folder
    // or a non-audio file, nothing plays afterwards.
    if (row >= 0 && row + 1 < static_cast<int>(list->size()) && AudioEngine::autoPlayNext()) {
        setPreviewState(previewButtonForRow(row), false);
        model_->setPlayingItem(nullptr);
        const LibraryItemPtr next = (*list)[row + 1];
        if (!next->isDirectory() && Utils::fileIsAudio(next->path)) {
            if (auto* t = tableView()) t->scrollToRow(sb::IndexPath::forRow(row + 1, 0), sb::TableViewScrollPosition::None, true);
            previewItem(next, previewButtonForRow(row + 1));
        }
        return;
    }
    stopPreview();
    // When the app is in the background, AudioEngine::maybeStop is called after the preview stops.
    if (sb::Application::shared().state() == sb::Application::State::Background) AudioEngine::maybeStop();
}
