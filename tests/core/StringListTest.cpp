/*
 * Tests a list of text lines in which a line may carry an object: editing by index, conversion
 * from and to text, lookup of lines and of name=value pairs, and ownership of the objects.
 * Table-driven tests run many inputs through one list and name the failing case through
 * SCOPED_TRACE. TCounted adds to a counter when it is destroyed, and with that the ownership tests
 * show when a list deletes an object and when it leaves it alone.
 */
#include "core/StringList.h"

#include "core/IdException.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using Lines = std::vector<std::string>;

Lines LinesOf(const TStringList& list)
{
    Lines lines;
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

// Counts its own destructions.
class TCounted : public TObject
{
public:
    explicit TCounted(int& freed) : freed_(freed) {}
    ~TCounted() override { ++freed_; }

private:
    // The counter is outside the object, so it can be read after the object is gone; it must
    // outlive every list that owns one.
    int& freed_;
};

TEST(TStringList, EditsLinesInPlace)
{
    TStringList list;
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.Add("d"), 1);
    list.Insert(0, "a");
    list.Insert(2, "c");
    list.Insert(4, "e"); // at Count: appends
    EXPECT_EQ(LinesOf(list), (Lines{"a", "b", "c", "d", "e"}));

    list.Delete(1);
    list.Put(0, "A");
    EXPECT_EQ(LinesOf(list), (Lines{"A", "c", "d", "e"}));
    EXPECT_EQ(list[3], "e");

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(TStringList, IndexOutsideTheListRaises)
{
    TStringList list;
    list.Add("only");
    // With one line in the list, index 1 is the first one out of range, except for Insert, where 1
    // equals Count and would append; hence the 2.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"get -1", [&] { list.Get(-1); }},
        {"get count", [&] { list.Get(1); }},
        {"put", [&] { list.Put(1, "x"); }},
        {"delete", [&] { list.Delete(1); }},
        {"insert past count", [&] { list.Insert(2, "x"); }},
        {"objects", [&] { list.Objects(1); }},
        {"names", [&] { list.Names(-1); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "Index out of range.");
        }
    }
    EXPECT_EQ(LinesOf(list), (Lines{"only"}));
}

TEST(TStringList, TextEndsEveryLineWithCrLf)
{
    TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.Add("a");
    list.Add("");
    list.Add("b");
    EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
}

TEST(TStringList, SetTextSplitsAtEveryKindOfLineEnd)
{
    struct Case
    {
        const char* name;
        std::string text;
        Lines expected;
    };
    using namespace std::string_literals;
    // The cases with a NUL need the s suffix: a plain literal would be cut at the NUL when made
    // into a std::string, and the test would pass without seeing the rest.
    const Case cases[] = {
        {"crlf", "a\r\nb", {"a", "b"}},
        {"cr and lf alone", "a\rb\nc\r\n", {"a", "b", "c"}},
        {"empty line between", "a\n\nb", {"a", "", "b"}},
        {"lf then cr is two ends", "\n\r", {"", ""}},
        {"trailing end adds no line", "a\r\n\r\n", {"a", ""}},
        {"empty text", "", {}},
        {"nul ends the text", "a\0b\r\nc"s, {"a"}},
        {"nul after an end", "a\r\n\0b"s, {"a"}},
        {"leading nul", "\0a"s, {}},
    };
    TStringList list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sure there is a line to replace, so a SetText that appended, or did nothing for an
        // empty text, would fail.
        list.Add("old");
        list.SetText(c.text);
        EXPECT_EQ(LinesOf(list), c.expected);
    }
}

TEST(TStringList, IndexOfFollowsCaseSensitivity)
{
    TStringList list;
    list.Add("Alpha");
    list.Add("alpha");
    EXPECT_EQ(list.IndexOf("ALPHA"), 0);
    EXPECT_EQ(list.IndexOf("alph"), -1);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("alpha"), 1);
    EXPECT_EQ(list.IndexOf("ALPHA"), -1);
}

TEST(TStringList, NamesAndValuesOfNameValueLines)
{
    TStringList list;
    list.Add("flag");
    list.Add("PATH=/a=b");
    list.Add("path=/second");
    list.Add("=empty name");
    EXPECT_EQ(list.Names(0), "");
    EXPECT_EQ(list.ValueFromIndex(0), "");
    EXPECT_EQ(list.Names(1), "PATH");
    EXPECT_EQ(list.IndexOfName("Path"), 1);
    EXPECT_EQ(list.Values("path"), "/a=b");  // first line of that name, text after the first "="
    EXPECT_EQ(list.IndexOfName("flag"), -1); // a line without "=" has no name
    EXPECT_EQ(list.Values("missing"), "");
    EXPECT_EQ(list.IndexOfName(""), 3);

    list.SetCaseSensitive(true);
    EXPECT_EQ(list.Values("path"), "/second");
}

TEST(TStringList, ObjectsAreOwnedOnlyWhenAsked)
{
    int freed = 0;
    // A local object, so the borrowing list must not delete it, whether on Delete or on Clear.
    TCounted shared(freed);
    {
        TStringList borrowing;
        borrowing.AddObject("x", &shared);
        borrowing.Insert(0, "no object");
        EXPECT_EQ(borrowing.Objects(0), nullptr);
        EXPECT_EQ(borrowing.Objects(1), &shared);
        borrowing.Delete(1);
        borrowing.AddObject("x", &shared);
        borrowing.Clear();
    }
    EXPECT_EQ(freed, 0);

    {
        TStringList owning(true);
        owning.AddObject("a", new TCounted(freed));
        owning.AddObject("b", new TCounted(freed));
        owning.AddObject("c", new TCounted(freed));
        owning.InsertObject(0, "d", new TCounted(freed));
        // d was put in front, so the order is d, a, b, c and index 1 is a.
        owning.Delete(1); // a
        EXPECT_EQ(freed, 1);
        owning.PutObject(0, new TCounted(freed)); // replaces d's object
        EXPECT_EQ(freed, 2);
        owning.Put(0, "renamed"); // the text only; the object stays
        EXPECT_EQ(freed, 2);
        EXPECT_NE(owning.Objects(0), nullptr);
    }
    // Five objects were made in the block: a, b, c, d and the one that replaced d's. Two were
    // freed before, and the list's destructor frees the other three.
    EXPECT_EQ(freed, 5);
}

TEST(TStringList, AssignCopiesLinesAndBorrowedObjects)
{
    int freed = 0;
    TCounted object(freed);
    TStringList source;
    source.Add("one");
    source.AddObject("two", &object);

    TStringList borrowing;
    borrowing.Add("old");
    borrowing.Assign(source);
    EXPECT_EQ(LinesOf(borrowing), (Lines{"one", "two"}));
    EXPECT_EQ(borrowing.Objects(1), &object);

    TStringList owning(true);
    owning.AddObject("old", new TCounted(freed));
    // The object belongs to this test. Had the owning list taken the pointer, both would destroy
    // it, so Assign copies the line and leaves its object null.
    owning.Assign(source);
    EXPECT_EQ(freed, 1); // its own old object
    EXPECT_EQ(LinesOf(owning), (Lines{"one", "two"}));
    EXPECT_EQ(owning.Objects(1), nullptr); // never takes over an object it did not get

    // Assigning a list to itself must not clear the lines before they are copied.
    source.Assign(source);
    EXPECT_EQ(LinesOf(source), (Lines{"one", "two"}));
}

TEST(TStringList, SetCommaTextSplitsItems)
{
    struct Case
    {
        const char* name;
        std::string text;
        Lines expected;
    };
    using namespace std::string_literals;
    // Commas and blanks both separate items, but in these cases only a comma makes an empty one:
    // "a," gives a and an empty item, while in "a, " the blank after the comma leaves just a.
    const Case cases[] = {
        {"plain", "81,82", {"81", "82"}},
        {"blanks around items", " \t 81 ,\r\n 82  ", {"81", "82"}},
        {"blank separates items", "a b", {"a", "b"}},
        {"quoted with blank and comma", "\"x y,z\",w", {"x y,z", "w"}},
        {"doubled quote", "\"a\"\"b\"", {"a\"b"}},
        {"unclosed quote runs to the end", "\"abc, d", {"abc, d"}},
        {"text after closing quote is a new item", "\"ab\"cd", {"ab", "cd"}},
        {"comma at the very end", "a,", {"a", ""}},
        {"comma then blank at the end", "a, ", {"a"}},
        {"leading comma", ",a", {"", "a"}},
        {"two commas", ",,", {"", "", ""}},
        {"empty", "", {}},
        {"only blanks", "  ", {}},
        {"nul ends the text", "a\0,b"s, {"a"}},
    };
    TStringList list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.Add("old");
        list.SetCommaText(c.text);
        EXPECT_EQ(LinesOf(list), c.expected);
    }
}

} // namespace
} // namespace hostrix
