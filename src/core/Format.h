/// @file
/// printf-style formatting of the program's own format texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

namespace hostrix {

/// One argument of Format: a text or an integer.
class FormatArg
{
public:
    FormatArg(const std::string& s) : value_(s) {}
    FormatArg(const char* s) : value_(std::string(s)) {}
    FormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(long v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(unsigned long v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}

    bool IsText() const { return std::holds_alternative<std::string>(value_); }
    const std::string& Text() const { return std::get<std::string>(value_); }
    std::int64_t Number() const { return std::get<std::int64_t>(value_); }

private:
    std::variant<std::string, std::int64_t> value_;
};

/// Fills `format` with `args`: "%s" takes a text, "%d" a decimal integer (an optional
/// ".N" precision pads with zeros to N digits, "%0.2d" gives "05"), "%x" a hexadecimal
/// integer, "%%" a percent sign. Arguments beyond those the format uses are ignored; a
/// placeholder without an argument, or of the other kind, is left empty. The format is
/// always a constant of the program.
std::string Format(const char* format, std::initializer_list<FormatArg> args);

} // namespace hostrix
