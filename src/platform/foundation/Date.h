#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sb {

using Date = std::chrono::system_clock::time_point;

inline Date now() { return std::chrono::system_clock::now(); }
// Whole seconds a Date holds either side of 1970 (its nanosecond count is 64-bit, about
// the years 1678 to 2262), fractions included.
inline constexpr std::int64_t kDateSecondsLimit = 9'223'372'035;
// Seconds since 1970-01-01 UTC, with fractions.
double secondsSince1970(Date d);
// Clamped to +-kDateSecondsLimit, so far-away dates from outside read as the nearest
// one a Date holds; NaN reads as 1970.
Date dateFromSecondsSince1970(double s);
// The same for whole seconds and nanoseconds, as the file system and time_t give them.
Date dateFromSecondsSince1970(std::int64_t seconds, std::int64_t nanoseconds);

// Local-time formatting with a small pattern language: yyyy MM dd HH mm ss
// (e.g. "yyyy-MM-dd HH:mm:ss"); other characters are copied.
std::string formatDate(Date d, const std::string& pattern = "yyyy-MM-dd HH:mm:ss");
// The reverse for the same patterns, in local time; nullopt when the text does not match.
std::optional<Date> parseDate(const std::string& text, const std::string& pattern = "yyyy-MM-dd HH:mm:ss");

}  // namespace sb
