// HTML and inline SVG written element by element: every text and attribute value goes
// through one escaping point, and elements close in the order they were opened.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace hostrix {

// One attribute of an element. A bare attribute (`checked`) has no value.
struct TMarkupAttribute
{
    std::string_view Name;
    std::string Value;
    bool Bare = false;
};

// `AValue` with `ADigits` digits after the point ("%.*f").
std::string FixedText(double AValue, int ADigits);

class TMarkupWriter
{
public:
    using TAttributes = std::initializer_list<TMarkupAttribute>;

    // <tag a="v">, to be closed by Close().
    void Open(std::string_view ATag, TAttributes AAttributes = {});
    // Closes the element opened last.
    void Close();
    // <tag a="v"/>: an SVG element without content.
    void Empty(std::string_view ATag, TAttributes AAttributes = {});
    // <tag a="v">: an HTML void element (input, meta).
    void Void(std::string_view ATag, TAttributes AAttributes = {});
    // <tag a="v">text</tag>.
    void Element(std::string_view ATag, TAttributes AAttributes, std::string_view AText);
    void Element(std::string_view ATag, std::string_view AText) { Element(ATag, {}, AText); }
    // Character data, escaped (and cleaned to valid UTF-8 without control characters).
    void Text(std::string_view AText);
    // Markup the program itself holds (the doctype, the style sheet, line breaks between
    // elements); never text that came from outside.
    void Markup(std::string_view AMarkup);

    // The elements still open, innermost last.
    std::size_t Depth() const { return FOpen.size(); }
    // The page so far; every element must be closed.
    std::string Take();
    void Reserve(std::size_t ABytes) { FOut.reserve(ABytes); }

private:
    void StartTag(std::string_view ATag, TAttributes AAttributes);

    std::string FOut;
    std::vector<std::string> FOpen;
};

} // namespace hostrix
