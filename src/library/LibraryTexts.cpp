/*
 * Builds the strings the library screen shows: row subtitles, the item-count footer and the sort
 * header. rowSubtitle chooses between a system folder's label, a trash folder's age and the date
 * with size.
 */
#include "library/LibraryTexts.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"

namespace {

constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";

}  // namespace

// A missing date on either side gives 0, which shows as "Today". Example: 36 hours gives 1.5,
// which is truncated to 1; minus 36 hours gives -1.
long daysBetweenDate(std::optional<sb::Date> first, std::optional<sb::Date> second) {
    if (!first || !second) return 0;
    const double seconds = sb::secondsSince1970(*second) - sb::secondsSince1970(*first);
    return static_cast<long>(std::trunc(seconds / 86400.0));
}

// Any value below 2 other than 0, including a negative one, gives "Yesterday".
std::string ageText(long days) {
    if (days == 0) return "Today";
    if (days < 2) return "Yesterday";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%ld days ago", days);
    return buf;
}

std::string footerText(std::optional<std::size_t> count) {
    if (!count) return "LOADING...";
    if (*count == 0) return "NO ITEMS";
    char buf[48];
    // The count is cast to long so it matches the %ld conversion.
    std::snprintf(buf, sizeof buf, "%ld ITEM%s", static_cast<long>(*count), *count == 1 ? "" : "S");
    return buf;
}

std::string sortTitle(int mode) {
    static const char* const names[] = {"NAME", "DATE", "SIZE"};
    // A mode outside 0..2 shows "NAME", so the index stays inside the array.
    return std::string("SORTED BY ") + names[mode >= 0 && mode < 3 ? mode : 0];
}

// The system folder labels are checked before the trash case, so the shared and trash folders keep
// their own text. The age text applies only to folders listed inside the trash and counts days
// from the item's date to now.
std::string rowSubtitle(const LibraryItem& item, const std::string& folder) {
    const std::string date = sb::formatDate(item.date, kDateFormat);
    if (item.isDirectory()) {
        if (Utils::pathIsLocalDocumentsLink(item.path)) return "Shared with computer";
        if (Utils::pathIsTrashcan(item.path)) return "Deleted items";
        if (Utils::pathIsTrashcan(folder)) return ageText(daysBetweenDate(item.date, sb::now()));
        return date;
    }
    return date + " • " + Utils::fileSizeToString(static_cast<std::uint64_t>(item.size));
}
