#pragma once
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/LibraryItem.h"

// How a table showing `old` becomes a table showing `new`, records matched by path.
// Applied as one batch (deletions by old row, insertions by new row), followed by
// reloads by new row. A record that is still there but changed place against the
// others is deleted and inserted again (a batch keeps the surviving rows in their
// relative order, so a moved row would otherwise show the wrong record).
struct RowUpdates {
    std::vector<int> deletions;   // old rows, ascending
    std::vector<int> insertions;  // new rows, ascending
    std::vector<int> reloads;     // new rows whose record kept its place but changed date or size
    std::vector<int> added;       // new rows of records whose path was not in the old list
    FileList gone;                // old records whose path is not in the new list, in old order
};

RowUpdates diffFileLists(const FileList& oldList, const FileList& newList);

// Each record's row, by its path. The keys are views of the list's own paths: the list
// must outlive the index.
std::unordered_map<std::string_view, int> rowsByPath(const FileList& list);
