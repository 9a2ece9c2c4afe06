/*
 * Gathers every callback from the table, the search bar and the list model into one object, which
 * forwards them to its controller. Its friendship lets it call the controller's private steps. The
 * controller holds it in screen_, and setFolder replaces it. The owner is held by reference, so
 * this object must not outlive its controller.
 */
#pragma once
#include <memory>
#include <vector>

#include "library/MasterViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"

// The table's data source and delegate, the search bar's delegate and the list
// model's screen, in one object that the controller owns (table, bar and model hold
// it weakly).
class MasterViewController::Screen : public sb::TableViewDataSource,
                                     public sb::TableViewDelegate,
                                     public sb::SearchBarDelegate,
                                     public FileListModelDelegate {
public:
    explicit Screen(MasterViewController& owner) : owner_(owner) {}

    // The only strong reference to the table that the controller keeps; tableView() reads it.
    std::shared_ptr<sb::TableView> table;

    LibraryItemPtr item(int row) const;
    void select();

    // Table.
    int numberOfRowsInSection(sb::TableView& t, int section) override;
    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& t, sb::IndexPath ip) override;
    // Every section header is 32 points high.
    double heightForHeaderInSection(sb::TableView&, int) override { return 32; }
    std::shared_ptr<sb::View> viewForHeaderInSection(sb::TableView&, int) override;
    sb::TableViewCellEditingStyle editingStyleForRow(sb::TableView& t, sb::IndexPath ip) override;
    bool canEditRow(sb::TableView&, sb::IndexPath) override { return true; }
    bool shouldIndentWhileEditingRow(sb::TableView&, sb::IndexPath) override { return false; }
    void commitEditingStyle(sb::TableView& t, sb::TableViewCellEditingStyle style, sb::IndexPath ip) override;
    // The confirmation button reads "Delete" or "Trash", as the owner decides for its folder.
    std::string titleForDeleteConfirmationButton(sb::TableView&, sb::IndexPath) override { return owner_.deleteWord(); }
    void didSelectRow(sb::TableView& t, sb::IndexPath ip) override;

    // Search bar.
    void searchBarTextDidBeginEditing(sb::SearchBar& bar) override;
    void searchBarTextDidEndEditing(sb::SearchBar& bar) override;
    void searchBarTextDidChange(sb::SearchBar& bar, const std::string& text) override;
    void searchBarSearchButtonClicked(sb::SearchBar& bar) override;
    void searchBarCancelButtonClicked(sb::SearchBar& bar) override;

    // Model.
    void reloadData() override;
    void applyRowUpdates(const std::vector<int>& deletions, const std::vector<int>& insertions) override;
    void reloadRows(const std::vector<int>& rows, bool animated) override;
    void setRowGreyed(int row, bool greyed) override;
    void scrollToRow(int row, bool animated) override;
    // The model's requests below go straight to the controller's own steps.
    void showFile(const std::string& path) override { owner_.showFile(path); }
    void selectCurrentPath() override { select(); }
    void itemDidDisappear(const LibraryItem& item) override;
    void cancelSearch() override;
    void stopPreview() override { owner_.stopPreview(); }
    // A vanished folder makes the controller post its return to an earlier screen, rather than
    // popping at once.
    void folderDidDisappear() override { owner_.leaveVanishedFolder(); }

private:
    MasterViewController& owner_;
};
