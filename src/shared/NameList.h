#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// The text of an alert that names many items, as the failure alerts show them.
namespace Utils {

// The heading (ending in its own line breaks), then each name on a line of its own; past `shownAtMost` names, one last
// line counts the rest ("and 12 more"), so a huge list still fits an alert.
std::string listedNames(const std::string& heading, const std::vector<std::string>& names,
                        std::size_t shownAtMost = std::numeric_limits<std::size_t>::max());

// A heading that gives the count first when there are several: `one` for a single item,
// else `severalBefore` + the count + `severalAfter` ("The following " 3 " files failed to upload:").
std::string countedHeading(std::size_t count, const std::string& one, const std::string& severalBefore,
                           const std::string& severalAfter);

}  // namespace Utils
