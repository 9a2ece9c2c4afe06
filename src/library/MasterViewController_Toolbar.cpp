// The library screen's toolbar, edit mode and its edit button.
#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "library/LibraryToolbar.h"
#include "library/MasterViewController.h"
#include "library/MasterViewControllerScreen.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"

// Builds the library screen's toolbar by binding each toolbar action to one of this controller's
// press handlers, and keeps edit mode, the toolbar and the edit button in step. setEditing is the
// one path that changes edit mode: it updates the base controller and the table, clears the check
// marks on visible cells, creates or drops the list of chosen items, then refreshes the toolbar
// and the edit button. The edit button is built on its first update and later only recoloured.
// setChecked draws a cell's chosen or unchosen look and does nothing more.
void MasterViewController::makeToolbar() {
    LibraryToolbar::Actions actions;
    actions.record = [this] { recPress(); };
    actions.world = [this] { worldPress(); };
    actions.import = [this](sb::View& b) { importDocPress(b); };
    actions.addFolder = [this](sb::View& b) { addFolderPress(b); };
    actions.trash = [this](sb::View& b) { deleteManyPress(b); };
    actions.move = [this] { fileOps_->moveAction(nullptr); };
    actions.cloud = [this] { dropboxManyPress(); };
    actions.selectAll = [this](sb::View& b) { selectAllAction(b); };
    actions.paste = [this] { pastePress(); };
    actions.bulkCopy = [this](sb::View& b) { bulkCopyPress(b); };
    toolbar_ = std::make_unique<LibraryToolbar>(*view(), std::move(actions));
}

void MasterViewController::updateToolbarAnimated(bool animated) {
    // The second flag is true only in edit mode with at least one item in actionList_; before
    // makeToolbar has run there is no toolbar and this does nothing.
    if (toolbar_) toolbar_->update(isEditing(), actionList_ && !actionList_->empty(), animated);
}

void MasterViewController::toggleEditState() { setEditing(!isEditing(), true); }

void MasterViewController::updateEditButton() {
    // The button is created and installed as the right bar item only once; every later call only
    // recolours it.
    if (!editButton_) {
        editButton_ = std::make_shared<sb::Button>(sb::Rect(0, 0, 32, 32));
        editButton_->setImage(sb::Image::named("check_box"));
        editButton_->setCornerRadius(3);
        editButton_->setAccessibilityLabel("Edit");
        // A tap goes through toggleEditState and so through setEditing, the same path the rest of
        // the code uses.
        editButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { toggleEditState(); });
        auto i = std::make_shared<sb::BarButtonItem>();
        i->setCustomView(editButton_);
        navigationItem().setRightBarButtonItem(i);
    }
    editButton_->setBackgroundColor(isEditing() ? sb::Color::rgba(0.2, 0.3, 0.6, 1) : sb::Color::whiteLevel(0.15, 0));
}

void MasterViewController::setEditing(bool editing, bool animated) {
    auto* t = tableView();
    // A repeated call for the state the table is already in returns early, so it does not wipe the
    // current selection. With no table the switch still goes ahead.
    if (t && t->isEditing() == editing) return;
    sb::ViewController::setEditing(editing, animated);
    if (t) {
        t->setEditing(editing, animated);
        // Entering or leaving edit mode starts with nothing chosen, so reused visible cells lose
        // any old check mark.
        for (auto& cell : t->visibleCells()) setChecked(false, cell.get());
    }
    // A fresh, empty list on entering edit mode; leaving it discards the list, so the toolbar's
    // second flag goes false.
    if (editing)
        actionList_.emplace();
    else
        actionList_.reset();
    // The toolbar change is always animated, whatever `animated` says.
    updateToolbarAnimated(true);
    updateEditButton();
}

// A null cell is ignored. Checked draws a filled blue mark with no border and a faint light
// background; unchecked draws a clear mark with a 1-wide grey border and a clear background.
void MasterViewController::setChecked(bool checked, sb::TableViewCell* cell) {
    if (!cell) return;
    if (auto& mark = cell->editingAccessoryView()) {
        mark->setBackgroundColor(checked ? sb::Color::rgba(0, 0.4, 0.8, 1) : sb::Color::clear());
        mark->setBorder(checked ? 0 : 1, sb::Color::whiteLevel(0.5));
    }
    if (auto& bg = cell->backgroundView()) bg->setBackgroundColor(checked ? sb::Color::whiteLevel(1, 0.1) : sb::Color::clear());
}
