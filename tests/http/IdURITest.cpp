#include "http/IdURI.h"

#include "core/IdException.h"

#include <gtest/gtest.h>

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
        {"http://host?x=1", "http", "", "", "host?x=1", "", "/", "", "", ""},
        {"http://host/a/b=c", "http", "", "", "host", "", "/a/", "b", "=c", ""},
        {"http://host/a/b?c=/d=e", "http", "", "", "host", "", "/a/", "b", "?c=/d=e", ""},
        {"http://:secret@host/", "http", "", "", "host", "", "/", "", "", ""},
        {"http://user:pw@host/", "http", "user", "pw", "host", "", "/", "", "", ""},
        {"http://user:a:b@h@x/", "http", "user", "a:b", "h@x", "", "/", "", "", ""},
        {"http://user@host/", "http", "user", "", "host", "", "/", "", "", ""},
        {"ftp://h:21", "ftp", "", "", "h", "21", "/", "", "", ""},
        {"http://h/a#x?y", "http", "", "", "h", "", "/", "a", "?y", "x"},
        {"http://h/p?a#b#c", "http", "", "", "h", "", "/", "p", "?a", "b#c"},
        // The relative form: no leading "/" is added and the file name keeps its "#".
        {"/a/b.html#f", "", "", "", "", "", "/a/", "b.html#f", "", ""},
        {"/a/b.html?x#f", "", "", "", "", "", "/a/", "b.html", "?x", "f"},
        {"a/b=c/d", "", "", "", "", "", "a/", "b", "=c/d", ""},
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

} // namespace
} // namespace hostrix
