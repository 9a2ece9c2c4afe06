#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "shared/LibraryItem.h"

// The texts a library screen shows for its rows, footer and sort header.

// Whole days from the first date to the second, truncated toward zero.
long daysBetweenDate(std::optional<sb::Date> first, std::optional<sb::Date> second);
// "Today", "Yesterday" or "%ld days ago" for a dated trash folder.
std::string ageText(long days);
// "LOADING..." (no list yet), "NO ITEMS", "1 ITEM", "2 ITEMS".
std::string footerText(std::optional<std::size_t> count);
// "SORTED BY " + "NAME" / "DATE" / "SIZE".
std::string sortTitle(int mode);
// The subtitle of an item's row in the listing of `folder`: date and size for a file;
// the date, a system folder's own text or a dated trash folder's age for a folder.
std::string rowSubtitle(const LibraryItem& item, const std::string& folder);
