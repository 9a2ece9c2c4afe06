// The library screen's item menu and the edit-mode sheets: the long-press menu, the swipe's
// delete, trashing the selection, "Select All" and the add sheet. The operations themselves
// are FileOperations'.
#include <cstdio>

#include "library/MasterViewController.h"
#include "library/MasterViewControllerScreen.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "shared/LibraryPaths.h"


// The menu.

void MasterViewController::longPress(sb::GestureRecognizer& gesture) {
    // Only the Began state acts, so a press held down opens the menu once rather than again when
    // the gesture changes or ends.
    if (gesture.state() != sb::GestureRecognizer::State::Began) return;
    auto* cell = dynamic_cast<sb::TableViewCell*>(gesture.view());
    auto* t = tableView();
    if (!cell || !t) return;
    // A cell that is no longer in the table has no index path, so nothing is remembered and no
    // menu is shown.
    auto ip = t->indexPathForCell(*cell);
    if (!ip) return;
    // The row goes into editingRow_ first because showMenuForCell reads the item from there rather
    // than from the cell.
    editingRow_ = ip->row;
    showMenuForCell(*cell);
}

void MasterViewController::showMenuForCell(sb::TableViewCell& cell) {
    auto list = model_->filelist();
    // The stored row is checked against the current list because the list may have changed since
    // the press. While the table is in edit mode, no menu appears.
    if (!list || editingRow_ < 0 || editingRow_ >= static_cast<int>(list->size()) || isEditing()) return;
    const LibraryItemPtr item = (*list)[editingRow_];
    // Items outside the library get no menu at all.
    if (!Utils::pathIsInLibrary(item->path)) return;

    auto sheet = sb::ActionSheet::create(cell.textLabel().text());
    // An entry whose action comes back empty is left off the sheet. itemActionFor returns an empty
    // function for a null item or for an unlisted action.
    for (const auto& entry : itemMenuEntries(*item, ItemMenuContext::forPath(item->path))) {
        auto action = itemActionFor(entry.action, item, &cell);
        if (!action) continue;
        const int index = sheet->addButtonWithTitle(entry.title, std::move(action));
        if (entry.destructive) sheet->setDestructiveButtonIndex(index);
    }
    // Cancel is added after every item entry, so its index follows theirs.
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    // Whatever was chosen, the selection is restored first.
    sheet->onDidDismiss = [weak = std::weak_ptr<MasterViewController>(self())](int) {
        if (auto s = weak.lock()) s->restoreSelection();
    };
    // The sheet is shown over the cell's frame inside the cell's superview. A cell without a
    // superview gives a null container.
    auto container = cell.superview() ? cell.superview()->sharedFromThisView() : nullptr;
    sheet->showFromRect(cell.frame(), container, true);
}

// Builds the closure that a menu entry runs. Each closure holds the screen weakly and locks it
// only when tapped, so an entry chosen after the screen has gone does nothing.
std::function<void()> MasterViewController::itemActionFor(ItemMenuAction action, const LibraryItemPtr& item,
                                                          sb::View* anchor) {
    // A null item gives an empty function, which the callers treat as "leave this entry out".
    if (!item) return {};
    std::weak_ptr<MasterViewController> weakSelf = this->self();
    auto self = [weakSelf] { return weakSelf.lock(); };
    std::weak_ptr<sb::View> weakAnchor;
    // The anchor is held weakly too. If it has gone by the time the share runs, share receives a
    // null anchor.
    if (anchor) weakAnchor = anchor->sharedFromThisView();
    // An operation on the captured item, run only while the screen is there.
    auto on = [self, item](void (FileOperations::*op)(const LibraryItemPtr&)) -> std::function<void()> {
        return [self, item, op] {
            if (auto s = self()) (s->fileOps().*op)(item);
        };
    };
    switch (action) {
        case ItemMenuAction::SendToVyr:
            return [self, item] {
                if (auto s = self()) s->fileOps().sendToVyr(sb::ActivityViewController::fileURL(item->path));
            };
        case ItemMenuAction::ExportShare:
            return [self, item, weakAnchor] {
                if (auto s = self())
                    s->fileOps().share({sb::ActivityViewController::fileURL(item->path)}, weakAnchor.lock().get());
            };
        case ItemMenuAction::Delete: return on(&FileOperations::deleteItem);
        case ItemMenuAction::Rename: return on(&FileOperations::renameAction);
        case ItemMenuAction::MakeZip: return on(&FileOperations::zipAction);
        case ItemMenuAction::Unzip: return on(&FileOperations::unzip);
        case ItemMenuAction::ShowSize: return on(&FileOperations::showFolderSize);
        case ItemMenuAction::Note: return on(&FileOperations::showOrMakeNote);
        case ItemMenuAction::Move: return on(&FileOperations::moveAction);
        case ItemMenuAction::CopyToDropbox:
            return [self, item] {
                if (auto s = self()) s->exportDropboxAction(item);
            };
    }
    // An action value that matches none of the cases falls through to an empty function.
    return {};
}

// Follows the same pattern for the add sheet: the screen is held weakly, and any other value gives
// an empty function, which addFolderPress skips.
std::function<void()> MasterViewController::addActionFor(AddAction action) {
    std::weak_ptr<MasterViewController> weak = self();
    switch (action) {
        case AddAction::AddFolder:
            return [weak] {
                if (auto s = weak.lock()) s->fileOps().addFolder();
            };
        case AddAction::NewNotes:
            return [weak] {
                if (auto s = weak.lock()) s->fileOps().addNotes();
            };
    }
    return {};
}

// Deleting and trashing.

std::string MasterViewController::deleteWord() const {
    // The trash's own listing removes for good too, so it says so.
    return Utils::pathIsTrashcan(folder()) || Utils::pathIsInsideTrashcan(folder()) ? "Delete" : "Trash";
}

// Swipe delete records the row as editingRow_. If the model has an item at that row, it is handed
// straight to deleteItem, with no sheet from this screen.
void MasterViewController::commitEditingStyle(int row) {
    editingRow_ = row;
    if (auto item = model_->itemAt(editingRow_)) fileOps_->deleteItem(item);
}

// With no selection nothing happens. Otherwise the title is built in a 64-byte buffer, which
// snprintf truncates if the text is longer. For example, three selected items in an ordinary
// folder give "Trash 3 items?".
void MasterViewController::deleteManyPress(sb::View& button) {
    if (!actionList_ || actionList_->empty()) return;
    const std::string word = deleteWord();
    char title[64];
    std::snprintf(title, sizeof title, "%s %lu items?", word.c_str(), static_cast<unsigned long>(actionList_->size()));
    auto sheet = sb::ActionSheet::create(title);
    // The selection is copied now, so the button trashes exactly what was selected when the sheet
    // opened, even if actionList_ changes before the tap.
    const std::vector<LibraryItemPtr> items(actionList_->begin(), actionList_->end());
    sheet->setDestructiveButtonIndex(
        sheet->addButtonWithTitle(word, [weak = std::weak_ptr<MasterViewController>(self()), items] {
            if (auto s = weak.lock()) s->fileOps().trashItems(items);
        }));
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    sheet->setActionSheetStyle(sb::ActionSheet::Style::BlackTranslucent);
    const auto& bar = toolbar_->sharedBar();
    // The button's bounds are converted into the toolbar's coordinates because the sheet is shown
    // from the toolbar, not from the button.
    sheet->showFromRect(button.convertRectTo(button.bounds(), bar.get()), bar, true);
}

// Select All.

void MasterViewController::selectAllAction(sb::View& button) {
    auto sheet = sb::ActionSheet::create("Select All");
    int choice = 0;
    // choice++ inside the capture gives each button its own number: Files 0, Folders 1, Both 2,
    // None 3. selectAll relies on these numbers.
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
    // emplace replaces any earlier selection with an empty set, so the choice rebuilds the
    // selection from nothing rather than adding to it.
    actionList_.emplace();
    auto* t = tableView();
    for (int row = 0; row < static_cast<int>(list->size()); ++row) {
        const LibraryItemPtr& item = (*list)[row];
        // 0 takes files, 1 takes folders and 2 takes everything. Any other value, such as 3 from
        // None, takes nothing and leaves the selection empty.
        const bool join = choice == 0   ? !item->isDirectory()
                          : choice == 1 ? item->isDirectory()
                                        : choice == 2;
        // Items outside the library are never selected, whatever the choice.
        if (join && Utils::pathIsInLibrary(item->path)) actionList_->insert(item);
        // Every row's check is set from the new set, so rows checked under an earlier selection
        // are cleared as well.
        if (t) setChecked(actionList_->contains(item), t->cellForRow(sb::IndexPath::forRow(row, 0)).get());
    }
    // The toolbar is refreshed once, after the whole list has been gone through.
    updateToolbarAnimated(true);
}

// Adding.

void MasterViewController::addFolderPress(sb::View& button) {
    // A button is added only for a choice whose action is non-empty. If none qualifies, the method
    // returns before Cancel is added and nothing is shown.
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
    // Unlike the other sheets here, this one is shown from the button's own bounds in the button
    // itself.
    sheet->showFromRect(button.bounds(), button.sharedFromThisView(), true);
}
