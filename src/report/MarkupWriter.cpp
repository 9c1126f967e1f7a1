#include "report/MarkupWriter.h"

#include "report/ReportText.h"

#include <cstdio>
#include <stdexcept>

namespace hostrix {

std::string FixedText(double AValue, int ADigits)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", ADigits, AValue);
    return text;
}

void TMarkupWriter::StartTag(std::string_view ATag, TAttributes AAttributes)
{
    FOut += '<';
    FOut += ATag;
    for (const TMarkupAttribute& attribute : AAttributes) {
        FOut += ' ';
        FOut += attribute.Name;
        if (!attribute.Bare) {
            FOut += "=\"";
            FOut += HtmlEscape(attribute.Value);
            FOut += '"';
        }
    }
}

void TMarkupWriter::Open(std::string_view ATag, TAttributes AAttributes)
{
    StartTag(ATag, AAttributes);
    FOut += '>';
    FOpen.emplace_back(ATag);
}

void TMarkupWriter::Close()
{
    if (FOpen.empty()) {
        throw std::logic_error("markup: nothing to close");
    }
    FOut += "</";
    FOut += FOpen.back();
    FOut += '>';
    FOpen.pop_back();
}

void TMarkupWriter::Empty(std::string_view ATag, TAttributes AAttributes)
{
    StartTag(ATag, AAttributes);
    FOut += "/>";
}

void TMarkupWriter::Void(std::string_view ATag, TAttributes AAttributes)
{
    StartTag(ATag, AAttributes);
    FOut += '>';
}

void TMarkupWriter::Element(std::string_view ATag, TAttributes AAttributes, std::string_view AText)
{
    Open(ATag, AAttributes);
    Text(AText);
    Close();
}

void TMarkupWriter::Text(std::string_view AText)
{
    FOut += HtmlEscape(AText);
}

void TMarkupWriter::Markup(std::string_view AMarkup)
{
    FOut += AMarkup;
}

std::string TMarkupWriter::Take()
{
    if (!FOpen.empty()) {
        throw std::logic_error("markup: <" + FOpen.back() + "> left open");
    }
    return std::move(FOut);
}

} // namespace hostrix
