#include "http/IdHTTPHeaderInfo.h"

#include "core/DateTime.h"
#include "core/IdException.h"
#include "http/IdAuthentication.h"
#include "support/StringLists.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::Fill;
using test::LinesOf;

// Sets the local time zone (a POSIX TZ text) for the life of the object.
class ScopedZone
{
public:
    explicit ScopedZone(const char* zone)
    {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone()
    {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// A scheme with a fixed value, to tell an active scheme from a new Basic one.
class FixedScheme : public TIdAuthentication
{
public:
    explicit FixedScheme(std::string value) : value_(std::move(value)) {}
    TIdAuthDecision DecideNext() override { return adGiveUp; }
    std::string AuthorizationValue() override { return value_; }
    bool KeepsConnection() const override { return false; }

private:
    std::string value_;
};

// --- Request composition

TEST(RequestCompose, NewRecordGivesContentTypeAcceptAndUserAgent)
{
    TIdRequestHeaderInfo request;
    request.ComposeHeaderLines();
    EXPECT_EQ(LinesOf(request.HeaderLines()),
              (std::vector<std::string>{"Content-Type: text/html", "Accept: text/html, */*",
                                        "User-Agent: Mozilla/3.0 (compatible; Vaxo Library)"}));
}

TEST(RequestCompose, WindowSettingsGiveExactlySixLines)
{
    TIdRequestHeaderInfo request;
    request.ContentLanguage = "en";
    request.SetContentLength(-1);
    request.ContentType = "text/html";
    request.Accept = "text/html, */*";
    request.AcceptLanguage = "en";
    request.BasicAuthentication = false;
    request.UserAgent = "Tamrel Hostrix 2.21";
    request.Host = "example.com";
    request.ComposeHeaderLines();
    EXPECT_EQ(LinesOf(request.HeaderLines()),
              (std::vector<std::string>{"Content-Language: en", "Content-Type: text/html",
                                        "Host: example.com", "Accept: text/html, */*",
                                        "Accept-Language: en", "User-Agent: Tamrel Hostrix 2.21"}));
}

TEST(RequestCompose, EveryLineInItsFixedOrder)
{
    const ScopedZone zone("UTC0");
    const TDateTime when = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
    TIdRequestHeaderInfo request;
    request.Connection = "keep-alive";
    request.ContentVersion = "1";
    request.ContentEncoding = "gzip";
    request.ContentLanguage = "en";
    request.ContentType = "text/plain";
    request.SetContentLength(12);
    request.CacheControl = "no-cache";
    request.Date = when;
    request.Expires = when + 1;
    request.Pragma = "no-cache";
    request.ProxyConnection = "keep-alive";
    request.Host = "example.com:81";
    request.Accept = "*/*";
    request.AcceptCharSet = "utf-8";
    request.AcceptEncoding = "identity";
    request.AcceptLanguage = "hu";
    request.From = "a@example.com";
    request.Referer = "http://example.com/";
    request.UserAgent = "UA";
    request.LastModified = when - 1;
    request.ContentRangeStart = 5;
    request.ContentRangeEnd = 9;
    request.ActiveAuthentication = std::make_unique<FixedScheme>("Fixed 1");
    request.ComposeHeaderLines();
    EXPECT_EQ(LinesOf(request.HeaderLines()),
              (std::vector<std::string>{"Connection: keep-alive",
                                        "Content-Version: 1",
                                        "Content-Encoding: gzip",
                                        "Content-Language: en",
                                        "Content-Type: text/plain",
                                        "Content-Length: 12",
                                        "Cache-control: no-cache",
                                        "Date: Sun, 6 Nov 1994 08:49:37 +0000",
                                        "Expires: Mon, 7 Nov 1994 08:49:37 +0000",
                                        "Pragma: no-cache",
                                        "Proxy-Connection: keep-alive",
                                        "Host: example.com:81",
                                        "Accept: */*",
                                        "Accept-Charset: utf-8",
                                        "Accept-Encoding: identity",
                                        "Accept-Language: hu",
                                        "From: a@example.com",
                                        "Referer: http://example.com/",
                                        "User-Agent: UA",
                                        "If-Modified-Since: Sat, 5 Nov 1994 08:49:37 +0000",
                                        "Range: bytes=5-9",
                                        "Authorization: Fixed 1"}));
}

TEST(RequestCompose, ContentLengthAndRangeLines)
{
    struct Case
    {
        std::string name;
        std::int32_t length;
        std::uint32_t start;
        std::uint32_t end;
        std::vector<std::string> extra; // the lines after Content-Type and before Accept
        std::vector<std::string> tail;  // the lines after User-Agent
    };
    const Case cases[] = {
        {"length 0 is written", 0, 0, 0, {"Content-Length: 0"}, {}},
        {"length -1 is not", -1, 0, 0, {}, {}},
        {"open range", -1, 100, 0, {}, {"Range: bytes=100-"}},
        {"closed range from 0", -1, 0, 99, {}, {"Range: bytes=0-99"}},
        {"large bounds", -1, 4000000000u, 4294967295u, {}, {"Range: bytes=4000000000-4294967295"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdRequestHeaderInfo request;
        request.SetContentLength(c.length);
        request.ContentRangeStart = c.start;
        request.ContentRangeEnd = c.end;
        request.UserAgent = "UA";
        request.ComposeHeaderLines();
        std::vector<std::string> expected{"Content-Type: text/html"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        expected.push_back("Accept: text/html, */*");
        expected.push_back("User-Agent: UA");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(LinesOf(request.HeaderLines()), expected);
    }
}

TEST(RequestCompose, CustomLinesFollowTheEntityAndAreReplacedInPlace)
{
    TIdRequestHeaderInfo request;
    request.UserAgent = "UA";
    request.Host = "h";
    const std::string longValue(100, 'x');
    Fill(request.CustomHeaders(),
         {"Content-Type: custom", "Accept: x", "X-Long: " + longValue, "X-Last: 1"});
    request.ComposeHeaderLines();
    EXPECT_EQ(LinesOf(request.HeaderLines()),
              (std::vector<std::string>{"Content-Type: text/html", "Content-Type: custom",
                                        "Accept: text/html, */*", "X-Long: " + longValue,
                                        "X-Last: 1", "Host: h", "User-Agent: UA"}));
    // A second composition starts afresh.
    request.ComposeHeaderLines();
    EXPECT_EQ(request.HeaderLines().Count(), 7);
}

TEST(RequestCompose, LongRequestLinesFoldOnlyPast1024Columns)
{
    TIdRequestHeaderInfo request;
    request.UserAgent = "UA";
    request.Referer = "http://example.com/?" + std::string(500, 'a') + "," + std::string(600, 'b');
    request.ComposeHeaderLines();
    const TIdHeaderList& lines = request.HeaderLines();
    ASSERT_EQ(lines.Count(), 5);
    EXPECT_EQ(lines.Get(2), "Referer: http://example.com/?" + std::string(500, 'a') + ",");
    EXPECT_EQ(lines.Get(3), " " + std::string(600, 'b'));
    EXPECT_EQ(lines.ValueOf("Referer"),
              "http://example.com/?" + std::string(500, 'a') + ", " + std::string(600, 'b'));
}

TEST(RequestCompose, BasicAuthenticationMakesAndKeepsTheScheme)
{
    struct Case
    {
        std::string user;
        std::string password;
        std::string value;
        std::string changed; // after the user name becomes "other"
    };
    const Case cases[] = {
        {"", "", "Basic Og==", "Basic b3RoZXI6"},
        {"user", "pass", "Basic dXNlcjpwYXNz", "Basic b3RoZXI6cGFzcw=="},
        {"user", "", "Basic dXNlcjo=", "Basic b3RoZXI6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TIdRequestHeaderInfo request;
        request.BasicAuthentication = true;
        request.Username = c.user;
        request.Password = c.password;
        request.ComposeHeaderLines();
        EXPECT_EQ(request.HeaderLines().ValueOf("Authorization"), c.value);
        ASSERT_NE(dynamic_cast<TIdBasicAuthentication*>(request.ActiveAuthentication.get()),
                  nullptr);
        // The scheme stays active, and a later change of the fields reaches it.
        TIdAuthentication* scheme = request.ActiveAuthentication.get();
        request.Username = "other";
        request.ComposeHeaderLines();
        EXPECT_EQ(request.ActiveAuthentication.get(), scheme);
        EXPECT_EQ(request.HeaderLines().ValueOf("Authorization"), c.changed);
        // Switching the flag off drops the scheme that it made.
        request.BasicAuthentication = false;
        request.ComposeHeaderLines();
        EXPECT_EQ(request.ActiveAuthentication, nullptr);
        EXPECT_EQ(request.HeaderLines().ValueOf("Authorization"), "");
    }
}

TEST(RequestCompose, ActiveSchemeWinsAndAnEmptyValueWritesNothing)
{
    TIdRequestHeaderInfo request;
    request.BasicAuthentication = true;
    request.ActiveAuthentication = std::make_unique<FixedScheme>("");
    request.ComposeHeaderLines();
    EXPECT_EQ(request.HeaderLines().FindName("Authorization"), -1);
    EXPECT_NE(dynamic_cast<FixedScheme*>(request.ActiveAuthentication.get()), nullptr);

    request.ActiveAuthentication = std::make_unique<FixedScheme>("Fixed abc");
    Fill(request.CustomHeaders(), {"Authorization: custom"});
    request.ComposeHeaderLines();
    EXPECT_EQ(LinesOf(request.HeaderLines()),
              (std::vector<std::string>{"Content-Type: text/html", "Authorization: Fixed abc",
                                        "Accept: text/html, */*",
                                        "User-Agent: Mozilla/3.0 (compatible; Vaxo Library)"}));
}

// --- Response parsing

TEST(ResponseParse, FieldsComeFromTheReceivedLines)
{
    TIdResponseHeaderInfo response;
    Fill(response.HeaderLines(),
         {"Server: first", "server: second", "Location: /next", "Proxy-Connection: close",
          "Connection: keep-alive", "Content-Encoding: gzip", "Content-Language: hu",
          "Content-Version: 2", "Pragma: no-cache", "WWW-Authenticate: Basic realm=\"a\"",
          "Proxy-Authenticate: Basic realm=\"p\"", "www-authenticate: Digest x", " continued"});
    response.ParseHeaderLines();
    EXPECT_EQ(response.Server, "first");
    EXPECT_EQ(response.Location, "/next");
    EXPECT_EQ(response.ProxyConnection, "close");
    EXPECT_EQ(response.Connection, "keep-alive");
    EXPECT_EQ(response.ContentEncoding, "gzip");
    EXPECT_EQ(response.ContentLanguage, "hu");
    EXPECT_EQ(response.ContentVersion, "2");
    EXPECT_EQ(response.Pragma, "no-cache");
    EXPECT_EQ(response.ContentType, ""); // not the default text/html
    EXPECT_EQ(response.ContentLength(), -1);
    EXPECT_FALSE(response.ContentLengthKnown);
    EXPECT_EQ(LinesOf(response.WWWAuthenticate()),
              (std::vector<std::string>{"Basic realm=\"a\"", "Digest x continued"}));
    EXPECT_EQ(LinesOf(response.ProxyAuthenticate()),
              (std::vector<std::string>{"Basic realm=\"p\""}));

    // The next reply overwrites everything, also with empty values.
    Fill(response.HeaderLines(), {"Content-Type: text/plain"});
    response.ParseHeaderLines();
    EXPECT_EQ(response.Server, "");
    EXPECT_EQ(response.Location, "");
    EXPECT_EQ(response.Pragma, "");
    EXPECT_EQ(response.ContentType, "text/plain");
    EXPECT_EQ(response.WWWAuthenticate().Count(), 0);
    EXPECT_EQ(response.ProxyAuthenticate().Count(), 0);
}

TEST(ResponseParse, FoldedServerValueIsJoinedWithOneBlank)
{
    TIdResponseHeaderInfo response;
    Fill(response.HeaderLines(), {"Server:  Apache/2.4  ", "\t (Unix)  ", "Date: x"});
    response.ParseHeaderLines();
    EXPECT_EQ(response.Server, "Apache/2.4 (Unix)");
}

TEST(ResponseParse, ContentLength)
{
    struct Case
    {
        std::string line;
        std::int64_t length;
        bool known;
    };
    const Case cases[] = {
        {"Content-Length: 42", 42, true},
        {"Content-Length:  0 ", 0, true},
        {"Content-Length: abc", -1, false},
        {"Content-Length: 12x", -1, false},
        {"Content-Length: 99999999999", 99999999999, true},
        {"Content-Length: 9223372036854775807", 9223372036854775807, true},
        {"Content-Length: 9223372036854775808", -1, false},
        {"X-Other: 1", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TIdResponseHeaderInfo response;
        response.SetContentLength(7);
        Fill(response.HeaderLines(), {c.line});
        response.ParseHeaderLines();
        EXPECT_EQ(response.ContentLength(), c.length);
        EXPECT_EQ(response.ContentLengthKnown, c.known);
    }
}

TEST(ResponseParse, ContentRangeGivesStartAndEnd)
{
    struct Case
    {
        std::string value;
        std::int64_t start;
        std::int64_t end;
    };
    const Case cases[] = {
        {"bytes 0-499/1234", 0, 499},
        {"bytes 500-999/*", 500, 999},
        {"bytes 2147483000-2147483647/2147483648", 2147483000, 2147483647},
        {"bytes 3000000000-3000000099/4000000000", 3000000000, 3000000099},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TIdResponseHeaderInfo response;
        Fill(response.HeaderLines(), {"Content-Range: " + c.value});
        response.ParseHeaderLines();
        EXPECT_EQ(response.ContentRangeStart, c.start);
        EXPECT_EQ(response.ContentRangeEnd, c.end);
    }
}

// A value that is not "first-last/length" (the "*/length" of a 416 among them) leaves both
// fields at 0 and the reply is read on.
TEST(ResponseParse, ContentRangeOfAnotherFormLeavesZeroAndTheRestIsRead)
{
    const std::string values[] = {
        "bytes */1234",   "bytes x-499/1234", "bytes 0-4a/1234", "0-499/1234",
        "bytes 0--5/10",  "bytes -5-9/10",    "bytes 5-4/10",    "bytes 0-9/9",
        "bytes 0-9/x",    "bytes 0-9",        "bytes +1-9/10",   "bytes 0-9223372036854775808/*",
        "bytes 1 - 9/10",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        TIdResponseHeaderInfo response;
        response.ContentRangeStart = 7;
        response.ContentRangeEnd = 8;
        Fill(response.HeaderLines(), {"Server: s", "Content-Range: " + value,
                                      "WWW-Authenticate: Basic", "Content-Type: text/plain"});
        EXPECT_NO_THROW(response.ParseHeaderLines());
        EXPECT_EQ(response.ContentRangeStart, 0);
        EXPECT_EQ(response.ContentRangeEnd, 0);
        EXPECT_EQ(response.Server, "s");
        EXPECT_EQ(response.ContentType, "text/plain");
        EXPECT_EQ(LinesOf(response.WWWAuthenticate()), (std::vector<std::string>{"Basic"}));
    }
}

TEST(ResponseParse, DatesAreReadAsLocalTime)
{
    const ScopedZone zone("CET-1"); // one hour east of Greenwich, no daylight saving
    TIdResponseHeaderInfo response;
    Fill(response.HeaderLines(),
         {"Date: Sun, 06 Nov 1994 08:49:37 GMT", "Last-Modified: Sunday, 06-Nov-94 07:49:37 -0100",
          "Expires: Sun Nov  6 08:49:37 1994"});
    response.ParseHeaderLines();
    const TDateTime when = EncodeDate(1994, 11, 6) + EncodeTime(9, 49, 37, 0);
    EXPECT_NEAR(response.Date, when, 1e-8);
    EXPECT_NEAR(response.LastModified, when, 1e-8);
    EXPECT_NEAR(response.Expires, when, 1e-8);
}

// Absent dates and values that are no date give none, not the local offset that reading
// such a text would give (which would be written back out as a date in 1899).
TEST(ResponseParse, AbsentAndUnreadableDatesAreNone)
{
    // Away from UTC, so that reading an empty date text would not give 0 by chance.
    const ScopedZone zone("CET-1");
    const std::vector<std::string> cases[] = {
        {"Server: s"},
        {"Date: soon", "Last-Modified: 0", "Expires: never"},
        {"Date: Sun, 31 Feb 1994 08:49:37 GMT", "Last-Modified: -", "Expires: -1"},
    };
    for (const std::vector<std::string>& lines : cases) {
        SCOPED_TRACE(lines.back());
        TIdResponseHeaderInfo response;
        response.Date = 1;
        response.LastModified = 1;
        response.Expires = 1;
        response.HeaderLines().Clear();
        for (const std::string& line : lines) {
            response.HeaderLines().Add(line);
        }
        response.HeaderLines().Add("Pragma: no-cache");
        response.ParseHeaderLines();
        EXPECT_EQ(response.Date, 0);
        EXPECT_EQ(response.LastModified, 0);
        EXPECT_EQ(response.Expires, 0);
        EXPECT_EQ(response.Pragma, "no-cache");
    }
}

// A bare number counts as seconds from now, a day or more included; a negative one means
// already expired, which is no date.
TEST(ResponseParse, NumericExpiresCountsSecondsFromNow)
{
    struct Case
    {
        std::string value;
        double seconds; // below 0: no date
    };
    const Case cases[] = {{"3600", 3600},
                          {"0", 0},
                          {"86399", 86399},
                          {" 90 ", 90},
                          {"86400", 86400},
                          {"31536000", 31536000},
                          {"2147483647", 2147483647.0},
                          {"-1", -1},
                          {"-5", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TIdResponseHeaderInfo response;
        Fill(response.HeaderLines(), {"Expires: " + c.value, "Pragma: no-cache"});
        const TDateTime before = Now();
        response.ParseHeaderLines();
        const TDateTime after = Now();
        EXPECT_EQ(response.Pragma, "no-cache");
        if (c.seconds < 0) {
            EXPECT_EQ(response.Expires, 0);
            continue;
        }
        const double oneMs = 1.0 / MSecsPerDay;
        EXPECT_GE(response.Expires, before + c.seconds / SecsPerDay - oneMs);
        EXPECT_LE(response.Expires, after + c.seconds / SecsPerDay + oneMs);
    }
}

// --- Request parsing

TEST(RequestParse, FieldsAndRangeComeFromTheLines)
{
    struct Case
    {
        std::string range;
        std::uint32_t start;
        std::uint32_t end;
    };
    const Case cases[] = {
        {"bytes=100-", 100, 0}, {"bytes=0-99", 0, 99}, {"bytes=5-10 x", 5, 10},
        {"bytes=-500", 0, 500}, {"bytes=a-b", 0, 0},   {"bytes=1--5", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        TIdRequestHeaderInfo request;
        request.ContentRangeStart = 7;
        request.ContentRangeEnd = 7;
        Fill(request.HeaderLines(),
             {"Accept: a", "Accept-Charset: b", "Accept-Encoding: c", "Accept-Language: d",
              "Host: e", "From: f", "Referer: g", "Range: " + c.range, "Content-Length: 3"});
        request.ParseHeaderLines();
        EXPECT_EQ(request.Accept, "a");
        EXPECT_EQ(request.AcceptCharSet, "b");
        EXPECT_EQ(request.AcceptEncoding, "c");
        EXPECT_EQ(request.AcceptLanguage, "d");
        EXPECT_EQ(request.Host, "e");
        EXPECT_EQ(request.From, "f");
        EXPECT_EQ(request.Referer, "g");
        EXPECT_EQ(request.UserAgent, "");
        EXPECT_EQ(request.ContentRangeStart, c.start);
        EXPECT_EQ(request.ContentRangeEnd, c.end);
        EXPECT_EQ(request.ContentLength(), 3);
    }
}

// --- Defaults and resets

TEST(HeaderRecordReset, ResetFieldsRestoresDefaultsAndLeavesTheRest)
{
    TIdRequestHeaderInfo request;
    request.Accept = "x";
    request.AcceptCharSet = "x";
    request.AcceptEncoding = "kept";
    request.UserAgent = "x";
    request.BasicAuthentication = true;
    request.CacheControl = "kept";
    request.Pragma = "kept";
    request.ContentType = "x";
    request.SetContentLength(5);
    request.ContentRangeStart = 1;
    request.Date = 1;
    request.HeaderLines().Add("A: 1");
    request.CustomHeaders().Add("B: 2");
    request.ResetFields();
    EXPECT_EQ(request.Accept, "text/html, */*");
    EXPECT_EQ(request.AcceptCharSet, "");
    EXPECT_EQ(request.AcceptEncoding, "kept");
    EXPECT_EQ(request.UserAgent, "Mozilla/3.0 (compatible; Vaxo Library)");
    EXPECT_FALSE(request.BasicAuthentication);
    EXPECT_EQ(request.CacheControl, "kept");
    EXPECT_EQ(request.Pragma, "kept");
    EXPECT_EQ(request.ContentType, "text/html");
    EXPECT_EQ(request.ContentLength(), -1);
    EXPECT_TRUE(request.ContentLengthKnown); // not touched by the reset
    EXPECT_EQ(request.ContentRangeStart, 0u);
    EXPECT_EQ(request.Date, 0);
    EXPECT_EQ(request.HeaderLines().Count(), 0);
    EXPECT_EQ(request.CustomHeaders().Count(), 1);

    TIdResponseHeaderInfo response;
    response.Server = "x";
    response.Location = "x";
    response.ProxyConnection = "kept";
    response.WWWAuthenticate().Add("x");
    response.ProxyAuthenticate().Add("x");
    response.ResetFields();
    EXPECT_EQ(response.Server, "");
    EXPECT_EQ(response.Location, "");
    EXPECT_EQ(response.ProxyConnection, "kept");
    EXPECT_EQ(response.WWWAuthenticate().Count(), 0);
    EXPECT_EQ(response.ProxyAuthenticate().Count(), 0);
    EXPECT_EQ(response.ContentType, "text/html");
}

TEST(HeaderRecordReset, ListsAndFoldWidths)
{
    TIdResponseHeaderInfo response;
    EXPECT_EQ(response.HeaderLines().FoldWidth, 1024);
    EXPECT_EQ(response.CustomHeaders().FoldWidth, 78);
    EXPECT_EQ(response.WWWAuthenticate().FoldWidth, 78);

    TStringList lines;
    Fill(lines, {"A: 1", "B: 2"});
    response.SetCustomHeaders(lines);
    response.SetWWWAuthenticate(lines);
    response.SetProxyAuthenticate(lines);
    lines.Clear();
    EXPECT_EQ(LinesOf(response.CustomHeaders()), (std::vector<std::string>{"A: 1", "B: 2"}));
    EXPECT_EQ(LinesOf(response.WWWAuthenticate()), (std::vector<std::string>{"A: 1", "B: 2"}));
    EXPECT_EQ(LinesOf(response.ProxyAuthenticate()), (std::vector<std::string>{"A: 1", "B: 2"}));
}

// --- Copy rules

void SetEntityFields(TIdEntityHeaderInfo& entity)
{
    Fill(entity.HeaderLines(), {"X-Copied: 1"});
    entity.Connection = "src-connection";
    entity.CacheControl = "src-cache";
    entity.Pragma = "src-pragma";
    entity.ContentEncoding = "src-enc";
    entity.ContentLanguage = "src-lang";
    entity.SetContentLength(-1);
    entity.ContentRangeEnd = 20;
    entity.ContentRangeStart = 10;
    entity.ContentType = "src/type";
    entity.ContentVersion = "src-ver";
    entity.Date = 1000;
    entity.Expires = 2000;
    entity.LastModified = 3000;
    entity.CustomHeaders().Add("X-Custom: src");
}

void ExpectEntityFieldsCopied(const TIdEntityHeaderInfo& target)
{
    EXPECT_EQ(LinesOf(target.HeaderLines()), (std::vector<std::string>{"X-Copied: 1"}));
    EXPECT_EQ(target.ContentEncoding, "src-enc");
    EXPECT_EQ(target.ContentLanguage, "src-lang");
    EXPECT_EQ(target.ContentLength(), -1);
    EXPECT_TRUE(target.ContentLengthKnown); // copied without the property's side effect
    EXPECT_EQ(target.ContentRangeEnd, 20u);
    EXPECT_EQ(target.ContentRangeStart, 10u);
    EXPECT_EQ(target.ContentType, "src/type");
    EXPECT_EQ(target.ContentVersion, "src-ver");
    EXPECT_EQ(target.Date, 1000);
    EXPECT_EQ(target.Expires, 2000);
    EXPECT_EQ(target.LastModified, 3000);
    // Not part of the copy.
    EXPECT_EQ(target.Connection, "dst-connection");
    EXPECT_EQ(target.CacheControl, "dst-cache");
    EXPECT_EQ(target.Pragma, "dst-pragma");
    EXPECT_EQ(target.CustomHeaders().Count(), 0);
}

void PrepareTarget(TIdEntityHeaderInfo& target)
{
    target.SetContentLength(5); // ContentLengthKnown true
    target.Connection = "dst-connection";
    target.CacheControl = "dst-cache";
    target.Pragma = "dst-pragma";
}

TEST(HeaderRecordCopy, EntityFieldsGoFromResponseAndEntityRecordsToAnyEntityRecord)
{
    TIdEntityHeaderInfo entitySource;
    TIdResponseHeaderInfo responseSource;
    TIdRequestHeaderInfo requestSource;
    for (TIdEntityHeaderInfo* source : std::initializer_list<TIdEntityHeaderInfo*>{
             &entitySource, &responseSource, &requestSource}) {
        SetEntityFields(*source);
    }
    struct Case
    {
        const TIdEntityHeaderInfo* source;
        std::unique_ptr<TIdEntityHeaderInfo> target;
    };
    Case cases[] = {
        {&entitySource, std::make_unique<TIdEntityHeaderInfo>()},
        {&entitySource, std::make_unique<TIdRequestHeaderInfo>()},
        {&responseSource, std::make_unique<TIdRequestHeaderInfo>()},
        {&responseSource, std::make_unique<TIdResponseHeaderInfo>()},
        {&requestSource, std::make_unique<TIdResponseHeaderInfo>()},
        {&requestSource, std::make_unique<TIdEntityHeaderInfo>()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.source->ClassName() + " to " + c.target->ClassName());
        PrepareTarget(*c.target);
        c.target->Assign(*c.source);
        ExpectEntityFieldsCopied(*c.target);
    }
}

TEST(HeaderRecordCopy, RequestToRequestCopiesOnlyTheRequestFields)
{
    TIdRequestHeaderInfo source;
    SetEntityFields(source);
    source.Accept = "a";
    source.AcceptCharSet = "b";
    source.AcceptEncoding = "c";
    source.AcceptLanguage = "d";
    source.From = "e";
    source.Password = "f";
    source.Referer = "g";
    source.UserAgent = "h";
    source.Username = "i";
    source.BasicAuthentication = true;
    source.Host = "source-host";
    source.ProxyConnection = "source-pc";
    source.ActiveAuthentication = std::make_unique<FixedScheme>("source");

    TIdRequestHeaderInfo target;
    target.Host = "target-host";
    target.ProxyConnection = "target-pc";
    target.HeaderLines().Add("Kept: 1");
    target.ActiveAuthentication = std::make_unique<FixedScheme>("target");
    target.Assign(source);
    EXPECT_EQ(target.Accept, "a");
    EXPECT_EQ(target.AcceptCharSet, "b");
    EXPECT_EQ(target.AcceptEncoding, "c");
    EXPECT_EQ(target.AcceptLanguage, "d");
    EXPECT_EQ(target.From, "e");
    EXPECT_EQ(target.Password, "f");
    EXPECT_EQ(target.Referer, "g");
    EXPECT_EQ(target.UserAgent, "h");
    EXPECT_EQ(target.Username, "i");
    EXPECT_TRUE(target.BasicAuthentication);
    EXPECT_EQ(target.Host, "target-host");
    EXPECT_EQ(target.ProxyConnection, "target-pc");
    EXPECT_EQ(target.ContentType, "text/html");
    EXPECT_EQ(target.ContentRangeStart, 0u);
    EXPECT_EQ(LinesOf(target.HeaderLines()), (std::vector<std::string>{"Kept: 1"}));
    ASSERT_NE(target.ActiveAuthentication, nullptr);
    EXPECT_EQ(target.ActiveAuthentication->AuthorizationValue(), "target");
}

TEST(HeaderRecordCopy, ProxyToProxyCopiesTheSettings)
{
    TIdProxyConnectionInfo source;
    source.ProxyPassword = "pw";
    source.ProxyUsername = "user";
    source.SetProxyPort(3128);
    source.SetProxyServer("proxy.example");
    source.BasicAuthentication = true;

    TIdProxyConnectionInfo target;
    target.Assign(source);
    EXPECT_EQ(target.ProxyPassword, "pw");
    EXPECT_EQ(target.ProxyUsername, "user");
    EXPECT_EQ(target.ProxyPort(), 3128);
    EXPECT_EQ(target.ProxyServer(), "proxy.example");
    EXPECT_TRUE(target.BasicAuthentication);
}

TEST(HeaderRecordCopy, CopyingToAnotherKindFails)
{
    TIdProxyConnectionInfo proxy;
    TIdRequestHeaderInfo request;
    TIdResponseHeaderInfo response;
    TIdEntityHeaderInfo entity;
    struct Case
    {
        TIdHeaderRecord* target;
        const TIdHeaderRecord* source;
        std::string message;
    };
    const Case cases[] = {
        {&request, &proxy, "Cannot assign a TIdProxyConnectionInfo to a TIdRequestHeaderInfo"},
        {&response, &proxy, "Cannot assign a TIdProxyConnectionInfo to a TIdResponseHeaderInfo"},
        {&entity, &proxy, "Cannot assign a TIdProxyConnectionInfo to a TIdEntityHeaderInfo"},
        {&proxy, &request, "Cannot assign a TIdRequestHeaderInfo to a TIdProxyConnectionInfo"},
        {&proxy, &response, "Cannot assign a TIdResponseHeaderInfo to a TIdProxyConnectionInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.target->Assign(*c.source);
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// --- Proxy record

TEST(ProxyRecord, ComposesProxyAuthorizationFromItsCredentials)
{
    TIdProxyConnectionInfo proxy;
    TIdHeaderList headers;
    headers.Add("Host: h");
    proxy.ComposeProxyAuthorization(headers);
    EXPECT_EQ(LinesOf(headers), (std::vector<std::string>{"Host: h"}));
    EXPECT_EQ(proxy.ActiveAuthentication, nullptr);

    proxy.BasicAuthentication = true;
    proxy.ProxyUsername = "user";
    proxy.ProxyPassword = "pass";
    proxy.ComposeProxyAuthorization(headers);
    EXPECT_EQ(LinesOf(headers),
              (std::vector<std::string>{"Host: h", "Proxy-Authorization: Basic dXNlcjpwYXNz"}));

    // The scheme stays active, and a later change of the fields reaches it.
    TIdAuthentication* scheme = proxy.ActiveAuthentication.get();
    proxy.ProxyUsername = "other";
    proxy.ComposeProxyAuthorization(headers);
    EXPECT_EQ(proxy.ActiveAuthentication.get(), scheme);
    EXPECT_EQ(headers.ValueOf("Proxy-Authorization"), "Basic b3RoZXI6cGFzcw==");
    EXPECT_EQ(headers.Count(), 2);
}

TEST(ProxyRecord, ChangingTheEndpointDropsTheActiveScheme)
{
    struct Case
    {
        std::string name;
        void (*change)(TIdProxyConnectionInfo&);
        bool kept;
    };
    const Case cases[] = {
        {"server in other letter case",
         [](TIdProxyConnectionInfo& p) { p.SetProxyServer("PROXY.example"); }, true},
        {"same port", [](TIdProxyConnectionInfo& p) { p.SetProxyPort(3128); }, true},
        {"other server", [](TIdProxyConnectionInfo& p) { p.SetProxyServer("other.example"); },
         false},
        {"other port", [](TIdProxyConnectionInfo& p) { p.SetProxyPort(8080); }, false},
        {"copy of the same endpoint",
         [](TIdProxyConnectionInfo& p) {
             TIdProxyConnectionInfo source;
             source.SetProxyServer("proxy.EXAMPLE");
             source.SetProxyPort(3128);
             source.ProxyUsername = "new";
             p.Assign(source);
         },
         true},
        {"copy of another endpoint",
         [](TIdProxyConnectionInfo& p) {
             TIdProxyConnectionInfo source;
             source.SetProxyServer("other.example");
             source.SetProxyPort(3128);
             p.Assign(source);
         },
         false},
        {"reset", [](TIdProxyConnectionInfo& p) { p.ResetFields(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdProxyConnectionInfo proxy;
        proxy.SetProxyServer("proxy.example");
        proxy.SetProxyPort(3128);
        proxy.ActiveAuthentication = std::make_unique<FixedScheme>("x");
        c.change(proxy);
        EXPECT_EQ(proxy.ActiveAuthentication != nullptr, c.kept);
    }
}

} // namespace
} // namespace hostrix
