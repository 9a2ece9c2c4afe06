/*
 * Builds the controller's table view, points it back at the controller as data source and
 * delegate, and keeps the table's edit mode and the edit bar button in step with the controller.
 * The first viewWillAppear loads the rows; later ones deselect the selected rows when clearing is
 * on.
 */
#include "platform/ui/TableViewController.h"

#include "platform/ui/Screen.h"

namespace sb {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

void TableViewController::loadView() {
    auto table = std::make_shared<TableView>(Screen::main().bounds(), style_);
    table->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // static_pointer_cast of shared_from_this requires the controller to be owned by a shared_ptr
    // before loadView runs.
    auto self = std::static_pointer_cast<TableViewController>(shared_from_this());
    table->setDataSource(self);
    table->setDelegate(self);
    setView(table);
}

TableView& TableViewController::tableView() { return *tableViewPtr(); }

std::shared_ptr<TableView> TableViewController::tableViewPtr() { return std::static_pointer_cast<TableView>(view()); }

void TableViewController::viewWillAppear(bool animated) {
    TableView& table = tableView();
    if (!loaded_) {
        loaded_ = true;
        // Rows are reloaded only on the first appearance; later appearances keep the rows the
        // table already has.
        table.reloadData();
    } else if (clearsSelection_) {
        for (IndexPath ip : table.indexPathsForSelectedRows()) table.deselectRow(ip, animated);
    }
}

void TableViewController::setEditing(bool editing, bool animated) {
    ViewController::setEditing(editing, animated);
    tableView().setEditing(editing, animated);
    if (editButton_) {
        editButton_->setTitle(editing ? "Done" : "Edit");
        editButton_->setStyle(editing ? BarButtonItem::Style::Done : BarButtonItem::Style::Plain);
    }
}

std::shared_ptr<BarButtonItem> TableViewController::editButtonItem() {
    if (!editButton_) {
        // The button is held in editButton_, so a strong capture of the controller in its handler
        // would form a reference cycle; the weak one lets the controller go.
        std::weak_ptr<ViewController> weak = weak_from_this();
        editButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Edit, [weak](BarButtonItem&) {
            if (auto vc = weak.lock()) vc->setEditing(!vc->isEditing(), true);
        });
        // A button created while already editing starts as "Done", since setEditing only restyles
        // a button that exists.
        if (isEditing()) {
            editButton_->setTitle("Done");
            editButton_->setStyle(BarButtonItem::Style::Done);
        }
    }
    return editButton_;
}

}  // namespace sb
