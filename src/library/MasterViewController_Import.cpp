// The library screen's imports: the "Import from:" sheet, files and folders from the
// desktop's file chooser, and songs from the music folder.
#include <string>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "library/Imports.h"
#include "library/MasterViewController.h"
#include "library/MediaPickerViewController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/services/FileChooser.h"
#include "platform/services/UserDirs.h"
#include "platform/ui/AlertController.h"

namespace fs = std::filesystem;

void MasterViewController::importDocPress(sb::View& button) {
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

void MasterViewController::documentPickerDidPickDocuments(const std::vector<std::string>& paths, bool folder) {
    const fs::path here = this->folder();
    std::string failedNames;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path source = fs::path(paths[i]).lexically_normal();
        const std::string name = (source.has_filename() ? source : source.parent_path()).filename().string();
        auto& hud = *ProgressHUD::instance();
        if (folder) {
            hud.progressBar().setProgress(1.0);
            hud.showWithMessage("Copying folder '" + name + "'...");
        }
        // Only the last of several files opens when it shows up in the list.
        const bool last = !folder && i + 1 == paths.size();
        auto copied = Imports::copyPickedItem(source, here, last);
        if (!copied) {
            sb::logf("ERROR copying %s to %s: %s", source.c_str(), (here / name).c_str(), copied.error().message.c_str());
            if (folder) {
                hud.makeDismissMessage("Sorry\n" + copied.error().message);
                continue;
            }
            failedNames += (failedNames.empty() ? "" : ", ") + name;
        } else if (folder) {
            hud.makeAutoDismissMessage("Copy done!");
        }
    }
    if (!failedNames.empty()) Utils::showAlert("Sorry", "Could not copy " + failedNames);
}

void MasterViewController::importSong() {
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
    if (songs.empty()) return;
    const MusicImport::Song song = songs.front();

    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Importing music...", self(), [this] { cancelMusicImport(); });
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
    if (musicImport_) musicImport_->cancel();
}
