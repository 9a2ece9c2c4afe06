/*
 * Converts Dates to and from seconds since 1970, clamped to what a Date holds, and formats and
 * parses local times with a small pattern language. tokenize turns a pattern into literal runs and
 * fixed-width number fields. formatDate fills each field from localtime_r. parseDate reads exactly
 * that many digits per field, checks their ranges and converts back through mktime. Both use the
 * same tokenizer, so a pattern means the same thing in each direction.
 */
#include "platform/foundation/Date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace sb {

namespace {

enum class Field { literal, year, month, day, hour, minute, second };

struct Token {
    Field field = Field::literal;
    std::string text;  // for literals
    int width = 0;     // digits for fields
};

// Splits a pattern into fields and literal runs. Text in single quotes is literal;
// two single quotes stand for one.
std::vector<Token> tokenize(std::string_view p) {
    // Keys are tried in this order and are case-sensitive, so "MM" is the month and "mm" the
    // minute. Unknown letters stay literal: "yyyy-MM-dd" gives year(4), "-", month(2), "-",
    // day(2).
    static const struct {
        std::string_view key;
        Field field;
    } fields[] = {{"yyyy", Field::year}, {"MM", Field::month},  {"dd", Field::day},
                  {"HH", Field::hour},   {"mm", Field::minute}, {"ss", Field::second}};
    std::vector<Token> out;
    auto literal = [&out](char c) {
        // Adjacent literal characters join into one token.
        if (out.empty() || out.back().field != Field::literal) out.push_back({});
        out.back().text += c;
    };
    for (size_t i = 0; i < p.size();) {
        if (p[i] == '\'') {
            if (i + 1 < p.size() && p[i + 1] == '\'') {
                literal('\'');
                i += 2;
                continue;
            }
            // A quote that is never closed takes the rest of the pattern as literal. "'o''clock'"
            // yields the literal "o'clock".
            size_t end = i + 1;
            for (; end < p.size(); ++end) {
                if (p[end] != '\'') {
                    literal(p[end]);
                } else if (end + 1 < p.size() && p[end + 1] == '\'') {
                    literal('\'');
                    ++end;
                } else {
                    break;
                }
            }
            i = end + 1;
            continue;
        }
        bool matched = false;
        for (const auto& f : fields) {
            if (p.substr(i, f.key.size()) == f.key) {
                out.push_back({f.field, {}, static_cast<int>(f.key.size())});
                i += f.key.size();
                matched = true;
                break;
            }
        }
        if (!matched) literal(p[i++]);
    }
    return out;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

double secondsSince1970(Date d) {
    return std::chrono::duration<double>(d.time_since_epoch()).count();
}

Date dateFromSecondsSince1970(double s) {
    // NaN cannot be clamped or converted, so it gives the zero Date, 1970.
    if (std::isnan(s)) return Date{};
    const double limit = static_cast<double>(kDateSecondsLimit);
    // Clamping first keeps duration_cast from overflowing the 64-bit nanosecond count.
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(std::clamp(s, -limit, limit))));
}

Date dateFromSecondsSince1970(std::int64_t seconds, std::int64_t nanoseconds) {
    // The limit is checked before seconds and nanoseconds are added, since that sum could
    // overflow.
    if (seconds >= kDateSecondsLimit) return dateFromSecondsSince1970(static_cast<double>(kDateSecondsLimit));
    if (seconds <= -kDateSecondsLimit) return dateFromSecondsSince1970(-static_cast<double>(kDateSecondsLimit));
    // Only the sub-second part of nanoseconds counts: seconds 5 with 1'500'000'000 gives 5.5 s. A
    // negative remainder keeps its sign.
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds) +
                                                           std::chrono::nanoseconds(nanoseconds % 1'000'000'000)));
}

std::string formatDate(Date d, const std::string& pattern) {
    // floor moves a time before 1970 to the earlier second: -0.5 s becomes -1, 23:59:59 UTC.
    auto secs = std::chrono::floor<std::chrono::seconds>(d.time_since_epoch()).count();
    time_t t = static_cast<time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string out;
    char buf[16];
    for (const auto& tok : tokenize(pattern)) {
        int v = 0;
        switch (tok.field) {
            case Field::literal: out += tok.text; continue;
            case Field::year: v = tm.tm_year + 1900; break;
            case Field::month: v = tm.tm_mon + 1; break;
            case Field::day: v = tm.tm_mday; break;
            case Field::hour: v = tm.tm_hour; break;
            case Field::minute: v = tm.tm_min; break;
            case Field::second: v = tm.tm_sec; break;
        }
        // The width is a minimum: minute 7 prints as "07", and a five-digit year prints in full.
        std::snprintf(buf, sizeof buf, "%0*d", tok.width, v);
        out += buf;
    }
    return out;
}

std::optional<Date> parseDate(const std::string& text, const std::string& pattern) {
    // Fields missing from the pattern keep these values, so "HH:mm" parses to that time on
    // 1970-01-01, local.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    size_t pos = 0;
    for (const auto& tok : tokenize(pattern)) {
        if (tok.field == Field::literal) {
            if (text.compare(pos, tok.text.size(), tok.text) != 0) return std::nullopt;
            pos += tok.text.size();
            continue;
        }
        int v = 0;
        // Exactly width digits, with no sign, so "2024-1-05" does not match "yyyy-MM-dd".
        for (int i = 0; i < tok.width; ++i, ++pos) {
            if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
            v = v * 10 + (text[pos] - '0');
        }
        switch (tok.field) {
            case Field::year: year = v; break;
            case Field::month: month = v; break;
            case Field::day: day = v; break;
            case Field::hour: hour = v; break;
            case Field::minute: minute = v; break;
            case Field::second: second = v; break;
            case Field::literal: break;
        }
    }
    // Text left over after the pattern rejects the whole match.
    if (pos != text.size()) return std::nullopt;
    // Thanks to short-circuiting, daysInMonth only sees months 1 to 12. February 29 passes only in
    // leap years.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    // mktime leaves tm_wday alone when it fails; -1 is also a valid time.
    tm.tm_wday = -1;
    time_t t = mktime(&tm);
    if (tm.tm_wday == -1) return std::nullopt;
    // A year past what a Date holds reads as its last second.
    return dateFromSecondsSince1970(static_cast<std::int64_t>(t), 0);
}

}  // namespace sb
