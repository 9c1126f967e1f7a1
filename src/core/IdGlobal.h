/// @file
/// Text and date utilities shared by the HTTP client, the connection and the socket layer.
/// Positions are 1-based, 0 meaning "not found". Case-insensitive comparison is ASCII-only.
#pragma once

#include "DateTime.h"
#include "Streams.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostrix {

/// Weekday i (1 = Sunday) is DayAbbreviations[i - 1]; month i is MonthAbbreviations[i - 1].
inline constexpr std::array<const char*, 7> DayAbbreviations = {"Sun", "Mon", "Tue", "Wed",
                                                                "Thu", "Fri", "Sat"};
inline constexpr std::array<const char*, 12> MonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// --- Plain text helpers

/// `s` without a double quote at its start and without one at its end (each removed only
/// where it stands; a lone double quote gives the empty text).
std::string StripQuotes(std::string s);

/// Without leading and/or trailing characters of code 32 or below.
std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
/// Whether the character has code 32 or below (space and the control characters).
bool IsBlank(char c);
/// The letter in the other case; only the letters a to z (A to Z) change.
char UpperAscii(char c);
char LowerAscii(char c);
/// Only the letters a to z (A to Z) change.
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
/// Whether the texts are equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

/// Reads a whole text as a 32-bit decimal integer: leading spaces, an optional sign, then
/// digits only. Anything else, or a value outside the 32-bit range, is not a number.
bool TryStrToInt(const std::string& text, std::int32_t& value);
/// The integer, or `fallback` when the text is not one.
std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback);
/// The integer; a text that is not one raises EIdException "'<text>' is not a valid integer
/// value".
std::int32_t StrToInt(const std::string& text);

/// "0123456789ABCDEF": the digit of each value 0 to 15.
inline constexpr char HexDigitsUpper[] = "0123456789ABCDEF";
/// The value 0 to 15 of a hexadecimal digit in either case; -1 for any other character.
int HexDigitValue(char c);
// FNV-1a, 64 bits (offset basis 14695981039346656037, prime 1099511628211) of `AText`.
std::uint64_t Fnv1a64(std::string_view AText);

// --- Searching and cutting

/// Position of the first occurrence of `s` in `t`; 0 when there is none or `s` is empty. A
/// plain byte search, which never matches inside a UTF-8 character.
int TextPos(const std::string& s, const std::string& t);

/// Gives the text of `input` before the first `delimiter` (all of it when there is none) and,
/// with `deleteToken`, leaves in `input` what follows the delimiter (nothing when there is
/// none). A delimiter of the single byte 0 is searched as that byte.
std::string CutToken(std::string& input, const std::string& delimiter, bool deleteToken,
                     bool caseSensitive);
/// CutToken with the delimiter found without regard to case; the token and the rest keep
/// their case.
std::string CutTokenNoCase(std::string& input, const std::string& delimiter, bool deleteToken);

/// Position of the last occurrence of `s` in `t` (without regard to case) that begins at or
/// before `start` (-1 = the end of `t`); 0 when there is none.
int FindLastFrom(const std::string& s, const std::string& t, int start);

/// 1 + the offset of the first occurrence of the bytes of `s` in the block; 0 when there is
/// none, `s` is empty or longer than the block.
std::int64_t FindInMemory(const std::string& s, const void* block, std::int64_t size);

/// Index of the first entry equal to `text`, -1 when there is none.
int IndexInTextList(const std::string& text, const std::vector<std::string>& list,
                    bool caseSensitive);

// --- URLs and host names

/// Applies `path` to the directory `base` as a relative URL path (RFC 3986 sections 5.2.2
/// and 5.2.3): a path beginning with the delimiter replaces the base; otherwise it is appended
/// to the base (a delimiter between them when the base lacks one). The dot segments of the
/// result are then removed (RemoveDotSegments).
std::string MergeUrlPath(const std::string& base, const std::string& path, char delimiter);
/// RFC 3986 section 5.2.4 with `delimiter` in place of "/": only the complete segments "."
/// and ".." count; ".." drops the segment before it and never climbs above the root. Empty
/// segments stay, and so does a trailing delimiter ("/a/b/.." gives "/a/").
std::string RemoveDotSegments(const std::string& path, char delimiter = '/');

/// Whether the text (without surrounding blanks) begins with four dot-separated numbers from
/// 0 to 255; what follows the fourth is not looked at (1.2.3.4.5 passes).
bool IsIPv4Text(const std::string& text);
/// Neither a dotted IPv4 text nor a domain beginning with ".".
bool IsPlainHostName(const std::string& text);
/// The host from its first "." on; the whole host when it has none.
std::string DomainOfHost(const std::string& host);

// --- Dates

/// 1 (Sunday) .. 7 for "SUN" .. "SAT" in any case, 0 for anything else.
int DayNameIndex(const std::string& text);
/// 1 .. 12 for "JAN" .. "DEC" in any case, 0 for anything else (also a month in full).
int MonthNameIndex(const std::string& text);

/// Reads an Internet date (RFC 1123, RFC 850 or asctime form) and removes what it read from
/// `value`, which is then left holding the zone part ("GMT", "+0100", ...). Gives the date
/// and time as written, without zone, or 0 when the text is no readable date.
TDateTime ParseRawInternetDate(std::string& value);
/// The offset of a "+hhmm" / "-hhmm" zone text (positive east of Greenwich); 0 for a zone
/// name, an empty text or an impossible offset.
TDateTime ParseUtcOffset(const std::string& text);
/// An Internet date converted to local time with the offset in force now. A text that is no
/// date gives 0 + LocalUtcOffset().
TDateTime ParseInternetDate(const std::string& text);

/// The offset of local time from UTC in force now, daylight saving included, positive east
/// of Greenwich. Raises EIdFailedToRetreiveTimeZoneInfo when it cannot be determined.
TDateTime LocalUtcOffset();
/// "+hhmm" or "-hhmm"; "GMT" for an offset of exactly 0 when `useGMT` is set.
std::string FormatUtcOffset(TDateTime offset, bool useGMT);
/// "Sun, 6 Nov 1994 08:49:37 +0100": the local date-time `value` with the local offset.
std::string FormatInternetDate(TDateTime value, bool useGMT);

// --- Run-time helpers

std::int64_t SmallerOf(std::int64_t a, std::int64_t b);
/// Sleeps the calling thread; nothing happens for 0 or less.
void PauseMs(std::int64_t milliseconds);
/// Whether the calling thread is the one that started the program.
bool IsMainThread();

/// A stream that reads a block that belongs to the caller: reading, seeking and the size work
/// as for any memory stream, writing and resizing store nothing (Write reports 0). The block
/// must outlive the stream's use of it; the stream never frees it.
class TIdReadMemoryStream : public TCustomMemoryStream
{
public:
    /// Points the stream at `size` bytes at `block` and sets the position to 0.
    void AttachBlock(const void* block, std::int64_t size);

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    void SetSize(std::int64_t size) override;
};

} // namespace hostrix
