#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace sb {

class PanGestureRecognizer;
class TableView;

enum class TableViewStyle { Plain, Grouped };
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewCellSeparatorStyle { None, SingleLine };

// What a table shows. numberOfRowsInSection and cellForRow are required.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView& table) { return 1; }
    virtual int numberOfRowsInSection(TableView& table, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath indexPath) = 0;
    virtual std::string titleForHeaderInSection(TableView& table, int section) { return ""; }
    virtual std::string titleForFooterInSection(TableView& table, int section) { return ""; }
    // Rows are not editable unless the data source says so: only tables that delete
    // rows offer the swipe and the edit-mode signs.
    virtual bool canEditRow(TableView& table, IndexPath indexPath) { return false; }
    virtual void commitEditingStyle(TableView& table, TableViewCellEditingStyle style, IndexPath indexPath) {}
};

// How a table looks and what it reports. Every call is optional; heights below 0
// (kAutomaticDimension) mean the table's own default.
class TableViewDelegate : public ScrollViewDelegate {
public:
    static constexpr double kAutomaticDimension = -1;
    virtual double heightForRow(TableView& table, IndexPath indexPath) { return kAutomaticDimension; }
    // A header or footer view needs its height from here.
    virtual double heightForHeaderInSection(TableView& table, int section) { return kAutomaticDimension; }
    virtual double heightForFooterInSection(TableView& table, int section) { return kAutomaticDimension; }
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView& table, int section) { return nullptr; }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView& table, int section) { return nullptr; }
    virtual void willDisplayCell(TableView& table, TableViewCell& cell, IndexPath indexPath) {}
    virtual bool shouldHighlightRow(TableView& table, IndexPath indexPath) { return true; }
    // The row to select instead, or none to select nothing.
    virtual std::optional<IndexPath> willSelectRow(TableView& table, IndexPath indexPath) { return indexPath; }
    virtual void didSelectRow(TableView& table, IndexPath indexPath) {}
    virtual void didDeselectRow(TableView& table, IndexPath indexPath) {}
    // For editable rows; delete by default.
    virtual TableViewCellEditingStyle editingStyleForRow(TableView& table, IndexPath indexPath) {
        return TableViewCellEditingStyle::Delete;
    }
    virtual std::string titleForDeleteConfirmationButton(TableView& table, IndexPath indexPath) { return "Delete"; }
    virtual bool shouldIndentWhileEditingRow(TableView& table, IndexPath indexPath) { return true; }
    // Around a swipe's delete confirmation.
    virtual void willBeginEditingRow(TableView& table, IndexPath indexPath) {}
    virtual void didEndEditingRow(TableView& table, std::optional<IndexPath> indexPath) {}
};

// A vertical list of rows in sections, built from a data source: only the rows in
// view have cells (cells leaving the view go to a pool by reuse identifier and
// come back through dequeueReusableCell). Plain tables keep the section header on
// top of its rows while they scroll; grouped ones leave gaps between sections.
// Touching a row highlights it, lifting the finger on it selects it; a leftward
// swipe on an editable row shows its delete confirmation, whose button commits
// the deletion through the data source. Row changes come in batches whose counts
// are checked against the data source. Data source and delegate are held weakly.
class TableView : public ScrollView {
public:
    // A batch whose counts disagree with the data source, or an index path out of range.
    class UpdateError : public std::logic_error {
    public:
        using std::logic_error::logic_error;
    };
    // What an inconsistent batch does after the table reloaded itself: throw (the
    // default in debug builds, and what tests ask for) or only log (release builds).
    enum class UpdateFailurePolicy { Throw, LogAndReload };
    static UpdateFailurePolicy updateFailurePolicy();
    static void setUpdateFailurePolicy(UpdateFailurePolicy p);

    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kAnimationDuration = 0.3;

    explicit TableView(const Rect& frame = {}, TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;
    std::string className() const override { return "TableView"; }
    TableViewStyle style() const { return style_; }

    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<TableViewDataSource>& d);
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(const std::shared_ptr<TableViewDelegate>& d);

    // ---- look ----
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h);
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double h);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s);
    Color separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& c);
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& e);
    // Above the first section and below the last; they keep their own heights.
    const std::shared_ptr<View>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> v);
    const std::shared_ptr<View>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<View> v);
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> v);

    // ---- data ----
    // Forgets every cell, header and selection and asks the data source again.
    void reloadData();
    int numberOfSections();
    int numberOfRowsInSection(int section);
    // Cells: from the pool (prepared for reuse) or null; the second form makes one
    // with the registered factory when the pool has none.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier, IndexPath indexPath);
    void registerCell(const std::string& identifier, std::function<std::shared_ptr<TableViewCell>()> factory);

    // ---- batches ----
    // Changes between beginUpdates and endUpdates (nested pairs count as one) are
    // applied together: deletions refer to the rows before the batch, insertions to
    // the rows after it; reloaded rows get new cells. Each call outside a batch is
    // its own batch. At the end, every section's count must equal its old count
    // less the deletions plus the insertions, else UpdateError (see the policy).
    void beginUpdates();
    void endUpdates();
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});
    void insertRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void deleteRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void reloadRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void insertSections(const std::vector<int>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::vector<int>& sections, TableViewRowAnimation animation);
    void reloadSections(const std::vector<int>& sections, TableViewRowAnimation animation);

    // ---- geometry (content coordinates) ----
    Rect rectForSection(int section);
    Rect rectForRow(IndexPath indexPath);
    Rect rectForHeaderInSection(int section);
    Rect rectForFooterInSection(int section);
    std::optional<IndexPath> indexPathForRowAtPoint(Point p);
    std::vector<IndexPath> indexPathsForRowsInRect(const Rect& r);

    // ---- cells on screen ----
    // The cell of a row in view; null for rows out of view.
    std::shared_ptr<TableViewCell> cellForRow(IndexPath indexPath);
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell);
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleRows();
    View* headerViewForSection(int section);
    View* footerViewForSection(int section);

    // ---- scrolling ----
    void scrollToRow(IndexPath indexPath, TableViewScrollPosition position, bool animated);
    void scrollToNearestSelectedRow(TableViewScrollPosition position, bool animated);

    // ---- selection ----
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool a) { allowsMultipleSelection_ = a; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool a) { allowsSelectionDuringEditing_ = a; }
    bool allowsMultipleSelectionDuringEditing() const { return allowsMultipleSelectionDuringEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool a);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    // In order.
    std::vector<IndexPath> indexPathsForSelectedRows() const;
    // From code: no delegate calls. Outside multiple selection the other rows are
    // deselected. The position scrolls the row into view (none: no scrolling).
    void selectRow(std::optional<IndexPath> indexPath, bool animated, TableViewScrollPosition position);
    void deselectRow(IndexPath indexPath, bool animated);

    // ---- editing ----
    bool isEditing() const { return editing_; }
    // Ends any swipe confirmation and clears the selection when the mode changes.
    void setEditing(bool editing, bool animated = false);
    // The row whose delete confirmation shows, and showing or hiding it (what a
    // leftward swipe, a rightward swipe or a tap elsewhere does).
    std::optional<IndexPath> deleteConfirmationIndexPath() const { return swipedRow_; }
    bool showDeleteConfirmation(IndexPath indexPath);
    void hideDeleteConfirmation();
    // Whether a swipe on the row may show the delete confirmation.
    bool canSwipeToDelete(IndexPath indexPath);

    // Touches select rows.
    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void touchesCancelled(const Touch& t) override;
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override;
    void layoutSubviews() override;

    const std::shared_ptr<PanGestureRecognizer>& swipeGestureRecognizer() const { return swipe_; }

protected:
    friend class TableViewCell;
    void contentOffsetDidChange() override;
    // The cell's buttons.
    void editingControlTapped(TableViewCell& cell);
    void commitDeleteConfirmation(TableViewCell& cell);

private:
    struct SectionGeometry {
        double top = 0;  // content y of the header
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowTops;  // content y of each row, one more entry for the end
        double rowsTop() const { return top + headerHeight; }
        double rowsBottom() const { return rowTops.empty() ? rowsTop() : rowTops.back(); }
        double bottom() const { return rowsBottom() + footerHeight; }
    };
    struct PendingUpdate {
        std::map<int, TableViewRowAnimation> deletedSections, insertedSections, reloadedSections;
        std::map<IndexPath, TableViewRowAnimation> deletedRows, insertedRows, reloadedRows;
        bool empty() const;
    };
    struct Outgoing {
        std::shared_ptr<TableViewCell> cell;
        double alpha;
    };

    void ensureData();
    void ensureLayout();
    void loadCounts();
    void rebuildGeometry();
    double defaultHeaderHeight(int section, bool footer);
    bool validRow(IndexPath ip) const;
    void layoutCells();
    void layoutSupplementaryViews();
    void configureCell(TableViewCell& cell, IndexPath ip);
    std::shared_ptr<View> makeSupplementaryView(int section, bool footer);
    Rect supplementaryRect(int section, bool footer) const;
    void dropSupplementaryViews();
    void enqueue(const std::shared_ptr<TableViewCell>& cell);
    void applyUpdate(std::function<void(bool)> completion);
    void failUpdate(const std::string& message);
    double floatingHeaderHeight(int section) const;
    bool selectionAllowedNow() const;
    bool multipleSelectionNow() const;
    void userSelect(IndexPath ip);
    void setCellSelected(IndexPath ip, bool selected);
    void handleSwipe();
    bool animates(TableViewRowAnimation a) const;

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = kDefaultRowHeight;
    double sectionHeaderHeight_;
    double sectionFooterHeight_;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    Color separatorColor_ = Color::whiteLevel(0.78);
    EdgeInsets separatorInset_{0, TableViewCell::kMargin, 0, 0};
    std::shared_ptr<View> tableHeaderView_, tableFooterView_, backgroundView_;

    bool needsReload_ = true;
    bool geometryDirty_ = true;
    std::vector<int> rowCounts_;
    std::vector<SectionGeometry> geometry_;
    double sectionsTop_ = 0;
    double sectionsBottom_ = 0;

    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::vector<Outgoing> outgoing_;
    std::map<int, std::shared_ptr<View>> headers_, footers_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::map<std::string, std::function<std::shared_ptr<TableViewCell>()>> factories_;

    int updateDepth_ = 0;
    PendingUpdate pending_;

    std::set<IndexPath> selected_;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    bool allowsSelectionDuringEditing_ = false;
    bool allowsMultipleSelectionDuringEditing_ = false;
    bool editing_ = false;

    std::optional<IndexPath> pressedRow_;
    Point pressStart_;  // window point where the pressed row was touched
    bool touchDismissesSwipe_ = false;
    std::optional<IndexPath> swipedRow_;
    std::shared_ptr<PanGestureRecognizer> swipe_;
    bool layingOut_ = false;
};

}  // namespace sb
