/*
 * Tests a table view through the TableTest fixture, which shows sections of strings from a
 * ListSource and records the source's selection and commit calls. The tests cover batches of row
 * and section updates checked against the data source, deletion animations and their lifetimes,
 * selection in and out of edit mode, cell reuse, headers, scrolling to rows, swipe to delete, and
 * pictures. Each update test changes the source's sections first and then tells the table which
 * rows changed, so the table can compare its old counts, the listed changes and the new counts.
 * ThrowingUpdates makes inconsistent batches throw for as long as it is in scope.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TableFixture.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Switch.h"

using namespace sb;

namespace {

// Tests want inconsistencies as exceptions whatever the build type.
class ThrowingUpdates {
public:
    // The current policy is saved so the destructor can restore it, including when an ASSERT or an
    // exception leaves the test early.
    ThrowingUpdates() : saved_(TableView::updateFailurePolicy()) {
        TableView::setUpdateFailurePolicy(TableView::UpdateFailurePolicy::Throw);
    }
    ~ThrowingUpdates() { TableView::setUpdateFailurePolicy(saved_); }

private:
    TableView::UpdateFailurePolicy saved_;
};

// Sections are joined in order, which matches the top-to-bottom order of the visible texts across
// sections.
std::vector<std::string> flatten(const std::vector<std::vector<std::string>>& sections) {
    std::vector<std::string> out;
    for (auto& s : sections) out.insert(out.end(), s.begin(), s.end());
    return out;
}

}  // namespace

// ---- batches ----

struct BatchCase {
    const char* name;
    std::vector<std::vector<std::string>> before, after;
    std::vector<int> deletedSections, insertedSections;
    std::vector<IndexPath> deleted, inserted, reloaded;
    // A nullopt means no row is selected before the batch, or none is expected after it.
    std::optional<IndexPath> selectedBefore, selectedAfter;
    // Cells are matched by their text, so the texts in a case must be unique.
    std::vector<std::string> sameCells;  // rows whose cell objects stay
    std::string error;                   // a fragment of the error, for invalid batches
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class TableBatches : public TableTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(TableBatches, RowsFollowTheDataSourceOrTheBatchIsRefused) {
    const BatchCase& c = GetParam();
    ThrowingUpdates throwing;
    show(c.before);
    if (c.selectedBefore) table->selectRow(c.selectedBefore, false, TableViewScrollPosition::None);
    std::map<std::string, TableViewCell*> cellOf;
    // Cell identities are captured before the batch so they can be compared with the cells shown
    // after it.
    for (auto& cell : table->visibleCells()) cellOf[cell->textLabel().text()] = cell.get();

    // The source already holds the new rows when the batch runs, so endUpdates can check the new
    // counts against the old ones and the listed changes.
    source->sections = c.after;
    auto batch = [&] {
        table->beginUpdates();
        table->deleteSections(c.deletedSections, TableViewRowAnimation::Fade);
        table->insertSections(c.insertedSections, TableViewRowAnimation::Fade);
        table->deleteRows(c.deleted, TableViewRowAnimation::Fade);
        table->insertRows(c.inserted, TableViewRowAnimation::Automatic);
        table->reloadRows(c.reloaded, TableViewRowAnimation::Fade);
        table->endUpdates();
    };
    if (!c.error.empty()) {
        try {
            batch();
            // This line is reached only if the batch did not throw.
            FAIL() << "no error";
        } catch (const TableView::UpdateError& e) {
            // Only a fragment of the message is matched, and the full message is printed on a
            // mismatch.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    } else {
        batch();
        // Surviving rows keep their cells and the selection moves with them.
        for (const auto& text : c.sameCells) {
            auto cells = table->visibleCells();
            auto it = std::find_if(cells.begin(), cells.end(),
                                   [&](auto& cell) { return cell->textLabel().text() == text; });
            ASSERT_NE(it, cells.end()) << text;
            EXPECT_EQ(it->get(), cellOf[text]) << text;
        }
        EXPECT_EQ(table->indexPathForSelectedRow(), c.selectedAfter);
    }
    // Animations are finished in both branches, so the final rows can be read.
    ui::finishAnimations();
    // Either way the table now shows what the data source holds.
    EXPECT_EQ(visibleTexts(), flatten(c.after));
    // Every section's row count must match the new data, not only the flattened texts.
    for (int s = 0; s < static_cast<int>(c.after.size()); ++s)
        EXPECT_EQ(table->numberOfRowsInSection(s), static_cast<int>(c.after[s].size()));
}

// Worked counts: delete_middle removes b, so the selected c moves from row 2 to row 1;
// insert_first adds x at 0, so the selected b moves from row 1 to row 2; delete_section drops
// section 1, so d moves from section 2 to section 1. In row_count_mismatch the counts give 3 + 1
// inserted = 4, while the source holds 2. In section_count_mismatch there are 2 sections before
// and 1 after, with no section deleted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableBatches,
    ::testing::Values(
        BatchCase{"delete_middle", {{"a", "b", "c", "d"}}, {{"a", "c", "d"}}, {}, {}, {{0, 1}}, {}, {},
                  IndexPath{0, 2}, IndexPath{0, 1}, {"a", "c", "d"}, ""},
        BatchCase{"insert_first", {{"a", "b"}}, {{"x", "a", "b"}}, {}, {}, {}, {{0, 0}}, {},
                  IndexPath{0, 1}, IndexPath{0, 2}, {"a", "b"}, ""},
        // Deletions name old rows, insertions new ones, reloads old ones: b goes, e comes at 2, d changes.
        BatchCase{"delete_insert_reload_in_one_batch", {{"a", "b", "c", "d"}}, {{"a", "c", "e", "d2"}}, {}, {},
                  {{0, 1}}, {{0, 2}}, {{0, 3}}, IndexPath{0, 3}, IndexPath{0, 3}, {"a", "c"}, ""},
        BatchCase{"delete_section", {{"a"}, {"b", "c"}, {"d"}}, {{"a"}, {"d"}}, {1}, {}, {}, {}, {},
                  IndexPath{2, 0}, IndexPath{1, 0}, {"a", "d"}, ""},
        BatchCase{"insert_section", {{"a"}, {"d"}}, {{"a"}, {"x", "y"}, {"d"}}, {}, {1}, {}, {}, {},
                  IndexPath{1, 0}, IndexPath{2, 0}, {"a", "d"}, ""},
        BatchCase{"deleted_selection_is_dropped", {{"a", "b"}}, {{"a"}}, {}, {}, {{0, 1}}, {}, {},
                  IndexPath{0, 1}, std::nullopt, {"a"}, ""},
        BatchCase{"row_count_mismatch", {{"a", "b", "c"}}, {{"a", "b"}}, {}, {}, {}, {{0, 0}}, {},
                  std::nullopt, std::nullopt, {},
                  "invalid number of rows in section 0. The number of rows contained in an existing section after "
                  "the update (2) must be equal to the number of rows contained in that section before the update "
                  "(3), plus or minus the number of rows inserted or deleted from that section (1 inserted, 0 "
                  "deleted)."},
        BatchCase{"delete_out_of_range", {{"a", "b"}}, {{"a"}}, {}, {}, {{0, 5}}, {}, {}, std::nullopt,
                  std::nullopt, {}, "attempt to delete row 5 from section 0, which only contains 2 rows"},
        BatchCase{"delete_and_reload_same_row", {{"a", "b"}}, {{"a"}}, {}, {}, {{0, 1}}, {}, {{0, 1}},
                  std::nullopt, std::nullopt, {}, "delete and reload the same index path [0, 1]"},
        BatchCase{"insert_past_new_end", {{"a"}}, {{"a", "b"}}, {}, {}, {}, {{0, 3}}, {}, std::nullopt,
                  std::nullopt, {}, "attempt to insert row 3 into section 0"},
        BatchCase{"section_count_mismatch", {{"a"}, {"b"}}, {{"a"}}, {}, {}, {}, {}, {{0, 0}}, std::nullopt,
                  std::nullopt, {}, "invalid number of sections"}),
    [](const auto& info) { return std::string(info.param.name); });

// deleteRows outside a batch is checked on its own: 2 rows minus 1 deleted gives 1, but the source
// holds 3, so the policy logs and reloads instead of throwing.
TEST_F(TableTest, ReleasePolicyLogsAndReloadsInsteadOfThrowing) {
    auto saved = TableView::updateFailurePolicy();
    TableView::setUpdateFailurePolicy(TableView::UpdateFailurePolicy::LogAndReload);
    show({{"a", "b"}});
    source->sections = {{"a", "b", "c"}};
    LogCapture log;
    EXPECT_NO_THROW(table->deleteRows({{0, 0}}, TableViewRowAnimation::Fade));
    // The policy is restored by hand here, before the checks, because this test does not use the
    // scoped guard.
    TableView::setUpdateFailurePolicy(saved);
    EXPECT_TRUE(log.contains("invalid number of rows in section 0"));
    EXPECT_EQ(visibleTexts(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TableTest, AnimatedDeletionFadesTheRowOutWhileTheOthersMoveUp) {
    show({{"a", "b", "c"}});
    auto b = table->cellForRow({0, 1});
    auto c = table->cellForRow({0, 2});
    source->sections = {{"a", "c"}};
    bool done = false;
    table->performBatchUpdates([&] { table->deleteRows({{0, 1}}, TableViewRowAnimation::Fade); },
                               [&](bool) { done = true; });
    // With 44-point rows, c's model frame moves from 88 to 44 as soon as the batch is committed.
    EXPECT_EQ(c->frame().y(), 44);               // already where it goes
    EXPECT_EQ(c->presentationFrame().y(), 88);   // still where it was on screen
    EXPECT_EQ(b->superview(), table.get());      // fading under the others
    // Row 1 already maps to c while b is still fading out.
    EXPECT_EQ(table->cellForRow({0, 1}), c);
    ui::finishAnimations();
    EXPECT_TRUE(done);
    EXPECT_EQ(b->superview(), nullptr);
    // The cell returns to the reuse pool with its alpha reset, so the next row shown in it is not
    // faded.
    EXPECT_DOUBLE_EQ(b->alpha(), 1.0);  // back in the pool as it was
    // The faded cell is the one the pool hands out next under "Cell".
    EXPECT_EQ(table->dequeueReusableCell("Cell"), b);
}

// Scrolling far down slides only the last screenful: the cells laid out for the slide
// are two screens' worth, not every row on the way.
TEST_F(TableTest, AnAnimatedScrollFarAwayLaysOutOnlyTheLastScreens) {
    std::vector<std::string> rows;
    // 20000 rows of 44 points give 880000 points of content, far more than the animation could lay
    // out.
    for (int i = 0; i < 20000; ++i) rows.push_back("Row " + std::to_string(i));
    show({rows});
    table->layoutIfNeeded();
    table->scrollToRow({0, 19999}, TableViewScrollPosition::Bottom, true);
    table->layoutIfNeeded();
    const double target = table->contentOffset().y;
    // 2 × 480 / 44 is 21 in integer arithmetic, so at most 25 subviews are allowed during the
    // slide.
    EXPECT_LE(table->subviews().size(), 2u * 480 / 44 + 4);
    ui::advance(ScrollView::kScrollAnimationDuration / 2);
    const double mid = table->presentationBounds().y();
    // Halfway through the animation, the shown offset is already within one screen (480 points) of
    // the target.
    EXPECT_GE(mid, target - 480);
    EXPECT_LT(mid, target) << "the last screen still slides";
    ui::finishAnimations();
    EXPECT_EQ(visibleTexts().back(), "Row 19999");
}

TEST_F(TableTest, ATableReleasedWhileARowFadesOutTakesItsCellsWithIt) {
    show({{"a", "b", "c"}});
    // Weak pointers let the test see whether the cell and the table outlive their last owner
    // without keeping them alive.
    std::weak_ptr<TableViewCell> fading = table->cellForRow({0, 1});
    std::weak_ptr<TableView> weakTable = table;
    source->sections = {{"a", "c"}};
    table->deleteRows({{0, 1}}, TableViewRowAnimation::Fade);
    // The fade must really be running; otherwise the expiry checks would prove nothing about it.
    ASSERT_TRUE(sb::Animator::shared().isAnimating());
    table->removeFromSuperview();
    table.reset();
    // The running fade holds neither the table nor the cell it fades.
    EXPECT_TRUE(weakTable.expired());
    EXPECT_TRUE(fading.expired());
    ui::finishAnimations();  // the orphaned fade ends quietly
}

// ---- selection and edit mode ----

TEST_F(TableTest, TapSelectsOneRowAtATimeOutsideEditMode) {
    show({ListSource::numbered(5)});
    ui::tap(rowCenter({0, 1}));
    ui::tap(rowCenter({0, 3}));
    ui::tap(rowCenter({0, 3}));  // again: selected again, no deselection
    // Selecting row 3 first deselects row 1, and tapping the selected row again reports a second
    // select rather than a deselect.
    EXPECT_EQ(source->calls,
              (std::vector<std::string>{"select [0, 1]", "deselect [0, 1]", "select [0, 3]", "select [0, 3]"}));
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 3}}));
    EXPECT_TRUE(table->cellForRow({0, 3})->isSelected());
    EXPECT_FALSE(table->cellForRow({0, 1})->isSelected());
}

TEST_F(TableTest, EditModeAllowsMultipleSelectionWithCircles) {
    show({ListSource::numbered(5)});
    // Multiple selection applies only while editing, so the tap on row 4 before editing is an
    // ordinary single selection.
    table->setAllowsMultipleSelectionDuringEditing(true);
    ui::tap(rowCenter({0, 4}));
    table->setEditing(true, true);
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty());  // changing mode clears the selection
    source->calls.clear();
    ui::tap(rowCenter({0, 0}));
    ui::tap(rowCenter({0, 2}));
    // In multiple selection, tapping a selected row deselects it.
    ui::tap(rowCenter({0, 0}));
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"select [0, 0]", "select [0, 2]", "deselect [0, 0]"}));
    ui::finishAnimations();
    auto cell = table->cellForRow({0, 2});
    ASSERT_NE(cell->editingControl(), nullptr);
    // After the animation, the content view is shifted right by the editing control's width.
    EXPECT_EQ(cell->contentView().frame().x(), TableViewCell::kEditingControlWidth);
    // Leaving edit mode clears the selection and removes the editing controls again.
    table->setEditing(false);
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
    EXPECT_EQ(table->cellForRow({0, 2})->editingControl(), nullptr);
}

TEST_F(TableTest, EditModeWithoutSelectionDuringEditingIgnoresTaps) {
    show({ListSource::numbered(3)});
    table->setEditing(true);
    ui::tap(rowCenter({0, 1}));
    // In edit mode without allowsSelectionDuringEditing, taps reach nothing; once it is allowed,
    // selection is single, so row 2 replaces row 1.
    EXPECT_TRUE(source->calls.empty());
    table->setAllowsSelectionDuringEditing(true);
    ui::tap(rowCenter({0, 1}));
    ui::tap(rowCenter({0, 2}));
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}}));
}

TEST_F(TableTest, UntouchableCellIsNotSelected) {
    show({ListSource::numbered(3)});
    auto cell = table->cellForRow({0, 1});
    cell->setUserInteractionEnabled(false);
    ui::tap(rowCenter({0, 1}));
    // A cell with interaction disabled takes the tap without selecting its row.
    EXPECT_TRUE(source->calls.empty());
}

// ---- cells on screen and reuse ----

TEST_F(TableTest, OnlyRowsInViewHaveCellsAndScrollingReusesThem) {
    show({ListSource::numbered(100)});
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 11u);  // 480 / 44: ten whole rows and a part
    EXPECT_EQ(source->cellsMade, 11);
    // An offset of 440 is 10 rows of 44 points, so row 10 is at the top; row 20 spans 880 to 924
    // and is cut off at 920.
    table->setContentOffset({0, 440});
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);
    ASSERT_NE(table->cellForRow({0, 10}), nullptr);
    EXPECT_EQ(visibleTexts().front(), "row 10");
    EXPECT_EQ(visibleTexts().back(), "row 20");
    // 100 rows × 44 = 4400 points minus the 480-point view gives the last offset, 3920;
    // visibleCells is read at each step so every offset is laid out.
    for (double y = 0; y <= 3920; y += 100) table->setContentOffset({0, y}), table->visibleCells();
    EXPECT_LE(source->cellsMade, 14);  // a screenful and a few, however far it scrolls
    EXPECT_GT(source->cellsAsked, 90);
    // Nothing is registered or queued under "Other" yet, so a dequeue without an index path gets
    // no cell.
    EXPECT_EQ(table->dequeueReusableCell("Other"), nullptr);
    table->registerCell("Other", [] { return std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Other"); });
    // With a factory registered, a dequeue given an index path makes a new cell when none is
    // queued.
    auto made = table->dequeueReusableCell("Other", {0, 0});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->reuseIdentifier(), "Other");
    // The Default style has no detail label.
    EXPECT_EQ(made->detailTextLabel(), nullptr);
}

TEST_F(TableTest, ReusedCellIsPreparedAndShowsItsNewRowState) {
    // Counts prepareForReuse calls while still running the base preparation.
    struct CountingCell : TableViewCell {
        using TableViewCell::TableViewCell;
        int prepared = 0;
        void prepareForReuse() override {
            TableViewCell::prepareForReuse();
            ++prepared;
        }
    };
    struct Source : ListSource {
        std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
            auto cell = t.dequeueReusableCell("Cell");
            // The source makes a CountingCell whenever the pool is empty, so the static cast below
            // holds for its cells.
            if (!cell) cell = std::make_shared<CountingCell>(TableViewCellStyle::Default, "Cell");
            cell->textLabel().setText(sections[ip.section][ip.row]);
            return cell;
        }
    };
    auto src = std::make_shared<Source>();
    src->sections = {ListSource::numbered(40)};
    table->setDataSource(src);
    table->setDelegate(src);
    table->selectRow(IndexPath{0, 0}, false, TableViewScrollPosition::None);
    auto first = std::static_pointer_cast<CountingCell>(table->cellForRow({0, 0}));
    ASSERT_TRUE(first->isSelected());
    // A 15-row scroll (660 points) takes row 0 off screen, and its cell is reused for a row
    // further down.
    table->setContentOffset({0, 44 * 15});
    auto cells = table->visibleCells();
    auto it = std::find(cells.begin(), cells.end(), first);
    ASSERT_NE(it, cells.end());  // the cell of row 0 now shows a row further down
    EXPECT_EQ(first->prepared, 1);
    // Reuse clears the selected look, because the row the cell now shows is not selected.
    EXPECT_FALSE(first->isSelected());
    // The reused cell maps to its new row.
    EXPECT_TRUE(table->indexPathForCell(*first).has_value());
}

TEST_F(TableTest, HeaderViewAndPlainSectionHeadersStayOnTop) {
    auto header = std::make_shared<View>(Rect{0, 0, 320, 60});
    table->setTableHeaderView(header);
    source->headerTitles = {"First", "Second"};
    show({ListSource::numbered(20, "a"), ListSource::numbered(20, "b")});
    // The 60-point header view puts section 0's 28-point header at y 60, and the first row at 88.
    EXPECT_EQ(table->rectForHeaderInSection(0), Rect(0, 60, 320, 28));
    EXPECT_EQ(table->rectForRow({0, 0}), Rect(0, 88, 320, 44));
    // Section 1 starts after 20 rows of 44 and its own 28-point header.
    EXPECT_EQ(table->rectForRow({1, 0}).y(), 88 + 20 * 44 + 28);
    table->setContentOffset({0, 400});
    View* h = table->headerViewForSection(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->frame().y(), 400);  // floats at the top of the view
    // The header view itself shows no text; the title "First" is found in another view.
    EXPECT_EQ(h->displayText(), "");
    EXPECT_NE(ui::findView("First"), nullptr);
    // Near the section's end the next header pushes it up.
    table->setContentOffset({0, 60 + 28 + 20 * 44 - 10});
    // The header's bottom is pinned to the section's end at 968 rather than floating to 958 + 28 =
    // 986.
    EXPECT_EQ(table->headerViewForSection(0)->frame().maxY(), 60 + 28 + 20 * 44);
}

// ---- scrolling to rows ----

struct ScrollCase {
    const char* name;
    bool sectionHeader;
    double bottomInset;
    double startOffset;
    int row;
    TableViewScrollPosition position;
    double expectOffset;
};

void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class TableScrollToRow : public TableTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(TableScrollToRow, PutsTheRowWhereAsked) {
    const ScrollCase& c = GetParam();
    if (c.sectionHeader) source->headerTitles = {"Files"};
    show({ListSource::numbered(100)});
    table->setContentInset({0, 0, c.bottomInset, 0});
    table->setContentOffset({0, c.startOffset});
    // Scrolling without animation makes the final offset readable at once.
    table->scrollToRow({0, c.row}, c.position, false);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, c.expectOffset);
    // The row has a cell after scrolling, so it was laid out where it ends up.
    EXPECT_NE(table->cellForRow({0, c.row}), nullptr);
}

using P = TableViewScrollPosition;
// Row 20 spans 880 to 924. Middle puts its centre 902 at half of 480; Bottom puts 924 at the
// bottom edge, giving 444. None scrolls a row below the view to the bottom and a row above it to
// the top, so from 600 row 5 goes to 220. Row 99 at top would need 4356 but is clamped to 4400 -
// 480 = 3920. A 28-point header shifts rows down by 28, and a 100-point bottom inset leaves 380
// visible.
INSTANTIATE_TEST_SUITE_P(Cases, TableScrollToRow,
                         ::testing::Values(ScrollCase{"top", false, 0, 0, 20, P::Top, 880},
                                           ScrollCase{"middle", false, 0, 0, 20, P::Middle, 902 - 240},
                                           ScrollCase{"bottom", false, 0, 0, 20, P::Bottom, 924 - 480},
                                           ScrollCase{"none_below_goes_to_bottom", false, 0, 0, 20, P::None, 444},
                                           ScrollCase{"none_visible_stays", false, 0, 0, 5, P::None, 0},
                                           ScrollCase{"none_above_goes_to_top", false, 0, 600, 5, P::None, 220},
                                           ScrollCase{"top_of_last_row_is_clamped", false, 0, 0, 99, P::Top, 3920},
                                           ScrollCase{"top_under_floating_header", true, 0, 0, 20, P::Top, 880},
                                           ScrollCase{"bottom_above_keyboard_inset", true, 100, 0, 20, P::Bottom,
                                                      28 + 924 - 380}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableTest, AVisibleRowOfAShortListKeepsAnOffsetSetBeyondTheRange) {
    // A short list scrolled down past its end by hand to keep its header out of sight.
    show({{"a", "b", "c"}});
    table->setTableHeaderView(std::make_shared<View>(Rect{0, 0, 320, 60}));
    table->setContentOffset({0, 60});
    table->scrollToRow({0, 0}, TableViewScrollPosition::None, false);
    // Row 0 spans 60 to 104, which is visible at offset 60, so None keeps the offset instead of
    // clamping it into range.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 60);
}

// ---- swipe to delete ----

TEST_F(TableTest, SwipeShowsTheCustomTitleAndItsButtonCommitsTheDeletion) {
    source->deleteTitle = "Trash";
    show({{"a", "b", "c", "d"}});
    Point p = rowCenter({0, 2});
    // A 150-point leftward swipe on the row reveals its delete confirmation.
    ui::drag(p, {p.x - 150, p.y}, 0.2);
    ASSERT_EQ(table->deleteConfirmationIndexPath(), (IndexPath{0, 2}));
    EXPECT_TRUE(source->calls.empty());  // a swipe selects nothing
    Button* button = table->cellForRow({0, 2})->deleteConfirmationButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->currentTitle(), "Trash");
    EXPECT_EQ(ui::findView("Trash"), button);
    ui::tap(*button);
    // Tapping the button sends only the commit call for that row.
    EXPECT_EQ(source->calls, (std::vector<std::string>{"commit [0, 2]"}));
    ui::finishAnimations();
    EXPECT_EQ(visibleTexts(), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_FALSE(table->deleteConfirmationIndexPath().has_value());
}

TEST_F(TableTest, TapElsewhereOrSwipingBackOnlyHidesTheConfirmation) {
    show({{"a", "b", "c"}});
    // Returns true when the confirmation is shown from code.
    ASSERT_TRUE(table->showDeleteConfirmation({0, 1}));
    // A tap on another row only hides the confirmation and selects nothing.
    ui::tap(rowCenter({0, 0}));
    EXPECT_FALSE(table->deleteConfirmationIndexPath().has_value());
    EXPECT_TRUE(source->calls.empty());
    Point p = rowCenter({0, 1});
    ui::drag(p, {p.x - 100, p.y}, 0.2);
    ASSERT_TRUE(table->deleteConfirmationIndexPath().has_value());
    // A rightward swipe from the same point hides the confirmation again.
    ui::drag(p, {p.x + 100, p.y}, 0.2);
    EXPECT_FALSE(table->deleteConfirmationIndexPath().has_value());
}

TEST_F(TableTest, NoSwipeInEditModeOrOnRowsThatCannotBeEdited) {
    show({{"a", "b", "c"}});
    // In edit mode a horizontal swipe does not open a confirmation.
    table->setEditing(true);
    Point p = rowCenter({0, 1});
    ui::drag(p, {p.x - 150, p.y}, 0.2);
    EXPECT_FALSE(table->deleteConfirmationIndexPath().has_value());
    table->setEditing(false);
    // A row the source marks as not editable cannot be swiped either.
    source->editable = false;
    ui::drag(p, {p.x - 150, p.y}, 0.2);
    EXPECT_FALSE(table->deleteConfirmationIndexPath().has_value());
    // The failed swipe does not scroll the table sideways.
    EXPECT_DOUBLE_EQ(table->contentOffset().x, 0);
    EXPECT_TRUE(source->calls.empty());  // nor does the drag select the row
}

TEST_F(TableTest, EditModeDeleteSignShowsTheConfirmation) {
    show({{"a", "b"}});
    table->setEditing(true);
    // Laying out first gives the cell its editing control before it is looked up and tapped.
    table->layoutIfNeeded();
    View* sign = table->cellForRow({0, 0})->editingControl();
    ASSERT_NE(sign, nullptr);
    ui::tap(*sign);
    EXPECT_EQ(table->deleteConfirmationIndexPath(), (IndexPath{0, 0}));
    ui::tap(*table->cellForRow({0, 0})->deleteConfirmationButton());
    EXPECT_EQ(source->calls, (std::vector<std::string>{"commit [0, 0]"}));
}

// ---- pictures ----

TEST_F(TableTest, PictureOfRowsWithImageSelectionSeparatorsAndASwitch) {
    struct Source : ListSource {
        // A single switch is shared by every cell the source makes.
        std::shared_ptr<Switch> sw = std::make_shared<Switch>();
        std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
            auto cell = ListSource::cellForRow(t, ip);
            cell->imageView().setImage(Image::blank({20, 20}, 1, Color::red()));
            auto selected = std::make_shared<View>();
            selected->setBackgroundColor(Color::rgba(0, 0.5, 1));
            cell->setSelectedBackgroundView(selected);
            // Rows other than 0 are given no accessory view, so a reused cell drops the switch.
            cell->setAccessoryView(ip.row == 0 ? sw : nullptr);
            cell->setAccessoryType(ip.row == 2 ? TableViewCellAccessoryType::DisclosureIndicator
                                               : TableViewCellAccessoryType::None);
            return cell;
        }
    };
    auto src = std::make_shared<Source>();
    src->sw->setOn(true);
    src->sections = {{"Kick.wav", "Snare.wav", "Folder"}};
    table->setDataSource(src);
    table->setDelegate(src);
    table->setSeparatorColor(Color::green());
    // Selecting row 1 without scrolling makes its selected background view show in the picture.
    table->selectRow(IndexPath{0, 1}, false, TableViewScrollPosition::None);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "table-rows"));
    EXPECT_TRUE(ui::pixelNear(img, {25, 22}, Color::red()));                   // row 0 image
    EXPECT_TRUE(ui::pixelNear(img, {200, 50}, Color::rgba(0, 0.5, 1)));       // row 1 selected
    EXPECT_TRUE(ui::pixelNear(img, {100, 43.5}, Color::green()));             // separator under row 0
    // The separator starts 15 points in from the left, so x 5 on the same line stays white.
    EXPECT_TRUE(ui::pixelNear(img, {5, 43.5}, Color::white()));               // inset 15 on the left
    // The switch's left edge is 320 - 15 margin - 51 wide; 10 points into it lies on the pill's on
    // tint.
    EXPECT_TRUE(ui::pixelNear(img, {320 - 15 - 51 + 10, 22}, src->sw->onTintColor()));  // the switch, on
    // The switch's superview is row 0's cell.
    EXPECT_EQ(src->sw->superview(), table->cellForRow({0, 0}).get());
    // Text of row 0 next to its image, darker than the white cell.
    bool ink = false;
    for (double x = 50; x < 120 && !ink; x += 1)
        for (double y = 5; y < 25 && !ink; y += 1) ink = img.pixelAt({x, y}).r < 0.3;
    EXPECT_TRUE(ink);
    // The chevron of row 2 stands in its accessory place.
    bool chevron = false;
    // Row 2 spans 88 to 132, so y 110 is its middle; the chevron is searched in half-point steps
    // within the 8 points left of the right margin.
    for (double x = 320 - 15 - 8; x < 320 - 15 && !chevron; x += 0.5)
        chevron = img.pixelAt({x, 110}).near(Color::whiteLevel(0.78), 0.1);
    EXPECT_TRUE(chevron);
    // Tapping the switch flips it, not the row.
    ui::tap(*src->sw);
    EXPECT_FALSE(src->sw->isOn());
    // The switch takes the tap for itself, so the selection stays on row 1.
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}}));
}

// Scrolling reuses cells and keeps the text layouts of those that stay: what the
// table shows is what a new table shows at the same place.
TEST_F(TableTest, AScrolledTableShowsWhatANewTableShowsAtTheSameOffset) {
    // 480 / 13 ≈ 36.92 points, so row edges fall between pixels.
    const double rowHeight = 480.0 / 13;  // rows at fractional pixels
    show({ListSource::numbered(80, "Recording ")});
    table->setRowHeight(rowHeight);
    for (int i = 0; i < 12; ++i) {
        table->setContentOffset({0, i * 11.3});
        // Every fourth offset renders at scale 1 and the rest at scale 2, so the cells that stay
        // have been laid out at both scales.
        window->render(i % 4 == 3 ? 1.0 : 2.0);
    }
    Image scrolled = window->render(2.0);

    auto fresh = std::make_shared<sb::TableView>(table->frame());
    auto freshSource = std::make_shared<ListSource>();
    freshSource->sections = source->sections;
    fresh->setDataSource(freshSource);
    fresh->setRowHeight(rowHeight);
    // The fresh table starts directly at the final offset, with no scrolling history.
    fresh->setContentOffset(table->contentOffset());
    // Removing the scrolled table leaves only the fresh table in the window for the second render.
    table->removeFromSuperview();
    rootView().addSubview(fresh);
    EXPECT_TRUE(ui::samePixels(scrolled, window->render(2.0)));
}
