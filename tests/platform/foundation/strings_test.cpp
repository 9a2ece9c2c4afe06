/*
 * Tests the text helpers: natural ordering of names that contain numbers and its sort key, search
 * that ignores case and accents, percent escaping, UTF-8 checking and repair, and case mapping.
 * Most tests are tables checked in both directions or through a round trip, so each row pins down
 * two behaviours. The sort test runs the comparison on four threads at once, and every thread must
 * get the same result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/foundation/Strings.h"

namespace {

// Reduces a comparison result to -1, 0 or 1 so the tables do not depend on its size. For example,
// sign(-7) is 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(Strings, NaturalOrderTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Each row is also checked with its operands swapped, so the comparison must be antisymmetric.
    // Digit runs compare by value ("track2" comes before "track10") and case is ignored. Plain "a"
    // comes before accented "á", and a name that starts with a digit sorts before letters.
    const Case cases[] = {
        {"track2", "track10", -1},
        {"track2.wav", "Track10.wav", -1},
        {"file9", "file10", -1},
        {"take 100", "take 99", 1},
        {"a", "A", 0},
        {"Notes", "notes", 0},
        {"A", "b", -1},
        {"b", "A", 1},
        {"apple", "Zebra", -1},
        {"a", "á", -1},
        {"á", "b", -1},
        {"2 songs", "songs", -1},
        {"", "a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(sb::naturalCompare(c.a, c.b)), c.expected);
        EXPECT_EQ(sign(sb::naturalCompare(c.b, c.a)), -c.expected);
    }
}

TEST(Strings, ExactTieBreakOrdersNamesThatDifferOnlyInCase) {
    // With TieBreak::exact, names that are equal in natural order but differ only in case get a
    // fixed nonzero order. Identical strings still compare equal.
    EXPECT_NE(sb::naturalCompare("a", "A", sb::TieBreak::exact), 0);
    EXPECT_EQ(sign(sb::naturalCompare("a", "A", sb::TieBreak::exact)),
              -sign(sb::naturalCompare("A", "a", sb::TieBreak::exact)));
    EXPECT_EQ(sb::naturalCompare("Take", "Take", sb::TieBreak::exact), 0);
    // The tie-break never overrides the natural order.
    EXPECT_LT(sb::naturalCompare("B2", "b10", sb::TieBreak::exact), 0);
}

TEST(Strings, SortKeysAndThreadsAgreeWithTheComparison) {
    const std::vector<std::string> expected = {"A", "b", "café", "Cafe 2", "track2.wav", "track10.wav", "Trash"};
    std::vector<std::string> shuffled = {"track10.wav", "Trash", "b", "Cafe 2", "track2.wav", "café", "A"};

    // Makes four copies of the list. Each thread reverses and re-sorts its own copy 50 times, so
    // every pass starts from a different order, and all four copies must end equal to expected.
    std::vector<std::vector<std::string>> results(4, shuffled);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        threads.emplace_back([&r] {
            for (int i = 0; i < 50; ++i) {
                std::reverse(r.begin(), r.end());
                std::sort(r.begin(), r.end(),
                          [](const std::string& x, const std::string& y) { return sb::naturalCompare(x, y) < 0; });
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);

    // Plain ordering of naturalSortKey results must give the same order as naturalCompare. Names
    // that differ only in case must get equal keys.
    std::sort(shuffled.begin(), shuffled.end(), [](const std::string& x, const std::string& y) {
        return sb::naturalSortKey(x) < sb::naturalSortKey(y);
    });
    EXPECT_EQ(shuffled, expected);
    EXPECT_EQ(sb::naturalSortKey("Take"), sb::naturalSortKey("take"));
}

TEST(Strings, ContainmentIgnoresCaseAndDiacritics) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool found;
    };
    // Matching folds case, drops diacritics and expands ß and the fi ligature. "Caffè" misses
    // "cafe" because of its second f, and an empty needle is never reported as found.
    const Case cases[] = {
        {"café", "Cafe", true},
        {"Le CAFÉ du coin.wav", "cafe du", true},
        {"cafe", "café", true},
        {"naïve take", "NAIVE", true},
        {"Straße", "strasse", true},
        {"ﬁnal mix", "final", true},
        {"Caffè", "cafe", false},
        {"track", "tracks", false},
        {"anything", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
        EXPECT_EQ(sb::containsIgnoringCaseAndDiacritics(c.haystack, c.needle), c.found);
    }
    // TextSearch prepares the needle once, so it can be tested against many strings through
    // foundIn.
    sb::TextSearch search("ECOLE");
    EXPECT_TRUE(search.foundIn("l'école"));
    EXPECT_FALSE(search.foundIn("college"));
}

TEST(Strings, PercentEscapingRoundTrip) {
    struct Case {
        std::string raw;
        std::string escaped;
        std::string escapedPath;
    };
    // percentEscape leaves only letters, digits and -_.~ as they are. percentEscapePath also keeps
    // '/'. Non-ASCII text is escaped one UTF-8 byte at a time, so é becomes %C3%A9.
    const Case cases[] = {
        {"plain-Name_1.~", "plain-Name_1.~", "plain-Name_1.~"},
        {"a b/c", "a%20b%2Fc", "a%20b/c"},
        {"!*'\"();:@&=+$,?%#[]", "%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%3F%25%23%5B%5D",
         "%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%3F%25%23%5B%5D"},
        {"café ♫", "caf%C3%A9%20%E2%99%AB", "caf%C3%A9%20%E2%99%AB"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(sb::percentEscape(c.raw), c.escaped);
        EXPECT_EQ(sb::percentEscapePath(c.raw), c.escapedPath);
        EXPECT_EQ(sb::percentUnescape(c.escaped), c.raw);
        EXPECT_EQ(sb::percentUnescape(c.escapedPath), c.raw);
    }
    // Unescaping turns %2F back into '/', leaves '+' as it is, and accepts lowercase hex digits.
    EXPECT_EQ(sb::percentUnescape("My%2FTake+1"), "My/Take+1");
    EXPECT_EQ(sb::percentUnescape("%c3%a9"), "é");
}

TEST(Strings, PercentUnescapeRefusesBrokenInput) {
    // A bare or truncated '%' or a non-hex digit makes the whole result nullopt, never a partly
    // decoded string. In "%%41" the first '%' is followed by '%', which is not a hex digit.
    for (const char* bad : {"%", "%2", "abc%", "%zz", "a%g1", "%%41"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sb::percentUnescape(bad), std::nullopt);
        EXPECT_EQ(sb::percentUnescapeBytes(bad), std::nullopt);
    }
    // Bytes that are not UTF-8: refused as text, kept as bytes.
    EXPECT_EQ(sb::percentUnescape("name%FF.wav"), std::nullopt);
    // percentUnescapeBytes returns the raw bytes, including a NUL, where percentUnescape also
    // demands valid UTF-8.
    EXPECT_EQ(sb::percentUnescapeBytes("name%FF.wav"), std::string("name\xFF.wav"));
    EXPECT_EQ(sb::percentUnescapeBytes("%00"), std::string("\0", 1));
}

TEST(Strings, Utf8ValidationAndRepair) {
    struct Case {
        std::string text;
        bool valid;
        std::string repaired;
    };
    // Repair replaces rejected bytes with U+FFFD (EF BF BD). The overlong pair and the encoded
    // surrogate are rejected one byte at a time, giving two and three replacements. A lone lead
    // byte at the end gives one.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"café ♫ 𝄞", true, "café ♫ 𝄞"},
        {"\xFF", false, "\xEF\xBF\xBD"},
        {"a\xC3", false, "a\xEF\xBF\xBD"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sb::isValidUtf8(c.text), c.valid);
        EXPECT_EQ(sb::repairUtf8(c.text), c.repaired);
        // Whatever the input, the repaired text must pass validation.
        EXPECT_TRUE(sb::isValidUtf8(sb::repairUtf8(c.text)));
    }
}

TEST(Strings, CaseMapping) {
    EXPECT_EQ(sb::toLower("ÉCOLE Take.WAV"), "école take.wav");
    EXPECT_EQ(sb::toLower("TITLE"), "title");
    // Upper-casing ß gives SS, so the result can be longer than the input.
    EXPECT_EQ(sb::toUpper("straße"), "STRASSE");
    EXPECT_EQ(sb::capitalized("waveform audio"), "Waveform Audio");
    // capitalized also lower-cases the rest of each word, so an all-caps phrase comes out as a
    // title.
    EXPECT_EQ(sb::capitalized("MIDI AUDIO"), "Midi Audio");
}

}  // namespace
