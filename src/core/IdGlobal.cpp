#include "core/IdGlobal.h"

#include "core/Format.h"
#include "core/IdException.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

namespace hostrix {

namespace {

// Recorded while the program starts, on the thread that runs static initialisation.
const std::thread::id gMainThreadId = std::this_thread::get_id();

// substr that gives "" instead of failing when `pos` lies past the end.
std::string SafeSub(const std::string& text, std::size_t pos, std::size_t count)
{
    return pos <= text.size() ? text.substr(pos, count) : std::string();
}

int NameIndex(const std::string& text, const char* const* names, int count)
{
    const std::string upper = UpperCase(text);
    for (int i = 0; i < count; ++i) {
        if (upper == names[i]) {
            return i + 1;
        }
    }
    return 0;
}

} // namespace

// --- Plain text helpers

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string TrimLeft(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    return text.substr(start);
}

std::string TrimRight(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string StripQuotes(std::string s)
{
    if (!s.empty() && s.front() == '"') {
        s.erase(0, 1);
    }
    if (!s.empty() && s.back() == '"') {
        s.pop_back();
    }
    return s;
}

std::string Trim(const std::string& text)
{
    // TrimLeft(TrimRight(text)) in one copy.
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    std::size_t start = 0;
    while (start < end && IsBlank(text[start])) {
        ++start;
    }
    return text.substr(start, end - start);
}

std::string UpperCase(std::string text)
{
    for (char& c : text) {
        c = UpperAscii(c);
    }
    return text;
}

std::string LowerCase(std::string text)
{
    for (char& c : text) {
        c = LowerAscii(c);
    }
    return text;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool TryStrToInt(const std::string& text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    // The magnitude may reach 2^31 for the negative end of the range.
    const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    if (!negative && magnitude == limit) {
        return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback)
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

std::int32_t StrToInt(const std::string& text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EIdException(RSInvalidInteger, {text});
    }
    return value;
}

// --- Searching and cutting

int TextPos(const std::string& s, const std::string& t)
{
    if (s.empty()) {
        return 0;
    }
    const std::size_t found = t.find(s);
    return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

namespace {

std::string CutAt(std::string& input, std::size_t p, std::size_t delimiterLength, bool deleteToken)
{
    if (p == 0) {
        std::string token = input;
        if (deleteToken) {
            input.clear();
        }
        return token;
    }
    std::string token = input.substr(0, p - 1);
    if (deleteToken) {
        input.erase(0, p - 1 + delimiterLength);
    }
    return token;
}

} // namespace

std::string CutToken(std::string& input, const std::string& delimiter, bool deleteToken,
                     bool caseSensitive)
{
    if (!caseSensitive) {
        return CutTokenNoCase(input, delimiter, deleteToken);
    }
    // A NUL delimiter is found by the same byte search.
    const auto p = static_cast<std::size_t>(TextPos(delimiter, input));
    return CutAt(input, p, delimiter.size(), deleteToken);
}

std::string CutTokenNoCase(std::string& input, const std::string& delimiter, bool deleteToken)
{
    const auto p = static_cast<std::size_t>(TextPos(UpperCase(delimiter), UpperCase(input)));
    return CutAt(input, p, delimiter.size(), deleteToken);
}

int FindLastFrom(const std::string& s, const std::string& t, int start)
{
    // An empty text is found nowhere, as with TextPos.
    if (s.empty()) {
        return 0;
    }
    const auto length = static_cast<std::int64_t>(s.size());
    std::int64_t k = start == -1 ? static_cast<std::int64_t>(t.size()) : start;
    const std::int64_t last = static_cast<std::int64_t>(t.size()) - length + 1;
    if (k >= last) {
        k = last;
    }
    for (; k >= 1; --k) {
        if (SameText(t.substr(static_cast<std::size_t>(k - 1), s.size()), s)) {
            return static_cast<int>(k);
        }
    }
    return 0;
}

std::int64_t FindInMemory(const std::string& s, const void* block, std::int64_t size)
{
    if (s.empty() || block == nullptr || size < static_cast<std::int64_t>(s.size())) {
        return 0;
    }
    const void* found = memmem(block, static_cast<std::size_t>(size), s.data(), s.size());
    if (found == nullptr) {
        return 0;
    }
    return static_cast<const char*>(found) - static_cast<const char*>(block) + 1;
}

int IndexInTextList(const std::string& text, const std::vector<std::string>& list,
                    bool caseSensitive)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (caseSensitive ? list[i] == text : SameText(list[i], text)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// --- URLs and host names

std::string MergeUrlPath(const std::string& base, const std::string& path, char delimiter)
{
    if (!path.empty() && path.front() == delimiter) {
        return RemoveDotSegments(path, delimiter);
    }
    std::string work = base;
    if (!work.empty() && work.back() != delimiter) {
        work += delimiter;
    }
    work += path;
    return RemoveDotSegments(work, delimiter);
}

std::string RemoveDotSegments(const std::string& path, char delimiter)
{
    const std::string dot = ".";
    const std::string dotDot = "..";
    // Whether `in` at `at` holds `segment` as a whole segment: followed by a delimiter or
    // the end.
    const auto wholeAt = [&](const std::string& in, std::size_t at, const std::string& segment) {
        return in.compare(at, segment.size(), segment) == 0 &&
               (at + segment.size() == in.size() || in[at + segment.size()] == delimiter);
    };
    std::string out;
    std::size_t at = 0; // the input buffer is path from `at` on
    while (at < path.size()) {
        if (wholeAt(path, at, dotDot) && at + 2 < path.size()) {
            at += 3; // A: "../"
        } else if (wholeAt(path, at, dot) && at + 1 < path.size()) {
            at += 2; // A: "./"
        } else if (path[at] == delimiter && wholeAt(path, at + 1, dot)) {
            // B: "/./" becomes "/"; a final "/." leaves a final "/"
            if (at + 2 == path.size()) {
                out += delimiter;
            }
            at += 2;
        } else if (path[at] == delimiter && wholeAt(path, at + 1, dotDot)) {
            // C: "/../" or a final "/.." becomes "/" and drops the last output segment
            const std::size_t last = out.rfind(delimiter);
            out.erase(last == std::string::npos ? 0 : last);
            if (at + 3 == path.size()) {
                out += delimiter;
            }
            at += 3;
        } else if ((at + 1 == path.size() && path.compare(at, 1, dot) == 0) ||
                   (at + 2 == path.size() && path.compare(at, 2, dotDot) == 0)) {
            at = path.size(); // D: a lone "." or ".."
        } else {
            // E: the first segment, with its leading delimiter, moves to the output
            const std::size_t next = path.find(delimiter, at + 1);
            const std::size_t end = next == std::string::npos ? path.size() : next;
            out.append(path, at, end - at);
            at = end;
        }
    }
    return out;
}

bool IsIPv4Text(const std::string& text)
{
    std::string rest = Trim(text);
    for (int part = 0; part < 4; ++part) {
        const std::int32_t value = StrToIntDef(CutToken(rest, ".", true, true), -1);
        if (value < 0 || value > 255) {
            return false;
        }
    }
    return true;
}

bool IsPlainHostName(const std::string& text)
{
    if (!text.empty() && text.front() == '.') {
        return false;
    }
    return !IsIPv4Text(text);
}

std::string DomainOfHost(const std::string& host)
{
    const std::size_t dot = host.find('.');
    return dot == std::string::npos ? host : host.substr(dot);
}

// --- Dates

int DayNameIndex(const std::string& text)
{
    static constexpr const char* kNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    return NameIndex(text, kNames, 7);
}

int MonthNameIndex(const std::string& text)
{
    static constexpr const char* kNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    return NameIndex(text, kNames, 12);
}

namespace {

// The two digits of text at `at` as a number, or -1.
int TwoDigits(const std::string& text, std::size_t at)
{
    const auto digit = [&](std::size_t i) {
        return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -100;
    };
    const int value = digit(at) * 10 + digit(at + 1);
    return value < 0 ? -1 : value;
}

// The IMF-fixdate form that servers send (RFC 9110 section 5.6.7), "Sun, 06 Nov 1994
// 08:49:37 GMT", read in one pass. False when the text has another form, which the general
// reader then takes; for this form both give the same date and leave the same rest.
bool ParseFixDate(std::string& value, TDateTime& result)
{
    if (value.size() < 25 || value[3] != ',' || value[4] != ' ' || value[7] != ' ' ||
        value[11] != ' ' || value[16] != ' ' || value[19] != ':' || value[22] != ':' ||
        (value.size() > 25 && value[25] != ' ')) {
        return false;
    }
    const int day = TwoDigits(value, 5);
    const int century = TwoDigits(value, 12);
    const int yearInCentury = TwoDigits(value, 14);
    const int hours = TwoDigits(value, 17);
    const int minutes = TwoDigits(value, 20);
    const int seconds = TwoDigits(value, 23);
    if (day < 0 || century < 0 || yearInCentury < 0 || hours < 0 || minutes < 0 || seconds < 0) {
        return false;
    }
    const int year = century * 100 + yearInCentury;
    // Year 1900 (read as "no year") and years below 100 take the general reader's paths.
    if (year < 100 || year == 1900 || DayNameIndex(value.substr(0, 3)) == 0) {
        return false;
    }
    const int month = MonthNameIndex(value.substr(8, 3));
    TDateTime date = 0;
    TDateTime timeOfDay = 0;
    if (!TryEncodeDate(year, month, day, date) ||
        !TryEncodeTime(hours, minutes, seconds, 0, timeOfDay)) {
        return false; // what the general reader leaves of an impossible date is its own
    }
    result = date + timeOfDay;
    value = TrimLeft(value.substr(std::min<std::size_t>(value.size(), 26)));
    return true;
}

} // namespace

TDateTime ParseRawInternetDate(std::string& value)
{
    value = Trim(value);
    if (value.empty()) {
        return 0;
    }
    TDateTime fixDate = 0;
    if (ParseFixDate(value, fixDate)) {
        return fixDate;
    }
    // A leading weekday, in full or abbreviated, with or without its comma.
    if (DayNameIndex(value.substr(0, 3)) != 0) {
        CutToken(value, " ", true, true);
        value = TrimLeft(value);
    }
    // "-" separates day, month and year in the RFC 850 form.
    const int dash = TextPos("-", value);
    const int blank = TextPos(" ", value);
    const std::string d = (dash > 1 && blank != 0 && dash < blank) ? "-" : " ";

    int month = 0;
    int day = 1;
    auto readMonth = [&] {
        month = MonthNameIndex(CutToken(value, d, true, true));
        value = TrimLeft(value);
    };
    auto readDay = [&] {
        day = StrToIntDef(CutToken(value, d, true, true), 1);
        value = TrimLeft(value);
    };
    if (MonthNameIndex(CutToken(value, d, false, true)) > 0) {
        readMonth(); // asctime: "Nov 6 08:49:37 1994"
        readDay();
    } else {
        readDay();
        readMonth();
    }

    const std::string yearToken = CutToken(value, " ", true, true);
    int year = StrToIntDef(yearToken, 1900);
    if (year == 1900) {
        // The time came before the year.
        year = StrToIntDef(value, 1900);
        value = yearToken;
    }
    int shortYear = static_cast<std::uint16_t>(year);
    if (shortYear < 80) {
        shortYear += 2000;
    } else if (shortYear <= 99) {
        shortYear += 1900;
    }
    TDateTime result = 0;
    if (!TryEncodeDate(shortYear, month, day, result)) {
        return 0;
    }

    if (value.find(':') != std::string::npos) {
        std::string time = CutToken(value, " ", true, true);
        const int hours = StrToIntDef(CutToken(time, ":", true, true), 0);
        const int minutes = StrToIntDef(CutToken(time, ":", true, true), 0);
        const int seconds = StrToIntDef(CutToken(time, " ", true, true), 0);
        TDateTime timeOfDay = 0;
        if (!TryEncodeTime(hours, minutes, seconds, 0, timeOfDay)) {
            return 0;
        }
        result += timeOfDay;
    }
    value = TrimLeft(value);
    return result;
}

TDateTime ParseUtcOffset(const std::string& text)
{
    const std::string zone = Trim(text).substr(0, 5);
    if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) {
        return 0;
    }
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    TDateTime offset = 0;
    if (!TryStrToInt(SafeSub(zone, 1, 2), hours) || !TryStrToInt(SafeSub(zone, 3, 2), minutes) ||
        !TryEncodeTime(hours, minutes, 0, 0, offset)) {
        return 0;
    }
    return zone[0] == '-' ? -offset : offset;
}

TDateTime ParseInternetDate(const std::string& text)
{
    std::string zone = text;
    const TDateTime written = ParseRawInternetDate(zone);
    // GMT, UT and other short names count as UTC.
    const TDateTime offset = zone.size() >= 5 ? ParseUtcOffset(zone) : 0;
    return written - offset + LocalUtcOffset();
}

TDateTime LocalUtcOffset()
{
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        throw EIdFailedToRetreiveTimeZoneInfo(RSFailedTimeZoneInfo);
    }
    // localtime_r takes the C library's process-wide zone lock, which every reply with a
    // date would contend for in a survey. The offset changes only at whole minutes, or with
    // the zone, so each thread keeps the last one for the minute and the TZ text it was read
    // for.
    struct CachedOffset
    {
        std::time_t minute = -1;
        bool hasZone = false;
        std::string zone;
        long minutes = 0;
    };
    thread_local CachedOffset cached;
    const char* zone = std::getenv("TZ");
    const std::time_t minute = now / 60;
    if (cached.minute != minute || cached.hasZone != (zone != nullptr) ||
        (zone != nullptr && cached.zone != zone)) {
        tm local{};
        if (localtime_r(&now, &local) == nullptr) {
            throw EIdFailedToRetreiveTimeZoneInfo(RSFailedTimeZoneInfo);
        }
        cached.minute = minute;
        cached.hasZone = zone != nullptr;
        cached.zone = zone != nullptr ? zone : "";
        cached.minutes = local.tm_gmtoff / 60; // east of Greenwich
    }
    const long minutes = cached.minutes;
    const long magnitude = minutes < 0 ? -minutes : minutes;
    TDateTime offset = 0;
    if (!TryEncodeTime(static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60), 0, 0,
                       offset)) {
        throw EIdFailedToRetreiveTimeZoneInfo(RSFailedTimeZoneInfo);
    }
    return minutes < 0 ? -offset : offset;
}

std::string FormatUtcOffset(TDateTime offset, bool useGMT)
{
    if (offset == 0 && useGMT) {
        return "GMT";
    }
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int msecs = 0;
    DecodeTime(std::fabs(offset), hours, minutes, seconds, msecs);
    std::string text = Format(" %0.2d%0.2d", {hours, minutes});
    text[0] = offset >= 0 ? '+' : '-';
    return text;
}

std::string FormatInternetDate(TDateTime value, bool useGMT)
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int msecs = 0;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hours, minutes, seconds, msecs);
    const std::string time = Format("%0.2d:%0.2d:%0.2d", {hours, minutes, seconds});
    return Format("%s, %d %s %d %s %s",
                  {DayAbbreviations[static_cast<std::size_t>(DayOfWeek(value) - 1)], day,
                   MonthAbbreviations[static_cast<std::size_t>(month - 1)], year, time,
                   FormatUtcOffset(LocalUtcOffset(), useGMT)});
}

// --- Run-time helpers

std::int64_t SmallerOf(std::int64_t a, std::int64_t b)
{
    return a < b ? a : b;
}

void PauseMs(std::int64_t milliseconds)
{
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

bool IsMainThread()
{
    return std::this_thread::get_id() == gMainThreadId;
}

// --- TIdReadMemoryStream

void TIdReadMemoryStream::AttachBlock(const void* block, std::int64_t size)
{
    if (block == nullptr || size < 0) {
        size = 0;
    }
    // Never written through: Write and SetSize store nothing.
    SetPointer(const_cast<char*>(static_cast<const char*>(block)), size);
    SetMemoryPosition(0);
}

std::int64_t TIdReadMemoryStream::Write(const void*, std::int64_t)
{
    return 0;
}

void TIdReadMemoryStream::SetSize(std::int64_t)
{
}

std::uint64_t Fnv1a64(std::string_view AText)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : AText) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace hostrix
