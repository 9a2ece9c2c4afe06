/*
 * Builds alert text: a heading chosen by count, then the names one per line, with any names past
 * the limit summed up in a last line.
 */
#include "shared/NameList.h"

namespace Utils {

std::string listedNames(const std::string& heading, const std::vector<std::string>& names, std::size_t shownAtMost) {
    std::string out = heading;
    for (std::size_t i = 0; i < names.size() && i < shownAtMost; ++i) out += (i ? "\n" : "") + names[i];
    // With five names and shownAtMost 3, three name lines follow the heading, then "and 2 more".
    if (names.size() > shownAtMost) out += "\nand " + std::to_string(names.size() - shownAtMost) + " more";
    return out;
}

std::string countedHeading(std::size_t count, const std::string& one, const std::string& severalBefore,
                           const std::string& severalAfter) {
    return count == 1 ? one : severalBefore + std::to_string(count) + severalAfter;
}

}  // namespace Utils
