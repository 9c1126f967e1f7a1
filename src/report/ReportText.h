// Text as the survey outputs show it: valid UTF-8 without control characters, and HTML.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace hostrix {

// `AText` as valid UTF-8: every byte sequence that is not UTF-8 (overlong forms and
// surrogates included) and every control character (C0 other than tab, line feed and
// carriage return, DEL, C1) becomes U+FFFD. With `AKeepLineBreaks` false, tab, line feed
// and carriage return become a space, so the text stays on one line.
std::string CleanText(std::string_view AText, bool AKeepLineBreaks = false);

// `AText` cleaned as CleanText does (line breaks kept) with &, <, >, " and ' written as
// character references: safe as element content and as a quoted attribute value.
std::string HtmlEscape(std::string_view AText);

// The number of code points of a valid UTF-8 text (its width on a terminal for the
// scripts the survey shows).
std::size_t DisplayWidth(std::string_view AText);

// `AText` (valid UTF-8) cut to at most `AWidth` code points, the last one "…" when cut.
std::string TruncateText(std::string_view AText, std::size_t AWidth);

// `AText` followed by blanks up to `AWidth` code points.
std::string PadRight(std::string_view AText, std::size_t AWidth);
std::string PadLeft(std::string_view AText, std::size_t AWidth);

// "1 host", "2 hosts": the count and the word that goes with it.
std::string Plural(std::size_t ACount, const char* AOne, const char* AMany);

// `ATime` in UTC as strftime writes it with `AFormat` (FormatUtc), by default as the report
// shows a date.
std::string DateText(std::time_t ATime, const char* AFormat = "%Y-%m-%d");

} // namespace hostrix
