/*
 * Checks how library items are ordered and searched. Each sort mode is run on a fixed root listing
 * and compared with the expected order of names. compareLibraryItems is checked over every pair
 * and triple of items to be irreflexive, exactly antisymmetric and transitive, and the sort's
 * output is checked to follow it. filterLibraryItems is checked to match names while ignoring case
 * and accents, and to keep list order.
 */
#include <gtest/gtest.h>

#include "library/LibraryOrder.h"
#include "library/LibraryTestSupport.h"

namespace {

using namespace libtest;

// Reduces a list to its item names, so a whole ordering can be compared with one EXPECT_EQ.
std::vector<std::string> names(const FileList& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i->name());
    return out;
}

// The root with both system items, two folders and files of varied sizes and dates.
FileList rootFixture() {
    // The entries start out unsorted, so every mode has to reorder them. In every expected order
    // the two system folders come last and the plain folders A and b come first.
    return {
        folder("/r/Trash", 50, true),
        file("/r/track10.wav", 300, 100),
        folder("/r/b", 10),
        folder("/r/iTunes File Sharing", 60, true),
        file("/r/track2.wav", 100, 300),
        folder("/r/A", 20),
        file("/r/Alpha.wav", 100, 300),
        file("/r/alpha.wav", 200, 200),
    };
}

// By date, Alpha.wav and track2.wav share 300, so the name puts Alpha first; alpha.wav (200) and
// track10.wav (100) follow. By size, track10 (300) comes first, then alpha (200), then Alpha and
// track2, which tie at 100 and are settled by name.
TEST(LibraryOrder, OrderTable) {
    const struct {
        int mode;
        std::vector<std::string> expected;
    } cases[] = {
        // Names equal but for case keep one fixed order (lower case first).
        {SortByName, {"A", "b", "alpha.wav", "Alpha.wav", "track2.wav", "track10.wav", "iTunes File Sharing", "Trash"}},
        // Newest first; equal dates by name.
        {SortByDate, {"A", "b", "Alpha.wav", "track2.wav", "alpha.wav",
                      "track10.wav", "iTunes File Sharing", "Trash"}},
        // Folders by name, files largest first; equal sizes by name.
        {SortBySize, {"A", "b", "track10.wav", "alpha.wav", "Alpha.wav", "track2.wav", "iTunes File Sharing", "Trash"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode gets a fresh fixture, so the previous sort never feeds the next one.
        FileList list = rootFixture();
        sortLibraryItems(list, c.mode);
        EXPECT_EQ(names(list), c.expected);
    }
}

TEST(LibraryOrder, IsAStrictWeakOrderingThatTheSortFollows) {
    FileList items = rootFixture();
    // Ä.wav and a.wav share size and date with Alpha.wav, so only the name comparison, with its
    // accents and case, can separate them; folder z shares its date with A.
    items.push_back(file("/r/Ä.wav", 100, 300));
    items.push_back(file("/r/a.wav", 100, 300));
    items.push_back(folder("/r/z", 20));
    // Mode 7 is held to the same ordering rules as the named modes.
    for (int mode : {0, 1, 2, 7}) {
        SCOPED_TRACE(mode);
        auto less = [&](const LibraryItemPtr& a, const LibraryItemPtr& b) {
            return compareLibraryItems(*a, *b, mode) < 0;
        };
        for (auto& a : items) {
            EXPECT_FALSE(less(a, a));
            for (auto& b : items) {
                // The results must be exact negatives, so a pair compared both ways has to give
                // mirrored values and not just opposite signs.
                EXPECT_EQ(compareLibraryItems(*a, *b, mode), -compareLibraryItems(*b, *a, mode));
                for (auto& c : items) {
                    // With 11 items this checks 1331 triples for each mode.
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c));
                    }
                }
            }
        }
        FileList sorted = items;
        sortLibraryItems(sorted, mode);
        // Adjacent pairs of the sorted copy must never be inverted; the index is streamed to point
        // at the failing pair.
        for (size_t i = 1; i < sorted.size(); ++i) EXPECT_FALSE(less(sorted[i], sorted[i - 1])) << i;
    }
}

TEST(LibraryOrder, SearchMatchesNamesIgnoringCaseAndAccentsInListOrder) {
    // other.wav sits under a folder named cafe but its own name does not match, so only names are
    // searched; caffè.wav lacks the letters "cafe" in a row.
    FileList list = {folder("/r/Cafe sessions"), file("/r/café.wav"), file("/r/CAFÉ take.wav"),
                     file("/r/caffè.wav"), file("/cafe/other.wav")};
    EXPECT_EQ(names(filterLibraryItems(list, "cafe")),
              (std::vector<std::string>{"Cafe sessions", "café.wav", "CAFÉ take.wav"}));
    // An empty query yields no rows, not the whole list.
    EXPECT_TRUE(filterLibraryItems(list, "").empty()) << "an empty field shows no rows";
    EXPECT_TRUE(filterLibraryItems(list, "xyz").empty());
}

}  // namespace
