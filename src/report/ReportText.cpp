#include "report/ReportText.h"

#include "core/DateTime.h"

#include <cstdint>
#include <ctime>

namespace hostrix {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the UTF-8 sequence at `AText[AAt]` and its code point; 0 when the bytes
// there are no well-formed sequence (RFC 3629 section 4).
std::size_t DecodeAt(std::string_view AText, std::size_t AAt, std::uint32_t& ACode)
{
    const auto byte = [&](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
    const unsigned char lead = byte(AAt);
    if (lead < 0x80) {
        ACode = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (AAt + length > AText.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(AAt + i);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    ACode = code;
    return length;
}

bool IsControl(std::uint32_t ACode)
{
    return ACode < 0x20 || (ACode >= 0x7F && ACode <= 0x9F);
}

// Appends the cleaned `AText` to `AOut`, each kept ASCII character through `AAscii`.
template <typename Ascii>
void AppendClean(std::string& AOut, std::string_view AText, bool AKeepLineBreaks, Ascii AAscii)
{
    AOut.reserve(AOut.size() + AText.size());
    std::size_t at = 0;
    while (at < AText.size()) {
        std::uint32_t code = 0;
        const std::size_t length = DecodeAt(AText, at, code);
        if (length == 0) {
            AOut += Replacement;
            ++at;
            continue;
        }
        if (code == '\t' || code == '\n' || code == '\r') {
            AOut += AKeepLineBreaks ? static_cast<char>(code) : ' ';
        } else if (IsControl(code)) {
            AOut += Replacement;
        } else if (length == 1) {
            AAscii(AOut, static_cast<char>(code));
        } else {
            AOut.append(AText.substr(at, length));
        }
        at += length;
    }
}

} // namespace

std::string CleanText(std::string_view AText, bool AKeepLineBreaks)
{
    std::string out;
    AppendClean(out, AText, AKeepLineBreaks, [](std::string& AOut, char AChar) { AOut += AChar; });
    return out;
}

std::string HtmlEscape(std::string_view AText)
{
    std::string out;
    AppendClean(out, AText, true, [](std::string& AOut, char AChar) {
        switch (AChar) {
        case '&':
            AOut += "&amp;";
            break;
        case '<':
            AOut += "&lt;";
            break;
        case '>':
            AOut += "&gt;";
            break;
        case '"':
            AOut += "&quot;";
            break;
        case '\'':
            AOut += "&#39;";
            break;
        default:
            AOut += AChar;
        }
    });
    return out;
}

std::size_t DisplayWidth(std::string_view AText)
{
    std::size_t width = 0;
    for (const char c : AText) {
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
            ++width;
        }
    }
    return width;
}

std::string TruncateText(std::string_view AText, std::size_t AWidth)
{
    if (DisplayWidth(AText) <= AWidth) {
        return std::string(AText);
    }
    if (AWidth == 0) {
        return {};
    }
    std::size_t kept = 0;
    std::size_t at = 0;
    for (; at < AText.size(); ++at) {
        if ((static_cast<unsigned char>(AText[at]) & 0xC0u) != 0x80u) {
            if (kept == AWidth - 1) {
                break;
            }
            ++kept;
        }
    }
    return std::string(AText.substr(0, at)) + "\xE2\x80\xA6";
}

std::string PadRight(std::string_view AText, std::size_t AWidth)
{
    const std::size_t width = DisplayWidth(AText);
    return std::string(AText) + std::string(width < AWidth ? AWidth - width : 0, ' ');
}

std::string PadLeft(std::string_view AText, std::size_t AWidth)
{
    const std::size_t width = DisplayWidth(AText);
    return std::string(width < AWidth ? AWidth - width : 0, ' ') + std::string(AText);
}

std::string Plural(std::size_t ACount, const char* AOne, const char* AMany)
{
    return std::to_string(ACount) + " " + (ACount == 1 ? AOne : AMany);
}

std::string DateText(std::time_t ATime, const char* AFormat)
{
    return FormatUtc(ATime, AFormat);
}

} // namespace hostrix
