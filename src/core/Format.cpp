#include "core/Format.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hostrix {

namespace {

std::string PadLeft(std::string digits, std::size_t width, char fill)
{
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), fill);
    }
    return digits;
}

std::string FormatNumber(std::int64_t value, bool hex, std::size_t precision)
{
    const bool negative = value < 0 && !hex;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, hex ? "%llX" : "%llu",
                  static_cast<unsigned long long>(magnitude));
    std::string digits = PadLeft(buffer, precision, '0');
    return negative ? "-" + digits : digits;
}

} // namespace

std::string Format(const char* format, std::initializer_list<FormatArg> args)
{
    std::string out;
    std::vector<const FormatArg*> list;
    for (const FormatArg& a : args) {
        list.push_back(&a);
    }
    std::size_t next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        // Flags, width and precision: "-", "0", digits, "." digits.
        bool leftAlign = false;
        if (*p == '-') {
            leftAlign = true;
            ++p;
        }
        std::size_t width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + static_cast<std::size_t>(*p - '0');
            ++p;
        }
        std::size_t precision = 0;
        bool hasPrecision = false;
        if (*p == '.') {
            hasPrecision = true;
            ++p;
            while (*p >= '0' && *p <= '9') {
                precision = precision * 10 + static_cast<std::size_t>(*p - '0');
                ++p;
            }
        }
        if (*p == '\0') {
            break;
        }
        const FormatArg* arg = next < list.size() ? list[next++] : nullptr;
        std::string piece;
        switch (*p) {
        case 's':
            if (arg != nullptr && arg->IsText()) {
                piece = arg->Text();
                if (hasPrecision && piece.size() > precision) {
                    piece.resize(precision);
                }
            }
            break;
        case 'd':
        case 'u':
        case 'x':
        case 'X':
            if (arg != nullptr && !arg->IsText()) {
                piece = FormatNumber(arg->Number(), *p == 'x' || *p == 'X', precision);
            }
            break;
        default:
            piece = std::string("%") + *p;
            break;
        }
        if (piece.size() < width) {
            if (leftAlign) {
                piece.append(width - piece.size(), ' ');
            } else {
                piece.insert(0, width - piece.size(), ' ');
            }
        }
        out += piece;
    }
    return out;
}

} // namespace hostrix
