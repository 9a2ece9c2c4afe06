/*
 * Splits a URL string into scheme, host, path and query with plain string searches. Only
 * decodedPath decodes anything, through the platform's percent unescaping.
 */
#include "shared/URLParts.h"

#include <cctype>

#include "platform/foundation/Strings.h"

std::optional<URLParts> URLParts::parse(const std::string& url) {
    const auto colon = url.find(':');
    // The scheme must start with a letter, so "1http:x" and ":x" are both refused.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    URLParts u;
    u.scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    // The fragment is cut off before the query is looked for, so a '?' inside the fragment never
    // starts a query.
    if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    if (auto q = rest.find('?'); q != std::string::npos) {
        u.query = rest.substr(q + 1);
        rest.resize(q);
    }
    if (rest.starts_with("//")) {
        const auto slash = rest.find('/', 2);
        std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
        // An authority that contains ']' is left whole, so a bracketed IPv6 literal keeps its
        // colons and any port. "user@example:8080" gives host "example".
        if (auto port = authority.rfind(':'); port != std::string::npos && authority.find(']') == std::string::npos)
            authority.resize(port);
        u.host = authority;
    }
    u.path = rest;
    return u;
}

std::optional<std::string> URLParts::decodedPath() const { return sb::percentUnescapeBytes(path); }
