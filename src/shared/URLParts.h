#pragma once
#include <optional>
#include <string>

// The parts of a URL as the application's URL routing reads them. Nothing is
// decoded here except by the helpers below.
struct URLParts {
    std::string scheme;                // as written (case kept)
    std::string host;                  // the authority without user info and port; "" when none
    std::string path;                  // raw, percent escapes kept
    std::optional<std::string> query;  // raw, without "?"; nullopt when the URL has none

    // scheme ":" ["//" authority] path ["?" query] ["#" fragment]; nullopt without a valid scheme.
    static std::optional<URLParts> parse(const std::string& url);
    // The path with percent escapes decoded (any bytes); nullopt when an escape is malformed.
    std::optional<std::string> decodedPath() const;
};
