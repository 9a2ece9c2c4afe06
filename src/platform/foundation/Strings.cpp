/*
 * Implements string helpers on top of ICU. Percent escaping and unescaping work byte by byte, and
 * UTF-8 checks and repair use ICU's U8_NEXT decoder. Ordering goes through per-thread collators
 * built from the user's locale, shared by naturalCompare, localizedCaseInsensitiveCompare and
 * naturalSortKey, which fall back to plain byte order when no collator could be created. Text
 * search folds needle and haystack to a common form (compatibility decomposition, combining marks
 * removed, case folded) and looks for a substring.
 */
#include "platform/foundation/Strings.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstring>
#include <vector>

namespace sb {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Works on raw bytes: with keepSlash, "a b/é" gives "a%20b/%C3%A9", since é is the two UTF-8 bytes
// C3 A9.
std::string escape(std::string_view s, bool keepSlash) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// -1 marks a non-hex character, which makes the caller reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The user's locale for ordering. The POSIX locale has its own collation that sorts
// capitals before small letters, so it is replaced by the root rules.
icu::Locale collationLocale() {
    icu::Locale loc = icu::Locale::getDefault();
    std::string name = loc.getName();
    if (name.empty() || name.find("POSIX") != std::string::npos || name == "c") return icu::Locale::getRoot();
    return loc;
}

std::unique_ptr<icu::Collator> makeCollator(icu::Collator::ECollationStrength strength, bool numeric = true) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(collationLocale(), status));
    // If the user's locale fails, the root rules are tried; a null result makes compareWith fall
    // back to byte order.
    if (U_FAILURE(status) || !c) {
        status = U_ZERO_ERROR;
        c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return nullptr;
    }
    c->setStrength(strength);
    status = U_ZERO_ERROR;
    // Numeric collation compares digit runs by value, so "track2" sorts before "track10"; with
    // numeric false they compare as text.
    c->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
    return c;
}

// ICU collators are not safe for concurrent use, and lists are sorted off the main
// thread, so every thread has its own.
struct ThreadCollators {
    // Secondary strength ignores case but keeps accents; tertiary also separates case.
    std::unique_ptr<icu::Collator> secondary = makeCollator(icu::Collator::SECONDARY);
    std::unique_ptr<icu::Collator> tertiary = makeCollator(icu::Collator::TERTIARY);
    std::unique_ptr<icu::Collator> digitsAsText = makeCollator(icu::Collator::SECONDARY, false);
};

ThreadCollators& collators() {
    // Created on first use in each thread and kept for that thread's lifetime.
    thread_local ThreadCollators c;
    return c;
}

// Maps any int to -1, 0 or 1, since string_view::compare may answer any magnitude.
int sign(int v) { return (v > 0) - (v < 0); }

int compareWith(icu::Collator* c, std::string_view a, std::string_view b) {
    if (!c) return sign(a.compare(b));
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    // On failure byte order is used instead, so the result is always -1, 0 or 1.
    if (U_FAILURE(status)) return sign(a.compare(b));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Compatibility decomposition, marks dropped, case folded: the form two texts share
// when they differ only in case, accents or compatibility forms.
icu::UnicodeString fold(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString u = fromUtf8(s);
    // If normalization fails the undecomposed text is used, and precomposed accented letters then
    // keep their accents.
    if (U_SUCCESS(status)) {
        icu::UnicodeString d = nfkd->normalize(u, status);
        if (U_SUCCESS(status)) u = d;
    }
    icu::UnicodeString out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        // After decomposition accents are separate non-spacing marks, so "é" becomes "e" plus a
        // mark, and the mark is dropped here.
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        // Steps one or two UTF-16 units, so supplementary characters are read whole.
        i += U16_LENGTH(c);
    }
    out.foldCase(U_FOLD_CASE_DEFAULT);
    return out;
}

}  // namespace

std::string percentEscape(std::string_view s) { return escape(s, false); }
std::string percentEscapePath(std::string_view s) { return escape(s, true); }

std::optional<std::string> percentUnescapeBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A "%" needs two characters after it; "100%" and "%4" both give nullopt.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%2F" gives 2*16+15 = 47, the byte '/'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<std::string> percentUnescape(std::string_view s) {
    auto out = percentUnescapeBytes(s);
    // Decoding to bytes first lets escaped multibyte sequences be validated as a whole.
    if (!out || !isValidUtf8(*out)) return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view s) {
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT sets c negative on an ill-formed sequence and advances past it.
        if (c < 0) return false;
    }
    return true;
}

std::string repairUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // Each ill-formed sequence U8_NEXT steps over becomes one U+FFFD, whose UTF-8 bytes these
        // are; well-formed characters are copied unchanged.
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(s.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // Since s is longer than maxBytes, s[maxBytes] is the first byte cut off. For "aé" (61 C3 A9)
    // with maxBytes 2 it sees A9, backs up to 1 and answers "a".
    std::size_t end = maxBytes;
    // A continuation byte (10xxxxxx) at the cut means the cut splits a character.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

std::string toLower(std::string_view s) { return toUtf8(fromUtf8(s).toLower(icu::Locale::getRoot())); }
std::string toUpper(std::string_view s) { return toUtf8(fromUtf8(s).toUpper(icu::Locale::getRoot())); }
std::string capitalized(std::string_view s) {
    // A null break iterator makes ICU use word boundaries for the title casing.
    return toUtf8(fromUtf8(s).toTitle(nullptr, icu::Locale::getRoot()));
}

int naturalCompare(std::string_view a, std::string_view b, TieBreak tieBreak) {
    auto& c = collators();
    int r = compareWith(c.secondary.get(), a, b);
    // With TieBreak::none, names differing only in case compare equal here.
    if (r != 0 || tieBreak == TieBreak::none) return r;
    r = compareWith(c.tertiary.get(), a, b);
    // Case decides next, then bytes, so two different strings never compare equal.
    return r != 0 ? r : sign(a.compare(b));
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compareWith(collators().digitsAsText.get(), a, b);
}

std::string naturalSortKey(std::string_view s) {
    icu::Collator* c = collators().secondary.get();
    icu::UnicodeString u = fromUtf8(s);
    // Without a collator the key is the text itself, so byte order is the order.
    if (!c) return toUtf8(u);
    // The first guess is 64 bytes plus 4 per UTF-16 unit; getSortKey answers the full length it
    // needs, so a larger answer triggers one retry with an exact buffer.
    std::vector<uint8_t> key(64 + static_cast<size_t>(u.length()) * 4);
    int32_t n = c->getSortKey(u, key.data(), static_cast<int32_t>(key.size()));
    if (n > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(n));
        n = c->getSortKey(u, key.data(), n);
    }
    // The key ends with a NUL terminator that adds nothing to the order.
    if (n > 0 && key[static_cast<size_t>(n) - 1] == 0) --n;
    return std::string(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(n));
}

struct TextSearch::Impl {
    icu::UnicodeString needle;
};

// The needle is folded once here; foundIn then folds only the haystack.
TextSearch::TextSearch(std::string_view needle) : impl_(std::make_unique<Impl>()) { impl_->needle = fold(needle); }
TextSearch::~TextSearch() = default;
TextSearch::TextSearch(TextSearch&&) noexcept = default;
TextSearch& TextSearch::operator=(TextSearch&&) noexcept = default;

bool TextSearch::empty() const { return impl_->needle.isEmpty(); }

bool TextSearch::foundIn(std::string_view haystack) const {
    // An empty folded needle matches nothing, including one made only of combining marks, since
    // fold drops them.
    if (impl_->needle.isEmpty()) return false;
    return fold(haystack).indexOf(impl_->needle) >= 0;
}

bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle) {
    // Folds the needle on every call; TextSearch avoids that cost for repeated searches.
    return TextSearch(needle).foundIn(haystack);
}

}  // namespace sb
