/// @file
/// Date-time values: days since 30 December 1899 00:00 as a double, the fraction being the
/// time of day (0.5 = noon). Dates run from 1 January 0001 to 31 December 9999.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace hostrix {

using TDateTime = double;

inline constexpr std::int64_t SecsPerDay = 86400;
inline constexpr std::int64_t MSecsPerDay = SecsPerDay * 1000;
/// 1 January 1970 00:00 as a date-time.
inline constexpr TDateTime UnixDateDelta = 25569.0;

/// The date of year, month (1..12) and day of month; false when there is no such date.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
/// As TryEncodeDate; an impossible date raises EIdException "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);

/// The time of day of hours (0..23), minutes, seconds (0..59) and milliseconds (0..999);
/// false when one is outside its range.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
/// As TryEncodeTime; an impossible time raises EIdException "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int min, int sec, int msec);

/// The parts of a date-time. The value is rounded to whole milliseconds; the scale is linear
/// also before 30 December 1899 (-1.25 is 28 December 1899 18:00). Values beyond the range of
/// dates (and NaN) are taken as its nearest end.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

/// The weekday of the value's date, 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

/// The current local date and time, to the millisecond.
TDateTime Now();

/// Between seconds since 1 January 1970 00:00 and date-times of the same zone.
TDateTime UnixToDateTime(std::int64_t seconds);
std::int64_t DateTimeToUnix(TDateTime value);

/// `time` (seconds since 1970, UTC) as strftime writes it in UTC with `format`, the names of
/// days and months (%a, %b) always in English, whatever the locale. Empty when the time has
/// no calendar date or the text would be longer than 127 bytes.
std::string FormatUtc(std::time_t time, const char* format);
/// `time` as "2026-12-15T16:53:44Z".
std::string FormatUtcIso8601(std::time_t time);

} // namespace hostrix
