/*
 * Shows one folder's listing in a plain table. A private Screen object serves as the table's data
 * source and delegate and as the FileListModel's delegate. Screen reads rows from the model's
 * current list on every call and turns the model's change notices (reloads, row deletions and
 * insertions, greying while a file arrives) into table calls. It remembers the shown item by path
 * rather than by row, and reselects that path after each reload or row update so the selection
 * follows the file when rows shift. The controller refreshes the list and starts watching when the
 * view appears, and cancels pending updates and stops watching when it disappears.
 */
#include "library/LibraryHostViewController.h"

#include "library/Utils.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/TableView.h"

namespace {

// The table has a single section, so every row path is built in section 0.
sb::IndexPath rowPath(int row) { return sb::IndexPath::forRow(row, 0); }

std::vector<sb::IndexPath> rowPaths(const std::vector<int>& rows) {
    std::vector<sb::IndexPath> out;
    out.reserve(rows.size());
    for (int r : rows) out.push_back(rowPath(r));
    return out;
}

}  // namespace

// The table's data source and delegate and the model's screen, in one object that
// the controller owns (table and model hold it weakly).
class LibraryHostViewController::Screen : public sb::TableViewDataSource,
                                          public sb::TableViewDelegate,
                                          public FileListModelDelegate {
public:
    // The reference stays valid because the controller declares model_ before screen_: the model
    // is built first and destroyed last.
    explicit Screen(FileListModel& model) : model_(model) {}

    // Set in viewDidLoad and null before that, which is why every table call below checks it
    // first.
    std::shared_ptr<sb::TableView> table;
    std::string shownPath;  // the file (or folder entry) the screen shows as selected

    // Fetched fresh on each call so rows always match the model's latest list, not a copy taken
    // earlier.
    std::shared_ptr<const FileList> list() const { return model_.filelist(); }

    // A missing list or an out-of-range row gives null; for example, row 5 of a 3-item list or row
    // -1.
    LibraryItemPtr item(int row) const {
        auto l = list();
        return l && row >= 0 && row < static_cast<int>(l->size()) ? (*l)[row] : nullptr;
    }

    // A row without an item gives two empty strings. A folder shows only its date; a file adds a
    // bullet and the size text.
    std::pair<std::string, std::string> texts(int row) const {
        auto it = item(row);
        if (!it) return {};
        const std::string date = sb::formatDate(it->date, "yyyy-MM-dd HH:mm:ss");
        if (it->isDirectory()) return {it->name(), date};
        return {it->name(), date + " • " + Utils::fileSizeToString(static_cast<std::uint64_t>(it->size))};
    }

    // When the shown path is empty or no longer in the list, any current selection is cleared so
    // the highlight does not stay on a row that now holds another item. Otherwise the row is
    // selected and then scrolled just enough to be visible, without animation.
    void select() {
        if (!table) return;
        const int row = shownPath.empty() ? -1 : model_.rowForItemWithPath(shownPath);
        if (row < 0) {
            if (auto sel = table->indexPathForSelectedRow()) table->deselectRow(*sel, false);
            return;
        }
        table->selectRow(rowPath(row), false, sb::TableViewScrollPosition::None);
        table->scrollToRow(rowPath(row), sb::TableViewScrollPosition::None, false);
    }

    // Table.
    int numberOfRowsInSection(sb::TableView&, int) override {
        auto l = list();
        return l ? static_cast<int>(l->size()) : 0;
    }

    // Cells are reused under the identifier "Cell"; a new Subtitle cell is made only when none is
    // free. The detail label is a pointer and may be absent, so it is checked.
    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& t, sb::IndexPath ip) override {
        auto cell = t.dequeueReusableCell("Cell");
        if (!cell) cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, "Cell");
        auto [name, detail] = texts(ip.row);
        cell->textLabel().setText(name);
        if (auto* d = cell->detailTextLabel()) d->setText(detail);
        auto it = item(ip.row);
        cell->setAccessoryType(it && it->isDirectory() ? sb::TableViewCellAccessoryType::DisclosureIndicator
                                                       : sb::TableViewCellAccessoryType::None);
        // A reused cell takes the look of its new row: greyed only while that file arrives.
        grey(*cell, it && model_.isArriving(it->path));
        return cell;
    }

    // Only the path is recorded; the table draws the highlight itself, and select() uses the path
    // to restore it after later list changes.
    void didSelectRow(sb::TableView&, sb::IndexPath ip) override {
        if (auto it = item(ip.row)) shownPath = it->path;
    }

    // Model.
    void reloadData() override {
        // A full reload drops the table's selection, so select() runs afterwards to put it back on
        // the shown path's new row.
        if (table) table->reloadData();
        select();
    }
    // Deletions and insertions go in one begin/end batch. The shown path's row may have moved, so
    // the selection is reapplied afterwards.
    void applyRowUpdates(const std::vector<int>& deletions, const std::vector<int>& insertions) override {
        if (!table) return;
        table->beginUpdates();
        table->deleteRows(rowPaths(deletions), sb::TableViewRowAnimation::Fade);
        table->insertRows(rowPaths(insertions), sb::TableViewRowAnimation::Automatic);
        table->endUpdates();
        select();
    }
    void reloadRows(const std::vector<int>& rows, bool animated) override {
        if (table)
            table->reloadRows(rowPaths(rows),
                              animated ? sb::TableViewRowAnimation::Fade : sb::TableViewRowAnimation::None);
    }
    // Only a visible cell is changed here. A row scrolled off screen picks up its look again in
    // cellForRow, which asks the model whether the file is arriving.
    void setRowGreyed(int row, bool greyed) override {
        if (!table) return;
        if (auto cell = table->cellForRow(rowPath(row))) grey(*cell, greyed);
    }
    void scrollToRow(int row, bool animated) override {
        if (table) table->scrollToRow(rowPath(row), sb::TableViewScrollPosition::None, animated);
    }
    // The path is kept even when it is not in the list yet, so a later reload can select it once
    // the row appears.
    void showFile(const std::string& path) override {
        shownPath = path;
        select();
    }
    void selectCurrentPath() override { select(); }
    // Clearing the path stops select() from highlighting a later item that appears at the same
    // path.
    void itemDidDisappear(const LibraryItem& item) override {
        if (shownPath == item.path) shownPath.clear();
    }

private:
    // A greyed cell ignores touches and its content is drawn at half opacity.
    static void grey(sb::TableViewCell& cell, bool greyed) {
        cell.setUserInteractionEnabled(!greyed);
        cell.contentView().setAlpha(greyed ? 0.5 : 1.0);
    }

    FileListModel& model_;
};

// The screen is built from *model_, which is already set because model_ is initialized first. The
// model then gets the screen as its delegate.
LibraryHostViewController::LibraryHostViewController(std::string folder)
    : model_(FileListModel::create(std::move(folder))), screen_(std::make_shared<Screen>(*model_)) {
    model_->setDelegate(screen_);
}

// Stops the model's watcher, which would otherwise keep running after the screen that shows its
// results is gone.
LibraryHostViewController::~LibraryHostViewController() { model_->stopWatching(); }

void LibraryHostViewController::viewDidLoad() {
    view()->setBackgroundColor(sb::Color::black());
    // The table fills the view and grows or shrinks with it in both width and height.
    auto table = std::make_shared<sb::TableView>(view()->bounds(), sb::TableViewStyle::Plain);
    table->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    table->setBackgroundColor(sb::Color::whiteLevel(0.25));
    table->setSeparatorColor(sb::Color::whiteLevel(0.225));
    table->setDataSource(screen_);
    table->setDelegate(screen_);
    screen_->table = table;
    view()->addSubview(table);
}

// The list is rebuilt first and then followed for changes only while the screen is visible.
void LibraryHostViewController::viewDidAppear(bool) {
    model_->update();
    model_->startWatching();
}

// Cancels a list rebuild still in progress as well as the watcher, so no updates arrive while the
// screen is off.
void LibraryHostViewController::viewWillDisappear(bool) {
    model_->setCancelFilelistUpdate(true);
    model_->stopWatching();
}

// Example: with the folder "/a/lib", the path "/a/lib/x/y.wav" gives rest "x/y.wav" and selects
// the entry "/a/lib/x". The path "/a/lib" itself and "/a/lib/" fail the length test, and
// "/a/libfoo/z" fails the slash test.
bool LibraryHostViewController::showFileOrFolder(const std::string& path) {
    const std::string& top = folder();
    if (path.size() <= top.size() + 1 || path.compare(0, top.size(), top) != 0 || path[top.size()] != '/')
        return false;
    const std::string rest = path.substr(top.size() + 1);
    const std::string entry = sb::appendingPathComponent(top, rest.substr(0, rest.find('/')));
    screen_->showFile(entry);
    return true;
}

// True only if a row ends up selected, that is, the path names an entry of this list.
bool LibraryHostViewController::showFile(const std::string& path) {
    screen_->showFile(path);
    return selectedRow() >= 0;
}

// Gives -1 both before the view has loaded its table and when no row is selected.
int LibraryHostViewController::selectedRow() const {
    if (!screen_->table) return -1;
    auto sel = screen_->table->indexPathForSelectedRow();
    return sel ? sel->row : -1;
}

std::pair<std::string, std::string> LibraryHostViewController::rowTexts(int row) const { return screen_->texts(row); }

sb::TableView* LibraryHostViewController::tableView() const { return screen_->table.get(); }
