// The library screen's item menu and item actions: the long-press menu, trashing one item or the selection,
// "Select All", sharing and the hand-over to the maker's mixer application.
#include <cstdio>
#include <filesystem>

#include "controls/Dialogs.h"
#include "library/Confirmation.h"
#include "library/LibraryFileOps.h"
#include "library/MasterViewController.h"
#include "library/MasterViewControllerScreen.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "shared/Categories.h"
#include "shared/LibraryPaths.h"
#include "sonabinder/BuildConfig.h"

namespace {

constexpr const char* kOutdatedVyr =
    "Your installed version of Vyr is outdated. Would you like to view it in the App\u00A0Store so you can update it?";

// Trashes and tells the user when the item stayed.
void trashReporting(const std::string& path, std::optional<sb::Date> timestamp) {
    if (auto trashed = LibraryFileOps::trashItem(path, timestamp); !trashed)
        Utils::showAlert("Sorry", trashed.error().message);
}

void refuseSystemItem(const LibraryItem& item) {
    Utils::showAlert("Oops", "'" + item.name() + "' is a system item and can't be deleted!");
}

std::string vyrDownloadPage() { return std::string(sb::config::kMakerHost) + "/vyr/download.php"; }

void offerVyrDownload(sb::ViewController& presenter, const std::string& message) {
    showConfirmationWithTitle(presenter, "Vyr", message, [](bool ok) {
        if (ok) sb::Application::shared().openURL(vyrDownloadPage());
    });
}

}  // namespace

// The menu.

void MasterViewController::longPress(sb::GestureRecognizer& gesture) {
    if (gesture.state() != sb::GestureRecognizer::State::Began) return;
    auto* cell = dynamic_cast<sb::TableViewCell*>(gesture.view());
    auto* t = tableView();
    if (!cell || !t) return;
    auto ip = t->indexPathForCell(*cell);
    if (!ip) return;
    editingRow_ = ip->row;
    showMenuForCell(*cell);
}

void MasterViewController::showMenuForCell(sb::TableViewCell& cell) {
    auto list = model_->filelist();
    if (!list || editingRow_ < 0 || editingRow_ >= static_cast<int>(list->size()) || isEditing()) return;
    const LibraryItemPtr item = (*list)[editingRow_];
    if (!Utils::pathIsInLibrary(item->path)) return;

    auto sheet = sb::ActionSheet::create(cell.textLabel().text());
    for (const auto& entry : itemMenuEntries(*item, ItemMenuContext::forPath(item->path))) {
        auto action = itemActionFor(entry.action, item, &cell);
        if (!action) continue;
        const int index = sheet->addButtonWithTitle(entry.title, std::move(action));
        if (entry.destructive) sheet->setDestructiveButtonIndex(index);
    }
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    // Whatever was chosen, the selection is restored first.
    sheet->onDidDismiss = [weak = std::weak_ptr<MasterViewController>(self())](int) {
        if (auto s = weak.lock()) s->restoreSelection();
    };
    auto container = cell.superview() ? cell.superview()->sharedFromThisView() : nullptr;
    sheet->showFromRect(cell.frame(), container, true);
}

std::function<void()> MasterViewController::itemActionFor(ItemMenuAction action, const LibraryItemPtr& item,
                                                          sb::View* anchor) {
    if (!item) return {};
    std::weak_ptr<MasterViewController> weakSelf = this->self();
    auto self = [weakSelf] { return weakSelf.lock(); };
    std::weak_ptr<sb::View> weakAnchor;
    if (anchor) weakAnchor = anchor->sharedFromThisView();
    // An operation on the captured item, run only while the screen is there.
    auto on = [self, item](void (MasterViewController::*op)(const LibraryItemPtr&)) -> std::function<void()> {
        return [self, item, op] {
            if (auto s = self()) (s.get()->*op)(item);
        };
    };
    switch (action) {
        case ItemMenuAction::SendToVyr:
            return [self, item] {
                if (auto s = self()) s->sendToVyr(sb::ActivityViewController::fileURL(item->path));
            };
        case ItemMenuAction::ExportShare:
            return [self, item, weakAnchor] {
                if (auto s = self())
                    s->presentActivity({sb::ActivityViewController::fileURL(item->path)}, weakAnchor.lock().get());
            };
        case ItemMenuAction::Delete: return on(&MasterViewController::deleteItem);
        case ItemMenuAction::Rename: return on(&MasterViewController::renameAction);
        case ItemMenuAction::MakeZip: return on(&MasterViewController::zipAction);
        case ItemMenuAction::Unzip: return on(&MasterViewController::unzip);
        case ItemMenuAction::ShowSize: return on(&MasterViewController::showFolderSize);
        case ItemMenuAction::Note: return on(&MasterViewController::showOrMakeNote);
        case ItemMenuAction::Move: return on(&MasterViewController::moveAction);
        // The cloud copy is not built yet.
        case ItemMenuAction::CopyToDropbox:
            break;
    }
    return {};
}

std::function<void()> MasterViewController::addActionFor(AddAction action) {
    std::weak_ptr<MasterViewController> weak = self();
    switch (action) {
        case AddAction::AddFolder:
            return [weak] {
                if (auto s = weak.lock()) s->addFolder();
            };
        case AddAction::NewNotes:
            return [weak] {
                if (auto s = weak.lock()) s->addNotes();
            };
    }
    return {};
}

// Deleting and trashing.

std::string MasterViewController::deleteWord() const {
    // The trash's own listing removes for good too, so it says so.
    return Utils::pathIsTrashcan(folder()) || Utils::pathIsInsideTrashcan(folder()) ? "Delete" : "Trash";
}

void MasterViewController::deleteEditingItem() {
    auto list = model_->filelist();
    if (!list || editingRow_ < 0 || editingRow_ >= static_cast<int>(list->size())) return;
    deleteItem((*list)[editingRow_]);
}

void MasterViewController::deleteItem(const LibraryItemPtr& item) {
    if (!item) return;
    // The menu and the swipe never offer it; a caller that tries anyway is refused.
    if (item->isSys) {
        refuseSystemItem(*item);
        return;
    }
    if (!item->isDirectory()) {
        trashReporting(item->path, std::nullopt);
        return;
    }
    const std::string word = Utils::pathIsInsideTrashcan(item->path) ? "Delete" : "Trash";
    auto alert = sb::AlertView::create(word + " folder?", "Including all items and subfolders in the folder.", nullptr,
                                       "Cancel");
    alert->addButtonWithTitle(word, [path = item->path] { trashReporting(path, std::nullopt); });
    alert->show();
}

void MasterViewController::commitEditingStyle(int row) {
    editingRow_ = row;
    deleteEditingItem();
}

void MasterViewController::deleteManyPress(sb::View& button) {
    if (!actionList_ || actionList_->empty()) return;
    const std::string word = deleteWord();
    char title[64];
    std::snprintf(title, sizeof title, "%s %lu items?", word.c_str(), static_cast<unsigned long>(actionList_->size()));
    auto sheet = sb::ActionSheet::create(title);
    const std::vector<LibraryItemPtr> items(actionList_->begin(), actionList_->end());
    sheet->setDestructiveButtonIndex(
        sheet->addButtonWithTitle(word, [weak = std::weak_ptr<MasterViewController>(self()), items] {
            if (auto s = weak.lock()) s->trashItems(items);
        }));
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    sheet->setActionSheetStyle(sb::ActionSheet::Style::BlackTranslucent);
    const auto& bar = toolbar_->sharedBar();
    sheet->showFromRect(button.convertRectTo(button.bounds(), bar.get()), bar, true);
}

void MasterViewController::trashItems(const std::vector<LibraryItemPtr>& items) {
    // One stamp for the batch: everything lands in one dated folder.
    const sb::Date stamp = sb::now();
    for (const auto& item : items) {
        if (!item) continue;
        if (item->isSys) {
            refuseSystemItem(*item);
            continue;
        }
        trashReporting(item->path, stamp);
    }
    if (isEditing()) setEditing(false, true);
}

// Select All.

void MasterViewController::selectAllAction(sb::View& button) {
    auto sheet = sb::ActionSheet::create("Select All");
    int choice = 0;
    for (const char* title : {"Files", "Folders", "Both", "None"})
        sheet->addButtonWithTitle(title, [weak = std::weak_ptr<MasterViewController>(self()), which = choice++] {
            if (auto s = weak.lock()) s->selectAll(which);
        });
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    sheet->setActionSheetStyle(sb::ActionSheet::Style::BlackTranslucent);
    const auto& bar = toolbar_->sharedBar();
    sheet->showFromRect(button.convertRectTo(button.bounds(), bar.get()), bar, true);
}

void MasterViewController::selectAll(int choice) {
    auto list = model_->filelist();
    if (!list) return;
    actionList_.emplace();
    auto* t = tableView();
    for (int row = 0; row < static_cast<int>(list->size()); ++row) {
        const LibraryItemPtr& item = (*list)[row];
        const bool join = choice == 0   ? !item->isDirectory()
                          : choice == 1 ? item->isDirectory()
                                        : choice == 2;
        if (join && Utils::pathIsInLibrary(item->path)) actionList_->insert(item);
        if (t) setChecked(actionList_->contains(item), t->cellForRow(sb::IndexPath::forRow(row, 0)).get());
    }
    updateToolbarAnimated(true);
}

// Adding.

void MasterViewController::addFolderPress(sb::View& button) {
    auto sheet = sb::ActionSheet::create("");
    const std::pair<const char*, AddAction> choices[] = {{"Add Folder", AddAction::AddFolder},
                                                         {"New Notes", AddAction::NewNotes}};
    bool any = false;
    for (const auto& [title, which] : choices) {
        if (auto action = addActionFor(which)) {
            sheet->addButtonWithTitle(title, std::move(action));
            any = true;
        }
    }
    if (!any) return;
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    sheet->setActionSheetStyle(sb::ActionSheet::Style::BlackTranslucent);
    sheet->showFromRect(button.bounds(), button.sharedFromThisView(), true);
}

// Sharing.

void MasterViewController::exportDocAction(sb::View* anchor) {
    std::vector<std::string> urls;
    if (isEditing() && actionList_) {
        auto mapped = setByMappingObjectsWithBlock(
            *actionList_, [](const LibraryItemPtr& item) { return sb::ActivityViewController::fileURL(item->path); });
        urls.assign(mapped.begin(), mapped.end());
    } else if (auto list = model_->filelist(); list && editingRow_ >= 0 && editingRow_ < static_cast<int>(list->size())) {
        urls.push_back(sb::ActivityViewController::fileURL((*list)[editingRow_]->path));
    }
    presentActivity(std::move(urls), anchor);
}

void MasterViewController::presentActivity(std::vector<std::string> urls, sb::View* anchor) {
    if (urls.empty()) return;
    auto sheet = sb::ActivityViewController::create(std::move(urls));
    if (anchor && isTablet()) sheet->setPopoverSource(anchor->sharedFromThisView(), anchor->bounds());
    present(sheet, true);
}

// The maker's mixer application.

void MasterViewController::sendToVyr(std::optional<std::string> fileURL) {
    auto& app = sb::Application::shared();
    if (!app.canOpenURL("vyr.audiobus:")) {
        offerVyrDownload(*this, sb::config::kVyrPresentation);
        return;
    }
    if (!fileURL) {
        app.openURL("vyr.audiobus:");
        return;
    }
    // The resource specifier: what follows "file:", the slashes and the escaped path.
    const std::string url = "vyr.addplayer:" + fileURL->substr(fileURL->find(':') + 1);
    if (app.canOpenURL(url))
        app.openURL(url);
    else
        offerVyrDownload(*this, kOutdatedVyr);
}
