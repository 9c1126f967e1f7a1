/*
 * Converts between calendar fields, Unix seconds and TDateTime, a count of days from 30 December
 * 1899 whose fraction is the time of day. Decoding goes through ToTimeStamp, which limits the
 * value to the years 1 to 9999 and rounds it to milliseconds, so that date and time are taken from
 * the same rounded value. The Try functions leave their result untouched on bad input, and the
 * Encode functions built on them throw instead.
 */
#include "core/DateTime.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <cmath>
#include <cstddef>

namespace hostrix {

namespace {

// Days from 1 January 1970 of a proleptic Gregorian date (any year).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day at the end, and grouped in eras of 400
    // years or 146097 days. For 1 January 1970 y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 584388 + 135080 - 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    // The reverse of DaysFromCivil: day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
    // which is January, so the year goes up by one to 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12; TryEncodeDate tests that before it calls this.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// 1 January 0001 and the last millisecond of 31 December 9999.
constexpr TDateTime kMinDateTime = -693593.0;
// The fraction falls 0.864 ms short of midnight, so it rounds to millisecond 86399999 and not into
// the year 10000.
constexpr TDateTime kMaxDateTime = 2958465.99999999;

// Whole days (rounded down) and milliseconds of the day of a value.
struct TimeStamp
{
    std::int64_t days;
    std::int64_t msecs;
};

TimeStamp ToTimeStamp(TDateTime value)
{
    // NaN passes neither comparison and has no defined result in llround, so it is tested by
    // itself.
    if (std::isnan(value) || value < kMinDateTime) {
        value = kMinDateTime;
    } else if (value > kMaxDateTime) {
        value = kMaxDateTime;
    }
    const auto total = static_cast<std::int64_t>(std::llround(value * MSecsPerDay));
    std::int64_t days = total / MSecsPerDay;
    // Division rounds towards 0, so negative values with a time need one day less: -1.25 becomes
    // day -2 and 64800000 ms, which is 18:00.
    if (total % MSecsPerDay < 0) {
        --days;
    }
    return {days, total - days * MSecsPerDay};
}

} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month)) {
        return false;
    }
    result = static_cast<TDateTime>(DaysFromCivil(year, month, day)) + UnixDateDelta;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) {
        throw EIdException(RSDateEncodeError);
    }
    return result;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999) {
        return false;
    }
    // The LL makes the sum 64 bits wide; 18:00 gives 64800000 ms and the result 0.75.
    const std::int64_t msecs = ((hour * 60LL + min) * 60 + sec) * 1000 + msec;
    result = static_cast<TDateTime>(msecs) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime result = 0;
    if (!TryEncodeTime(hour, min, sec, msec, result)) {
        throw EIdException(RSTimeEncodeError);
    }
    return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    CivilFromDays(ToTimeStamp(value).days - static_cast<std::int64_t>(UnixDateDelta), year, month,
                  day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    const std::int64_t msecs = ToTimeStamp(value).msecs;
    // 3723004 ms, for example, gives 1 hour, 2 minutes, 3 seconds and 4 ms.
    hour = static_cast<int>(msecs / 3600000);
    min = static_cast<int>(msecs / 60000 % 60);
    sec = static_cast<int>(msecs / 1000 % 60);
    msec = static_cast<int>(msecs % 1000);
}

int DayOfWeek(TDateTime value)
{
    // Day 0, 30 December 1899, was a Saturday.
    const std::int64_t days = ToTimeStamp(value).days;
    // Sunday is 1 and Saturday 7: day 0 gives 6 + 1 = 7 and day 1 gives 1. The inner + 7 keeps
    // days before 1899-12-30 from giving a negative remainder.
    return static_cast<int>(((days % 7 + 7) % 7 + 6) % 7) + 1;
}

TDateTime Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    // Without a local time the result is in UTC.
    if (localtime_r(&now.tv_sec, &local) == nullptr) {
        return UnixToDateTime(now.tv_sec);
    }
    TDateTime date = 0;
    TDateTime time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // A leap second is reported as 60, which TryEncodeTime refuses; the time would then stay 0,
    // that is midnight.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                  static_cast<int>(now.tv_nsec / 1000000), time);
    return date + time;
}

TDateTime UnixToDateTime(std::int64_t seconds)
{
    return static_cast<TDateTime>(seconds) / SecsPerDay + UnixDateDelta;
}

// 1500 ms gives 2 and -1500 ms gives -2. Values outside the years 1 to 9999 give the second of the
// nearer limit.
std::int64_t DateTimeToUnix(TDateTime value)
{
    const TimeStamp stamp = ToTimeStamp(value);
    const std::int64_t fromEpoch =
        (stamp.days - static_cast<std::int64_t>(UnixDateDelta)) * MSecsPerDay + stamp.msecs;
    // Whole seconds, rounded half away from 0.
    return (fromEpoch + (fromEpoch >= 0 ? 500 : -500)) / 1000;
}

std::string FormatUtc(std::time_t time, const char* format)
{
    std::tm parts{};
    if (::gmtime_r(&time, &parts) == nullptr) {
        return {};
    }
    // strftime's names follow the locale (a program with a window sets it from the user's
    // environment); protocol and file texts need the English ones.
    std::string fixed;
    for (const char* at = format; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 'a') {
            fixed += DayAbbreviations[static_cast<std::size_t>(parts.tm_wday) % 7];
            ++at;
        } else if (at[0] == '%' && at[1] == 'b') {
            fixed += MonthAbbreviations[static_cast<std::size_t>(parts.tm_mon) % 12];
            ++at;
        } else if (at[0] == '%' && at[1] != '\0') {
            // Other conversions are copied as a pair, so "%%a" stays a percent sign and an a
            // instead of becoming a day name.
            fixed += at[0];
            fixed += at[1];
            ++at;
        } else {
            fixed += at[0];
        }
    }
    if (fixed.empty()) {
        return {};
    }
    char text[128];
    // strftime returns 0 when the text and its NUL do not fit into 128 bytes, and the result is
    // then empty.
    const std::size_t length = std::strftime(text, sizeof text, fixed.c_str(), &parts);
    return std::string(text, length);
}

std::string FormatUtcIso8601(std::time_t time)
{
    return FormatUtc(time, "%Y-%m-%dT%H:%M:%SZ");
}

} // namespace hostrix
