#include "core/IdGlobal.h"

#include "core/IdException.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace hostrix {
namespace {

using namespace std::string_literals;

TDateTime At(int year, int month, int day, int hour, int min, int sec)
{
    return EncodeDate(year, month, day) + EncodeTime(hour, min, sec, 0);
}

// Equal to the second.
void ExpectSameSecond(TDateTime actual, TDateTime expected)
{
    EXPECT_NEAR(actual, expected, 0.5 / SecsPerDay)
        << FormatInternetDate(actual, false) << " vs " << FormatInternetDate(expected, false);
}

// Only ASCII letters fold and only code 32 or below is blank: bytes of 128 and above (parts
// of UTF-8 characters) are neither letters, blanks nor digits.
TEST(CharacterClasses, FoldAsciiLettersOnlyAndReadHexDigits)
{
    struct Case
    {
        char c;
        char upper;
        char lower;
        bool blank;
        int hex;
    };
    const Case cases[] = {
        {'a', 'A', 'a', false, 10},          {'F', 'F', 'f', false, 15},
        {'z', 'Z', 'z', false, -1},          {'G', 'G', 'g', false, -1},
        {'0', '0', '0', false, 0},           {'9', '9', '9', false, 9},
        {'@', '@', '@', false, -1},          {'[', '[', '[', false, -1},
        {'`', '`', '`', false, -1},          {'{', '{', '{', false, -1},
        {'/', '/', '/', false, -1},          {':', ':', ':', false, -1},
        {' ', ' ', ' ', true, -1},           {'\0', '\0', '\0', true, -1},
        {'\x1f', '\x1f', '\x1f', true, -1},  {'!', '!', '!', false, -1},
        {'\x7f', '\x7f', '\x7f', false, -1}, {'\x80', '\x80', '\x80', false, -1},
        {'\xc1', '\xc1', '\xc1', false, -1}, {'\xe1', '\xe1', '\xe1', false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(UpperAscii(c.c), c.upper);
        EXPECT_EQ(LowerAscii(c.c), c.lower);
        EXPECT_EQ(IsBlank(c.c), c.blank);
        EXPECT_EQ(HexDigitValue(c.c), c.hex);
    }
    for (int value = 0; value < 16; ++value) {
        EXPECT_EQ(HexDigitValue(HexDigitsUpper[value]), value);
    }
    EXPECT_EQ(UpperCase("Caf\xc3\xa9 ab-Z"), "CAF\xc3\xa9 AB-Z");
    EXPECT_EQ(LowerCase("Caf\xc3\x89 AB-z"), "caf\xc3\x89 ab-z");
    EXPECT_TRUE(SameText("Content-TYPE", "content-type"));
    EXPECT_FALSE(SameText("\xc3\xa9", "\xc3\x89"));
    EXPECT_EQ(Trim("\t\x01 host \r\n"), "host");
    EXPECT_EQ(Trim(" \t \r\n"), "");
    EXPECT_EQ(Trim("a b"), "a b");
    EXPECT_EQ(Trim("x \x7f"), "x \x7f");
}

TEST(CutToken, CutsAtTheFirstDelimiter)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::string delimiter;
        bool deleteToken;
        bool caseSensitive;
        std::string token;
        std::string rest;
    };
    const Case cases[] = {
        {"dot", "a.b.c", ".", true, true, "a", "b.c"},
        {"missing delimiter empties", "abc", ".", true, true, "abc", ""},
        {"missing delimiter, no delete", "abc", ".", false, true, "abc", "abc"},
        {"peek keeps the input", "a.b", ".", false, true, "a", "a.b"},
        {"two-character delimiter", "a, b", ", ", true, true, "a", "b"},
        {"CR LF goes whole", "line\r\nnext\r\n", "\r\n", true, true, "line", "next\r\n"},
        {"delimiter at the start", ".a", ".", true, true, "", "a"},
        {"delimiter at the end", "a.", ".", true, true, "a", ""},
        {"nul byte", "ab\0cd"s, "\0"s, true, true, "ab", "cd"},
        {"case matters", "xBOUNDARYy", "boundary", true, true, "xBOUNDARYy", ""},
        {"no case", "xBOUNDARYy", "boundary", true, false, "x", "y"},
        {"no case keeps case", "Ab;Cd;eF", ";CD;", true, false, "Ab", "eF"},
        {"empty delimiter", "abc", "", true, true, "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = c.input;
        EXPECT_EQ(CutToken(input, c.delimiter, c.deleteToken, c.caseSensitive), c.token);
        EXPECT_EQ(input, c.rest);
    }
    std::string input = "xBOUNDARYy";
    EXPECT_EQ(CutTokenNoCase(input, "boundary", true), "x");
    EXPECT_EQ(input, "y");
}

TEST(TextSearch, FindsForwardsBackwardsAndInMemory)
{
    EXPECT_EQ(TextPos("b", "abcb"), 2);
    EXPECT_EQ(TextPos("B", "abcb"), 0);
    EXPECT_EQ(TextPos("", "abc"), 0);

    struct Last
    {
        std::string s;
        std::string t;
        int start;
        int expected;
    };
    const Last lasts[] = {
        {"/", "/a/b", -1, 3}, {"/", "/a/b", 2, 1},   {"/", "/a/b", 3, 3},
        {"/", "/a/b", 0, 0},  {"/", "/a/b", -5, 0},  {"AB", "xaby", -1, 2},
        {"ab", "xab", 99, 2}, {"abcd", "ab", -1, 0}, {"", "ab", -1, 0},
    };
    for (const Last& c : lasts) {
        SCOPED_TRACE(c.s + " in " + c.t + " from " + std::to_string(c.start));
        EXPECT_EQ(FindLastFrom(c.s, c.t, c.start), c.expected);
    }

    const std::string block = "GET\r\n\r\nxy\r\n";
    EXPECT_EQ(FindInMemory("\r\n", block.data(), 11), 4);
    EXPECT_EQ(FindInMemory("y\r\n", block.data(), 11), 9); // at the very end
    EXPECT_EQ(FindInMemory("y\r\n", block.data(), 10), 0); // cut by the size
    EXPECT_EQ(FindInMemory("\r\n\r\n", block.data(), 3), 0);
    EXPECT_EQ(FindInMemory("", block.data(), 11), 0);
    EXPECT_EQ(FindInMemory("\0x"s, "a\0x", 3), 2);

    EXPECT_EQ(IndexInTextList("gzip", {"deflate", "GZIP", "gzip"}, true), 2);
    EXPECT_EQ(IndexInTextList("gzip", {"deflate", "GZIP", "gzip"}, false), 1);
    EXPECT_EQ(IndexInTextList("br", {"deflate"}, false), -1);
}

TEST(StrToInt, ReadsWholeDecimalTextsOnly)
{
    struct Case
    {
        std::string text;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"  3", 3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"3 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"12a", std::nullopt},
        {"\t3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(StrToIntDef(c.text, -99), c.expected.value_or(-99));
        if (!c.expected) {
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const EIdException& e) {
                EXPECT_EQ(e.Message(), "'" + c.text + "' is not a valid integer value");
            }
        }
    }
}

TEST(MergeUrlPath, AppliesRelativePathsToTheBase)
{
    struct Case
    {
        std::string base;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/a/b/", "c/../d", "/a/b/d"},
        {"/a/b", "../c", "/a/c"}, // the base is a directory
        {"/a/", "", "/a/"},
        {"/x/", "/y", "/y"},
        {"/x/", "/y/./z/../w", "/y/w"},
        {"/a/", "./b", "/a/b"},
        {"/a/", "../../b", "/b"},
        {"/a/", "b/", "/a/b/"},
        {"/a//b", "c", "/a//b/c"}, // empty segments stay (RFC 3986 section 5.2.4)
        {"/a/", "b..c/x", "/a/b..c/x"},
        {"/a/", "b/..d", "/a/b/..d"}, // only a whole ".." segment climbs
        {"/d1/d2/", "..a/b", "/d1/d2/..a/b"},
        {"/", ".../x", "/.../x"},
        {"", "", ""},
        {"", "a/b", "a/b"},
        {"/", "", "/"},
        {"/a/b/", "..", "/a/"},
        {"/a/", "..", "/"}, // the root alone keeps its delimiter
        {"\\a\\", "..\\b", "\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("base " + c.base + " path " + c.path);
        const char delimiter = c.base.find('\\') != std::string::npos ? '\\' : '/';
        EXPECT_EQ(MergeUrlPath(c.base, c.path, delimiter), c.expected);
    }
}

// RFC 3986 section 5.2.4, its two worked examples and the edges of each step.
TEST(RemoveDotSegments, RemovesOnlyWholeDotSegments)
{
    struct Case
    {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"../a", "a"},
        {"./a", "a"},
        {".", ""},
        {"..", ""},
        {"/.", "/"},
        {"/..", "/"},
        {"/a/.", "/a/"},
        {"/a/..", "/"},
        {"/../../x", "/x"},
        {"/a/.b/..c/.../x.", "/a/.b/..c/.../x."},
        {"/a//../b", "/a/b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.path + "'");
        EXPECT_EQ(RemoveDotSegments(c.path), c.expected);
    }
}

TEST(HostText, RecognisesDottedAddressesAndPlainNames)
{
    struct Case
    {
        std::string text;
        bool ipv4;
        bool plain;
    };
    const Case cases[] = {
        {"127.0.0.1", true, false},     {" 10.1.2.3 ", true, false},
        {"1.2.3.4.5", true, false}, // what follows the fourth part is not looked at
        {"1.2.3.4.x", true, false},     {"1.2.3", false, true},
        {"256.1.1.1", false, true},     {"1..2.3", false, true},
        {"1.2.3.-1", false, true},      {"a.b.c.d", false, true},
        {"server1", false, true},       {"www.example.com", false, true},
        {".example.com", false, false}, {"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(IsIPv4Text(c.text), c.ipv4);
        EXPECT_EQ(IsPlainHostName(c.text), c.plain);
    }
    EXPECT_EQ(DomainOfHost("www.example.com"), ".example.com");
    EXPECT_EQ(DomainOfHost(".example.com"), ".example.com");
    EXPECT_EQ(DomainOfHost("server1"), "server1");
}

TEST(InternetDate, NamesOfDaysAndMonths)
{
    EXPECT_EQ(DayNameIndex("sun"), 1);
    EXPECT_EQ(DayNameIndex("SAT"), 7);
    EXPECT_EQ(DayNameIndex("Sunday"), 0);
    EXPECT_EQ(MonthNameIndex("jan"), 1);
    EXPECT_EQ(MonthNameIndex("Dec"), 12);
    EXPECT_EQ(MonthNameIndex("November"), 0);
    EXPECT_EQ(MonthNameIndex(""), 0);
}

TEST(InternetDate, ReadsTheThreeHttpFormsAndLeavesTheZone)
{
    struct Case
    {
        const char* text;
        TDateTime expected;
        std::string zone;
    };
    const TDateTime sample = At(1994, 11, 6, 8, 49, 37);
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", sample, "GMT"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", sample, "GMT"},
        {"Sun Nov  6 08:49:37 1994", sample, ""},
        {"  06 Nov 1994 08:49:37 +0100 ", sample, "+0100"},
        {"Sun, 06 Nov 1994 08:49:37 -0500", sample, "-0500"},
        {"6 nov 1994", EncodeDate(1994, 11, 6), ""},
        {"Thu, 01-Jan-79 00:00:01 GMT", At(2079, 1, 1, 0, 0, 1), "GMT"},
        {"Tue, 01-Jan-80 00:00:01 GMT", At(1980, 1, 1, 0, 0, 1), "GMT"},
        {"Fri, 31-Dec-99 23:59:59 GMT", At(1999, 12, 31, 23, 59, 59), "GMT"},
        {"Mon, 1 Jan 2001 7:05 GMT", At(2001, 1, 1, 7, 5, 0), "GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = c.text;
        EXPECT_EQ(ParseRawInternetDate(value), c.expected);
        EXPECT_EQ(value, c.zone);
    }
}

TEST(InternetDate, TheServersFormReadsAsTheGeneralReaderReadsIt)
{
    // The second text of each pair has one blank more after the weekday, which only the
    // general reader accepts; both must give the same date and leave the same rest.
    const std::pair<const char*, const char*> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun,  06 Nov 1994 08:49:37 GMT"},
        {"sun, 06 nov 1994 08:49:37 gmt", "sun,  06 nov 1994 08:49:37 gmt"},
        {"Mon, 29 Feb 2016 23:59:59 +0100 x", "Mon,  29 Feb 2016 23:59:59 +0100 x"},
        {"Sun, 06 Nov 1994 08:49:37", "Sun,  06 Nov 1994 08:49:37"},
        {"Sun, 06 Nov 0994 08:49:37 GMT", "Sun,  06 Nov 0994 08:49:37 GMT"},
        {"Sun, 06 Nov 0094 08:49:37 GMT", "Sun,  06 Nov 0094 08:49:37 GMT"},
        {"Sun, 06 Nov 1900 08:49:37 GMT", "Sun,  06 Nov 1900 08:49:37 GMT"},
        {"Sun, 30 Feb 2024 08:49:37 +0100", "Sun,  30 Feb 2024 08:49:37 +0100"},
        {"Sun, 06 Nov 2024 25:49:37 +0100", "Sun,  06 Nov 2024 25:49:37 +0100"},
        {"Sun, 06 Xyz 2024 08:49:37 GMT", "Sun,  06 Xyz 2024 08:49:37 GMT"},
        {"Sun, 06 Nov 2024 08:49:37GMT", "Sun,  06 Nov 2024 08:49:37GMT"},
        {"Sun, 6a Nov 2024 08:49:37 GMT", "Sun,  6a Nov 2024 08:49:37 GMT"},
    };
    for (const auto& [fixed, general] : cases) {
        SCOPED_TRACE(fixed);
        std::string fixedRest = fixed;
        std::string generalRest = general;
        EXPECT_EQ(ParseRawInternetDate(fixedRest), ParseRawInternetDate(generalRest));
        EXPECT_EQ(fixedRest, generalRest);
        EXPECT_EQ(ParseInternetDate(fixed), ParseInternetDate(general));
    }
    std::string rest = "Sun, 06 Nov 1994 08:49:37 GMT";
    EXPECT_EQ(ParseRawInternetDate(rest), At(1994, 11, 6, 8, 49, 37));
    EXPECT_EQ(rest, "GMT");
}

TEST(InternetDate, UnreadableDatesGiveZero)
{
    const char* cases[] = {
        "",
        "   ",
        "Sun, 06 November 1994 08:49:37 GMT", // month in full
        "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 10000 08:00:00 GMT",
        "not a date",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::string value = text;
        EXPECT_EQ(ParseRawInternetDate(value), 0);
    }
}

TEST(InternetDate, ReadsUtcOffsets)
{
    struct Case
    {
        const char* text;
        TDateTime expected;
    };
    const Case cases[] = {
        {"+0100", 1.0 / 24},
        {"-0530", -(5.5 / 24)},
        {" +0000 ", 0},
        {"+0100 (CET)", 1.0 / 24},
        {"GMT", 0},
        {"EST", 0},
        {"", 0},
        {"+2400", 0},
        {"+0160", 0},
        {"+01", 0},
        {"+ab00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ParseUtcOffset(c.text), c.expected);
    }
}

TEST(InternetDate, FormatsUtcOffsets)
{
    EXPECT_EQ(FormatUtcOffset(-5.0 / 24, false), "-0500");
    EXPECT_EQ(FormatUtcOffset(0, false), "+0000");
    EXPECT_EQ(FormatUtcOffset(0, true), "GMT");
    EXPECT_EQ(FormatUtcOffset(5.5 / 24, true), "+0530");
    EXPECT_EQ(FormatUtcOffset(1.0 / 24, false), "+0100");
}

// Runs each test in a fixed local time zone and restores the previous one afterwards.
class LocalZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    void TearDown() override
    {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void Use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LocalZone, LocalOffsetFollowsTheZone)
{
    struct Case
    {
        const char* zone;
        TDateTime expected;
    };
    const Case cases[] = {
        {"UTC0", 0},
        {"XYZ-1", 1.0 / 24},
        {"ABC+3", -3.0 / 24},
        {"IST-5:30", 5.5 / 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        Use(c.zone);
        EXPECT_NEAR(LocalUtcOffset(), c.expected, 1e-12);
    }
    // With daylight rules the offset in force now is one of the two.
    Use("CET-1CEST,M3.5.0,M10.5.0/3");
    const TDateTime hours = LocalUtcOffset() * 24;
    EXPECT_TRUE(std::fabs(hours - 1) < 1e-9 || std::fabs(hours - 2) < 1e-9) << hours;
}

TEST_F(LocalZone, ParsedDatesAreConvertedToLocalTime)
{
    Use("XYZ-1");
    // 07:49:37 UTC is 08:49:37 one hour east.
    ExpectSameSecond(ParseInternetDate("Sun, 06 Nov 1994 08:49:37 +0100"),
                     At(1994, 11, 6, 8, 49, 37));
    ExpectSameSecond(ParseInternetDate("Sun, 06 Nov 1994 08:49:37 GMT"),
                     At(1994, 11, 6, 9, 49, 37));
    ExpectSameSecond(ParseInternetDate("Sunday, 06-Nov-94 08:49:37 GMT"),
                     At(1994, 11, 6, 9, 49, 37));
    ExpectSameSecond(ParseInternetDate("Sun Nov  6 08:49:37 1994"), At(1994, 11, 6, 9, 49, 37));
    ExpectSameSecond(ParseInternetDate("Sun, 06 Nov 1994 08:49:37 -0500"),
                     At(1994, 11, 6, 14, 49, 37));
    // An unreadable text gives day 0 plus the local offset, not 0.
    EXPECT_NEAR(ParseInternetDate("garbage"), 1.0 / 24, 1e-12);

    Use("EST5");
    ExpectSameSecond(ParseInternetDate("Sun, 06 Nov 1994 08:49:37 GMT"),
                     At(1994, 11, 6, 3, 49, 37));
}

TEST_F(LocalZone, FormatsLocalDatesWithTheLocalOffset)
{
    const TDateTime sample = At(1994, 11, 6, 8, 49, 37);
    Use("XYZ-1");
    EXPECT_EQ(FormatInternetDate(sample, false), "Sun, 6 Nov 1994 08:49:37 +0100");
    EXPECT_EQ(FormatInternetDate(At(2024, 2, 29, 0, 0, 5), false),
              "Thu, 29 Feb 2024 00:00:05 +0100");
    Use("EST5");
    EXPECT_EQ(FormatInternetDate(sample, false), "Sun, 6 Nov 1994 08:49:37 -0500");
    Use("UTC0");
    EXPECT_EQ(FormatInternetDate(sample, false), "Sun, 6 Nov 1994 08:49:37 +0000");
    EXPECT_EQ(FormatInternetDate(sample, true), "Sun, 6 Nov 1994 08:49:37 GMT");
}

TEST_F(LocalZone, FormattedDatesReadBackUnchanged)
{
    Use("CET-1CEST,M3.5.0,M10.5.0/3");
    for (const TDateTime value :
         {At(1994, 11, 6, 8, 49, 37), At(2031, 7, 1, 23, 0, 0), At(1980, 1, 1, 0, 0, 0)}) {
        const std::string text = FormatInternetDate(value, false);
        SCOPED_TRACE(text);
        ExpectSameSecond(ParseInternetDate(text), value);
    }
}

TEST(TIdReadMemoryStream, ReadsTheCallersBlockAndNeverWritesIt)
{
    const std::string block = "hello world";
    TIdReadMemoryStream stream;
    EXPECT_EQ(stream.Size(), 0);
    stream.AttachBlock(block.data(), 5);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.ReadString(100), "hello");
    EXPECT_EQ(stream.Seek(-4, soEnd), 1);
    EXPECT_EQ(stream.ReadString(2), "el");

    EXPECT_EQ(stream.WriteString("XYZ"), 0);
    stream.SetSize(1);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(block, "hello world");

    stream.AttachBlock(block.data() + 6, 5);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.DataString(), "world");
    stream.AttachBlock(nullptr, 10);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.ReadString(10), "");
}

TEST(RunTime, MainThreadIsRecognised)
{
    EXPECT_TRUE(IsMainThread());
    bool onWorker = true;
    std::thread worker([&] { onWorker = IsMainThread(); });
    worker.join();
    EXPECT_FALSE(onWorker);
}

TEST(RunTime, PauseSleepsAtLeastTheGivenTime)
{
    const auto start = std::chrono::steady_clock::now();
    PauseMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    PauseMs(0);
    PauseMs(-5);
    EXPECT_EQ(SmallerOf(std::int64_t{1} << 40, 7), 7);
}

} // namespace
} // namespace hostrix
