#pragma once
#include <string_view>

#include "shared/LibraryItem.h"

// The sort modes of the library lists ("SortMode"): 0 name, 1 date, 2 size.
enum SortMode : int { SortByName = 0, SortByDate = 1, SortBySize = 2 };

// Library order of two records: <0 when a comes first, 0 when they are equivalent, >0 otherwise.
// System items last, folders before files; two system items, and two folders in size
// mode, by name; otherwise by the mode: name (case-insensitive, digit runs by value),
// date (newest first) or size (largest first). Equal dates or sizes fall back to the
// name, and equal names (ignoring case) to their exact spelling, so the order is a
// strict weak ordering and the same list always sorts the same way. A mode outside
// 0..2 leaves every pair of the same group equal.
int compareLibraryItems(const LibraryItem& a, const LibraryItem& b, int mode);

// Sorts in place in library order; equal records keep their order.
void sortLibraryItems(FileList& list, int mode);

// The records whose name contains the text, ignoring case and diacritics, in the
// list's order. An empty text finds nothing.
FileList filterLibraryItems(const FileList& list, std::string_view text);
