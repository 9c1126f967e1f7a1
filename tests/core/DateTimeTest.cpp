/*
 * Checks the conversions between calendar dates, clock times, Unix seconds and TDateTime, a
 * floating-point count of days whose day 0 is 30 December 1899 and whose fraction is the time of
 * day. The Try forms report bad input by returning false, the plain Encode forms by throwing
 * EIdException. Decoding accepts values of any size and holds them to the years 1 to 9999. The
 * last tests cover UTC texts made from a time_t and the local clock reading of Now.
 */
#include "core/DateTime.h"

#include "core/IdException.h"

#include <array>
#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>

namespace hostrix {
namespace {

struct Ymd
{
    int year;
    int month;
    int day;
};

// Gathers the three outputs of DecodeDate into one value, so that a test can read a single field.
Ymd DateOf(TDateTime value)
{
    Ymd d{};
    DecodeDate(value, d.year, d.month, d.day);
    return d;
}

TEST(DateTime, DatesAreDaysSinceTheEndOf1899)
{
    struct Case
    {
        Ymd date;
        TDateTime days;
        int weekday;
    };
    // Weekdays run from 1 for Sunday to 7 for Saturday: day 0 was a Saturday, and 6 November 1994
    // a Sunday. The years 1 and 9999 are the two ends of the range.
    const Case cases[] = {
        {{1899, 12, 30}, 0, 7},       {{1899, 12, 31}, 1, 1},    {{1900, 1, 1}, 2, 2},
        {{1994, 11, 6}, 34644, 1},    {{2000, 2, 29}, 36585, 3}, {{1, 1, 1}, -693593, 2},
        {{9999, 12, 31}, 2958465, 6}, {{1899, 12, 29}, -1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        // Starts at a value that no case expects, so an output left unset cannot pass, not even
        // for day 0.
        TDateTime value = -1e9;
        ASSERT_TRUE(TryEncodeDate(c.date.year, c.date.month, c.date.day, value));
        EXPECT_EQ(value, c.days);
        EXPECT_EQ(EncodeDate(c.date.year, c.date.month, c.date.day), c.days);
        // Three quarters of a day later must still be the same date. For day -1 this is -0.25,
        // which has to be rounded down to -1; cutting off the fraction would give day 0.
        const Ymd back = DateOf(c.days + 0.75);
        EXPECT_EQ(back.year, c.date.year);
        EXPECT_EQ(back.month, c.date.month);
        EXPECT_EQ(back.day, c.date.day);
        EXPECT_EQ(DayOfWeek(c.days + 0.75), c.weekday);
    }
}

TEST(DateTime, ImpossibleDatesAreRefused)
{
    // 1900 is divisible by 100 but not by 400 and so has no 29 February, unlike 2000. The years 0
    // and 10000 lie just outside the range.
    const Ymd cases[] = {{2001, 2, 29}, {1900, 2, 29}, {2000, 4, 31}, {2000, 13, 1},
                         {2000, 0, 1},  {2000, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (const Ymd& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        TDateTime value = 42;
        EXPECT_FALSE(TryEncodeDate(c.year, c.month, c.day, value));
        // A refusal must leave the caller's value untouched.
        EXPECT_EQ(value, 42);
    }
    try {
        // Caught by hand because the message is checked too; the line after it reports a call that
        // does not throw.
        EncodeDate(2001, 2, 29);
        ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
}

TEST(DateTime, TimesAreFractionsOfADay)
{
    // Half a day is exact in binary and can be compared as such. The other fractions are not,
    // hence the comparison with a tolerance.
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(EncodeTime(8, 49, 37, 250), (8 * 3600 + 49 * 60 + 37.25) / 86400);
    EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999), (86400 - 0.001) / 86400);

    struct Case
    {
        int h, m, s, ms;
    };
    // Each field is tried at its first value past the end: 24:00 is not taken as midnight, nor
    // second 60 as a leap second.
    for (const Case& c : {Case{24, 0, 0, 0}, Case{0, 60, 0, 0}, Case{0, 0, 60, 0},
                          Case{0, 0, 0, 1000}, Case{-1, 0, 0, 0}, Case{0, 0, -1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s << "." << c.ms);
        TDateTime value = 42;
        EXPECT_FALSE(TryEncodeTime(c.h, c.m, c.s, c.ms, value));
        EXPECT_EQ(value, 42);
    }
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EIdException);
}

TEST(DateTime, DecodeRoundsToTheMillisecond)
{
    int h = 0, m = 0, s = 0, ms = 0;
    // With 34644 whole days in the sum, fewer bits are left for the fraction, so the 123 ms are
    // only nearly there and have to be recovered by rounding.
    const TDateTime value = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 123);
    DecodeTime(value, h, m, s, ms);
    EXPECT_EQ((std::array{h, m, s, ms}), (std::array{8, 49, 37, 123}));

    // Less than half a millisecond before midnight is midnight of the next day.
    const TDateTime almost = EncodeDate(1994, 11, 6) + (MSecsPerDay - 0.4) / MSecsPerDay;
    DecodeTime(almost, h, m, s, ms);
    EXPECT_EQ((std::array{h, m, s, ms}), (std::array{0, 0, 0, 0}));
    // The date has to round up along with the time; otherwise the result would be midnight at the
    // start of the 6th, almost a day too early.
    EXPECT_EQ(DateOf(almost).day, 7);

    // The scale stays linear before day 0.
    DecodeTime(-1.25, h, m, s, ms);
    // -1.25 is day -2 plus 0.75, so 18:00 on 28 December 1899.
    EXPECT_EQ(h, 18);
    EXPECT_EQ(DateOf(-1.25).day, 28);
}

TEST(DateTime, ValuesBeyondTheRangeDecodeToItsEnds)
{
    EXPECT_EQ(DateOf(1e300).year, 9999);
    EXPECT_EQ(DateOf(-1e300).year, 1);
    // NaN compares false with everything, so a plain range check can let it through; it is
    // expected to decode to the lower end.
    const Ymd nan = DateOf(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ((std::array{nan.year, nan.month, nan.day}), (std::array{1, 1, 1}));
    // Infinity is held to 31 December 9999, a Friday.
    EXPECT_EQ(DayOfWeek(std::numeric_limits<double>::infinity()), 6);
}

TEST(DateTime, ConvertsToAndFromUnixSeconds)
{
    const TDateTime sample = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
    // 1 January 1970 is 25569 days after day 0.
    EXPECT_EQ(UnixToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixToDateTime(784111777), sample);
    EXPECT_EQ(DateTimeToUnix(sample), 784111777);
    // Seconds are rounded, not cut off: 600 ms more give the next second.
    EXPECT_EQ(DateTimeToUnix(sample + EncodeTime(0, 0, 0, 600)), 784111778);
    EXPECT_EQ(DateTimeToUnix(EncodeDate(1969, 12, 31)), -86400);
}

TEST(DateTime, FormatsUtcTimesWithEnglishNames)
{
    struct Case
    {
        std::time_t time;
        const char* format;
        std::string expected;
    };
    const char* const cookie = "%a, %d %b %Y %H:%M:%S GMT";
    // The year 10000 is formatted with five digits, so the range of TDateTime does not apply to
    // these texts. A result that is too long gives an empty text, not a shortened one.
    const Case cases[] = {
        {0, cookie, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, cookie, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, cookie, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {253402300800, cookie, "Sat, 01 Jan 10000 00:00:00 GMT"},
        {784111777, "%Y-%m-%d %H:%M UTC", "1994-11-06 08:49 UTC"},
        {784111777, "100%% %b%a", "100% NovSun"},
        {784111777, "", ""},
        {784111777, "%Y-%m-%d", "1994-11-06"},
        // Longer than the text may be.
        {0,
         "%Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S %Y-%m-%d "
         "%H:%M:%S %Y-%m-%d %H:%M:%S %Y-%m-%d",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatUtc(c.time, c.format), c.expected);
    }
    EXPECT_EQ(FormatUtcIso8601(1797350024), "2026-12-15T15:53:44Z");
    // A time without a calendar date.
    EXPECT_EQ(FormatUtcIso8601(std::numeric_limits<std::time_t>::max()), "");
}

TEST(DateTime, NowIsTheLocalTime)
{
    // Taken before and after the call, so that a slow run widens the accepted span and does not
    // fail the test.
    const std::time_t before = std::time(nullptr);
    const TDateTime now = Now();
    const std::time_t after = std::time(nullptr);
    tm local{};
    ASSERT_NE(localtime_r(&before, &local), nullptr);
    // Local wall-clock seconds of `before`, as if they were UTC.
    const std::int64_t wall = static_cast<std::int64_t>(before) + local.tm_gmtoff;
    // The conversion reads the local clock time as if it were UTC, so the result is off from real
    // Unix time by the zone's offset, which wall includes. One second of slack on each side allows
    // for the rounding to whole seconds.
    const std::int64_t got = DateTimeToUnix(now);
    EXPECT_GE(got, wall - 1);
    EXPECT_LE(got, wall + (after - before) + 1);
}

} // namespace
} // namespace hostrix
