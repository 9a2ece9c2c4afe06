#pragma once
#include <functional>
#include <memory>

#include "platform/ui/Button.h"
#include "shared/LibraryItem.h"

namespace sb {
class TableView;
class Timer;
}  // namespace sb
class AudioEngine;
class CycleIndicatorView;
class FileListModel;
class FilePlayer;

// An audio row's preview button, holding the record it plays.
class PreviewButton : public sb::Button {
public:
    using sb::Button::Button;
    LibraryItemPtr item;
};

// The list preview of one library screen: an audio row's button plays its file in
// place through the player (the shared one unless another is set), a ring on the
// button follows the played fraction, and at the end of a file the next audio row
// plays when auto-preview is on. The playing record is the model's.
class ListPreview {
public:
    // The table whose rows hold the buttons.
    explicit ListPreview(std::function<sb::TableView*()> table);
    ~ListPreview();

    void setModel(std::shared_ptr<FileListModel> model) { model_ = std::move(model); }
    // The engine whose player previews and whose settings decide auto-preview and
    // stopping; it outlives the screen. Without one, an idle player of its own.
    void setEngine(AudioEngine* engine) { engine_ = engine; }
    AudioEngine* engine() const { return engine_; }
    // A player of its own in place of the engine's.
    void setPlayer(std::shared_ptr<FilePlayer> player) { player_ = std::move(player); }
    const std::shared_ptr<FilePlayer>& playerSet() const { return player_; }
    FilePlayer& player() const;
    LibraryItemPtr playingItem() const;

    // Makes the ring (hidden until a preview moves it onto its row's button).
    void makeRing();
    CycleIndicatorView* ring() const { return ring_.get(); }

    // A row's button: stops its own preview, or starts it after `starting` (which ends
    // other playback).
    void press(sb::Button& button, const std::function<void()>& starting);
    void play(const LibraryItemPtr& item, sb::Button* button);
    void setState(sb::Button* button, bool playing);
    void stop();
    // The previewed file ended: on to the next row when it is audio and auto-preview is on.
    void playerDidFinish();
    // The ring's position: the player's played fraction.
    void updatePosition();
    bool isTimerRunning() const;
    void stopTimer();
    // The preview button of a row; none for folders and files that are not audio.
    sb::Button* buttonForRow(int row) const;

private:
    std::function<sb::TableView*()> table_;
    std::shared_ptr<FileListModel> model_;
    AudioEngine* engine_ = nullptr;
    std::shared_ptr<FilePlayer> player_;
    mutable std::shared_ptr<FilePlayer> idle_;
    std::shared_ptr<CycleIndicatorView> ring_;
    std::shared_ptr<sb::Timer> timer_;
};
