#include "http/IdHeaderList.h"

#include "core/IdException.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace hostrix {
namespace {

void Fill(TStringList& list, std::initializer_list<std::string> lines)
{
    list.Clear();
    for (const std::string& line : lines) {
        list.Add(line);
    }
}

std::vector<std::string> LinesOf(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

TEST(HeaderListNames, NameOfLineSplitsAtTheFirstColonWithoutTrimming)
{
    struct Case
    {
        std::string line;
        bool preserveCase;
        std::string name;
    };
    const Case cases[] = {
        {"Content-Type: text/html", false, "CONTENT-TYPE"},
        {"Content-Type: text/html", true, "Content-Type"},
        {"Host : x", true, "Host "},
        {"X-Time: 10:20:30", true, "X-Time"},
        {"no colon here", true, ""},
        {" continued: value", true, " continued"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TIdHeaderList list;
        list.PreserveNameCase = c.preserveCase;
        list.Add(c.line);
        EXPECT_EQ(list.NameOfLine(0), c.name);
    }
}

TEST(HeaderListValues, ValueOfLineTrimsAndTakesTextAfterTheColon)
{
    struct Case
    {
        std::string line;
        std::string value;
    };
    const Case cases[] = {
        {"Server:x", "x"},
        {"Server:   Apache/2.4  \t", "Apache/2.4"},
        {"X-Time: 10:20:30", "10:20:30"},
        {"Empty:", ""},
        {"Empty:   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TIdHeaderList list;
        list.Add(c.line);
        EXPECT_EQ(list.ValueOfLine(0), c.value);
    }
}

TEST(HeaderListValues, ContinuationLinesAreJoinedWithOneBlank)
{
    TIdHeaderList list;
    Fill(list, {"X-A: one ", "\t two", " three", "Next: x"});
    EXPECT_EQ(list.ValueOfLine(0), "one two three");
    EXPECT_EQ(list.ValueOf("next"), "x");

    list.JoinFoldedLines = false;
    EXPECT_EQ(list.ValueOfLine(0), "one");
}

TEST(HeaderListValues, AnEmptyLineEndsTheContinuation)
{
    TIdHeaderList list;
    Fill(list, {"X-A: one", "", " two"});
    EXPECT_EQ(list.ValueOfLine(0), "one");
}

TEST(HeaderListValues, MissingLinesGiveEmptyValues)
{
    TIdHeaderList list;
    Fill(list, {"Server: x", "no colon"});
    EXPECT_EQ(list.ValueOfLine(-1), "");
    EXPECT_EQ(list.ValueOfLine(2), "");
    EXPECT_EQ(list.ValueOf("Location"), "");
    EXPECT_EQ(list.FindName("Location"), -1);
    // "Host " (with the blank) is not the name Host.
    list.Add("Host : example.com");
    EXPECT_EQ(list.FindName("Host"), -1);
    // A line without a colon is never found by an ordinary name.
    EXPECT_EQ(list.FindName("no colon"), -1);
}

TEST(HeaderListValues, BytesAboveAsciiAreNotBlanks)
{
    TIdHeaderList list;
    list.Add("X-Name: \xE9t\xE9 \xA0");
    EXPECT_EQ(list.ValueOf("X-Name"), "\xE9t\xE9 \xA0");
}

TEST(HeaderListFind, FindNameIgnoresCaseAndGivesTheFirstLine)
{
    TIdHeaderList list;
    Fill(list, {"Server: a", "server: b", "SERVER: c"});
    EXPECT_EQ(list.FindName("SeRvEr"), 0);
    EXPECT_EQ(list.ValueOf("SERVER"), "a");
}

TEST(HeaderListSetValue, ReplacesOnlyTheFirstLineAndWritesTheGivenName)
{
    TIdHeaderList list;
    Fill(list, {"host: b", "Host: c"});
    list.SetValueOf("Host", "a");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"Host: a", "Host: c"}));
}

TEST(HeaderListSetValue, AppendsANewNameAtTheEnd)
{
    TIdHeaderList list;
    Fill(list, {"A: 1"});
    list.SetValueOf("B", "2");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"A: 1", "B: 2"}));
}

TEST(HeaderListSetValue, EmptyValueDeletesTheLineOrChangesNothing)
{
    TIdHeaderList list;
    Fill(list, {"A: 1", "B: 2", "A: 3"});
    list.SetValueOf("C", "");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"A: 1", "B: 2", "A: 3"}));
    list.SetValueOf("a", "");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"B: 2", "A: 3"}));
}

TEST(HeaderListSetValue, OldContinuationLinesGoWithTheLine)
{
    TIdHeaderList list;
    Fill(list, {"X-A: one", " two", "\tthree", "Next: x"});
    list.SetValueOf("X-A", "new");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"X-A: new", "Next: x"}));

    Fill(list, {"X-A: one", " two", "Next: x"});
    list.SetValueOf("X-A", "");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"Next: x"}));
}

TEST(HeaderListSetValue, WithoutFoldingTheLineIsReplacedAsItStands)
{
    TIdHeaderList list;
    list.FoldLongLines = false;
    list.FoldWidth = 10;
    Fill(list, {"X-A: one", " two"});
    list.SetValueOf("X-A", "a, b, c, d, e, f");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"X-A: a, b, c, d, e, f", " two"}));
    list.SetValueOf("X-A", "");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{" two"}));
}

TEST(HeaderListFolding, SetValueOfFoldsAtTheWidth)
{
    const std::string accept =
        "text/html, image/gif, image/jpeg, image/pjpeg, application/msword, */*";
    struct Case
    {
        std::string name;
        std::int32_t width;
        std::string header;
        std::string value;
        std::vector<std::string> lines;
        std::string joined; // what ValueOf reads back
    };
    const Case cases[] = {
        {"worked example at 40",
         40,
         "Accept",
         accept,
         {"Accept: text/html, image/gif,", " image/jpeg, image/pjpeg,", " application/msword, */*"},
         accept},
        {"same line at 78", 78, "Accept", accept, {"Accept: " + accept}, accept},
        {"same line at 1024", 1024, "Accept", accept, {"Accept: " + accept}, accept},
        // 79 characters: the break would leave one character, so no break text goes in.
        {"79 characters at 78",
         78,
         "X-Exact",
         std::string(70, 'a'),
         {"X-Exact: " + std::string(70, 'a')},
         std::string(70, 'a')},
        {"80 characters at 78",
         78,
         "X-Exact",
         std::string(71, 'a'),
         {"X-Exact:", " " + std::string(71, 'a')},
         std::string(71, 'a')},
        {"only the blank after the colon",
         78,
         "X-Long",
         std::string(100, 'b'),
         {"X-Long:", " " + std::string(100, 'b')},
         std::string(100, 'b')},
        {"break after a comma",
         10,
         "X",
         "," + std::string(30, 'c'),
         {"X: ,", " " + std::string(30, 'c')},
         ", " + std::string(30, 'c')},
        {"CR LF space in the value",
         78,
         "X-Pre",
         "first\r\n second",
         {"X-Pre: first", " second"},
         "first second"},
        {"quoted text is never broken",
         20,
         "X-Q",
         "a=\"one two three four five\", b=c",
         {"X-Q:", " a=\"one two three four five\",", "  b=c"},
         "a=\"one two three four five\", b=c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdHeaderList list;
        list.FoldWidth = c.width;
        list.SetValueOf(c.header, c.value);
        EXPECT_EQ(LinesOf(list), c.lines);
        EXPECT_EQ(list.ValueOf(c.header), c.joined);
    }
}

TEST(HeaderListFolding, FoldedLinesStandInPlaceOfTheOldLine)
{
    TIdHeaderList list;
    list.FoldWidth = 40;
    Fill(list, {"Before: 1", "Accept: x", " old continuation", "After: 2"});
    list.SetValueOf("accept",
                    "text/html, image/gif, image/jpeg, image/pjpeg, application/msword, */*");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"Before: 1", "accept: text/html, image/gif,",
                                                       " image/jpeg, image/pjpeg,",
                                                       " application/msword, */*", "After: 2"}));
}

TEST(WrapAtBreaks, BreaksAfterTheLastBreakCharacterThatFits)
{
    struct Case
    {
        std::string name;
        std::string text;
        std::int32_t width;
        std::string wrapped;
    };
    const Case cases[] = {
        {"short text", "a b", 10, "a b"},
        {"empty text", "", 10, ""},
        {"one break", "aaaa bbbb", 6, "aaaa \r\n bbbb"},
        {"run of breaks is kept in the next piece", "aaaa,  bbbb", 6, "aaaa, \r\n  bbbb"},
        {"existing break is not doubled", "aa\r\n bb", 78, "aa\r\n bb"},
        {"quote opened and never closed", "a \"b c d e f g h", 4, "a \"b c d e f g h"},
        {"tab is a break character", "aaaa\tbbbb", 6, "aaaa\t\r\n bbbb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapAtBreaks(c.text, "\r\n ", "\t ,", c.width), c.wrapped);
    }
}

TEST(HeaderListCollect, CollectsEveryValueOfTheNameInOrder)
{
    TIdHeaderList list;
    Fill(list,
         {"WWW-Authenticate: Basic realm=x", "Server: x", "www-authenticate: Digest", " nonce=1"});
    TStringList values;
    values.Add("kept");
    list.CollectValues("WWW-Authenticate", &values);
    EXPECT_EQ(LinesOf(values),
              (std::vector<std::string>{"kept", "Basic realm=x", "Digest nonce=1"}));
    list.CollectValues("WWW-Authenticate", nullptr);
}

TEST(HeaderListFolding, FoldTextGivesLinesWithoutTrailingBlanks)
{
    TIdHeaderList list;
    list.FoldWidth = 6;
    const auto lines = list.FoldText("aaaa bbbb cccc");
    EXPECT_EQ(LinesOf(*lines), (std::vector<std::string>{"aaaa", " bbbb", " cccc"}));
}

TEST(HeaderListFolding, PutFoldedOutsideTheListIsTheListsError)
{
    TIdHeaderList list;
    EXPECT_THROW(list.PutFolded("A: 1", 0), EIdException);
    EXPECT_THROW(list.NameOfLine(0), EIdException);
}

} // namespace
} // namespace hostrix
