/*
 * Exercises a list of raw header lines that is read and changed by name. The lines are the state:
 * names and values are worked out from them, continuation lines are joined on reading, and setting
 * a value replaces a line with its continuation and folds a long one again. Since look-ups may go
 * through an index, they are checked after each kind of change and in short and long lists. Table
 * tests use a fresh list per case, while the step tests change one list in turn, so the order of
 * their steps matters.
 */
#include "http/IdHeaderList.h"

#include "core/IdException.h"
#include "support/StringLists.h"

#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::Fill;
using test::LinesOf;

// Without PreserveNameCase the name comes back in upper case. Blanks stay part of it, so "Host :
// x" yields "Host " and no longer matches Host, and a line without a colon has the empty name.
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

// Only the first colon separates, so "X-Time: 10:20:30" keeps its other colons. Blanks and tabs
// are cut at both ends, which makes a value of blanks the same as an empty one.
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
    // The blank after "one" and the tab before "two" give way to a single blank, and "Next: x"
    // ends the value because it starts with no blank.
    Fill(list, {"X-A: one ", "\t two", " three", "Next: x"});
    EXPECT_EQ(list.ValueOfLine(0), "one two three");
    EXPECT_EQ(list.ValueOf("next"), "x");

    // Only reading changes here: the lines stay in the list, and the value is the first line's
    // part alone.
    list.JoinFoldedLines = false;
    EXPECT_EQ(list.ValueOfLine(0), "one");
}

TEST(HeaderListValues, AnEmptyLineEndsTheContinuation)
{
    TIdHeaderList list;
    // The empty line doesn't start with a blank, so the joining stops there and " two" belongs to
    // no value.
    Fill(list, {"X-A: one", "", " two"});
    EXPECT_EQ(list.ValueOfLine(0), "one");
}

TEST(HeaderListValues, MissingLinesGiveEmptyValues)
{
    TIdHeaderList list;
    Fill(list, {"Server: x", "no colon"});
    // The list has two lines, so -1 and 2 lie just outside it on either side. An empty value
    // instead of an exception lets the -1 of a failed FindName be passed straight on.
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
    // Byte A0 is the no-break space of Latin-1. A trim that went by character class could cut it,
    // so only real blanks and tabs may count, and the blank before it then lies inside the value.
    list.Add("X-Name: \xE9t\xE9 \xA0");
    EXPECT_EQ(list.ValueOf("X-Name"), "\xE9t\xE9 \xA0");
}

TEST(HeaderListValues, AValueFoldedOverManyLinesIsJoinedWhole)
{
    TIdHeaderList list;
    list.Add("Server: part0");
    std::string expected = "part0";
    for (int i = 1; i < 40000; ++i) {
        const std::string piece = "part" + std::to_string(i);
        list.Add((i % 2 != 0 ? "\t" : "   ") + piece + (i % 3 == 0 ? "  " : ""));
        expected += ' ' + piece;
    }
    list.Add("Next: x");
    EXPECT_EQ(list.ValueOf("Server"), expected);
}

TEST(HeaderListValues, BlankContinuationLinesAddNothingButOneBlank)
{
    TIdHeaderList list;
    // A blank line neither adds a second blank between "b" and "c" nor puts one in front of "b",
    // although the first line's own value is empty.
    Fill(list, {"X-A:", " ", "\t b ", "  ", " c", "X-B:  ", " \t"});
    EXPECT_EQ(list.ValueOf("X-A"), "b c");
    EXPECT_EQ(list.ValueOf("X-B"), "");
}

TEST(HeaderListValues, TheValueStartsOneCharacterAfterTheName)
{
    // Whatever the separator, the name ends at its non-blank part and the value begins
    // with the character after the name's end plus one.
    struct Case
    {
        std::string separator;
        std::string line;
        std::string name;
        std::string value;
    };
    // In "realm = abc" the separator is found at 5, so the name is the first five characters and
    // the value starts at 6, with the equals sign. Without a separator the name ends at 0 and the
    // value starts at 1, which turns "no separator" into "o separator".
    const Case cases[] = {
        {": ", "Server: x", "SERVER", "x"},
        {"=", "realm=abc", "REALM", "abc"},
        {" = ", "realm = abc", "REALM", "= abc"},
        {"::", "key::value", "KEY", ":value"},
        {"->", "a->b", "A", ">b"},
        {"::", "no separator", "", "o separator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separator + " | " + c.line);
        TIdHeaderList list;
        list.PairSeparator = c.separator;
        list.Add(c.line);
        EXPECT_EQ(list.NameOfLine(0), c.name);
        EXPECT_EQ(list.ValueOfLine(0), c.value);
        // The line without a separator has no name to look up, so it is read by its index only.
        if (!c.name.empty()) {
            EXPECT_EQ(list.ValueOf(c.name), c.value);
        }
    }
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
    // The search ignores case, but the line is written with the caller's spelling, so "host: b"
    // turns into "Host: a". The second Host line stays.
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

// Setting an empty value is the way to delete, and it takes one line per call: "a" removes "A: 1"
// and leaves "A: 3". For a name that isn't there nothing is added.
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
    // Continuation lines left behind would attach themselves to the new value on the next read, so
    // they have to go with the line.
    Fill(list, {"X-A: one", " two", "\tthree", "Next: x"});
    list.SetValueOf("X-A", "new");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"X-A: new", "Next: x"}));

    // Fill starts the list over, so nothing of the first half is left.
    Fill(list, {"X-A: one", " two", "Next: x"});
    list.SetValueOf("X-A", "");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"Next: x"}));
}

TEST(HeaderListSetValue, WithoutFoldingTheLineIsReplacedAsItStands)
{
    TIdHeaderList list;
    // With folding off, the width of 10 has no effect, and the line is handled alone: its old
    // continuation " two" survives both the replacement and the deletion.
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
        // Folding isn't always reversible. A break after a comma that had no blank behind it reads
        // back with one added, and a CR LF inside the value comes back as a blank.
        std::string joined; // what ValueOf reads back
    };
    // At 40, "Accept: text/html, image/gif, " has 30 characters and the comma after image/jpeg
    // would be the 41st, so the break falls after the 30th. The new line starts with the blank of
    // the break text, and the blank at the end of the old one is cut. In the quoted case the last
    // line has two blanks, one from the break text and one from the value.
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
        // Reading back shows that a receiver who joins the lines again gets the intended value.
        EXPECT_EQ(list.ValueOf(c.header), c.joined);
    }
}

TEST(HeaderListFolding, FoldedLinesStandInPlaceOfTheOldLine)
{
    TIdHeaderList list;
    list.FoldWidth = 40;
    Fill(list, {"Before: 1", "Accept: x", " old continuation", "After: 2"});
    // The three new lines take the place of the old line and its continuation, so "After: 2" moves
    // from index 3 to 4 and keeps its order.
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
    // With width 6, the blank at the fifth place of "aaaa bbbb" is the last break character that
    // fits, so the break text goes in right after it. Of the two blanks in "aaaa,  bbbb" one fits
    // and the other opens the next piece, behind the blank of the break text. An open quote holds
    // off breaking to the end of the text, even far beyond the width.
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
        // The break text is CR LF and a blank, which makes each new line a continuation; tab,
        // blank and comma are where a line may end.
        EXPECT_EQ(WrapAtBreaks(c.text, "\r\n ", "\t ,", c.width), c.wrapped);
    }
}

TEST(HeaderListCollect, CollectsEveryValueOfTheNameInOrder)
{
    TIdHeaderList list;
    Fill(list,
         {"WWW-Authenticate: Basic realm=x", "Server: x", "www-authenticate: Digest", " nonce=1"});
    TStringList values;
    // The line put in beforehand shows that the values are appended and the target isn't cleared.
    values.Add("kept");
    list.CollectValues("WWW-Authenticate", &values);
    EXPECT_EQ(LinesOf(values),
              (std::vector<std::string>{"kept", "Basic realm=x", "Digest nonce=1"}));
    // A null target must be accepted; there is nothing to compare, and the call passes by
    // returning.
    list.CollectValues("WWW-Authenticate", nullptr);
}

TEST(HeaderListFind, LookUpsFollowEveryChangeOfTheLines)
{
    // Each step changes the list through another operation; the look-ups after it must
    // see the lines as they are now.
    struct Step
    {
        std::string what;
        std::function<void(TIdHeaderList&)> change;
        int serverLine;
        std::string server;
        std::vector<std::string> cookies;
    };
    // Each step works on what the one before it left. The insert at 0 moves Server from 1 to 0 and
    // the delete moves it back; after the rename, the added line is the fifth and is found at 4.
    const std::vector<Step> steps = {
        {"filled", [](TIdHeaderList&) {}, 1, "a", {"c=1", "c=2"}},
        {"insert before",
         [](TIdHeaderList& l) { l.Insert(0, "Server: first"); },
         0,
         "first",
         {"c=1", "c=2"}},
        {"delete", [](TIdHeaderList& l) { l.Delete(0); }, 1, "a", {"c=1", "c=2"}},
        {"put renames", [](TIdHeaderList& l) { l.Put(1, "X-Server: a"); }, -1, "", {"c=1", "c=2"}},
        {"add", [](TIdHeaderList& l) { l.Add("server: late"); }, 4, "late", {"c=1", "c=2"}},
        {"set value",
         [](TIdHeaderList& l) { l.SetValueOf("Set-Cookie", "c=0"); },
         4,
         "late",
         {"c=0", "c=2"}},
        {"set text",
         [](TIdHeaderList& l) { l.SetText("Set-Cookie: t\r\nServer: text\r\n"); },
         1,
         "text",
         {"t"}},
        {"assign",
         [](TIdHeaderList& l) {
             // This list dies when the lambda returns, so the look-ups after the step succeed only
             // if Assign copied the lines.
             TStringList other;
             other.Add("SERVER: other");
             l.Assign(other);
         },
         0,
         "other",
         {}},
        {"clear", [](TIdHeaderList& l) { l.Clear(); }, -1, "", {}},
    };
    TIdHeaderList list;
    Fill(list, {"Set-Cookie: c=1", "Server: a", "Date: x", "set-cookie: c=2"});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(list);
        // Looking up after each step also lets anything remembered from these lines go stale in
        // the next one, where it would show as a wrong index or value.
        EXPECT_EQ(list.FindName("Server"), step.serverLine);
        EXPECT_EQ(list.ValueOf("SERVER"), step.server);
        TStringList cookies;
        list.CollectValues("set-cookie", &cookies);
        EXPECT_EQ(LinesOf(cookies), step.cookies);
    }
}

TEST(HeaderListFind, ANewSeparatorChangesWhereNamesEnd)
{
    TIdHeaderList list;
    Fill(list, {"a=b: c", "a: d"});
    // With the colon, the first line's name is "a=b", so "a" is found at 1. This look-up has to
    // come before the separator changes, so that names remembered from it would be caught.
    EXPECT_EQ(list.FindName("a"), 1);
    list.PairSeparator = "=";
    EXPECT_EQ(list.FindName("a"), 0);
    // Now the first line splits at the equals sign, and its colon is part of the value.
    EXPECT_EQ(list.ValueOf("A"), "b: c");
}

TEST(HeaderListFind, ManyDistinctNamesAreEachFound)
{
    TIdHeaderList list;
    for (int i = 0; i < 10000; ++i) {
        list.Add("X-Field-" + std::to_string(i) + ": value-" + std::to_string(i));
    }
    list.Add("Server: nginx");
    // Both ends and the middle are sampled, in another case than the lines were written. Each
    // field's number is its index too, so it serves as the expected result.
    for (const int i : {0, 1, 4999, 9999}) {
        EXPECT_EQ(list.FindName("x-field-" + std::to_string(i)), i);
        EXPECT_EQ(list.ValueOf("X-FIELD-" + std::to_string(i)), "value-" + std::to_string(i));
    }
    EXPECT_EQ(list.ValueOf("Server"), "nginx");
    EXPECT_EQ(list.FindName("X-Field-10000"), -1);
}

TEST(HeaderListFind, SetValueOfKeepsLookUpsRightInShortAndLongLists)
{
    // Short lists are searched line by line, long ones through an index that SetValueOf
    // updates in place; after each step both must answer as a list built afresh from the
    // same lines.
    for (const int filler : {2, 40}) {
        SCOPED_TRACE(filler);
        TIdHeaderList list;
        for (int i = 0; i < filler; ++i) {
            list.Add("X-Fill-" + std::to_string(i) + ": " + std::to_string(i));
        }
        // Two lines of one name show that an update reaches the first and leaves the second to
        // CollectValues.
        list.Add("Set-Cookie: a");
        list.Add("set-cookie: b");
        // The steps add, replace, delete and add again. Following the long Accept value with a
        // short one checks that no piece of the long one remains, and Host is deleted and set
        // again to check that its old position is forgotten.
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"Host", "example"},
            {"HOST", "other"},
            {"Set-Cookie", "c"},
            {"Accept", std::string(200, 'x') + ", y"},
            {"Accept", "short"},
            {"X-Fill-1", "again"},
            {"Host", ""},
            {"Host", "back"},
            {"Trailing", "blanks   "},
            {"x-fill-0", "case"},
        };
        // "Missing" and the empty name are never set, so failed look-ups are compared as well.
        const std::vector<std::string> names = {"Host",     "Set-Cookie", "Accept",  "X-Fill-0",
                                                "X-Fill-1", "Trailing",   "Missing", ""};
        for (const auto& [name, value] : steps) {
            SCOPED_TRACE(name + "=" + value.substr(0, 10));
            list.SetValueOf(name, value);
            // The copy has the same lines but none of the history of updates, so a difference
            // between the two points to the bookkeeping in SetValueOf.
            TIdHeaderList fresh;
            fresh.Assign(list);
            for (const std::string& look : names) {
                SCOPED_TRACE(look);
                EXPECT_EQ(list.FindName(look), fresh.FindName(look));
                EXPECT_EQ(list.ValueOf(look), fresh.ValueOf(look));
                TStringList mine;
                TStringList theirs;
                list.CollectValues(look, &mine);
                fresh.CollectValues(look, &theirs);
                EXPECT_EQ(LinesOf(mine), LinesOf(theirs));
            }
        }
        // The comparison above would also pass if both lists were wrong in the same way, so the
        // final values are checked against fixed text.
        EXPECT_EQ(list.ValueOf("host"), "back");
        EXPECT_EQ(list.ValueOf("Trailing"), "blanks");
        // The blanks at the end are gone from the stored line itself, and not just cut when the
        // value is read.
        EXPECT_EQ(list.Get(list.FindName("Trailing")), "Trailing: blanks");
        EXPECT_EQ(list.ValueOf("X-FILL-0"), "case");
    }
}

TEST(HeaderListFind, ShortListsFindOnlyWholeNames)
{
    // A name that ends where the line's name does not, or a line without a colon.
    TIdHeaderList list;
    // The lines before the match each miss it in one way: a longer name, a blank before the colon,
    // a shorter name, no colon, and an empty name.
    Fill(list, {"Content-Type-X: no", "Content-Type : no", "Content-Typ: no", "Content-Type",
                ": empty name", "content-type: yes"});
    EXPECT_EQ(list.FindName("Content-Type"), 5);
    EXPECT_EQ(list.ValueOf("CONTENT-TYPE"), "yes");
    EXPECT_EQ(list.FindName("Content-Type "), 1);
    EXPECT_EQ(list.FindName(""), 3);
}

TEST(HeaderListFolding, FoldTextGivesLinesWithoutTrailingBlanks)
{
    TIdHeaderList list;
    list.FoldWidth = 6;
    // The break comes after the blank, as in WrapAtBreaks, but the blank is then cut from the
    // line's end: "aaaa " becomes "aaaa", while the next line keeps the leading blank that marks
    // it as a continuation.
    const auto lines = list.FoldText("aaaa bbbb cccc");
    EXPECT_EQ(LinesOf(*lines), (std::vector<std::string>{"aaaa", " bbbb", " cccc"}));
}

TEST(HeaderListFolding, PutFoldedOutsideTheListIsTheListsError)
{
    TIdHeaderList list;
    // PutFolded replaces a line that exists and doesn't append, so index 0 of an empty list is out
    // of range.
    EXPECT_THROW(list.PutFolded("A: 1", 0), EIdException);
    // NameOfLine is strict where ValueOfLine gives an empty string, so its callers must stay
    // within the list.
    EXPECT_THROW(list.NameOfLine(0), EIdException);
}

} // namespace
} // namespace hostrix
