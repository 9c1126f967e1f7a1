// Cleaning and escaping of texts that came from servers or input.
#include "report/ReportText.h"

#include <gtest/gtest.h>
#include <string>

namespace hostrix {
namespace {

const std::string Fffd = "\xEF\xBF\xBD";

TEST(HtmlEscape, WritesMarkupAsTextAndKeepsValidUtf8)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "nginx/1.22.1 (Debian)", "nginx/1.22.1 (Debian)"},
        {"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"attribute breakout", "\"><b x='1'>", "&quot;&gt;&lt;b x=&#39;1&#39;&gt;"},
        {"ampersand, also before a reference", "a&amp;b", "a&amp;amp;b"},
        {"line breaks and tab kept", "a\r\nb\tc", "a\r\nb\tc"},
        {"two-byte and four-byte", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"escape character", "a\x1B[31mb", "a" + Fffd + "[31mb"},
        {"NUL", std::string("a\0b", 3), "a" + Fffd + "b"},
        {"DEL and C1 control", "a\x7F\xC2\x85z", "a" + Fffd + Fffd + "z"},
        {"Latin-1 byte", "Caf\xE9", "Caf" + Fffd},
        {"overlong slash", "\xC0\xAF", Fffd + Fffd},
        {"surrogate", "\xED\xA0\x80", Fffd + Fffd + Fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Fffd + Fffd + Fffd + Fffd},
        {"cut at the end", "ok\xE2\x82", "ok" + Fffd + Fffd},
        {"lone continuation byte", "\x80<", Fffd + "&lt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HtmlEscape(c.input), c.expected);
    }
}

TEST(CleanText, KeepsOneLineUnlessAskedAndNeverEscapesMarkup)
{
    EXPECT_EQ(CleanText("a\r\nb\tc"), "a  b c");
    EXPECT_EQ(CleanText("a\r\nb", true), "a\r\nb");
    EXPECT_EQ(CleanText("<b>\x1B"), "<b>" + Fffd);
}

TEST(TruncateText, CutsWholeCodePointsAndMarksTheCut)
{
    struct Case
    {
        std::string input;
        std::size_t width;
        std::string expected;
    };
    const Case cases[] = {
        {"nginx", 5, "nginx"},
        {"nginx", 4, "ngi\xE2\x80\xA6"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xE2\x80\xA6"},
        {"abc", 0, ""},
        {"abc", 1, "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " to " + std::to_string(c.width));
        EXPECT_EQ(TruncateText(c.input, c.width), c.expected);
        EXPECT_LE(DisplayWidth(TruncateText(c.input, c.width)), c.width);
    }
    EXPECT_EQ(PadRight("\xC3\xA9", 3), "\xC3\xA9  ");
    EXPECT_EQ(PadLeft("12", 4), "  12");
}

} // namespace
} // namespace hostrix
