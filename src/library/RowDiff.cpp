/*
 * Works out the table updates that turn one list of file records into another, matching records by
 * path. Records found only in the new list become insertions, and records found only in the old
 * list become deletions. The survivors, taken in new order, keep their rows only if they belong to
 * the longest run whose old rows still rise. Every other survivor is deleted and inserted again,
 * and a kept survivor whose date or size changed is reloaded.
 */
#include "library/RowDiff.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace {

// Positions (into seq) of one longest strictly increasing subsequence of seq.
std::vector<bool> longestIncreasingRun(const std::vector<int>& seq) {
    // tailValue[k] is the smallest last value of any rising run of length k+1 seen so far, and
    // tailIndex[k] is its position; tailValue stays sorted, so lower_bound finds the run that
    // seq[i] extends.
    std::vector<int> tailValue, tailIndex;
    std::vector<int> prev(seq.size(), -1);
    for (int i = 0; i < static_cast<int>(seq.size()); ++i) {
        // lower_bound rather than upper_bound: an equal value replaces a tail instead of extending
        // it, so the run stays strictly increasing.
        auto it = std::lower_bound(tailValue.begin(), tailValue.end(), seq[i]);
        auto len = it - tailValue.begin();
        if (len > 0) prev[i] = tailIndex[len - 1];
        if (it == tailValue.end()) {
            tailValue.push_back(seq[i]);
            tailIndex.push_back(i);
        } else {
            *it = seq[i];
            tailIndex[len] = i;
        }
    }
    std::vector<bool> inRun(seq.size(), false);
    // Walks back through prev from the end of the longest run. Example: seq {2,0,1} leaves
    // tailIndex {1,2} and prev[2]=1, so positions 1 and 2 are marked and the 2 at position 0 is
    // not.
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = prev[i]) inRun[i] = true;
    return inRun;
}

}  // namespace

std::unordered_map<std::string_view, int> rowsByPath(const FileList& list) {
    std::unordered_map<std::string_view, int> rows;
    rows.reserve(list.size());
    // emplace keeps the first row when two records share a path.
    for (int i = 0; i < static_cast<int>(list.size()); ++i) rows.emplace(list[i]->path, i);
    return rows;
}

RowUpdates diffFileLists(const FileList& oldList, const FileList& newList) {
    RowUpdates u;
    const auto oldRows = rowsByPath(oldList), newRows = rowsByPath(newList);

    // Surviving records in new order, with their old rows.
    std::vector<int> keptNew, keptOld;
    for (int i = 0; i < static_cast<int>(newList.size()); ++i) {
        auto found = oldRows.find(newList[i]->path);
        if (found == oldRows.end()) {
            u.added.push_back(i);
            u.insertions.push_back(i);
        } else {
            keptNew.push_back(i);
            keptOld.push_back(found->second);
        }
    }
    for (int j = 0; j < static_cast<int>(oldList.size()); ++j) {
        if (!newRows.contains(oldList[j]->path)) {
            u.gone.push_back(oldList[j]);
            u.deletions.push_back(j);
        }
    }

    // keptOld holds old rows in new order; its rising run is the largest set of survivors whose
    // relative order is unchanged, so the fewest records are moved.
    const std::vector<bool> stays = longestIncreasingRun(keptOld);
    for (size_t k = 0; k < keptNew.size(); ++k) {
        const int i = keptNew[k], j = keptOld[k];
        if (!stays[k]) {
            u.deletions.push_back(j);
            u.insertions.push_back(i);
        } else if (newList[i]->date != oldList[j]->date || newList[i]->size != oldList[j]->size) {
            u.reloads.push_back(i);
        }
    }
    // Moved records were appended after the gone and added ones, so both lists are sorted to
    // restore ascending order.
    std::sort(u.deletions.begin(), u.deletions.end());
    std::sort(u.insertions.begin(), u.insertions.end());
    return u;
}
