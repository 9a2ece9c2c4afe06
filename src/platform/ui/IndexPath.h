#pragma once
#include <compare>
#include <string>

namespace sb {

// A row of a table: its section and its row within the section.
struct IndexPath {
    int section = 0;
    int row = 0;

    static IndexPath forRow(int row, int section) { return {section, row}; }
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
    std::string toString() const { return "[" + std::to_string(section) + ", " + std::to_string(row) + "]"; }
};

}  // namespace sb
