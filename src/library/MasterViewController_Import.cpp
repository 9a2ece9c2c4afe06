// The library screen's imports: the "Import from:" sheet, files and folders from the
// desktop's file chooser, and songs from the music folder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "library/Imports.h"
#include "library/MasterViewController.h"
#include "library/MediaPickerViewController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/FileChooser.h"
#include "platform/services/UserDirs.h"
#include "platform/ui/AlertController.h"
#include "shared/PendingNewFile.h"

namespace fs = std::filesystem;

void MasterViewController::importDocPress(sb::View& button) {
    // Every action reaches the screen through a weak pointer, so a tap after the screen is gone
    // does nothing. The Dropbox entry appears only when the application supplied its callback, and
    // on a tablet the sheet is anchored to the pressed button.
    auto sheet = sb::AlertController::create("Import from:", "", sb::AlertControllerStyle::ActionSheet);
    std::weak_ptr<MasterViewController> weak = self();
    auto run = [weak](std::function<void(MasterViewController&)> op) {
        return [weak, op = std::move(op)](sb::AlertAction&) {
            if (auto s = weak.lock()) op(*s);
        };
    };
    sheet->addAction(sb::AlertAction::create("Cancel", sb::AlertAction::Style::Cancel));
    if (callbacks.onImportDropbox)
        sheet->addAction(sb::AlertAction::create("Dropbox", sb::AlertAction::Style::Default,
                                                 run([](MasterViewController& s) { s.importDropbox(); })));
    sheet->addAction(sb::AlertAction::create("Music Library", sb::AlertAction::Style::Default,
                                             run([](MasterViewController& s) { s.importSong(); })));
    sheet->addAction(sb::AlertAction::create("Pick File(s)", sb::AlertAction::Style::Default,
                                             run([](MasterViewController& s) { s.pickDocuments(false); })));
    sheet->addAction(sb::AlertAction::create("Pick Folder", sb::AlertAction::Style::Default,
                                             run([](MasterViewController& s) { s.pickDocuments(true); })));
    if (isTablet()) sheet->setPopoverSource(button.sharedFromThisView(), button.bounds());
    present(sheet, true);
}

void MasterViewController::pickDocuments(bool folder) {
    std::weak_ptr<MasterViewController> weak = self();
    auto mode = folder ? sb::FileChooser::Mode::Folder : sb::FileChooser::Mode::Files;
    // A falsy result means the chooser could not be shown. A nullopt in the callback means the
    // user cancelled.
    auto st = sb::FileChooser::shared().choose(
        mode, folder ? "Pick Folder" : "Pick File(s)", [weak, folder](std::optional<sb::FileChooser::Paths> paths) {
            auto s = weak.lock();
            if (!s) return;
            if (paths)
                s->documentPickerDidPickDocuments(*paths, folder);
            else
                s->documentPickerWasCancelled();
        });
    if (!st) Utils::showAlert("Sorry", "Something went wrong, could not open Document Picker. Please try again!");
}

void MasterViewController::documentPickerWasCancelled() { sb::logLine("doc picker view cancelled"); }

// One run of chosen items copied in on a worker, item after item, under the progress
// box. Each copy is made in a private temporary folder and then placed on the main
// thread, where Cancel is pressed: an item placed is done and stays, the one in hand
// when Cancel comes is removed, and the rest are not begun.
class PickedCopy {
public:
    std::vector<fs::path> sources;
    fs::path folder;
    bool folderPick = false;
    std::atomic<bool> cancelled{false};
    std::function<void()> onEnd;  // main thread, once

    // A path ending in a separator has an empty file name, so the parent's name is used instead.
    // For example, "/x/Songs/" gives "Songs".
    static std::string message(const fs::path& source, bool folderPick) {
        const std::string name = (source.has_filename() ? source : source.parent_path()).filename().string();
        return (folderPick ? "Copying folder '" : "Copying file '") + name + "'...";
    }

    // The flag is read by the worker through the progress callback between chunks, and by place on
    // the main thread; the box closes at once.
    void cancel() {
        cancelled.store(true);
        ProgressHUD::instance()->dismissNow();
    }

    // The worker's part.
    static void run(const std::shared_ptr<PickedCopy>& job) {
        // The total is summed before any copying, and progress is posted in thousandths only when
        // the value changes. For example, 500 of 2000 bytes gives 250, shown as 0.25. A zero total
        // always reports 0.
        std::uint64_t total = 0, done = 0;
        for (const auto& source : job->sources) total += Imports::pickedItemSize(source);
        int told = -1;  // thousandths last told
        auto progress = [&](std::uint64_t bytes) {
            done += bytes;
            const int now = total ? static_cast<int>(std::min(done, total) * 1000 / total) : 0;
            if (now != told) {
                told = now;
                ProgressHUD::postProgress(now / 1000.0);
            }
            // Returning false tells the staging copy to stop as soon as Cancel has been pressed.
            return !job->cancelled.load();
        };
        for (std::size_t i = 0; i < job->sources.size() && !job->cancelled.load(); ++i) {
            const fs::path& source = job->sources[i];
            // The first item's message was shown when the box opened, so only later items update
            // the label.
            if (i > 0)
                sb::DispatchQueue::mainQueue().async([job, text = message(source, job->folderPick)] {
                    if (job->cancelled.load()) return;
                    auto& hud = *ProgressHUD::instance();
                    hud.label().setText(text);
                    hud.updateBoxFrameAnimated(false);
                });
            auto staged = Imports::stagePickedItem(source, job->folder, progress);
            // A cancelled stage stops the loop without placing anything. Any other error still
            // goes to place, which records it as a failure.
            if (!staged && staged.error().code == ECANCELED) break;
            // Only the last of several files opens when it shows up in the list.
            const bool last = !job->folderPick && i + 1 == job->sources.size();
            // A synchronous call: the worker waits until the item is placed or discarded, so a
            // Cancel pressed on the main thread falls cleanly between two items. The by-reference
            // capture is valid only because the call waits.
            sb::DispatchQueue::mainQueue().sync([&] { job->place(source, staged, last); });
        }
        // Runs after every item has been handled or the loop has stopped, whichever comes first.
        sb::DispatchQueue::mainQueue().async([job] { job->finish(); });
    }

private:
    void place(const fs::path& source, const sb::Result<Imports::StagedItem>& staged, bool last) {
        // The item in hand when Cancel arrived has its temporary folder removed and is not placed.
        if (cancelled.load()) {
            if (staged) (void)sb::files::removeItem(staged->folder);
            return;
        }
        // A staging error is carried over as a placing error, so both are reported the same way.
        auto placed = staged ? Imports::placeStagedItem(*staged, folder, last) : sb::Result<fs::path>(staged.error());
        if (placed) return;
        // The last file will not arrive, so it is no longer remembered as new.
        if (last) Utils::rememberNewFile(std::nullopt);
        sb::logf("ERROR copying %s to %s: %s", source.c_str(), (folder / source.filename()).c_str(),
                 placed.error().message.c_str());
        // A folder pick keeps the error message; a file pick keeps the file's name for one
        // combined alert.
        failures_.push_back(folderPick ? placed.error().message : source.filename().string());
    }

    void finish() {
        // onEnd is moved out before it is called, so it runs at most once; it releases the
        // screen's hold on the job.
        auto end = std::move(onEnd);
        if (end) end();
        // After a cancel the box is already closed, so no result is shown.
        if (cancelled.load()) return;
        auto& hud = *ProgressHUD::instance();
        if (failures_.empty()) {
            hud.makeAutoDismissMessage("Copy done!");
        } else if (folderPick) {
            // Only the first failure of a folder pick is shown.
            hud.makeDismissMessage("Sorry\n" + failures_.front());
        } else {
            std::string names;
            for (const auto& n : failures_) names += (names.empty() ? "" : ", ") + n;
            hud.dismissNow();
            Utils::showAlert("Sorry", "Could not copy " + names);
        }
    }

    std::vector<std::string> failures_;  // main thread
};

void MasterViewController::documentPickerDidPickDocuments(const std::vector<std::string>& paths, bool folder) {
    if (paths.empty()) return;
    auto job = std::make_shared<PickedCopy>();
    // Paths are normalised, so a trailing separator or a dot segment does not change the name used
    // in messages.
    for (const auto& p : paths) job->sources.push_back(fs::path(p).lexically_normal());
    job->folder = this->folder();
    job->folderPick = folder;
    std::weak_ptr<MasterViewController> weak = self();
    job->onEnd = [weak] {
        if (auto s = weak.lock()) s->pickedCopy_.reset();
    };
    // The job is held by the screen until finish, and also by the worker task; the box's cancel
    // handler holds it only weakly.
    pickedCopy_ = job;
    auto& hud = *ProgressHUD::instance();
    hud.progressBar().setProgress(0);
    std::weak_ptr<PickedCopy> weakJob = job;
    hud.showWithMessage(PickedCopy::message(job->sources.front(), folder), job, [weakJob] {
        if (auto j = weakJob.lock()) j->cancel();
    });
    sb::DispatchQueue::global().async([job] { PickedCopy::run(job); });
}

void MasterViewController::importSong() {
    // The picker is created once, and only when the music folder exists. Later calls reuse it, but
    // its pick and cancel blocks are set again each time.
    if (!mediaPicker_) {
        const fs::path music = sb::musicFolder();
        if (sb::files::isDirectory(music)) {
            mediaPicker_ = std::make_shared<MediaPickerViewController>(music);
            mediaPicker_->setPreferredContentSize({500, 600});
            mediaPickerNav_ = Utils::makeNavCtrl2WithRoot(mediaPicker_);
            mediaPickerNav_->setPreferredContentSize({500, 600});
        }
    }
    if (!mediaPicker_) {
        Utils::showAlert("Sorry", "Could not access music library");
        return;
    }
    std::weak_ptr<MasterViewController> weak = self();
    mediaPicker_->setPickBlock([weak](const std::vector<MusicImport::Song>& songs) {
        if (auto s = weak.lock()) s->mediaPickerDidPickMediaItems(songs);
    });
    mediaPicker_->setCancelBlock([weak] {
        if (auto s = weak.lock()) s->mediaPickerDidCancel();
    });
    mediaPickerNav_->setModalPresentationStyle(sb::ModalPresentationStyle::FormSheet);
    present(mediaPickerNav_, true);
}

void MasterViewController::mediaPickerDidCancel() { dismiss(true); }

void MasterViewController::mediaPickerDidPickMediaItems(const std::vector<MusicImport::Song>& songs) {
    dismiss(true);
    // Only the first chosen song is imported.
    if (songs.empty()) return;
    const MusicImport::Song song = songs.front();

    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Importing music...", self(), [this] { cancelMusicImport(); });
    // The box is already shown when a missing file is found, so it is dismissed before the alert.
    if (!sb::files::fileExists(song.path)) {
        hud->dismiss();
        Utils::showAlert("Music import", "The song is not available on this device");
        return;
    }

    std::weak_ptr<MasterViewController> weak = self();
    // The box is the process's: it follows the import even when this screen has gone.
    musicImport_ = MusicImport::start(
        song, folder(), [hud](double progress) { hud->progressBar().setProgress(progress); },
        [weak, hud](const MusicImport::End& end) {
            // Each outcome closes the box its own way: success shows a message that dismisses
            // itself, a cancel closes it at once, and a failure closes it before the alert. The
            // screen's handle is released only if the screen still exists.
            switch (end.outcome) {
                case MusicImport::Outcome::Imported:
                    hud->makeAutoDismissMessage("Imported music");
                    break;
                case MusicImport::Outcome::Cancelled:
                    hud->dismissNow();
                    break;
                case MusicImport::Outcome::Failed:
                    hud->dismiss();
                    Utils::showAlert("Music import", end.message);
                    break;
            }
            if (auto s = weak.lock()) s->musicImport_.reset();
        });
}

void MasterViewController::cancelMusicImport() {
    // Does nothing when no import is running.
    if (musicImport_) musicImport_->cancel();
}
