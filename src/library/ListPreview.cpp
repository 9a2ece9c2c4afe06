/*
 * Previews a list row's file through the PreviewButton in the row's accessory view. The button
 * carries the row's item, and the model records which item is playing. press toggles a row between
 * playing and stopped. play loads the file (reusing it when already loaded), resets the player's
 * region and fades, and starts a 0.1-second main-loop timer that moves a ring on the button to the
 * played fraction. When a file ends, playerDidFinish either moves on to the next audio row or
 * stops. Nothing plays without a model.
 */
#include "library/ListPreview.h"

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/CycleIndicatorView.h"
#include "library/FileListModel.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "shared/FileKinds.h"

namespace {

// Only a PreviewButton carries an item; any other button gives null, and press ignores it.
const LibraryItemPtr* recordOf(sb::Button& button) {
    auto* p = dynamic_cast<PreviewButton*>(&button);
    return p ? &p->item : nullptr;
}

}  // namespace

ListPreview::ListPreview(std::function<sb::TableView*()> table) : table_(std::move(table)) {}

ListPreview::~ListPreview() { stopTimer(); }

// Picks the player in this order: the player set on this object, then the engine's file player,
// then an idle player made on first need and kept for later calls.
FilePlayer& ListPreview::player() const {
    if (player_) return *player_;
    if (engine_ && engine_->filePlayer()) return *engine_->filePlayer();
    if (!idle_) idle_ = std::make_shared<FilePlayer>();
    return *idle_;
}

LibraryItemPtr ListPreview::playingItem() const { return model_ ? model_->playingItem() : nullptr; }

// The ring sits 1 point inside a 40-point button and stays hidden until a preview plays.
void ListPreview::makeRing() {
    ring_ = std::make_shared<CycleIndicatorView>(sb::Rect(1, 1, 38, 38));
    ring_->setLineWidth(2);
    ring_->setColor(sb::Color::whiteLevel(0.7));
    ring_->setDotMode(2);
    ring_->setHidden(true);
}

// Pressing the playing row's button stops it and the timer. Pressing any other row's button first
// stops the current preview and resets its visible button, then calls starting before playing the
// new file.
void ListPreview::press(sb::Button& button, const std::function<void()>& starting) {
    const LibraryItemPtr* rec = recordOf(button);
    if (!rec || !*rec || !model_) return;
    if (*rec == model_->playingItem()) {
        player().stop();
        model_->setPlayingItem(nullptr);
        setState(&button, false);
        // Nothing left for the ring to follow.
        stopTimer();
        return;
    }
    stop();
    if (starting) starting();
    play(*rec, &button);
}

// The timer is scheduled only when none is running, so repeated plays share one timer. A player
// that already holds the file's URL is not reloaded. A load failure resets the button and the
// timer and leaves the model's playing item unchanged.
void ListPreview::play(const LibraryItemPtr& item, sb::Button* button) {
    if (!model_) return;
    if (!isTimerRunning()) timer_ = sb::RunLoop::main().scheduleTimer(0.1, true, [this](sb::Timer&) { updatePosition(); });
    FilePlayer& p = player();
    const std::filesystem::path url = item->path;
    bool loaded = p.url() && *p.url() == url;
    if (!loaded) loaded = Utils::fileIsMIDI(item->path) ? p.loadMidiURL(url) : p.loadAudioURL(url);
    if (!loaded) {
        setState(button, false);
        stopTimer();
        return;
    }
    // Region, start time and fades are set to 0 before each preview, so values from earlier use of
    // a shared player do not apply.
    p.setRegionStart(0);
    p.setRegionEnd(0);
    p.setStartTime(0);
    p.setFadeIn(0);
    p.setFadeOut(0);
    p.play();
    setState(button, true);
    model_->setPlayingItem(item);
}

// Adding the ring to this button also takes it off any button it was on before, since a view has
// one superview.
void ListPreview::setState(sb::Button* button, bool playing) {
    if (playing) {
        // Without a button (its row not loaded yet) the preview plays without the ring.
        if (!button) {
            if (ring_) ring_->setHidden(true);
            return;
        }
        if (ring_) {
            button->addSubview(ring_);
            updatePosition();
            ring_->setHidden(false);
        }
        button->setImage(sb::Image::named("preview_stop"));
        return;
    }
    if (!button) return;
    // The ring is hidden only if it is on this button, so turning off a stale button does not hide
    // the ring of the row that is playing now. The image then flips back to the play symbol.
    if (ring_ && ring_->superview() == button) ring_->setHidden(true);
    sb::View::transition(button->sharedFromThisView(), 0.25, sb::AnimationOptionTransitionFlipFromRight,
                         [button] { button->setImage(sb::Image::named("preview_play")); });
}

// Example: 3 seconds into a 12-second file puts the dot at 0.25.
void ListPreview::updatePosition() {
    if (!ring_) return;
    const FilePlayer& p = player();
    // A file of no length has nothing played yet.
    ring_->setDotPos(p.length() > 0 ? p.currentTime() / p.length() : 0);
}

bool ListPreview::isTimerRunning() const { return timer_ && timer_->isValid(); }

void ListPreview::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// The ring and timer are cleared even when nothing plays. Only visible cells are checked, and only
// the button whose item is the playing one is reset.
void ListPreview::stop() {
    if (ring_) ring_->setHidden(true);
    stopTimer();
    auto playing = playingItem();
    if (!playing) return;
    player().stop();
    model_->setPlayingItem(nullptr);
    if (auto* t = table_())
        for (auto& cell : t->visibleCells())
            if (auto b = std::dynamic_pointer_cast<sb::Button>(cell->accessoryView()))
                if (auto* rec = recordOf(*b); rec && *rec == playing) setState(b.get(), false);
}

// Gives null when there is no table, when the row's cell is not loaded, or when its accessory is
// not a button.
sb::Button* ListPreview::buttonForRow(int row) const {
    auto* t = table_();
    if (!t) return nullptr;
    auto cell = t->cellForRow(sb::IndexPath::forRow(row, 0));
    return cell ? dynamic_cast<sb::Button*>(cell->accessoryView().get()) : nullptr;
}

// The playing item's index is searched in the current list, because rows may have moved since the
// preview started.
void ListPreview::playerDidFinish() {
    auto playing = playingItem();
    if (!playing) return;
    auto list = model_->filelist();
    int row = -1;
    if (list)
        for (std::size_t i = 0; i < list->size(); ++i)
            if ((*list)[i] == playing) row = static_cast<int>(i);
    // Example: a preview ending on row 3 of 5 with auto-play on moves to row 4, but only if that
    // row is an audio file and not a folder; otherwise nothing new starts. On the last row, or
    // with auto-play off, everything stops, and in the background the engine is asked whether it
    // should stop too.
    if (row >= 0 && row + 1 < static_cast<int>(list->size()) && engine_ && engine_->autoPlayNext()) {
        setState(buttonForRow(row), false);
        model_->setPlayingItem(nullptr);
        const LibraryItemPtr next = (*list)[row + 1];
        if (!next->isDirectory() && Utils::fileIsAudio(next->path)) {
            if (auto* t = table_()) t->scrollToRow(sb::IndexPath::forRow(row + 1, 0), sb::TableViewScrollPosition::None, true);
            play(next, buttonForRow(row + 1));
        }
        return;
    }
    stop();
    if (sb::Application::shared().state() == sb::Application::State::Background && engine_) engine_->maybeStop();
}
