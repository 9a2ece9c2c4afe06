// The library screen's file operations: rename, move, zip and unzip, folder size,
// notes, new folders and new notes. They change the disk only; the rows follow through the
// directory watcher.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "controls/ProgressHUD.h"
#include "library/EditNameViewController.h"
#include "library/FolderViewController.h"
#include "library/MasterViewController.h"
#include "library/MyNavigationController.h"
#include "library/Utils.h"
#include "library/ZipArchive.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"

namespace files = sb::files;

namespace {

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

bool existsHere(const std::string& path) { return files::fileExists(path, files::Links::noFollow); }

// A new empty file; never replaces one. The error in plain words, or empty.
std::string createEmptyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

// Whether the folder is the item or lies inside it, links resolved. The item itself
// is not resolved: a link may go into the folder it points to.
bool isSameOrInside(const std::string& folder, const std::string& item) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path inside = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path self = fs::weakly_canonical(fs::path(item).parent_path(), ec) / fs::path(item).filename();
    if (ec) return false;
    const auto rel = inside.lexically_relative(self);
    return !rel.empty() && *rel.begin() != "..";
}

// The folders from just below the root down to the folder, top first; none when the
// folder is the root or lies outside it.
std::vector<std::string> levelsBelow(const std::string& root, const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path rel = fs::path(folder).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    std::vector<std::string> out;
    if (rel.empty() || rel == "." || *rel.begin() == "..") return out;
    std::string path = root;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        path = sb::appendingPathComponent(path, part.string());
        out.push_back(path);
    }
    return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

// The answer to the unzip question, for the archive it was asked about.
class UnzipQuestion : public sb::AlertViewDelegate {
public:
    UnzipQuestion(std::weak_ptr<MasterViewController> screen, std::string path)
        : screen_(std::move(screen)), path_(std::move(path)) {}

    void alertViewDidDismissWithButtonIndex(sb::AlertView& alert, int index) override {
        auto s = screen_.lock();
        if (!s) return;
        if (index == alert.cancelButtonIndex()) {
            s->openFile(path_);
            return;
        }
        s->unzip(path_);
        if (auto* t = s->tableView())
            if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, true);
        s->restoreSelection();
    }

private:
    std::weak_ptr<MasterViewController> screen_;
    std::string path_;
};

}  // namespace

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

std::optional<std::string> MasterViewController::followedPath(const std::string& oldPath, const std::string& newPath,
                                                              const std::string& openPath) {
    if (openPath == oldPath) return newPath;
    // A sibling that only shares the start of the name (Drum, Drums) is not inside.
    if (openPath.size() > oldPath.size() && openPath.compare(0, oldPath.size(), oldPath) == 0 &&
        openPath[oldPath.size()] == '/')
        return newPath + openPath.substr(oldPath.size());
    return std::nullopt;
}

void MasterViewController::errorMessage(const std::string& message) { Utils::showAlert("Could not (Un)Zip", message); }

// Rename.

void MasterViewController::renameAction(const LibraryItemPtr& item) {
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
        if (!newName) {
            s->restoreSelection();
            return;
        }
        // Every refusal leaves the dialog open so the name can be corrected.
        const std::string& from = item->path;
        const std::string to = sb::appendingPathComponent(s->folder(), *newName);
        if (!Utils::checkNotInbox(to)) return;
        if (existsHere(to)) {
            Utils::showAlert("Rename", "An item with that name already exists!");
            return;
        }
        if (auto moved = files::moveItemNoReplace(from, to); !moved) {
            Utils::showAlert("Rename", moved.error().message);
            return;
        }
        s->setEditing(false, false);
        // A renamed folder takes the open document along; a renamed file becomes the open one.
        const std::string open = s->openPath();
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
    for (const auto& level : levelsBelow(root, folder())) {
        picker = picker->viewControllerForSubFolder(level);
        stack.push_back(picker);
    }
    auto nav = Utils::makeNavCtrl2WithRoot(stack.front());
    nav->setViewControllers(std::move(stack), false);
    nav->setModalPresentationStyle(sb::ModalPresentationStyle::FormSheet);
    present(nav, true);
}

void MasterViewController::moveItems(const std::set<std::string>& sources, const std::string& destination) {
    for (const auto& from : sources) {
        const std::string name = sb::lastPathComponent(from);
        const std::string to = sb::appendingPathComponent(destination, name);
        sb::logf("Moving %s -> %s", from.c_str(), to.c_str());
        if (isSameOrInside(destination, from)) {
            Utils::showAlert("Move item", inQuotes(name) + " can't be moved into itself!");
            continue;
        }
        if (existsHere(to)) {
            Utils::showAlert("Move item", inQuotes(name) + " already exists at destination folder!");
            continue;
        }
        if (auto moved = files::moveItemNoReplace(from, to); !moved) {
            Utils::showAlert("Move item", moved.error().message);
            continue;
        }
        if (auto followed = followedPath(from, to, openPath())) setOpenPath(*followed, true);
    }
    // A dated trash folder that the move emptied goes away.
    if (Utils::pathIsTrashcan(sb::deletingLastPathComponent(folder()))) Utils::maybeDeleteEmptyFolder(folder());
    if (isEditing()) setEditing(false, true);
}

// Zip.

void MasterViewController::zipAction(const LibraryItemPtr& item) {
    std::weak_ptr<MasterViewController> weak = self();
    sb::RunLoop::main().post([weak, item] {
        if (auto s = weak.lock()) s->zipItem(item);
    });
}

void MasterViewController::zipItem(const LibraryItemPtr& item) {
    if (!item) return;
    const std::string& path = item->path;
    if (!item->isDirectory() && Utils::fileIsZip(path)) {
        unzip(item);
        return;
    }
    const std::string archive =
        sb::appendingPathComponent(folder(), sb::deletingPathExtension(sb::lastPathComponent(path)) + ".zip");
    if (existsHere(archive)) {
        Utils::showAlert("Sorry", inQuotes(sb::lastPathComponent(archive)) +
                                      " already exists in this folder. Remove it and try again.");
        return;
    }
    // Links are followed while they stay in the library, so nothing from elsewhere is packed.
    const auto list = ZipArchive::regularFilesAtOrBelow(path, {Utils::documentsURL(), Utils::localDocumentsURL()});
    auto keep = self();  // the loop below runs the main loop
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Compressing to Zip");

    std::vector<std::string> errors;
    ZipArchive::Writer writer(archive, [&errors](const std::string& m) { errors.push_back(m); });
    const bool created = writer.isOpen();
    for (std::size_t k = 0; writer.isOpen() && k < list.size(); ++k) {
        hud->progressBar().setProgress(static_cast<float>(k) / static_cast<float>(list.size()));
        sb::RunLoop::main().runFor(0.01);
        writer.addFile(list[k], ZipArchive::entryName(list[k], folder()));
    }
    if (writer.close()) {
        hud->makeAutoDismissMessage("Zipped");
        return;
    }
    // A broken archive is not left behind looking like a result.
    if (created) files::removeItem(archive);
    hud->dismissNow();
    errorMessage(joinLines(errors));
}

// Unzip.

void MasterViewController::unzip(const LibraryItemPtr& item) {
    if (!item) return;
    auto question = std::make_shared<UnzipQuestion>(self(), item->path);
    unzipQuestion_ = question;
    auto alert = sb::AlertView::create("Unzip", "Do you want to extract the contents of this zip file?", question,
                                       "No", {"Yes"});
    alert->setTag(7);
    alert->show();
}

void MasterViewController::unzip(const std::string& archivePath) {
    if (!ZipArchive::canOpen(archivePath)) {
        Utils::showAlert("Sorry", "Could not open zip file.");
        return;
    }
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage("Unzipping " + sb::lastPathComponent(archivePath) + "...");
    std::vector<std::string> errors;
    auto summary =
        ZipArchive::extractAll(archivePath, folder(), [&errors](const std::string& m) { errors.push_back(m); });
    if (!summary) errors.push_back(summary.error().message);
    else
        for (const auto& name : summary->skipped)
            sb::logLine("Unzip: skipped " + inQuotes(name) + ", it would land outside " + folder());
    if (errors.empty()) {
        hud->makeAutoDismissMessage(summary->doneMessage());
        return;
    }
    hud->dismissNow();
    errorMessage(joinLines(errors));
}

// Folder size.

void MasterViewController::showFolderSize(const LibraryItemPtr& item) {
    if (!item) return;
    const std::string path = item->path;
    const std::string name = sb::lastPathComponent(path);
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage(inQuotes(name) + "\nCalculating size...");
    sb::DispatchQueue::global(sb::DispatchQueue::Priority::Background).async([path, name] {
        namespace fs = std::filesystem;
        std::uint64_t sum = 0;
        unsigned long count = 0;
        std::error_code ec;
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // The entry itself: a link counts as itself and is never followed.
            auto attrs = files::itemAttributes(it->path(), files::Links::noFollow);
            if (!attrs || attrs->type == files::ItemType::directory) continue;
            ++count;
            sum += attrs->size;
        }
        char tail[64];
        std::snprintf(tail, sizeof tail, " in %lu files", count);
        const std::string message = inQuotes(name) + "\n" + Utils::fileSizeToString(sum) + tail;
        // The box stays a moment even for a small folder.
        sb::RunLoop::main().after(1.0, [message] { ProgressHUD::instance()->makeDismissMessage(message); });
    });
}

// Notes.

void MasterViewController::showOrMakeNote(const LibraryItemPtr& item) {
    if (!item) return;
    const std::string note = sb::appendingPathExtension(sb::deletingPathExtension(item->path), "txt");
    if (note == item->path) return;
    if (existsHere(note)) {
        openFile(note);
        return;
    }
    Utils::rememberNewFile(note);
    if (auto why = createEmptyFile(note); !why.empty()) {
        Utils::rememberNewFile(std::nullopt);
        Utils::showAlert("Sorry", "Could not create " + inQuotes(sb::lastPathComponent(note)) + ": " + why);
    }
}

// New folder and new notes.

void MasterViewController::addFolder() {
    std::weak_ptr<MasterViewController> weak = self();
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
    EditNameViewController::presentFrom(*this, dialog);
}

void MasterViewController::addNotes() {
    std::weak_ptr<MasterViewController> weak = self();
    auto dialog = std::make_shared<EditNameViewController>();
    dialog->setName(sb::formatDate(sb::now(), "yyyy-MM-dd HH:mm:ss"));
    dialog->setTitle("Create Notes");
    dialog->setCompletionBlock([weak](std::optional<std::string> name) {
        auto s = weak.lock();
        if (!s || !name) return;
        const std::string path = sb::appendingPathExtension(sb::appendingPathComponent(s->folder(), *name), "txt");
        if (existsHere(path)) {
            Utils::showAlert("Oops", "An item already exists with that name");
            return;
        }
        Utils::rememberNewFile(path);
        if (auto why = createEmptyFile(path); !why.empty()) {
            Utils::rememberNewFile(std::nullopt);
            Utils::showAlert("Create Notes", "Could not create " + inQuotes(sb::lastPathComponent(path)) + ": " + why);
            return;
        }
        s->dismiss(true, [weak] {
            auto s = weak.lock();
            if (s && s->isTablet()) s->selectCurrentPath();
        });
    });
    EditNameViewController::presentFrom(*this, dialog);
}
