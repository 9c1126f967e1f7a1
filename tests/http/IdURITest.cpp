#include "http/IdURI.h"

#include "core/IdException.h"

#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace hostrix {
namespace {

struct ParseCase
{
    const char* input;
    const char* protocol;
    const char* username;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* fileName;
    const char* query;
    const char* fragment;
};

void ExpectParts(const TIdURI& uri, const ParseCase& c)
{
    EXPECT_EQ(uri.Protocol, c.protocol);
    EXPECT_EQ(uri.Username, c.username);
    EXPECT_EQ(uri.Password, c.password);
    EXPECT_EQ(uri.Host, c.host);
    EXPECT_EQ(uri.Port, c.port);
    EXPECT_EQ(uri.Path, c.path);
    EXPECT_EQ(uri.FileName, c.fileName);
    EXPECT_EQ(uri.Query, c.query);
    EXPECT_EQ(uri.Fragment, c.fragment);
}

TEST(TIdURIParseUrl, SplitsUrlsIntoTheirParts)
{
    const ParseCase cases[] = {
        // input, protocol, user, password, host, port, path, file, query, fragment
        {"http://user@host:81/a/b/c.html?x=1&y=2#top", "http", "user", "", "host", "81", "/a/b/",
         "c.html", "?x=1&y=2", "top"},
        {"http://server1", "http", "", "", "server1", "", "/", "", "", ""},
        {"http://host/a/b.html#sec", "http", "", "", "host", "", "/a/", "b.html", "", "sec"},
        {"http://host/cgi?x=/y/z", "http", "", "", "host", "", "/", "cgi", "?x=/y/z", ""},
        // The authority ends at the first "/", "?" or "#" (RFC 3986 section 3.2).
        {"http://host?x=1", "http", "", "", "host", "", "/", "", "?x=1", ""},
        {"http://127.0.0.1:8080?x=1", "http", "", "", "127.0.0.1", "8080", "/", "", "?x=1", ""},
        {"http://h#f", "http", "", "", "h", "", "/", "", "", "f"},
        {"http://[::1]:8080/", "http", "", "", "[::1]", "8080", "/", "", "", ""},
        // Only "?" opens the query.
        {"http://host/a/b=c", "http", "", "", "host", "", "/a/", "b=c", "", ""},
        {"http://host/a/b?c=/d=e", "http", "", "", "host", "", "/a/", "b", "?c=/d=e", ""},
        {"http://:secret@host/", "http", "", "", "host", "", "/", "", "", ""},
        {"http://user:pw@host/", "http", "user", "pw", "host", "", "/", "", "", ""},
        {"http://user:a:b@h@x/", "http", "user", "a:b", "h@x", "", "/", "", "", ""},
        {"http://user@host/", "http", "user", "", "host", "", "/", "", "", ""},
        {"ftp://h:21", "ftp", "", "", "h", "21", "/", "", "", ""},
        {"http://h/a#x?y", "http", "", "", "h", "", "/", "a", "", "x?y"},
        {"http://h/p?a#b#c", "http", "", "", "h", "", "/", "p", "?a", "b#c"},
        // Relative references: no leading "/" is added.
        {"/a/b.html#f", "", "", "", "", "", "/a/", "b.html", "", "f"},
        {"/a/b.html?x#f", "", "", "", "", "", "/a/", "b.html", "?x", "f"},
        {"a/b=c/d", "", "", "", "", "", "a/b=c/", "d", "", ""},
        {"//127.0.0.2:8081/x", "", "", "", "127.0.0.2", "8081", "/", "x", "", ""},
        {"/a?u=http://x/y", "", "", "", "", "", "/", "a", "?u=http://x/y", ""},
        {"127.0.0.1:8080/x", "", "", "", "", "", "127.0.0.1:8080/", "x", "", ""},
        {"page.html", "", "", "", "", "", "", "page.html", "", ""},
        {"", "", "", "", "", "", "", "", "", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        TIdURI uri;
        uri.ParseUrl(c.input);
        ExpectParts(uri, c);
        EXPECT_EQ(uri.UrlText, c.input);
    }
}

TEST(TIdURIParseUrl, NormalisesBackslashesAndKeepsTheNormalisedText)
{
    TIdURI uri("http:\\\\host\\dir\\f.txt");
    ExpectParts(uri, {"", "http", "", "", "host", "", "/dir/", "f.txt", "", ""});
    EXPECT_EQ(uri.UrlText, "http://host/dir/f.txt");

    std::string text = "a\\b\\\\c";
    TIdURI::NormalizeSlashes(text);
    EXPECT_EQ(text, "a/b//c");
}

TEST(TIdURIParseUrl, ReplacesEveryPartOfAnEarlierUrl)
{
    TIdURI uri("http://user:pw@host:81/a/b.html?q#f");
    uri.ParseUrl("/x");
    ExpectParts(uri, {"", "", "", "", "", "", "/", "x", "", ""});
    EXPECT_EQ(uri.UrlText, "/x");
}

TEST(TIdURIComposeUrl, WritesCredentialsAndFragmentOnlyWhenAsked)
{
    struct Case
    {
        const char* input;
        TIdURIOptions options;
        const char* expected;
    };
    const Case cases[] = {
        {"http://user@host:81/a/b/c.html?x=1&y=2#top", {}, "http://host:81/a/b/c.html?x=1&y=2"},
        {"http://user@host:81/a/b/c.html?x=1&y=2#top",
         {true, true},
         "http://user@host:81/a/b/c.html?x=1&y=2#top"},
        {"http://user:pw@host/f#s", {true, false}, "http://user:pw@host/f"},
        {"http://user:pw@host/f#s", {false, true}, "http://host/f#s"},
        {"http://user@host/", {true, false}, "http://user@host/"},
        {"http://server1", {}, "http://server1/"},
        {"http://host/a/b=c", {}, "http://host/a/b=c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TIdURI(c.input).ComposeUrl(c.options), c.expected);
    }
}

TEST(TIdURIComposeUrl, ComposesPartsWrittenOneByOne)
{
    TIdURI uri;
    uri.Protocol = "http";
    uri.Host = "example.com";
    uri.Port = "8080";
    uri.Path = "/dir/";
    uri.FileName = "index.html";
    uri.Query = "?a=b";
    uri.Password = "pw"; // without a user name no credentials are written
    EXPECT_EQ(uri.ComposeUrl({true, true}), "http://example.com:8080/dir/index.html?a=b");
}

TEST(TIdURIComposeUrl, FailsOnEmptyProtocolFirstThenOnEmptyHost)
{
    TIdURI uri;
    uri.Host = "host";
    try {
        (void)uri.ComposeUrl();
        FAIL() << "composing without a protocol succeeded";
    } catch (const EIdURIException& e) {
        EXPECT_EQ(e.Message(), "Protocol field is empty");
    }

    TIdURI empty("");
    EXPECT_THROW((void)empty.ComposeUrl(), EIdURIException);

    TIdURI protocolOnly;
    protocolOnly.Protocol = "http";
    try {
        (void)protocolOnly.ComposeUrl();
        FAIL() << "composing without a host succeeded";
    } catch (const EIdURIException& e) {
        EXPECT_EQ(e.Message(), "Host field is empty");
    }
}

TEST(TIdURICurrentUrl, StoresTheFullUrlAndGivesItWithoutCredentialsAndFragment)
{
    TIdURI uri("http://user:pw@host:81/a/b.html?x=1#top");
    uri.Port = "82";
    EXPECT_EQ(uri.CurrentUrl(), "http://host:82/a/b.html?x=1");
    EXPECT_EQ(uri.UrlText, "http://user:pw@host:82/a/b.html?x=1#top");
}

TEST(TIdURICurrentUrl, LeavesUrlTextAloneWhenComposingFails)
{
    TIdURI uri("/relative/path");
    EXPECT_THROW((void)uri.CurrentUrl(), EIdURIException);
    EXPECT_EQ(uri.UrlText, "/relative/path");
    EXPECT_EQ(uri.Path, "/relative/");
}

// RFC 3986 section 5.4: every example, normal and abnormal, against its base.
TEST(ResolveUrlReference, GivesTheTargetsOfRfc3986Section5_4)
{
    struct Case
    {
        const char* reference;
        const char* target;
    };
    const Case cases[] = {
        // 5.4.1 normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2 abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    static_assert(std::size(cases) == 42);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("reference '") + c.reference + "'");
        EXPECT_EQ(ResolveUrlReference("http://a/b/c/d;p?q", c.reference), c.target);
    }
}

TEST(TIdURIReferenceParse, TellsEmptyComponentsFromAbsentOnes)
{
    struct Case
    {
        const char* text;
        bool scheme, authority, query, fragment;
        const char* path;
    };
    const Case cases[] = {
        {"http://h/p?#", true, true, true, true, "/p"},
        {"http://h", true, true, false, false, ""},
        {"//h?", false, true, true, false, ""},
        {"?", false, false, true, false, ""},
        {"#", false, false, false, true, ""},
        {"", false, false, false, false, ""},
        {"a:b:c", true, false, false, false, "b:c"},
        {"1a:b", false, false, false, false, "1a:b"}, // a scheme begins with a letter
        {"./a:b", false, false, false, false, "./a:b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TIdURIReference ref = TIdURIReference::Parse(c.text);
        EXPECT_EQ(ref.HasScheme, c.scheme);
        EXPECT_EQ(ref.HasAuthority, c.authority);
        EXPECT_EQ(ref.HasQuery, c.query);
        EXPECT_EQ(ref.HasFragment, c.fragment);
        EXPECT_EQ(ref.Path, c.path);
        EXPECT_EQ(ref.Recompose(), c.text);
    }
}

TEST(PercentEncodeUrlPart, EncodesWhatARequestTargetMayNotHoldAndKeepsEscapes)
{
    struct Case
    {
        std::string text;
        bool inQuery;
        std::string encoded;
    };
    const Case cases[] = {
        {"/b c", false, "/b%20c"},
        {"/\xC3\xA9t\xC3\xA9", false, "/%C3%A9t%C3%A9"},
        {"/a%20b/%7e", false, "/a%20b/%7e"},
        {"/100%/%4g/%", false, "/100%25/%254g/%25"},
        {"/a?b", false, "/a%3Fb"},
        {"x=1&y=/a?b", true, "x=1&y=/a?b"},
        {"q=\"<>{}|^`[]\r\n\t", true, "q=%22%3C%3E%7B%7D%7C%5E%60%5B%5D%0D%0A%09"},
        {"/-._~!$&'()*+,;=:@", false, "/-._~!$&'()*+,;=:@"},
        {std::string("/a\0b", 4), false, "/a%00b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentEncodeUrlPart(c.text, c.inQuery), c.encoded);
    }
}

} // namespace
} // namespace hostrix

namespace hostrix {
namespace {

TEST(ParseHostText, ReadsHostsAsTypedAndNormalisesWhatItKeeps)
{
    struct Case
    {
        std::string text;
        std::string url; // UrlText
        std::string host;
        std::string port;
    };
    const Case cases[] = {
        {"127.0.0.1", "http://127.0.0.1", "127.0.0.1", ""},
        {"  localhost:8080\t", "http://localhost:8080", "localhost", "8080"},
        {"HTTPS://Example.COM:0443/a?b#c", "https://Example.COM:443/a?b#c", "Example.COM", "443"},
        {"[::1]:8080/x", "http://[::1]:8080/x", "[::1]", "8080"},
        {"[2001:DB8::1]", "http://[2001:DB8::1]", "[2001:DB8::1]", ""},
        {"%31%32%37.0.0.1:81", "http://127.0.0.1:81", "127.0.0.1", "81"},
        {"my_host.lan.", "http://my_host.lan.", "my_host.lan.", ""},
        {"a@b@h", "http://a%40b@h", "h", ""},
        {"u:p%40w@h:1/", "http://u:p%40w@h:1/", "h", "1"},
        {"h\\path", "http://h/path", "h", ""},
        {"127.0.0.1:65535", "http://127.0.0.1:65535", "127.0.0.1", "65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TIdURI uri = ParseHostText(c.text);
        EXPECT_EQ(uri.UrlText, c.url);
        EXPECT_EQ(uri.Host, c.host);
        EXPECT_EQ(uri.Port, c.port);
        // Read again, the URL gives the same parts.
        const TIdURI again = ParseHostText(uri.UrlText);
        EXPECT_EQ(again.UrlText, uri.UrlText);
        EXPECT_EQ(again.Host, uri.Host);
        EXPECT_EQ(again.Port, uri.Port);
    }
    EXPECT_EQ(ParseHostText("h", {.DefaultScheme = "https"}).Protocol, "https");
}

TEST(ParseHostText, RefusesWhatNamesNoHostWithTheReason)
{
    struct Case
    {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"", "no host"},
        {"   ", "no host"},
        {"/status", "no host"},
        {":8081", "no host"},
        {"#x", "no host"},
        {"http:///x", "no host"},
        {"user@", "no host"},
        {"::1", "IPv6 addresses go in brackets: [::1]"},
        {"fe80::1:8080", "IPv6 addresses go in brackets: [fe80::1:8080]"},
        {"a:b:c", "more than one ':' in 'a:b:c'"},
        {"[::1%25lo]:8080", "IPv6 addresses with a zone id are not supported: [::1%25lo]"},
        {"[fe80::1%lo]", "with a zone id"},
        {"[::1", "no ']' after the IPv6 address in '[::1'"},
        {"[::1]x", "unexpected text after ']'"},
        {"[127.0.0.1]", "'127.0.0.1' is no IPv6 address"},
        {"127.0.0.1:98616", "port '98616' is not a number from 1 to 65535"},
        {"127.0.0.1:-80", "port '-80'"},
        {"127.0.0.1:0", "port '0'"},
        {"127.0.0.1:abc://", "more than one ':' in '127.0.0.1:abc:'"},
        {"127.0.0.1:99999999999", "port '99999999999'"},
        {"ftp://127.0.0.1:8080/", "unsupported scheme 'ftp' (http and https are supported)"},
        {"WS://h", "unsupported scheme 'WS'"},
        {"a b://h", "unsupported scheme (http and https are supported)"},
        {"999.1.1.1", "'999.1.1.1' is no IPv4 address"},
        {"127.1", "'127.1' is no IPv4 address"},
        {"bad host", "'bad host' is no host name"},
        {"h%2Fx", "'h/x' is no host name"},
        {"h%00", "'h\\x00' is no host name"},
        {"h%0d%0aX-Injected", "'h\\x0D\\x0AX-Injected' is no host name"},
        {"h\x1b[31m:1", "'h\\x1B[31m' is no host name"},
        {"h%zz", "bad percent-encoding in 'h%zz'"},
        {"h%4", "bad percent-encoding"},
        {"host:", "port '' is not a number"},
        {"http://me:s3cret@h:x", "port 'x'"},
        {"http://me:s3cret@:3128", "no host"},
        {"me:s3cret@::1", "IPv6 addresses go in brackets: [::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const TIdURI uri = ParseHostText(c.text);
            ADD_FAILURE() << "parsed as " << uri.UrlText;
        } catch (const EIdInvalidHost& e) {
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
            // Credentials are never quoted.
            EXPECT_EQ(e.Message().find("s3cret"), std::string::npos) << e.Message();
        }
    }
}

TEST(ParseHostText, RulesLimitSchemesPathsCredentialsAndAskForAPort)
{
    const TIdHostTextRules endpoint{
        .Schemes = {"http"}, .AllowPath = false, .AllowCredentials = false, .RequirePort = true};
    EXPECT_EQ(ParseHostText("[::1]:3128/", endpoint).Port, "3128");
    struct Case
    {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"proxy", "no port in 'proxy' (HOST:PORT)"},
        {"proxy:3128/x", "unexpected '/x' after the host"},
        {"me@proxy:3128", "no user name or password belongs here"},
        {"https://proxy:3128", "unsupported scheme 'https' (http is supported)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW(
            {
                try {
                    ParseHostText(c.text, endpoint);
                } catch (const EIdInvalidHost& e) {
                    EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
                    throw;
                }
            },
            EIdInvalidHost);
    }
}

} // namespace
} // namespace hostrix
