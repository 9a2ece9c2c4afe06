/*
 * Checks the sb date helpers against fixed instants. It covers formatting in whatever local zone
 * the TZ variable names, parsing that round-trips the default layout, refusal of malformed or
 * impossible text, and clamping of out-of-range seconds to the span a Date holds. Results that
 * depend on the zone are produced while a ZoneGuard is alive for the whole block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/foundation/Date.h"

namespace {

// Sets the local time zone for one test and restores it afterwards.
class ZoneGuard {
public:
    // The old value is copied into a string before setenv, because setenv may reuse the storage
    // getenv pointed at. tzset makes the C library reread TZ, so later local-time conversions see
    // the new zone.
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts back the exact earlier state: a TZ that was unset is unset again, not left set.
    ~ZoneGuard() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST(Date, FormatsInLocalTime) {
    // Date keeps milliseconds, so the .75 survives in secondsSince1970 at the end of the test. The
    // formats have no fraction field and show whole seconds.
    const sb::Date billennium = sb::dateFromSecondsSince1970(1000000000.75);
    {
        ZoneGuard zone("UTC0");
        EXPECT_EQ(sb::formatDate(billennium), "2001-09-09 01:46:40");
        EXPECT_EQ(sb::formatDate(billennium, "yyyyMMdd-HHmmss"), "20010909-014640");
        // Quoted runs are copied literally, so Take, at and h are not read as pattern letters. A
        // doubled quote inside a run yields one apostrophe.
        EXPECT_EQ(sb::formatDate(billennium, "'Take' dd.MM.yyyy 'at' HH'h'"), "Take 09.09.2001 at 01h");
        EXPECT_EQ(sb::formatDate(billennium, "'It''s' HH:mm"), "It's 01:46");
    }
    {
        // This POSIX rule is UTC+1 with summer time from the last March Sunday to the last October
        // Sunday. So the September instant reads 03:46:40 (+2), and the one 100 days later in
        // December reads 02:46:40 (+1).
        ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(sb::formatDate(billennium), "2001-09-09 03:46:40");
        EXPECT_EQ(sb::formatDate(sb::dateFromSecondsSince1970(1000000000.0 + 100 * 86400)), "2001-12-18 02:46:40");
    }
    EXPECT_DOUBLE_EQ(sb::secondsSince1970(billennium), 1000000000.75);
}

TEST(Date, ParseRoundTrip) {
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    for (const char* text : {"2024-02-29 23:59:59", "1999-12-31 00:00:00", "2023-07-01 12:30:05", "1970-01-01 01:00:00"}) {
        SCOPED_TRACE(text);
        auto d = sb::parseDate(text);
        ASSERT_TRUE(d);
        EXPECT_EQ(sb::formatDate(*d), text);
    }
    auto d = sb::parseDate("2001-09-09 03:46:40");
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(sb::secondsSince1970(*d), 1000000000.0);
    // sb::now() carries a fraction of a second that the format cannot print, so it is floored to
    // whole seconds first. Otherwise the parsed value would differ from now by the dropped
    // fraction.
    const sb::Date now = sb::dateFromSecondsSince1970(std::floor(sb::secondsSince1970(sb::now())));
    EXPECT_EQ(sb::parseDate(sb::formatDate(now, "dd/MM/yyyy HHmmss"), "dd/MM/yyyy HHmmss"), now);
}

TEST(Date, ParseRefusesTextThatDoesNotMatch) {
    // Impossible calendar days, out-of-range fields, unpadded fields, trailing text, another
    // separator and non-digits must all fail: the whole layout and a real date must match.
    for (const char* text : {"", "2024-02-30 00:00:00", "2023-02-29 00:00:00", "2024-13-01 00:00:00",
                             "2024-01-01 24:00:00", "2024-01-01 00:60:00", "2024-01-01 00:00:60",
                             "2024-1-01 00:00:00", "2024-01-01 00:00:00 ", "2024-01-01T00:00:00",
                             "abcd-01-01 00:00:00"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sb::parseDate(text), std::nullopt);
    }
}

}  // namespace

TEST(Date, FarAwayDatesFromOutsideAreClampedToWhatADateHolds) {
    // kDateSecondsLimit bounds both directions alike; seconds beyond it become last or first.
    const sb::Date last = sb::dateFromSecondsSince1970(static_cast<double>(sb::kDateSecondsLimit));
    const sb::Date first = sb::dateFromSecondsSince1970(-static_cast<double>(sb::kDateSecondsLimit));
    EXPECT_EQ(sb::secondsSince1970(last), static_cast<double>(sb::kDateSecondsLimit));
    // A cloud entry's "9999-12-31T23:59:59Z" and a clip record of the year 4328.
    EXPECT_EQ(sb::dateFromSecondsSince1970(253402300799.0), last);
    // The integer overload and parsing of a far-future year clamp exactly as the double overload
    // does.
    EXPECT_EQ(sb::dateFromSecondsSince1970(std::int64_t{253402300799}, 0), last);
    EXPECT_EQ(sb::parseDate("4328-01-02 03:04:05"), last);
    EXPECT_EQ(sb::dateFromSecondsSince1970(-1e300), first);
    // NaN gives a default-constructed Date rather than either end.
    EXPECT_EQ(sb::dateFromSecondsSince1970(std::nan("")), sb::Date{});
    // Dates a Date holds are untouched.
    EXPECT_EQ(sb::dateFromSecondsSince1970(1.5), sb::Date(std::chrono::milliseconds(1500)));
    // The second argument is nanoseconds: 250'000'000 ns adds 250 ms to 2 s, giving 2250 ms.
    EXPECT_EQ(sb::dateFromSecondsSince1970(std::int64_t{2}, 250'000'000), sb::Date(std::chrono::milliseconds(2250)));
    // The year 2200 lies inside the range, so parsing leaves it below last.
    EXPECT_LT(*sb::parseDate("2200-01-01 00:00:00"), last);
}
