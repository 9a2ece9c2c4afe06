// The library screen's file operations: rename, move, zip and unzip, folder size,
// notes, new folders and new notes. They change the disk only; the rows follow through the
// directory watcher.
#include <filesystem>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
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
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"

namespace files = sb::files;
namespace ops = LibraryFileOps;

namespace {

// Wraps a name in single quotes for alert text.
std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

// Links are not followed, so a link whose target is gone still counts as an existing name.
bool existsHere(const std::string& path) { return files::fileExists(path, files::Links::noFollow); }

}  // namespace

// A shared pointer typed as this class, used for the weak captures in dialog and loop callbacks.
std::shared_ptr<MasterViewController> MasterViewController::self() {
    return std::static_pointer_cast<MasterViewController>(shared_from_this());
}

bool MasterViewController::isTablet() const { return traitCollection().idiom == sb::UserInterfaceIdiom::Pad; }

void MasterViewController::restoreSelection() {
    if (isTablet()) {
        selectCurrentPath();
        return;
    }
    if (auto* t = tableView())
        if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, true);
}

// Gives the new path of the open document when the open path lies at or under oldPath; nullopt
// otherwise.
std::optional<std::string> MasterViewController::followedPath(const std::string& oldPath, const std::string& newPath,
                                                              const std::string& openPath) {
    return ops::followedPath(oldPath, newPath, openPath);
}

// Every zip and unzip failure is shown under the same title.
void MasterViewController::errorMessage(const std::string& message) { Utils::showAlert("Could not (Un)Zip", message); }

// Rename.

void MasterViewController::renameAction(const LibraryItemPtr& item) {
    // System items are refused before any dialog opens.
    if (!item) return;
    const std::string name = sb::lastPathComponent(item->path);
    if (item->isSys) {
        Utils::showAlert("Oops", inQuotes(name) + " is a system item and can't be moved!");
        return;
    }
    std::weak_ptr<MasterViewController> weak = self();
    auto dialog = std::make_shared<EditNameViewController>();
    dialog->setName(name);
    dialog->setTitle("Rename");
    dialog->setCompletionBlock([weak, item](std::optional<std::string> newName) {
        auto s = weak.lock();
        if (!s) return;
        // A nullopt name means the dialog was cancelled; only the selection is restored.
        if (!newName) {
            s->restoreSelection();
            return;
        }
        // Every refusal leaves the dialog open so the name can be corrected.
        const std::string& from = item->path;
        if (!Utils::checkNotInbox(sb::appendingPathComponent(s->folder(), *newName))) return;
        auto renamed = ops::renameItem(*item, s->folder(), *newName);
        if (!renamed) {
            Utils::showAlert("Rename", renamed.error().message);
            return;
        }
        const std::string to = *renamed;
        // Edit mode ends without animation before the dialog goes away.
        s->setEditing(false, false);
        // A renamed folder takes the open document along; a renamed file becomes the open one.
        const std::string open = s->openPath();
        // For a file, moved is true only when it was the open document, so the document follows
        // its new name; otherwise the renamed file is opened. A folder changes the open path only
        // when the open document lies inside it.
        if (!item->isDirectory())
            s->setOpenPath(to, open == from);
        else if (auto followed = followedPath(from, to, open))
            s->setOpenPath(*followed, true);
        if (s->actionList_) s->actionList_->erase(item);
        s->dismiss(true, [weak] {
            if (auto s = weak.lock()) s->restoreSelection();
        });
    });
    dialog->showKeepExtension();
    EditNameViewController::presentFrom(*this, dialog);
}

// Move.

void MasterViewController::moveAction(const LibraryItemPtr& item) {
    // In edit mode every marked item is moved; otherwise the one item is. The set drops duplicate
    // paths, and a single system item cancels the whole move with an alert.
    std::set<std::string> sources;
    if (isEditing() && actionList_)
        for (const auto& selected : *actionList_) sources.insert(selected->path);
    else if (item)
        sources.insert(item->path);
    if (sources.empty()) return;
    for (const auto& source : sources) {
        if (Utils::pathIsSystemItem(source)) {
            Utils::showAlert("Oops", inQuotes(sb::lastPathComponent(source)) + " is a system item and can't be moved!");
            return;
        }
    }

    std::weak_ptr<MasterViewController> weak = self();
    // A second press while the picker goes away must not move anything again.
    auto answered = std::make_shared<bool>(false);
    auto done = [weak, sources, answered](std::optional<std::string> destination) {
        auto s = weak.lock();
        if (!s || *answered) return;
        *answered = true;
        // A nullopt destination means the picker was cancelled: nothing moves, but the picker is
        // still dismissed.
        if (destination) s->moveItems(sources, *destination);
        s->dismiss(true, [weak] {
            if (auto s = weak.lock()) s->restoreSelection();
        });
    };

    const std::string root = Utils::documentsURL().string();
    auto picker = std::make_shared<FolderViewController>();
    picker->setFolder(root);
    picker->setFolderLevel(0);
    picker->setTitle("Library");
    picker->setSources(sources);
    picker->setDoneBlock(done);
    // The whole stack at once, so the user starts in this screen's folder.
    std::vector<std::shared_ptr<sb::ViewController>> stack{picker};
    // One picker is pushed for each folder level between the root and this screen's folder, each
    // made from the level above.
    for (const auto& level : ops::levelsBelow(root, folder())) {
        picker = picker->viewControllerForSubFolder(level);
        stack.push_back(picker);
    }
    auto nav = Utils::makeNavCtrl2WithRoot(stack.front());
    nav->setViewControllers(std::move(stack), false);
    nav->setModalPresentationStyle(sb::ModalPresentationStyle::FormSheet);
    present(nav, true);
}

// Each source is moved on its own; a failure shows an alert and the rest continue. When a moved
// item is, or contains, the open document, the document follows it to its new place.
void MasterViewController::moveItems(const std::set<std::string>& sources, const std::string& destination) {
    for (const auto& from : sources) {
        auto moved = ops::moveItemInto(from, destination);
        if (!moved) {
            Utils::showAlert("Move item", moved.error().message);
            continue;
        }
        if (auto followed = ops::followedPath(from, *moved, openPath())) setOpenPath(*followed, true);
    }
    // A dated trash folder that the move emptied goes away.
    if (Utils::pathIsTrashcan(sb::deletingLastPathComponent(folder()))) Utils::maybeDeleteEmptyFolder(folder());
    // Marks are cleared by leaving edit mode once the move is done.
    if (isEditing()) setEditing(false, true);
}

// Zip.

void MasterViewController::zipAction(const LibraryItemPtr& item) {
    // The zip runs on a later turn of the main loop; if the screen is gone by then, nothing
    // happens.
    std::weak_ptr<MasterViewController> weak = self();
    sb::RunLoop::main().post([weak, item] {
        if (auto s = weak.lock()) s->zipItem(item);
    });
}

void MasterViewController::zipItem(const LibraryItemPtr& item) {
    if (!item) return;
    const std::string& path = item->path;
    // A file that is already a zip is offered for extraction instead of being zipped again.
    if (!item->isDirectory() && Utils::fileIsZip(path)) {
        unzip(item);
        return;
    }
    auto archive = ops::zipTarget(*item, folder());
    if (!archive) {
        Utils::showAlert("Sorry", archive.error().message);
        return;
    }
    auto keep = self();  // the progress below runs the main loop
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Compressing to Zip");
    // writeZip is synchronous, so capturing hud by reference is valid. Each progress step runs the
    // main loop for 0.01 s so the bar can redraw while the archive is written.
    auto zipped = ops::writeZip(path, *archive, folder(), [&hud](float fraction) {
        hud->progressBar().setProgress(fraction);
        sb::RunLoop::main().runFor(0.01);
    });
    if (zipped) {
        hud->makeAutoDismissMessage("Zipped");
        return;
    }
    // On failure the box closes at once and the error alert replaces it.
    hud->dismissNow();
    errorMessage(zipped.error().message);
}

// Unzip.

void MasterViewController::unzip(const LibraryItemPtr& item) {
    if (!item) return;
    // "No" opens the archive, "Yes" extracts it here.
    std::weak_ptr<MasterViewController> weak = self();
    auto alert = sb::AlertView::create("Unzip", "Do you want to extract the contents of this zip file?");
    // "No" is the cancel button and opens the archive as a document.
    alert->setCancelButtonIndex(alert->addButtonWithTitle("No", [weak, path = item->path] {
        if (auto s = weak.lock()) s->openFile(path);
    }));
    alert->addButtonWithTitle("Yes", [weak, path = item->path] {
        auto s = weak.lock();
        if (!s) return;
        s->unzip(path);
        // The tapped row is deselected first; restoreSelection then reselects the open document on
        // a tablet.
        if (auto* t = s->tableView())
            if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, true);
        s->restoreSelection();
    });
    alert->show();
}

// The archive is checked before the box is shown. Extraction runs synchronously into this screen's
// folder, and on success its result text is the message the box shows before it dismisses itself.
void MasterViewController::unzip(const std::string& archivePath) {
    if (!ZipArchive::canOpen(archivePath)) {
        Utils::showAlert("Sorry", "Could not open zip file.");
        return;
    }
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage("Unzipping " + sb::lastPathComponent(archivePath) + "...");
    auto extracted = ops::extractZip(archivePath, folder());
    if (extracted) {
        hud->makeAutoDismissMessage(*extracted);
        return;
    }
    hud->dismissNow();
    errorMessage(extracted.error().message);
}

// Folder size.

void MasterViewController::showFolderSize(const LibraryItemPtr& item) {
    if (!item) return;
    const std::string path = item->path;
    const std::string name = sb::lastPathComponent(path);
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage(inQuotes(name) + "\nCalculating size...");
    // The path and name are copied into the background task, so the size is computed without
    // touching the screen. The result message is posted back to the main loop.
    sb::DispatchQueue::global(sb::DispatchQueue::Priority::Background).async([path, name] {
        const std::string message = ops::folderSizeText(name, ops::folderSize(path));
        // The box stays a moment even for a small folder.
        sb::RunLoop::main().after(1.0, [message] { ProgressHUD::instance()->makeDismissMessage(message); });
    });
}

// Notes.

void MasterViewController::showOrMakeNote(const LibraryItemPtr& item) {
    // When an item's note path equals its own path, the item is itself a note and gets no note of
    // its own.
    if (!item || ops::notePath(item->path) == item->path) return;
    const auto note = ops::noteFile(item->path);
    if (!note) {
        Utils::showAlert("Sorry", "Could not create " + sb::lastPathComponent(ops::notePath(item->path)));
        return;
    }
    if (existsHere(*note)) {
        openFile(*note);
        return;
    }
    // The note is remembered before it exists so its arrival can be recognised, and forgotten
    // again if creation fails.
    Utils::rememberNewFile(*note);
    if (auto created = ops::createEmptyFile(*note); !created) {
        Utils::rememberNewFile(std::nullopt);
        Utils::showAlert("Sorry", created.error().message);
    }
}

// New folder and new notes.

void MasterViewController::addFolder() {
    std::weak_ptr<MasterViewController> weak = self();
    auto dialog = EditNameViewController::newFolderDialog(
        [weak]() -> std::optional<std::string> {
            // Once the screen is gone, the dialog gets nullopt in place of a folder.
            if (auto s = weak.lock()) return s->folder();
            return std::nullopt;
        },
        [weak](const std::string&) {
            if (auto s = weak.lock())
                s->dismiss(true, [weak] {
                    if (auto s = weak.lock()) s->restoreSelection();
                });
        });
    EditNameViewController::presentFrom(*this, dialog);
}

void MasterViewController::addNotes() {
    std::weak_ptr<MasterViewController> weak = self();
    auto dialog = std::make_shared<EditNameViewController>();
    // The default name is the current date and time, and ".txt" is appended to whatever name is
    // entered.
    dialog->setName(sb::formatDate(sb::now(), "yyyy-MM-dd HH:mm:ss"));
    dialog->setTitle("Create Notes");
    dialog->setCompletionBlock([weak](std::optional<std::string> name) {
        auto s = weak.lock();
        if (!s || !name) return;
        const std::string path = sb::appendingPathExtension(sb::appendingPathComponent(s->folder(), *name), "txt");
        // An existing name leaves the dialog open for another try.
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
            // Only a tablet reselects after creation.
            if (s && s->isTablet()) s->selectCurrentPath();
        });
    });
    EditNameViewController::presentFrom(*this, dialog);
}
