#pragma once
#include <memory>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace sb {

// A controller whose view is a table it serves as data source and delegate.
// Subclasses answer the rows. When the view is about to appear the table loads
// its rows the first time and, when clearsSelectionOnViewWillAppear is set,
// deselects its rows. Edit mode is the table's; the edit button item switches it
// and reads "Edit" or "Done".
class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain);
    std::string className() const override { return "TableViewController"; }

    TableViewStyle tableViewStyle() const { return style_; }
    // Loads the view on first use.
    TableView& tableView();
    std::shared_ptr<TableView> tableViewPtr();

    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool c) { clearsSelection_ = c; }

    std::shared_ptr<BarButtonItem> editButtonItem();
    void setEditing(bool editing, bool animated) override;

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    TableViewStyle style_;
    bool clearsSelection_ = true;
    bool loaded_ = false;
    std::shared_ptr<BarButtonItem> editButton_;
};

}  // namespace sb
