/*
 * Tests a table view controller through Setups, a Grouped-style subclass that is its own data
 * source for three fixed rows and lets only one row be edited. The first test installs it as a
 * child of the fixture's root controller with the containment and appearance calls in order. It
 * then checks the table's style, data source and visible cells, and that a row picked while shown
 * is deselected after a hide-then-show transition. The second test checks that the edit button
 * switches editing on the controller and its table, along with the button's title and style.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/TableViewController.h"

using namespace sb;

namespace {

struct Setups : TableViewController {
    Setups() : TableViewController(TableViewStyle::Grouped) {}
    std::vector<std::string> rows{"Save current setup", "Drums", "Clear"};
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(rows.size()); }
    // A cell is dequeued under "Cell", and a Subtitle cell is built only when none comes back. The
    // label is set on every call, whether the cell is new or dequeued.
    std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
        auto cell = t.dequeueReusableCell("Cell");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "Cell");
        cell->textLabel().setText(rows[ip.row]);
        return cell;
    }
    // Only row 1 ("Drums") reports editable.
    bool canEditRow(TableView&, IndexPath ip) override { return ip.row == 1; }
};

}  // namespace

using TableViewControllerTest = UiTest;

TEST_F(TableViewControllerTest, ServesItsTableAndClearsTheSelectionWhenShownAgain) {
    auto setups = std::make_shared<Setups>();
    // The order here is add child, size the view to the root's bounds, begin appearing, add the
    // subview, end the appearance, then didMove.
    root->addChildViewController(setups);
    setups->view()->setFrame(rootView().bounds());
    setups->beginAppearanceTransition(true, false);
    rootView().addSubview(setups->view());
    setups->endAppearanceTransition();
    setups->didMoveToParentViewController(root.get());
    TableView& table = setups->tableView();
    EXPECT_EQ(table.style(), TableViewStyle::Grouped);
    EXPECT_EQ(table.dataSource().get(), static_cast<TableViewDataSource*>(setups.get()));
    EXPECT_EQ(table.visibleCells().size(), 3u);
    // Picks section 0, row 1.
    ui::pickRow(table, {0, 1});
    EXPECT_EQ(table.indexPathsForSelectedRows().size(), 1u);
    // A full disappear transition followed by a full appear transition; the check below expects it
    // to leave no selected rows.
    setups->beginAppearanceTransition(false, false);
    setups->endAppearanceTransition();
    setups->beginAppearanceTransition(true, false);
    setups->endAppearanceTransition();
    EXPECT_TRUE(table.indexPathsForSelectedRows().empty());
}

TEST_F(TableViewControllerTest, EditButtonSwitchesTheTablesEditMode) {
    auto setups = std::make_shared<Setups>();
    auto edit = setups->editButtonItem();
    EXPECT_EQ(edit->title(), "Edit");
    edit->trigger();
    EXPECT_TRUE(setups->isEditing());
    EXPECT_TRUE(setups->tableView().isEditing());
    EXPECT_EQ(edit->title(), "Done");
    EXPECT_EQ(edit->style(), BarButtonItem::Style::Done);
    edit->trigger();
    EXPECT_FALSE(setups->tableView().isEditing());
    EXPECT_EQ(edit->title(), "Edit");
}
