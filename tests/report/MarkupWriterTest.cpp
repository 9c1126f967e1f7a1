// The markup writer: one escaping point for texts and attribute values, closing in order.
#include "report/MarkupWriter.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace hostrix {
namespace {

TEST(MarkupWriter, EscapesEveryTextAndAttributeValue)
{
    struct Case
    {
        const char* Name;
        std::string Input;
        std::string Expected;
    };
    const Case cases[] = {
        {"markup", "<b>&'\"", "&lt;b&gt;&amp;&#39;&quot;"},
        {"attribute breakout", "\"><img src=x>", "&quot;&gt;&lt;img src=x&gt;"},
        {"control and invalid bytes",
         std::string("a\x01"
                     "b\xFF",
                     4),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"plain UTF-8", "≠ Server", "≠ Server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMarkupWriter out;
        out.Element("span", {{"title", c.Input}}, c.Input);
        EXPECT_EQ(out.Take(), "<span title=\"" + c.Expected + "\">" + c.Expected + "</span>");
    }
}

TEST(MarkupWriter, ClosesInOrderAndWritesEmptyVoidAndBareForms)
{
    TMarkupWriter out;
    out.Open("svg", {{"viewBox", "0 0 1 1"}});
    out.Open("g");
    out.Empty("rect", {{"x", FixedText(1.25, 1)}});
    EXPECT_EQ(out.Depth(), 2u);
    out.Close();
    out.Close();
    out.Void("input", {{"type", "radio"}, {"checked", "", true}});
    EXPECT_EQ(
        out.Take(),
        "<svg viewBox=\"0 0 1 1\"><g><rect x=\"1.2\"/></g></svg><input type=\"radio\" checked>");
}

TEST(MarkupWriter, RefusesAnUnbalancedPage)
{
    TMarkupWriter open;
    open.Open("div");
    EXPECT_THROW(open.Take(), std::logic_error);
    TMarkupWriter closed;
    EXPECT_THROW(closed.Close(), std::logic_error);
}

} // namespace
} // namespace hostrix
