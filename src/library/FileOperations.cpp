/*
 * Carries out the library screen's item actions with the user: each action checks its item, asks
 * through a dialog, alert or picker presented from the screen, hands the disk work to
 * LibraryFileOps and reports each failure as an alert. Callbacks hold the screen weakly, so one
 * answered after its screen has gone does nothing. Zipping, unzipping and folder sizing run on
 * global worker queues under the shared progress box and come back to the main queue or loop to
 * end it. A created file is remembered as the pending new file before it is written, so the list
 * can open it once it appears; a failed write forgets it again.
 */
#include "library/FileOperations.h"

#include <filesystem>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "library/Confirmation.h"
#include "library/EditNameViewController.h"
#include "library/FolderViewController.h"
#include "library/LibraryFileOps.h"
#include "library/MasterViewController.h"
#include "library/ZipArchive.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/TableView.h"
#include "shared/Categories.h"
#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "sonabinder/BuildConfig.h"

namespace files = sb::files;
namespace ops = LibraryFileOps;

namespace {

// Wraps a name in single quotes for alert texts, so "a.wav" becomes "'a.wav'".
std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

// Links::noFollow tests the path itself rather than where a symbolic link at that path points.
bool existsHere(const std::string& path) { return files::fileExists(path, files::Links::noFollow); }

// Shown when the mixer application answers the base scheme but refuses the add-player URL; the
// no-break space keeps the store's name on one line.
constexpr const char* kOutdatedVyr =
    "Your installed version of Vyr is outdated. Would you like to view it in the App\u00A0Store so you can update it?";

// Trashes and tells the user when the item stayed.
void trashReporting(const std::string& path, std::optional<sb::Date> timestamp) {
    // trashItems passes one stamp for a whole batch; single deletions pass none.
    if (auto trashed = ops::trashItem(path, timestamp); !trashed) Utils::showAlert("Sorry", trashed.error().message);
}

void refuseSystemItem(const LibraryItem& item) {
    // Shared by deleteItem and trashItems for items flagged isSys.
    Utils::showAlert("Oops", "'" + item.name() + "' is a system item and can't be deleted!");
}

// The download page on the maker's host taken from the build configuration.
std::string vyrDownloadPage() { return std::string(sb::config::kMakerHost) + "/vyr/download.php"; }

void offerVyrDownload(sb::ViewController& presenter, const std::string& message) {
    // Only a confirmed answer opens the page; declining leaves everything as it was.
    showConfirmationWithTitle(presenter, "Vyr", message, [](bool ok) {
        if (ok) sb::Application::shared().openURL(vyrDownloadPage());
    });
}

}  // namespace

void FileOperations::errorMessage(const std::string& message) { Utils::showAlert("Could not (Un)Zip", message); }

// Rename.

void FileOperations::renameAction(const LibraryItemPtr& item) {
    // A null item is ignored, and a system item is refused before any dialog opens.
    if (!item) return;
    const std::string name = sb::lastPathComponent(item->path);
    if (item->isSys) {
        Utils::showAlert("Oops", inQuotes(name) + " is a system item and can't be moved!");
        return;
    }
    // The completion runs whenever the user answers, so it holds the screen weakly and the item
    // strongly.
    std::weak_ptr<MasterViewController> weak = screen_.self();
    auto dialog = std::make_shared<EditNameViewController>();
    dialog->setName(name);
    dialog->setTitle("Rename");
    dialog->setCompletionBlock([weak, item](std::optional<std::string> newName) {
        auto s = weak.lock();
        if (!s) return;
        // Cancel gives no name: the selection comes back and nothing is renamed.
        if (!newName) {
            s->restoreSelection();
            return;
        }
        // Every refusal leaves the dialog open so the name can be corrected.
        const std::string& from = item->path;
        // A target that checkNotInbox refuses ends here, before anything on disk changes.
        if (!Utils::checkNotInbox(sb::appendingPathComponent(s->folder(), *newName))) return;
        auto renamed = ops::renameItem(*item, s->folder(), *newName);
        if (!renamed) {
            Utils::showAlert("Rename", renamed.error().message);
            return;
        }
        const std::string to = *renamed;
        // onItemMoved lets the screen's owner follow the old path to the new one.
        if (s->callbacks.onItemMoved) s->callbacks.onItemMoved(from, to);
        // Edit mode ends without animation before the open document is moved along.
        s->setEditing(false, false);
        // A renamed folder takes the open document along; a renamed file becomes the open one.
        const std::string open = s->openedPath();
        // Renaming the open "a.wav" to "b.wav" calls setOpenPath("b.wav", true); renaming any
        // other file passes false.
        if (!item->isDirectory())
            s->setOpenPath(to, open == from);
        else if (auto followed = ops::followedPath(from, to, open))
            s->setOpenPath(*followed, true);
        // The record leaves the action list, since its old path is gone from disk.
        if (s->actionList_) s->actionList_->erase(item);
        // The selection is restored only after the dialog has gone, again through the weak
        // pointer.
        s->dismiss(true, [weak] {
            if (auto s = weak.lock()) s->restoreSelection();
        });
    });
    dialog->showKeepExtension();
    EditNameViewController::presentFrom(screen_, dialog);
}

// Move.

void FileOperations::moveAction(const LibraryItemPtr& item) {
    // A set, so each path is moved once and in sorted order.
    std::set<std::string> sources;
    // In edit mode the selection wins over the pressed item.
    if (screen_.isEditing() && screen_.actionList())
        for (const auto& selected : *screen_.actionList()) sources.insert(selected->path);
    else if (item)
        sources.insert(item->path);
    // No selection and no item: no picker opens.
    if (sources.empty()) return;
    // One system item among the sources refuses the whole move, before the picker opens.
    for (const auto& source : sources) {
        if (Utils::pathIsSystemItem(source)) {
            Utils::showAlert("Oops", inQuotes(sb::lastPathComponent(source)) + " is a system item and can't be moved!");
            return;
        }
    }

    std::weak_ptr<MasterViewController> weak = screen_.self();
    // A second press while the picker goes away must not move anything again.
    auto answered = std::make_shared<bool>(false);
    // The picker's done block gets nullopt on cancel; a destination moves the sources copied in
    // when the picker opened.
    auto done = [weak, sources, answered](std::optional<std::string> destination) {
        auto s = weak.lock();
        if (!s || *answered) return;
        *answered = true;
        // Moves through the locked screen's fileOps(), since the block captures no this.
        if (destination) s->fileOps().moveItems(sources, *destination);
        s->dismiss(true, [weak] {
            if (auto s = weak.lock()) s->restoreSelection();
        });
    };

    // The picker's root is the Documents folder at level 0, titled "Library".
    const std::string root = Utils::documentsURL().string();
    auto picker = std::make_shared<FolderViewController>();
    picker->setFolder(root);
    picker->setFolderLevel(0);
    picker->setTitle("Library");
    picker->setSources(sources);
    picker->setDoneBlock(done);
    // The whole stack at once, so the user starts in this screen's folder.
    std::vector<std::shared_ptr<sb::ViewController>> stack{picker};
    // Each level that levelsBelow answers adds the next sub-picker, so the stack ends at the
    // screen's folder.
    for (const auto& level : ops::levelsBelow(root, screen_.folder())) {
        picker = picker->viewControllerForSubFolder(level);
        stack.push_back(picker);
    }
    // The navigation controller is made with the first picker, then given the whole stack without
    // animation.
    auto nav = Utils::makeNavCtrl2WithRoot(stack.front());
    nav->setViewControllers(std::move(stack), false);
    nav->setModalPresentationStyle(sb::ModalPresentationStyle::FormSheet);
    screen_.present(nav, true);
}

void FileOperations::moveItems(const std::set<std::string>& sources, const std::string& destination) {
    // Each source is tried on its own: a failure alerts and the loop goes on to the next.
    for (const auto& from : sources) {
        auto moved = ops::moveItemInto(from, destination);
        if (!moved) {
            Utils::showAlert("Move item", moved.error().message);
            continue;
        }
        // After each successful move the owner hears of it, and the open path follows when
        // followedPath maps it.
        if (screen_.callbacks.onItemMoved) screen_.callbacks.onItemMoved(from, *moved);
        if (auto followed = ops::followedPath(from, *moved, screen_.openedPath())) screen_.setOpenPath(*followed, true);
    }
    // A dated trash folder that the move emptied goes away.
    const std::string& folder = screen_.folder();
    // Only a screen whose folder sits directly in the trash can is checked; maybeDeleteEmptyFolder
    // decides from its contents.
    if (Utils::pathIsTrashcan(sb::deletingLastPathComponent(folder))) Utils::maybeDeleteEmptyFolder(folder);
    // Edit mode ends, animated, once every source has been tried.
    if (screen_.isEditing()) screen_.setEditing(false, true);
}

// Zip.

void FileOperations::zipAction(const LibraryItemPtr& item) {
    std::weak_ptr<MasterViewController> weak = screen_.self();
    // Posting defers the work to a later pass of the main loop; the weak pointer drops it when the
    // screen has gone first.
    sb::RunLoop::main().post([weak, item] {
        if (auto s = weak.lock()) s->fileOps().zipItem(item);
    });
}

void FileOperations::zipItem(const LibraryItemPtr& item) {
    if (!item) return;
    const std::string& path = item->path;
    // A file that is already a zip is offered for extraction instead of being packed again.
    if (!item->isDirectory() && Utils::fileIsZip(path)) {
        unzip(item);
        return;
    }
    // zipTarget answers the archive to write in the screen's folder, or an error that ends here
    // with an alert.
    auto archive = ops::zipTarget(*item, screen_.folder());
    if (!archive) {
        Utils::showAlert("Sorry", archive.error().message);
        return;
    }
    // The bar starts at zero and is fed by progress from the worker.
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Compressing to Zip");
    // The work runs on a worker so the window stays live; the box follows it even when
    // this screen has gone.
    sb::DispatchQueue::global().async([path, archive = *archive, folder = screen_.folder()] {
        // The captures are copies, so the worker needs nothing from the screen; it reports
        // fractions through postProgress and hands its result to the main queue.
        auto zipped = ops::writeZip(path, archive, folder, [](float fraction) { ProgressHUD::postProgress(fraction); });
        sb::DispatchQueue::mainQueue().async([zipped] {
            auto hud = ProgressHUD::instance();
            // Success turns the box into a message that goes away by itself; failure removes it at
            // once and shows the error alert.
            if (zipped) {
                hud->makeAutoDismissMessage("Zipped");
                return;
            }
            hud->dismissNow();
            errorMessage(zipped.error().message);
        });
    });
}

// Unzip.

void FileOperations::unzip(const LibraryItemPtr& item) {
    if (!item) return;
    // "No" opens the archive, "Yes" extracts it here.
    std::weak_ptr<MasterViewController> weak = screen_.self();
    auto alert = sb::AlertView::create("Unzip", "Do you want to extract the contents of this zip file?");
    // Both buttons capture the path rather than the item and look the screen up again when tapped.
    alert->setCancelButtonIndex(alert->addButtonWithTitle("No", [weak, path = item->path] {
        if (auto s = weak.lock()) s->openFile(path);
    }));
    alert->addButtonWithTitle("Yes", [weak, path = item->path] {
        auto s = weak.lock();
        if (!s) return;
        // The string overload does the extraction; the table's selected row is then cleared and
        // the selection restored.
        s->fileOps().unzip(path);
        if (auto* t = s->tableView())
            if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, true);
        s->restoreSelection();
    });
    alert->show();
}

void FileOperations::unzip(const std::string& archivePath) {
    // canOpen is checked before any box appears, so an unreadable archive only alerts.
    if (!ZipArchive::canOpen(archivePath)) {
        Utils::showAlert("Sorry", "Could not open zip file.");
        return;
    }
    auto hud = ProgressHUD::instance();
    // The bar is shown full because extractZip is given no progress callback.
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage("Unzipping " + sb::lastPathComponent(archivePath) + "...");
    sb::DispatchQueue::global().async([archivePath, folder = screen_.folder()] {
        auto extracted = ops::extractZip(archivePath, folder);
        sb::DispatchQueue::mainQueue().async([extracted] {
            auto hud = ProgressHUD::instance();
            if (extracted) {
                // Success shows extractZip's message; entries it skipped come as a second alert.
                hud->makeAutoDismissMessage(extracted->message);
                if (!extracted->skipped.empty()) Utils::showAlert("Unzip", extracted->skipped);
                return;
            }
            hud->dismissNow();
            errorMessage(extracted.error().message);
        });
    });
}

// Folder size.

void FileOperations::showFolderSize(const LibraryItemPtr& item) {
    if (!item) return;
    const std::string path = item->path;
    const std::string name = sb::lastPathComponent(path);
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage(inQuotes(name) + "\nCalculating size...");
    // folderSize runs at background priority and folderSizeText turns its result into the box's
    // text.
    sb::DispatchQueue::global(sb::DispatchQueue::Priority::Background).async([path, name] {
        const std::string message = ops::folderSizeText(name, ops::folderSize(path));
        // The box stays a moment even for a small folder.
        sb::RunLoop::main().after(1.0, [message] { ProgressHUD::instance()->makeDismissMessage(message); });
    });
}

// Notes.

void FileOperations::showOrMakeNote(const LibraryItemPtr& item) {
    // When notePath maps the item to itself the item is already a note, and no note of a note is
    // made.
    if (!item || ops::notePath(item->path) == item->path) return;
    // noteFile answers the note's path or nothing; nothing alerts with notePath's file name.
    const auto note = ops::noteFile(item->path);
    if (!note) {
        Utils::showAlert("Sorry", "Could not create " + sb::lastPathComponent(ops::notePath(item->path)));
        return;
    }
    // An existing note just opens.
    if (existsHere(*note)) {
        screen_.openFile(*note);
        return;
    }
    // The path is remembered before the file is written so the list opens it when the watcher
    // reports it; a failed write forgets it.
    Utils::rememberNewFile(*note);
    if (auto created = ops::createEmptyFile(*note); !created) {
        Utils::rememberNewFile(std::nullopt);
        Utils::showAlert("Sorry", created.error().message);
    }
}

// New folder and new notes.

void FileOperations::addFolder() {
    std::weak_ptr<MasterViewController> weak = screen_.self();
    // The first block answers the folder to create in when asked, or nothing once the screen is
    // gone; the second ignores the name it gets and dismisses the dialog.
    auto dialog = EditNameViewController::newFolderDialog(
        [weak]() -> std::optional<std::string> {
            if (auto s = weak.lock()) return s->folder();
            return std::nullopt;
        },
        [weak](const std::string&) {
            if (auto s = weak.lock())
                s->dismiss(true, [weak] {
                    if (auto s = weak.lock()) s->restoreSelection();
                });
        });
    EditNameViewController::presentFrom(screen_, dialog);
}

void FileOperations::addNotes() {
    std::weak_ptr<MasterViewController> weak = screen_.self();
    auto dialog = std::make_shared<EditNameViewController>();
    // Proposes the current date and time as the name, in a form whose alphabetical order is also
    // time order.
    dialog->setName(sb::formatDate(sb::now(), "yyyy-MM-dd HH:mm:ss"));
    dialog->setTitle("Create Notes");
    dialog->setCompletionBlock([weak](std::optional<std::string> name) {
        auto s = weak.lock();
        if (!s || !name) return;
        // The typed name gets a "txt" extension inside the screen's folder.
        const std::string path = sb::appendingPathExtension(sb::appendingPathComponent(s->folder(), *name), "txt");
        // An existing item of that name is refused with the dialog still open.
        if (existsHere(path)) {
            Utils::showAlert("Oops", "An item already exists with that name");
            return;
        }
        Utils::rememberNewFile(path);
        if (auto created = ops::createEmptyFile(path); !created) {
            Utils::rememberNewFile(std::nullopt);
            Utils::showAlert("Create Notes", created.error().message);
            return;
        }
        s->dismiss(true, [weak] {
            auto s = weak.lock();
            // On a tablet the list selects the open document's row again after the dialog goes.
            if (s && s->isTablet()) s->selectCurrentPath();
        });
    });
    EditNameViewController::presentFrom(screen_, dialog);
}

// Deleting and trashing.

void FileOperations::deleteItem(const LibraryItemPtr& item) {
    if (!item) return;
    // The menu and the swipe never offer it; a caller that tries anyway is refused.
    if (item->isSys) {
        refuseSystemItem(*item);
        return;
    }
    // A file is trashed at once; a folder asks first.
    if (!item->isDirectory()) {
        trashReporting(item->path, std::nullopt);
        return;
    }
    // Inside the trash the action is called "Delete", elsewhere "Trash"; the same word names the
    // alert and its button.
    const std::string word = Utils::pathIsInsideTrashcan(item->path) ? "Delete" : "Trash";
    auto alert = sb::AlertView::create(word + " folder?", "Including all items and subfolders in the folder.", nullptr,
                                       "Cancel");
    // Only the button with that word trashes; "Cancel" does nothing.
    alert->addButtonWithTitle(word, [path = item->path] { trashReporting(path, std::nullopt); });
    alert->show();
}

void FileOperations::trashItems(const std::vector<LibraryItemPtr>& items) {
    // One stamp for the batch: everything lands in one dated folder.
    const sb::Date stamp = sb::now();
    // Null items are skipped and system items refused one at a time; the rest still go.
    for (const auto& item : items) {
        if (!item) continue;
        if (item->isSys) {
            refuseSystemItem(*item);
            continue;
        }
        trashReporting(item->path, stamp);
    }
    if (screen_.isEditing()) screen_.setEditing(false, true);
}

// Sharing.

void FileOperations::exportDocAction(sb::View* anchor) {
    std::vector<std::string> urls;
    const auto& selection = screen_.actionList();
    // In edit mode the selection's file URLs are gathered through setByMappingObjectsWithBlock;
    // otherwise the item at editingRow_ is used, if there is one.
    if (screen_.isEditing() && selection) {
        auto mapped = setByMappingObjectsWithBlock(
            *selection, [](const LibraryItemPtr& item) { return sb::ActivityViewController::fileURL(item->path); });
        urls.assign(mapped.begin(), mapped.end());
    } else if (auto item = screen_.model().itemAt(screen_.editingRow_)) {
        urls.push_back(sb::ActivityViewController::fileURL(item->path));
    }
    share(std::move(urls), anchor);
}

void FileOperations::share(std::vector<std::string> urls, sb::View* anchor) {
    // No URLs opens no sheet; on a tablet the sheet points at the anchor's bounds as a popover.
    if (urls.empty()) return;
    auto sheet = sb::ActivityViewController::create(std::move(urls));
    if (anchor && screen_.isTablet()) sheet->setPopoverSource(anchor->sharedFromThisView(), anchor->bounds());
    screen_.present(sheet, true);
}

// The maker's mixer application.

void FileOperations::sendToVyr(std::optional<std::string> fileURL) {
    auto& app = sb::Application::shared();
    // No handler for the base scheme means the application is not installed: its download is
    // offered.
    if (!app.canOpenURL("vyr.audiobus:")) {
        offerVyrDownload(screen_, sb::config::kVyrPresentation);
        return;
    }
    // Without a file the application is only opened.
    if (!fileURL) {
        app.openURL("vyr.audiobus:");
        return;
    }
    // The resource specifier: what follows "file:", the slashes and the escaped path.
    const std::string url = "vyr.addplayer:" + fileURL->substr(fileURL->find(':') + 1);
    // A handler for the base scheme that refuses the add-player URL is taken as an outdated
    // install.
    if (app.canOpenURL(url))
        app.openURL(url);
    else
        offerVyrDownload(screen_, kOutdatedVyr);
}
