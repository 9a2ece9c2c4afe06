/*
 * Builds a scrolling table from data source counts cached in rowCounts_. rebuildGeometry turns
 * those counts and the delegate's heights into per-section geometry and the content size.
 * layoutSubviews creates cells only for rows in the layout rect, returns off-screen cells to
 * per-identifier pools, and places headers and footers, with plain headers floating. needsReload_
 * and geometryDirty_ defer work until a query or a layout pass. Touch handlers give
 * highlight-then-select, a pan recognizer gives swipe-to-delete, and batch updates collect
 * pending_, check them against the data source's new counts, map surviving rows to new index paths
 * and animate.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"

namespace sb {

namespace {

#ifdef NDEBUG
// One policy for every table decides what an invalid batch update does: with NDEBUG it logs and
// reloads, otherwise it throws.
TableView::UpdateFailurePolicy gPolicy = TableView::UpdateFailurePolicy::LogAndReload;
#else
TableView::UpdateFailurePolicy gPolicy = TableView::UpdateFailurePolicy::Throw;
#endif

const Color kGroupedBackground = Color::rgba(0.937, 0.937, 0.957);
// Cells kept per identifier: a screenful and some.
constexpr size_t kPoolLimit = 48;

// Passing through unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string str(int v) { return std::to_string(v); }

// The header or footer a table makes for a section title: a strip with the title
// in plain tables, small grey capitals above (or text below) the group in grouped ones.
class SectionTitleView : public View {
public:
    SectionTitleView(const std::string& title, bool grouped, bool footer)
        : grouped_(grouped), label_(std::make_shared<Label>()) {
        if (grouped) {
            label_->setFont(Font::system(13));
            label_->setTextColor(Color::whiteLevel(0.43));
            // Grouped headers are shown in capitals; grouped footers keep their case.
            label_->setText(footer ? title : upper(title));
        } else {
            setBackgroundColor(Color::whiteLevel(0.97));
            label_->setFont(Font::boldSystem(15));
            label_->setText(title);
        }
        addSubview(label_);
    }
    std::string className() const override { return "TableSectionTitle"; }
    void layoutSubviews() override {
        Rect b = bounds();
        double m = TableViewCell::kMargin;
        // A grouped label sits in the bottom 24 points, 18 high, so it reads just above the group;
        // a plain label fills the strip.
        label_->setFrame(grouped_ ? Rect{m, b.maxY() - 24, b.width() - 2 * m, 18}
                                  : Rect{m, b.y(), b.width() - 2 * m, b.height()});
    }

private:
    bool grouped_;
    std::shared_ptr<Label> label_;
};

}  // namespace

TableView::UpdateFailurePolicy TableView::updateFailurePolicy() { return gPolicy; }
void TableView::setUpdateFailurePolicy(UpdateFailurePolicy p) { gPolicy = p; }

bool TableView::PendingUpdate::empty() const {
    return deletedSections.empty() && insertedSections.empty() && reloadedSections.empty() && deletedRows.empty() &&
           insertedRows.empty() && reloadedRows.empty();
}

// These heights apply only to sections that have a title; untitled sections fall back in
// defaultHeaderHeight.
TableView::TableView(const Rect& frame, TableViewStyle style)
    : ScrollView(frame),
      style_(style),
      sectionHeaderHeight_(style == TableViewStyle::Plain ? 28 : 38),
      sectionFooterHeight_(style == TableViewStyle::Plain ? 28 : 38) {
    setBackgroundColor(style == TableViewStyle::Plain ? Color::white() : kGroupedBackground);
    setAlwaysBounceVertical(true);
    swipe_ = std::make_shared<PanGestureRecognizer>();
    // The recognizer is owned by this table, which is what the raw this capture relies on;
    // gestureRecognizerShouldBegin decides when it may start.
    swipe_->addTarget([this](GestureRecognizer&) { handleSwipe(); });
    addGestureRecognizer(swipe_);
}

TableView::~TableView() = default;

void TableView::setDataSource(const std::shared_ptr<TableViewDataSource>& d) {
    dataSource_ = d;
    // The reload is deferred to the next layout pass or count query.
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& d) {
    delegate_ = d;
    // Heights come from this delegate, so the geometry has to be rebuilt.
    ScrollView::setDelegate(d);
    geometryDirty_ = true;
    setNeedsLayout();
}

// ---- look ----

void TableView::setRowHeight(double h) {
    rowHeight_ = h;
    geometryDirty_ = true;
    setNeedsLayout();
}

void TableView::setSectionHeaderHeight(double h) {
    sectionHeaderHeight_ = h;
    geometryDirty_ = true;
    setNeedsLayout();
}

void TableView::setSectionFooterHeight(double h) {
    sectionFooterHeight_ = h;
    geometryDirty_ = true;
    setNeedsLayout();
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    // Only visible cells are updated here; cells shown later get the setting through
    // configureCell.
    for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
}

void TableView::setSeparatorColor(const Color& c) {
    separatorColor_ = c;
    for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
}

void TableView::setSeparatorInset(const EdgeInsets& e) {
    separatorInset_ = e;
    for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
    // Removed only if it is still this table's subview, so a view moved elsewhere is left where it
    // is.
    if (tableHeaderView_ && tableHeaderView_->superview() == this) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(v);
    if (tableHeaderView_) addSubview(tableHeaderView_);
    geometryDirty_ = true;
    setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
    if (tableFooterView_ && tableFooterView_->superview() == this) tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(v);
    if (tableFooterView_) addSubview(tableFooterView_);
    geometryDirty_ = true;
    setNeedsLayout();
}

void TableView::setBackgroundView(std::shared_ptr<View> v) {
    if (backgroundView_ && backgroundView_->superview() == this) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    // Index 0 keeps it under the cells, which layoutCells inserts from index 1 when a background
    // exists.
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

// ---- data ----

void TableView::loadCounts() {
    auto ds = dataSource();
    int n = ds ? std::max(0, ds->numberOfSections(*this)) : 0;
    rowCounts_.assign(n, 0);
    // Negative counts from the data source are treated as 0.
    for (int s = 0; s < n; ++s) rowCounts_[s] = std::max(0, ds->numberOfRowsInSection(*this, s));
}

// The views are dropped rather than pooled; layoutSupplementaryViews creates them again on demand.
void TableView::dropSupplementaryViews() {
    for (auto* m : {&headers_, &footers_}) {
        for (auto& [s, v] : *m)
            if (v->superview() == this) v->removeFromSuperview();
        m->clear();
    }
}

void TableView::reloadData() {
    // Holds the table alive through the data source callbacks. Any pending batch, swipe, press and
    // selection are discarded, and visible cells go back to the pools.
    auto self = shared_from_this();
    needsReload_ = false;
    pending_ = {};
    swipedRow_.reset();
    pressedRow_.reset();
    for (auto& [ip, cell] : visible_) enqueue(cell);
    visible_.clear();
    dropSupplementaryViews();
    selected_.clear();
    loadCounts();
    geometryDirty_ = true;
    setNeedsLayout();
}

void TableView::ensureData() {
    if (needsReload_) reloadData();
}

void TableView::ensureLayout() {
    // layingOut_ stops re-entry when a data source or delegate callback made during layout queries
    // the table.
    if (layingOut_) return;
    ensureData();
    if (needsLayout() || geometryDirty_) {
        // Forces a pass even when only geometryDirty_ is set and the view itself was not marked.
        setNeedsLayout();
        layoutIfNeeded();
    }
}

int TableView::numberOfSections() {
    ensureData();
    return static_cast<int>(rowCounts_.size());
}

int TableView::numberOfRowsInSection(int section) {
    ensureData();
    // Sections out of range report 0 rows instead of failing.
    return section >= 0 && section < static_cast<int>(rowCounts_.size()) ? rowCounts_[section] : 0;
}

bool TableView::validRow(IndexPath ip) const {
    return ip.section >= 0 && ip.section < static_cast<int>(rowCounts_.size()) && ip.row >= 0 &&
           ip.row < rowCounts_[ip.section];
}

// Takes the most recently pooled cell and calls prepareForReuse on it; returns null when the pool
// is empty.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Falls back to the registered factory; returns null if none is registered for the identifier.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier, IndexPath) {
    if (auto cell = dequeueReusableCell(identifier)) return cell;
    auto f = factories_.find(identifier);
    if (f == factories_.end() || !f->second) return nullptr;
    return f->second();
}

void TableView::registerCell(const std::string& identifier, std::function<std::shared_ptr<TableViewCell>()> factory) {
    factories_[identifier] = std::move(factory);
}

// Highlight is cleared before pooling. Cells without an identifier, and cells past 48 per
// identifier, are dropped instead of pooled.
void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
    if (cell->superview() == this) cell->removeFromSuperview();
    cell->setHighlighted(false);
    const std::string& id = cell->reuseIdentifier();
    if (id.empty()) return;
    auto& pool = pool_[id];
    if (pool.size() < kPoolLimit) pool.push_back(cell);
}

// ---- geometry ----

double TableView::defaultHeaderHeight(int section, bool footer) {
    auto ds = dataSource();
    std::string title = ds ? (footer ? ds->titleForFooterInSection(*this, section)
                                     : ds->titleForHeaderInSection(*this, section))
                           : std::string();
    if (!title.empty()) return footer ? sectionFooterHeight_ : sectionHeaderHeight_;
    // Grouped sections stand apart; plain ones follow each other.
    return style_ == TableViewStyle::Grouped ? 18 : 0;
}

// Sections stack below the table header. Each rowTops holds count + 1 entries, row r spanning
// rowTops[r] to rowTops[r + 1], and a negative delegate height means the default. Example, plain
// with no table header: a titled header (28) and two rows of 44 give rowTops {28, 72, 116} and,
// with no footer title, a section that ends at 116.
void TableView::rebuildGeometry() {
    auto d = delegate();
    double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
    sectionsTop_ = y;
    geometry_.assign(rowCounts_.size(), {});
    for (size_t s = 0; s < rowCounts_.size(); ++s) {
        SectionGeometry& g = geometry_[s];
        int section = static_cast<int>(s);
        g.top = y;
        double h = d ? d->heightForHeaderInSection(*this, section) : -1;
        g.headerHeight = h >= 0 ? h : defaultHeaderHeight(section, false);
        y += g.headerHeight;
        g.rowTops.reserve(rowCounts_[s] + 1);
        for (int r = 0; r < rowCounts_[s]; ++r) {
            g.rowTops.push_back(y);
            double rh = d ? d->heightForRow(*this, {section, r}) : -1;
            y += rh >= 0 ? rh : rowHeight_;
        }
        g.rowTops.push_back(y);
        h = d ? d->heightForFooterInSection(*this, section) : -1;
        g.footerHeight = h >= 0 ? h : defaultHeaderHeight(section, true);
        y += g.footerHeight;
    }
    sectionsBottom_ = y;
    double total = y + (tableFooterView_ ? tableFooterView_->frame().height() : 0);
    geometryDirty_ = false;
    // The content width follows the current bounds, so a horizontal resize needs another rebuild.
    setContentSize({bounds().width(), total});
}

Rect TableView::rectForSection(int section) {
    // Unlike the rect queries below, this may run a full layout pass.
    ensureLayout();
    if (section < 0 || section >= static_cast<int>(geometry_.size())) return {};
    const SectionGeometry& g = geometry_[section];
    return {0, g.top, bounds().width(), g.bottom() - g.top};
}

Rect TableView::rectForRow(IndexPath ip) {
    ensureData();
    // Rebuilds geometry without laying out, so layoutCells can call this during its own pass.
    if (geometryDirty_) rebuildGeometry();
    if (!validRow(ip)) return {};
    const SectionGeometry& g = geometry_[ip.section];
    return {0, g.rowTops[ip.row], bounds().width(), g.rowTops[ip.row + 1] - g.rowTops[ip.row]};
}

Rect TableView::rectForHeaderInSection(int section) {
    ensureData();
    if (geometryDirty_) rebuildGeometry();
    if (section < 0 || section >= static_cast<int>(geometry_.size())) return {};
    return {0, geometry_[section].top, bounds().width(), geometry_[section].headerHeight};
}

Rect TableView::rectForFooterInSection(int section) {
    ensureData();
    if (geometryDirty_) rebuildGeometry();
    if (section < 0 || section >= static_cast<int>(geometry_.size())) return {};
    return {0, geometry_[section].rowsBottom(), bounds().width(), geometry_[section].footerHeight};
}

std::vector<IndexPath> TableView::indexPathsForRowsInRect(const Rect& r) {
    ensureData();
    if (geometryDirty_) rebuildGeometry();
    std::vector<IndexPath> out;
    for (size_t s = 0; s < geometry_.size(); ++s) {
        const SectionGeometry& g = geometry_[s];
        // Sections entirely outside the rectangle, or with no rows (fewer than two rowTops), are
        // skipped.
        if (g.rowsBottom() <= r.minY() || g.rowsTop() >= r.maxY() || g.rowTops.size() < 2) continue;
        // First row whose bottom lies below the rectangle's top.
        auto it = std::upper_bound(g.rowTops.begin() + 1, g.rowTops.end(), r.minY());
        // Example: with rowTops {28, 72, 116} and minY 80, upper_bound over {72, 116} finds 116 at
        // index 2, so the walk starts at row 1 (72 to 116).
        for (size_t i = static_cast<size_t>(it - g.rowTops.begin()) - 1; i + 1 < g.rowTops.size(); ++i) {
            if (g.rowTops[i] >= r.maxY()) break;
            // Zero-height rows are never reported.
            if (g.rowTops[i + 1] > g.rowTops[i]) out.push_back({static_cast<int>(s), static_cast<int>(i)});
        }
    }
    return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    if (p.x < 0 || p.x >= bounds().width()) return std::nullopt;
    // Probes a thin 1 x 0.001 rectangle at the point; points left or right of the table's width
    // match nothing.
    auto rows = indexPathsForRowsInRect({p.x, p.y, 1, 0.001});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

double TableView::floatingHeaderHeight(int section) const {
    // Only plain headers float over rows, so grouped tables report 0.
    if (style_ != TableViewStyle::Plain || section < 0 || section >= static_cast<int>(geometry_.size())) return 0;
    return geometry_[section].headerHeight;
}

Rect TableView::supplementaryRect(int section, bool footer) const {
    const SectionGeometry& g = geometry_[section];
    double w = bounds().width();
    if (footer) return {0, g.rowsBottom(), w, g.footerHeight};
    double y = g.top;
    if (style_ == TableViewStyle::Plain) {
        // A plain header stays at the top of the view while its rows pass under it.
        double top = contentOffset().y + contentInset().top;
        // Example: section top 100, header 28, rows ending at 300. A visible top of 150 puts the
        // header at 150; at 290 it is held at 272 so the next section pushes it up; at 50 it stays
        // at 100.
        y = std::max(g.top, std::min(top, g.rowsBottom() - g.headerHeight));
    }
    return {0, y, w, g.headerHeight};
}

// ---- layout ----

void TableView::layoutSubviews() {
    // Holds the table alive through delegate callbacks. Supplementary views are laid out after the
    // cells so bringSubviewToFront puts them above.
    auto self = shared_from_this();
    ensureData();
    if (geometryDirty_) rebuildGeometry();
    layingOut_ = true;
    Rect b = bounds();
    if (backgroundView_) {
        backgroundView_->setFrame(b);
        sendSubviewToBack(backgroundView_.get());
    }
    if (tableHeaderView_) tableHeaderView_->setFrame({0, 0, b.width(), tableHeaderView_->frame().height()});
    if (tableFooterView_)
        tableFooterView_->setFrame({0, sectionsBottom_, b.width(), tableFooterView_->frame().height()});
    layoutCells();
    layoutSupplementaryViews();
    layingOut_ = false;
}

void TableView::configureCell(TableViewCell& cell, IndexPath ip) {
    auto ds = dataSource();
    auto d = delegate();
    // An editing style exists only for rows the data source lets edit; without a delegate it is
    // Delete, and indenting defaults to on.
    bool canEdit = ds && ds->canEditRow(*this, ip);
    TableViewCellEditingStyle style = TableViewCellEditingStyle::None;
    if (canEdit) style = d ? d->editingStyleForRow(*this, ip) : TableViewCellEditingStyle::Delete;
    bool indent = canEdit && (!d || d->shouldIndentWhileEditingRow(*this, ip));
    // Selection controls appear only while editing with multiple selection during editing allowed.
    cell.configureForTable(style, editing_ && allowsMultipleSelectionDuringEditing_, indent);
    cell.setEditing(editing_);
    cell.setSelected(selected_.count(ip) > 0);
    cell.setSeparator(separatorStyle_ != TableViewCellSeparatorStyle::None, separatorColor_, separatorInset_);
    // Keeps an open delete button on the row when its cell is reconfigured or recreated.
    if (swipedRow_ == ip) {
        std::string title = d ? d->titleForDeleteConfirmationButton(*this, ip) : "Delete";
        cell.showDeleteConfirmation(title);
    } else {
        cell.hideDeleteConfirmation();
    }
}

void TableView::layoutCells() {
    auto ds = dataSource();
    auto d = delegate();
    std::vector<IndexPath> wanted = indexPathsForRowsInRect(layoutContentRect());
    std::set<IndexPath> keep(wanted.begin(), wanted.end());
    // Unwanted cells are pooled first so the data source can dequeue them for new rows in this
    // same pass.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        enqueue(it->second);
        it = visible_.erase(it);
    }
    size_t base = backgroundView_ ? 1 : 0;
    for (IndexPath ip : wanted) {
        Rect f = rectForRow(ip);
        auto it = visible_.find(ip);
        if (it != visible_.end()) {
            // Existing cells are reframed only when the frame changed, so nothing animates
            // needlessly.
            if (it->second->frame() != f) it->second->setFrame(f);
            continue;
        }
        // Without a data source no new cells can be made, so the rest of the rows stay empty.
        if (!ds) break;
        std::shared_ptr<TableViewCell> cell = ds->cellForRow(*this, ip);
        if (!cell) continue;
        // Framed outside any animation so a new cell appears at its row instead of sliding from
        // elsewhere.
        View::performWithoutAnimation([&] { cell->setFrame(f); });
        // Index base keeps cells above the background view; headers and footers are brought to the
        // front afterwards.
        insertSubview(cell, base);
        visible_[ip] = cell;
        configureCell(*cell, ip);
        if (d) d->willDisplayCell(*this, *cell, ip);
    }
}

// A delegate's view wins; otherwise a title view is made from the data source's title; with
// neither, the section gets no view.
std::shared_ptr<View> TableView::makeSupplementaryView(int section, bool footer) {
    auto d = delegate();
    std::shared_ptr<View> v = d ? (footer ? d->viewForFooterInSection(*this, section)
                                          : d->viewForHeaderInSection(*this, section))
                                : nullptr;
    if (v) return v;
    auto ds = dataSource();
    std::string title = ds ? (footer ? ds->titleForFooterInSection(*this, section)
                                     : ds->titleForHeaderInSection(*this, section))
                           : std::string();
    if (title.empty()) return nullptr;
    return std::make_shared<SectionTitleView>(title, style_ == TableViewStyle::Grouped, footer);
}

void TableView::layoutSupplementaryViews() {
    Rect area = layoutContentRect();
    for (bool footer : {false, true}) {
        auto& views = footer ? footers_ : headers_;
        for (size_t s = 0; s < geometry_.size(); ++s) {
            int section = static_cast<int>(s);
            Rect r = supplementaryRect(section, footer);
            auto it = views.find(section);
            // Views out of the area or with zero height are discarded, not reused, and recreated
            // when they come back.
            if (r.height() <= 0 || !r.intersects(area)) {
                if (it != views.end()) {
                    if (it->second->superview() == this) it->second->removeFromSuperview();
                    views.erase(it);
                }
                continue;
            }
            if (it == views.end()) {
                auto v = makeSupplementaryView(section, footer);
                if (!v) continue;
                it = views.emplace(section, v).first;
            }
            View& v = *it->second;
            if (v.superview() != this) addSubview(it->second);
            v.setFrame(r);
            // Keeps floating headers above the rows that pass under them.
            bringSubviewToFront(&v);
        }
    }
}

View* TableView::headerViewForSection(int section) {
    // May run layout; it returns only views alive near the visible area, and otherwise null.
    ensureLayout();
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second.get();
}

View* TableView::footerViewForSection(int section) {
    ensureLayout();
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second.get();
}

// ---- cells on screen ----

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath ip) {
    ensureLayout();
    auto it = visible_.find(ip);
    // visible_ can hold cells laid out for the layout rect but outside the bounds; those return
    // null here.
    if (it == visible_.end() || !it->second->frame().intersects(bounds())) return nullptr;
    return it->second;
}

// A linear search over visible_ that never triggers a layout pass.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) {
    for (auto& [ip, c] : visible_)
        if (c.get() == &cell) return ip;
    return std::nullopt;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    ensureLayout();
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (auto& [ip, c] : visible_)
        if (c->frame().intersects(bounds())) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    ensureLayout();
    std::vector<IndexPath> out;
    for (auto& [ip, c] : visible_)
        if (c->frame().intersects(bounds())) out.push_back(ip);
    return out;
}

// ---- scrolling ----

void TableView::scrollToRow(IndexPath ip, TableViewScrollPosition position, bool animated) {
    ensureData();
    if (!validRow(ip)) return;
    Rect r = rectForRow(ip);
    Rect b = bounds();
    EdgeInsets in = contentInset();
    // The floating header of the row's section is added to the inset so a row scrolled to the top
    // is not hidden under it. Example: a row at 500 with a 28-point plain header and no inset
    // gives an offset of 472 for Top.
    double top = in.top + floatingHeaderHeight(ip.section);
    double bottom = b.height() - in.bottom;  // the visible part's bottom, from the view's top
    double y = b.y();
    switch (position) {
        case TableViewScrollPosition::Top: y = r.minY() - top; break;
        case TableViewScrollPosition::Middle: y = r.midY() - (top + bottom) / 2; break;
        case TableViewScrollPosition::Bottom: y = r.maxY() - bottom; break;
        case TableViewScrollPosition::None:
            if (r.minY() < b.y() + top) y = r.minY() - top;
            else if (r.maxY() > b.y() + bottom) y = r.maxY() - bottom;
            // A row in full view moves nothing, even where the offset lies outside the range.
            else return;
            break;
    }
    // Every position is clamped to the scroll range before scrolling.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({b.x(), y}, animated);
}

void TableView::scrollToNearestSelectedRow(TableViewScrollPosition position, bool animated) {
    // The selected set is ordered, so this targets the smallest selected index path.
    if (auto ip = indexPathForSelectedRow()) scrollToRow(*ip, position, animated);
}

// ---- selection ----

void TableView::setAllowsMultipleSelectionDuringEditing(bool a) {
    allowsMultipleSelectionDuringEditing_ = a;
    for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
}

// Ordered set, so this is the first selected row by section, then row.
std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
    return std::vector<IndexPath>(selected_.begin(), selected_.end());
}

// Updates the set and any visible cell without telling the delegate.
void TableView::setCellSelected(IndexPath ip, bool selected) {
    if (selected) selected_.insert(ip);
    else selected_.erase(ip);
    auto it = visible_.find(ip);
    if (it != visible_.end()) it->second->setSelected(selected);
}

void TableView::selectRow(std::optional<IndexPath> ip, bool animated, TableViewScrollPosition position) {
    ensureData();
    // A null or invalid path clears the whole selection instead of failing.
    if (!ip || !validRow(*ip)) {
        for (IndexPath o : indexPathsForSelectedRows()) setCellSelected(o, false);
        return;
    }
    // Programmatic selection sends no delegate calls.
    if (!multipleSelectionNow())
        for (IndexPath o : indexPathsForSelectedRows())
            if (o != *ip) setCellSelected(o, false);
    setCellSelected(*ip, true);
    if (position != TableViewScrollPosition::None) scrollToRow(*ip, position, animated);
}

void TableView::deselectRow(IndexPath ip, bool animated) { setCellSelected(ip, false); }

bool TableView::selectionAllowedNow() const {
    // While editing, either allowance is enough to permit selection.
    return editing_ ? allowsSelectionDuringEditing_ || allowsMultipleSelectionDuringEditing_ : allowsSelection_;
}

bool TableView::multipleSelectionNow() const {
    return editing_ ? allowsMultipleSelectionDuringEditing_ : allowsMultipleSelection_;
}

void TableView::userSelect(IndexPath ip) {
    auto self = shared_from_this();
    auto d = delegate();
    bool multi = multipleSelectionNow();
    // With multiple selection, tapping a selected row deselects it.
    if (multi && selected_.count(ip)) {
        setCellSelected(ip, false);
        if (d) d->didDeselectRow(*this, ip);
        return;
    }
    // The delegate may redirect the selection to another row or veto it with nullopt.
    std::optional<IndexPath> target = d ? d->willSelectRow(*this, ip) : std::optional<IndexPath>(ip);
    if (!target || !validRow(*target)) return;
    if (!multi)
        for (IndexPath o : indexPathsForSelectedRows())
            if (o != *target) {
                setCellSelected(o, false);
                if (d) d->didDeselectRow(*this, o);
            }
    setCellSelected(*target, true);
    if (d) d->didSelectRow(*this, *target);
}

// ---- touches ----

void TableView::touchesBegan(const Touch& t) {
    auto self = shared_from_this();
    pressedRow_.reset();
    touchDismissesSwipe_ = false;
    // While a delete button is open, a touch is used only to close it on release.
    if (swipedRow_) {
        // A touch anywhere but on the delete button only ends the swipe.
        touchDismissesSwipe_ = true;
        return;
    }
    auto ip = indexPathForRowAtPoint(t.locationIn(this));
    // A row is highlighted only if selection is allowed, its cell is visible and interactive, and
    // the delegate agrees.
    if (!ip || !selectionAllowedNow()) return;
    auto cell = cellForRow(*ip);
    if (!cell || !cell->isUserInteractionEnabled()) return;
    if (auto d = delegate(); d && !d->shouldHighlightRow(*this, *ip)) return;
    pressedRow_ = ip;
    pressStart_ = t.windowLocation;
    cell->setHighlighted(true);
}

void TableView::touchesMoved(const Touch& t) {
    // A finger that wanders off (a drag nobody took) selects nothing.
    if (!pressedRow_) return;
    Point d = t.windowLocation - pressStart_;
    // Moving more than 10 points in window coordinates cancels the press.
    if (std::hypot(d.x, d.y) <= 10) return;
    if (auto it = visible_.find(*pressedRow_); it != visible_.end()) it->second->setHighlighted(false);
    pressedRow_.reset();
}

void TableView::touchesEnded(const Touch& t) {
    auto self = shared_from_this();
    if (touchDismissesSwipe_) {
        touchDismissesSwipe_ = false;
        hideDeleteConfirmation();
        return;
    }
    if (!pressedRow_) return;
    IndexPath ip = *pressedRow_;
    pressedRow_.reset();
    if (auto it = visible_.find(ip); it != visible_.end()) it->second->setHighlighted(false);
    // Selects only if the finger lifts over the same row it pressed.
    if (indexPathForRowAtPoint(t.locationIn(this)) == ip) userSelect(ip);
}

void TableView::touchesCancelled(const Touch& t) {
    touchDismissesSwipe_ = false;
    if (!pressedRow_) return;
    if (auto it = visible_.find(*pressedRow_); it != visible_.end()) it->second->setHighlighted(false);
    pressedRow_.reset();
}

// ---- editing and swipes ----

void TableView::setEditing(bool editing, bool animated) {
    // Repeating the current state does nothing. Otherwise the delete button closes and the
    // selection is cleared without telling the delegate.
    if (editing_ == editing) return;
    auto self = shared_from_this();
    hideDeleteConfirmation();
    editing_ = editing;
    for (IndexPath ip : indexPathsForSelectedRows()) setCellSelected(ip, false);
    for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
    // Animates only when in a window; the cells' own editing layout runs inside the block.
    if (animated && window()) {
        View::animate(kAnimationDuration, [&] {
            for (auto& [ip, cell] : visible_) cell->layoutIfNeeded();
        });
    }
    setNeedsLayout();
}

bool TableView::canSwipeToDelete(IndexPath ip) {
    ensureData();
    // Swipe-to-delete is off while editing and for invalid rows.
    if (editing_ || !validRow(ip)) return false;
    auto ds = dataSource();
    if (!ds || !ds->canEditRow(*this, ip)) return false;
    auto d = delegate();
    return (d ? d->editingStyleForRow(*this, ip) : TableViewCellEditingStyle::Delete) ==
           TableViewCellEditingStyle::Delete;
}

// Needs a visible cell, and only one row shows a delete button at a time; willBeginEditingRow
// comes before the button appears.
bool TableView::showDeleteConfirmation(IndexPath ip) {
    auto self = shared_from_this();
    ensureLayout();
    if (!validRow(ip)) return false;
    if (swipedRow_ == ip) return true;
    hideDeleteConfirmation();
    auto cell = cellForRow(ip);
    if (!cell) return false;
    auto d = delegate();
    if (d) d->willBeginEditingRow(*this, ip);
    swipedRow_ = ip;
    cell->showDeleteConfirmation(d ? d->titleForDeleteConfirmationButton(*this, ip) : "Delete");
    return true;
}

void TableView::hideDeleteConfirmation() {
    if (!swipedRow_) return;
    IndexPath ip = *swipedRow_;
    swipedRow_.reset();
    if (auto it = visible_.find(ip); it != visible_.end()) it->second->hideDeleteConfirmation();
    if (auto d = delegate()) d->didEndEditingRow(*this, ip);
}

void TableView::commitDeleteConfirmation(TableViewCell& cell) {
    auto self = shared_from_this();
    // Keeps the cell alive while the data source commits, since the resulting update may pool or
    // drop it.
    auto keep = std::static_pointer_cast<TableViewCell>(cell.shared_from_this());
    auto ip = indexPathForCell(cell);
    // Acts only if the cell's row is the one whose button is open.
    if (!ip || swipedRow_ != ip) return;
    swipedRow_.reset();
    cell.hideDeleteConfirmation();
    if (auto ds = dataSource()) ds->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, *ip);
    if (auto d = delegate()) d->didEndEditingRow(*this, *ip);
}

void TableView::editingControlTapped(TableViewCell& cell) {
    auto self = shared_from_this();
    auto ip = indexPathForCell(cell);
    if (!ip || !editing_) return;
    auto ds = dataSource();
    auto d = delegate();
    if (!ds || !ds->canEditRow(*this, *ip)) return;
    auto style = d ? d->editingStyleForRow(*this, *ip) : TableViewCellEditingStyle::Delete;
    // Insert commits at once; Delete toggles the row's delete button.
    if (style == TableViewCellEditingStyle::Insert) {
        ds->commitEditingStyle(*this, style, *ip);
    } else if (style == TableViewCellEditingStyle::Delete) {
        if (swipedRow_ == ip) hideDeleteConfirmation();
        else showDeleteConfirmation(*ip);
    }
}

bool TableView::gestureRecognizerShouldBegin(GestureRecognizer& g) {
    if (&g != swipe_.get()) return ScrollView::gestureRecognizerShouldBegin(g);
    Point t = swipe_->translationInView(this);
    // Mostly vertical motion is left to scrolling.
    if (std::abs(t.x) <= std::abs(t.y)) return false;
    if (t.x > 0) return swipedRow_.has_value();  // rightward: only to close
    // The start point is the current location minus the translation, so the row where the swipe
    // began decides.
    Point start = swipe_->locationInView(this) - t;
    auto ip = indexPathForRowAtPoint(start);
    return ip && canSwipeToDelete(*ip);
}

void TableView::handleSwipe() {
    // Acts once, when the gesture begins.
    if (swipe_->state() != GestureRecognizer::State::Began) return;
    Point t = swipe_->translationInView(this);
    if (t.x > 0) return hideDeleteConfirmation();
    if (auto ip = indexPathForRowAtPoint(swipe_->locationInView(this) - t)) showDeleteConfirmation(*ip);
}

void TableView::contentOffsetDidChange() {
    // Scrolling by hand ends a swipe's confirmation.
    if (isDragging()) hideDeleteConfirmation();
}

// ---- batches ----

bool TableView::animates(TableViewRowAnimation a) const { return a != TableViewRowAnimation::None && window(); }

// Nesting is counted; only the outermost endUpdates applies the batch.
void TableView::beginUpdates() { ++updateDepth_; }

void TableView::endUpdates() {
    // An unmatched endUpdates is ignored.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    applyUpdate({});
}

void TableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    ++updateDepth_;
    try {
        if (updates) updates();
    } catch (...) {
        --updateDepth_;
        pending_ = {};
        throw;
    }
    // Inside an outer batch the changes stay pending for it, and this completion is posted with
    // true.
    if (--updateDepth_ > 0) {
        if (completion) RunLoop::main().post([c = std::move(completion)] { c(true); });
        return;
    }
    applyUpdate(std::move(completion));
}

void TableView::insertRows(const std::vector<IndexPath>& ips, TableViewRowAnimation a) {
    beginUpdates();
    // Each call is its own batch unless inside beginUpdates/endUpdates. Repeated paths keep one
    // entry, with the last animation winning; the same holds for the calls below.
    for (IndexPath ip : ips) pending_.insertedRows[ip] = a;
    endUpdates();
}

void TableView::deleteRows(const std::vector<IndexPath>& ips, TableViewRowAnimation a) {
    beginUpdates();
    for (IndexPath ip : ips) pending_.deletedRows[ip] = a;
    endUpdates();
}

void TableView::reloadRows(const std::vector<IndexPath>& ips, TableViewRowAnimation a) {
    beginUpdates();
    for (IndexPath ip : ips) pending_.reloadedRows[ip] = a;
    endUpdates();
}

void TableView::insertSections(const std::vector<int>& sections, TableViewRowAnimation a) {
    beginUpdates();
    for (int s : sections) pending_.insertedSections[s] = a;
    endUpdates();
}

void TableView::deleteSections(const std::vector<int>& sections, TableViewRowAnimation a) {
    beginUpdates();
    for (int s : sections) pending_.deletedSections[s] = a;
    endUpdates();
}

void TableView::reloadSections(const std::vector<int>& sections, TableViewRowAnimation a) {
    beginUpdates();
    for (int s : sections) pending_.reloadedSections[s] = a;
    endUpdates();
}

void TableView::failUpdate(const std::string& message) {
    // Reloads first so the table matches the data source whether the error is thrown or only
    // logged.
    reloadData();
    if (gPolicy == UpdateFailurePolicy::Throw) throw UpdateError(message);
    logLine("TableView: " + message + " Reloading the whole table.");
}

void TableView::applyUpdate(std::function<void(bool)> completion) {
    auto self = shared_from_this();
    // The completion is posted to the main run loop instead of being called directly, and only the
    // first call moves it out.
    auto finishLater = [&completion] {
        if (completion) RunLoop::main().post([c = std::move(completion)] { c(true); });
    };
    PendingUpdate u = std::move(pending_);
    pending_ = {};
    if (u.empty()) return finishLater();
    // Never shown yet: nothing on screen to keep, the data source's rows are simply read.
    if (needsReload_) {
        reloadData();
        return finishLater();
    }

    auto ds = dataSource();
    // Old counts come from the cache and new counts from the data source now, so the data source
    // must already hold the changed data.
    const int oldSections = static_cast<int>(rowCounts_.size());
    const std::vector<int> oldCounts = rowCounts_;
    const int newSections = ds ? std::max(0, ds->numberOfSections(*this)) : 0;
    std::vector<int> newCounts(newSections, 0);
    for (int s = 0; s < newSections; ++s) newCounts[s] = std::max(0, ds->numberOfRowsInSection(*this, s));

    // ---- checks ----
    for (auto* m : {&u.deletedSections, &u.reloadedSections})
        for (auto& [s, a] : *m)
            if (s < 0 || s >= oldSections)
                return failUpdate(std::string("Invalid update: attempt to ") +
                                  (m == &u.deletedSections ? "delete" : "reload") + " section " + str(s) +
                                  ", but there are only " + str(oldSections) + " sections before the update.");
    for (auto& [s, a] : u.insertedSections)
        if (s < 0 || s >= newSections)
            return failUpdate("Invalid update: attempt to insert section " + str(s) + ", but there are only " +
                              str(newSections) + " sections after the update.");
    // Example: 3 sections, delete {1}, insert {0, 2}: the data source must now report 4.
    int del = static_cast<int>(u.deletedSections.size()), ins = static_cast<int>(u.insertedSections.size());
    if (newSections != oldSections - del + ins)
        return failUpdate("Invalid update: invalid number of sections. The number of sections contained in the table "
                          "view after the update (" + str(newSections) +
                          ") must be equal to the number of sections contained in the table view before the "
                          "update (" + str(oldSections) + "), plus or minus the number of sections inserted or "
                          "deleted (" + str(ins) + " inserted, " + str(del) + " deleted).");
    // Deletes and reloads are checked against the old counts, and a path may not be both deleted
    // and reloaded.
    for (auto* m : {&u.deletedRows, &u.reloadedRows})
        for (auto& [ip, a] : *m) {
            if (ip.section < 0 || ip.section >= oldSections || ip.row < 0 || ip.row >= oldCounts[ip.section])
                return failUpdate(std::string("Invalid update: attempt to ") +
                                  (m == &u.deletedRows ? "delete" : "reload") + " row " + str(ip.row) +
                                  " from section " + str(ip.section) + ", which only contains " +
                                  str(ip.section >= 0 && ip.section < oldSections ? oldCounts[ip.section] : 0) +
                                  " rows before the update.");
            if (m == &u.deletedRows && u.reloadedRows.count(ip))
                return failUpdate("Invalid update: attempt to delete and reload the same index path " +
                                  ip.toString() + ".");
        }
    // Inserted rows are checked against the new counts.
    for (auto& [ip, a] : u.insertedRows)
        if (ip.section < 0 || ip.section >= newSections || ip.row < 0 || ip.row >= newCounts[ip.section])
            return failUpdate("Invalid update: attempt to insert row " + str(ip.row) + " into section " +
                              str(ip.section) + ", but there are only " +
                              str(ip.section >= 0 && ip.section < newSections ? newCounts[ip.section] : 0) +
                              " rows in that section after the update.");

    // Surviving sections, in order, take the new places that were not inserted.
    std::vector<int> oldToNew(oldSections, -1), newToOld(newSections, -1);
    // Example: old 3, delete {1}, insert {0}: old 0 goes to new 1, old 1 is gone, and old 2 goes
    // to new 2, so newToOld is {-1, 0, 2}.
    for (int os = 0, ns = 0; os < oldSections; ++os) {
        if (u.deletedSections.count(os)) continue;
        while (u.insertedSections.count(ns)) ++ns;
        oldToNew[os] = ns;
        newToOld[ns] = os;
        ++ns;
    }
    // Only surviving, non-reloaded sections are checked. Example: 5 rows, 2 deleted, 1 inserted:
    // the data source must report 4.
    for (int ns = 0; ns < newSections; ++ns) {
        int os = newToOld[ns];
        if (os < 0 || u.reloadedSections.count(os)) continue;
        int d = 0, i = 0;
        for (auto& [ip, a] : u.deletedRows) d += ip.section == os;
        for (auto& [ip, a] : u.insertedRows) i += ip.section == ns;
        if (newCounts[ns] != oldCounts[os] - d + i)
            return failUpdate("Invalid update: invalid number of rows in section " + str(ns) +
                              ". The number of rows contained in an existing section after the update (" +
                              str(newCounts[ns]) +
                              ") must be equal to the number of rows contained in that section before the update (" +
                              str(oldCounts[os]) +
                              "), plus or minus the number of rows inserted or deleted from that section (" + str(i) +
                              " inserted, " + str(d) + " deleted).");
    }

    // ---- where every surviving row goes ----
    std::map<IndexPath, IndexPath> survivors;
    std::map<IndexPath, TableViewRowAnimation> reloadedNew;
    // Within each such section, the old rows that are not deleted fill, in order, the new slots
    // that are not inserted. Example: 4 rows, delete row 1, insert new row 0: the free slots are
    // {1, 2, 3}, so old 0 goes to 1, old 2 to 2, and old 3 to 3.
    for (int os = 0; os < oldSections; ++os) {
        int ns = oldToNew[os];
        if (ns < 0 || u.reloadedSections.count(os)) continue;
        std::vector<int> free;
        for (int r = 0; r < newCounts[ns]; ++r)
            if (!u.insertedRows.count({ns, r})) free.push_back(r);
        size_t k = 0;
        for (int r = 0; r < oldCounts[os]; ++r) {
            if (u.deletedRows.count({os, r}) || k >= free.size()) continue;
            IndexPath to{ns, free[k++]};
            survivors[{os, r}] = to;
            // Reloaded rows keep a new path but are marked to get a fresh cell.
            if (auto it = u.reloadedRows.find({os, r}); it != u.reloadedRows.end()) reloadedNew[to] = it->second;
        }
    }
    // A row-level animation takes precedence over its section's: row delete, row reload, section
    // delete, section reload.
    auto removalAnimation = [&](IndexPath old) {
        if (auto it = u.deletedRows.find(old); it != u.deletedRows.end()) return it->second;
        if (auto it = u.reloadedRows.find(old); it != u.reloadedRows.end()) return it->second;
        if (auto it = u.deletedSections.find(old.section); it != u.deletedSections.end()) return it->second;
        if (auto it = u.reloadedSections.find(old.section); it != u.reloadedSections.end()) return it->second;
        return TableViewRowAnimation::None;
    };
    auto arrivalAnimation = [&](IndexPath now) {
        if (auto it = u.insertedRows.find(now); it != u.insertedRows.end()) return it->second;
        if (auto it = reloadedNew.find(now); it != reloadedNew.end()) return it->second;
        if (auto it = u.insertedSections.find(now.section); it != u.insertedSections.end()) return it->second;
        // Maps back to the old section so a reloaded section's animation applies to its new rows.
        int os = now.section < newSections ? newToOld[now.section] : -1;
        if (auto it = u.reloadedSections.find(os); os >= 0 && it != u.reloadedSections.end()) return it->second;
        return TableViewRowAnimation::None;
    };

    // ---- apply ----
    hideDeleteConfirmation();
    // A press in progress cannot survive renumbering.
    pressedRow_.reset();
    std::set<IndexPath> selection;
    // The selection follows surviving rows to their new paths; deleted or reloaded rows drop out.
    for (IndexPath ip : selected_)
        if (auto it = survivors.find(ip); it != survivors.end()) selection.insert(it->second);
    selected_ = std::move(selection);

    std::vector<std::shared_ptr<TableViewCell>> leaving;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
    size_t base = backgroundView_ ? 1 : 0;
    // Cells of surviving rows that are not reloaded move to their new paths; the rest either fade
    // out or go straight to the pool.
    for (auto& [ip, cell] : visible_) {
        auto it = survivors.find(ip);
        if (it != survivors.end() && !reloadedNew.count(it->second)) {
            moved[it->second] = cell;
            continue;
        }
        if (animates(removalAnimation(ip))) {
            // Fades out under the rows that stay, then goes to the pool.
            insertSubview(cell, base);
            // The original alpha is kept so the cell can be restored before it is pooled.
            outgoing_.push_back({cell, cell->alpha()});
            leaving.push_back(cell);
        } else {
            enqueue(cell);
        }
    }
    // From here visible_ is keyed by new paths; headers and footers are recreated by the relayout.
    visible_ = std::move(moved);
    dropSupplementaryViews();
    rowCounts_ = newCounts;
    rebuildGeometry();

    bool anyAnimation = false;
    // One animated change makes the whole batch animate; off-window animations never count.
    for (auto* m : {&u.deletedSections, &u.insertedSections, &u.reloadedSections})
        for (auto& [s, a] : *m) anyAnimation |= animates(a);
    for (auto* m : {&u.deletedRows, &u.insertedRows, &u.reloadedRows})
        for (auto& [ip, a] : *m) anyAnimation |= animates(a);

    // Inside an animation block when animated: rows slide to their places, leaving
    // rows fade out and arriving ones fade in.
    auto relayout = [&] {
        // Moved cells take new frames (animated when inside the block). layingOut_ guards the
        // nested layout against re-entry.
        std::set<IndexPath> before;
        for (auto& [ip, cell] : visible_) {
            cell->setFrame(rectForRow(ip));
            configureCell(*cell, ip);
            before.insert(ip);
        }
        layingOut_ = true;
        layoutCells();
        layoutSupplementaryViews();
        layingOut_ = false;
        for (auto& [ip, cell] : visible_) {
            if (before.count(ip) || !animates(arrivalAnimation(ip))) continue;
            double alpha = cell->alpha();
            // Zero is set without animation and the old alpha inside the block, so an arriving
            // cell fades in.
            View::performWithoutAnimation([&] { cell->setAlpha(0); });
            cell->setAlpha(alpha);
        }
        for (auto& cell : leaving) cell->setAlpha(0);
    };
    // With nothing animated, the new state applies at once and the completion is still posted.
    if (!anyAnimation) {
        relayout();
        setNeedsLayout();
        return finishLater();
    }
    // The leaving cells are animated by the group that holds this completion, and
    // outgoing_ keeps them until it runs: weak here, or they would keep the group.
    std::weak_ptr<View> weak = weak_from_this();
    std::vector<std::weak_ptr<TableViewCell>> fading(leaving.begin(), leaving.end());
    // Touches pass through during the fade. The completion restores and pools each fading cell
    // that still exists and is still in outgoing_, then reports finished.
    View::animate(kAnimationDuration, 0, AnimationOptionAllowUserInteraction, relayout,
                  [weak, fading = std::move(fading), completion = std::move(completion)](bool finished) {
                      auto table = std::static_pointer_cast<TableView>(weak.lock());
                      if (table) {
                          for (auto& w : fading) {
                              auto cell = w.lock();
                              if (!cell) continue;
                              auto it = std::find_if(table->outgoing_.begin(), table->outgoing_.end(),
                                                     [&](const Outgoing& o) { return o.cell == cell; });
                              if (it == table->outgoing_.end()) continue;
                              double alpha = it->alpha;
                              table->outgoing_.erase(it);
                              View::performWithoutAnimation([&] { cell->setAlpha(alpha); });
                              table->enqueue(cell);
                          }
                      }
                      if (completion) completion(finished);
                  });
    // A later pass fills in anything the animated relayout left out.
    setNeedsLayout();
}

}  // namespace sb
