/*
 * Checks diffFileLists, which turns an old and a new file list into the row batch a table needs.
 * Deletions are given by old index, insertions and reloads by new index. The added and gone lists
 * count real arrivals and removals, apart from rows that merely move. applyToTable replays such a
 * batch the way a table does, so each case is judged by whether the replay ends equal to the new
 * list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "library/LibraryTestSupport.h"
#include "library/RowDiff.h"

namespace {

using namespace libtest;

// Builds a list of files under /f with the given sizes. The "nothing changed" case shows that
// records of equal name and size compare equal across lists.
FileList make(const std::vector<std::pair<std::string, int>>& entries) {
    FileList l;
    for (auto& [name, size] : entries) l.push_back(file("/f/" + name, size));
    return l;
}

// What a table shows after the batch and the reloads: surviving rows keep their
// relative order and their old record unless reloaded; inserted rows show the new record.
FileList applyToTable(const FileList& oldList, const FileList& newList, const RowUpdates& u) {
    // Deletions are looked up with binary_search, so they must be sorted ascending. Insertions
    // must ascend too, since each one assumes the rows before it are already in place. For old a9
    // b5 c1 and new c20 a9 b5: deleting old row 2 leaves a b, and inserting new row 0 gives c20 a9
    // b5.
    FileList rows;
    for (int j = 0; j < static_cast<int>(oldList.size()); ++j)
        if (!std::binary_search(u.deletions.begin(), u.deletions.end(), j)) rows.push_back(oldList[j]);
    for (int i : u.insertions) rows.insert(rows.begin() + std::min<size_t>(i, rows.size()), newList[i]);
    // Reload indices are positions in the new list and are valid only after all inserts are done.
    for (int i : u.reloads) rows[i] = newList[i];
    return rows;
}

TEST(RowDiff, TheTableEndsShowingTheNewList) {
    const struct {
        const char* what;
        FileList oldList, newList;
        size_t added, gone;
    } cases[] = {
        {"nothing changed", make({{"a", 1}, {"b", 2}}), make({{"a", 1}, {"b", 2}}), 0, 0},
        {"arrival", make({{"a", 1}, {"c", 2}}), make({{"a", 1}, {"b", 5}, {"c", 2}}), 1, 0},
        {"removal", make({{"a", 1}, {"b", 2}, {"c", 3}}), make({{"a", 1}, {"c", 3}}), 0, 1},
        {"size changed in place", make({{"a", 1}, {"b", 2}}), make({{"a", 1}, {"b", 9}}), 0, 0},
        // Under the size order a growing file overtakes the others.
        {"grown file moves up", make({{"a", 9}, {"b", 5}, {"c", 1}}), make({{"c", 20}, {"a", 9}, {"b", 5}}), 0, 0},
        {"reversed", make({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}), make({{"d", 4}, {"c", 3}, {"b", 2}, {"a", 1}}), 0,
         0},
        {"all at once", make({{"a", 1}, {"b", 2}, {"c", 3}}), make({{"c", 3}, {"x", 1}, {"a", 7}}), 1, 1},
        {"from empty", {}, make({{"a", 1}}), 1, 0},
        {"to empty", make({{"a", 1}}), {}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RowUpdates u = diffFileLists(c.oldList, c.newList);
        const FileList shown = applyToTable(c.oldList, c.newList, u);
        ASSERT_EQ(shown.size(), c.newList.size());
        // Rows are compared by the records they point to. A surviving old record passes only if it
        // equals the new one, so a changed size that is not reloaded fails here.
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(*shown[i], *c.newList[i]) << "row " << i;
        // added and gone differ from insertions and deletions whenever a row only moves.
        EXPECT_EQ(u.added.size(), c.added);
        EXPECT_EQ(u.gone.size(), c.gone);
    }
}

TEST(RowDiff, KeepsUnmovedRowsAndReloadsOnlyChangedOnes) {
    const FileList oldList = make({{"a", 1}, {"b", 2}, {"c", 3}});
    const FileList newList = make({{"a", 1}, {"b", 8}, {"c", 3}, {"d", 4}});
    const RowUpdates u = diffFileLists(oldList, newList);
    EXPECT_TRUE(u.deletions.empty());
    // d is both an inserted row and an arrival. b's size change is a reload of row 1, not a delete
    // and an insert.
    EXPECT_EQ(u.insertions, std::vector<int>{3});
    EXPECT_EQ(u.added, std::vector<int>{3});
    EXPECT_EQ(u.reloads, std::vector<int>{1});

    // The moved record is not an arrival and not gone: only its row moves.
    const RowUpdates moved = diffFileLists(make({{"a", 9}, {"b", 5}, {"c", 1}}), make({{"c", 20}, {"a", 9}, {"b", 5}}));
    EXPECT_EQ(moved.deletions, std::vector<int>{2});
    EXPECT_EQ(moved.insertions, std::vector<int>{0});
    EXPECT_TRUE(moved.added.empty());
    EXPECT_TRUE(moved.gone.empty());
    EXPECT_TRUE(moved.reloads.empty());
}

}  // namespace
