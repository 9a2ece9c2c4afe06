#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sb {

// Percent escaping in UTF-8 bytes. Only RFC 3986's unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay as they are; every other byte becomes %XX (upper-case hex).
std::string percentEscape(std::string_view s);
// The same, but "/" stays, for path parts of URLs.
std::string percentEscapePath(std::string_view s);
// Decodes %XX escapes. nullopt when a "%" is not followed by two hex digits, or when the
// decoded bytes are not valid UTF-8. "+" stays "+".
std::optional<std::string> percentUnescape(std::string_view s);
// As percentUnescape, but any decoded bytes are accepted (file names need not be UTF-8).
std::optional<std::string> percentUnescapeBytes(std::string_view s);

bool isValidUtf8(std::string_view s);
// Invalid UTF-8 sequences replaced by U+FFFD; valid text is returned unchanged.
std::string repairUtf8(std::string_view s);
// The longest start of s of at most maxBytes that does not split a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes);

// Case mapping with ICU's root rules (no Turkish dotless i surprises).
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// First letter of every word upper-case, the rest lower-case ("waveform audio" -> "Waveform Audio").
std::string capitalized(std::string_view s);

// How two names that are equal ignoring case compare.
enum class TieBreak {
    none,   // they compare equal
    exact,  // a deterministic order: by case, then by bytes; equal only when identical
};
// Natural, case-insensitive order of names in the user's locale, as file browsers sort:
// digit runs compare by value ("track2" < "track10"), "a" and "A" compare equal, accents
// count ("a" < "á" < "b"). Answers <0, 0 or >0. Safe to call from any thread.
int naturalCompare(std::string_view a, std::string_view b, TieBreak tieBreak = TieBreak::none);
// The user's locale's case-insensitive order, digits compared as text ("track10" <
// "track2"); accents count. Answers <0, 0 or >0. Safe to call from any thread.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// Bytes whose plain byte order is the order of naturalCompare (TieBreak::none), for
// sorting large lists without repeated comparisons.
std::string naturalSortKey(std::string_view s);

// Case- and diacritic-insensitive text search: "Cafe" is found in "café", "CAFÉ" and
// "Caffè bar" is not. Compatibility forms fold too ("ﬁ" matches "fi").
// An empty needle is found nowhere.
bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle);

// The same search for one needle against many texts (filtering a list); the needle is
// folded once. One object per thread.
class TextSearch {
public:
    explicit TextSearch(std::string_view needle);
    ~TextSearch();
    TextSearch(TextSearch&&) noexcept;
    TextSearch& operator=(TextSearch&&) noexcept;
    bool foundIn(std::string_view haystack) const;
    bool empty() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sb
