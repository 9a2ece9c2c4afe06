#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace sb {

using Date = std::chrono::system_clock::time_point;

inline Date now() { return std::chrono::system_clock::now(); }
// Seconds since 1970-01-01 UTC, with fractions.
double secondsSince1970(Date d);
Date dateFromSecondsSince1970(double s);

// Local-time formatting with a small pattern language: yyyy MM dd HH mm ss
// (e.g. "yyyy-MM-dd HH:mm:ss"); other characters are copied.
std::string formatDate(Date d, const std::string& pattern = "yyyy-MM-dd HH:mm:ss");
// The reverse for the same patterns, in local time; nullopt when the text does not match.
std::optional<Date> parseDate(const std::string& text, const std::string& pattern = "yyyy-MM-dd HH:mm:ss");

}  // namespace sb
