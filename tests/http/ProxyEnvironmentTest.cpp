// The choice of a query's proxy from the command line and the environment, without a network.
#include "http/ProxyEnvironment.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace hostrix {
namespace {

TEST(NoProxyMatches, NamesDomainsAddressesAndBlocks)
{
    struct Case
    {
        const char* host;
        const char* list;
        bool expected;
    };
    const std::vector<Case> cases = {
        // names and domain suffixes
        {"localhost", "localhost", true},
        {"LocalHost", "localhost", true},
        {"example.com", "example.com", true},
        {"www.example.com", "example.com", true},
        {"www.example.com", ".example.com", true},
        {"example.com", ".example.com", true},
        {"badexample.com", "example.com", false},
        {"badexample.com", ".example.com", false},
        {"example.com", "www.example.com", false},
        {"example.com.", "example.com", true},
        {"www.example.com", "example.com.", true},
        {"example.org", "example.com", false},
        {"a.b.example.com", "b.example.com", true},
        // lists: commas, blanks, empty entries
        {"two.test", "one.test,two.test", true},
        {"two.test", " one.test , two.test ", true},
        {"two.test", "one.test two.test", true},
        {"two.test", ",,one.test,,two.test,", true},
        {"three.test", "one.test,two.test", false},
        {"anything", "", false},
        // the wildcard names every host only as the whole list
        {"anything.test", "*", true},
        {"127.0.0.1", " * ", true},
        {"::1", "*", true},
        {"anything.test", "*.test", false},
        {"anything.test", "one.test,*", false},
        // IPv4 addresses and blocks
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"127.0.0.2", "127.0.0.0/8", true},
        {"128.0.0.1", "127.0.0.0/8", false},
        {"10.1.2.3", "10.1.2.0/24", true},
        {"10.1.3.3", "10.1.2.0/24", false},
        {"192.168.1.130", "192.168.1.128/25", true},
        {"192.168.1.127", "192.168.1.128/25", false},
        {"8.8.8.8", "0.0.0.0/0", true},
        {"127.0.0.1", "127.0.0.1/33", false},
        {"127.0.0.1", "127.0.0.1/x", false},
        {"127.0.0.1", "localhost", false}, // never resolved
        {"127.0.0.1", "0.0.1", false},     // no suffix match for addresses
        {"localhost", "127.0.0.1", false},
        // IPv6 literals and blocks, with and without brackets on either side
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"::1", "[::1]", true},
        {"[::1]", "[::1]", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"::2", "::1", false},
        {"2001:db8::5", "2001:db8::/32", true},
        {"[2001:db9::5]", "2001:db8::/32", false},
        {"fe80::1", "fe80::/10", true},
        {"febf::1", "fe80::/10", true},
        {"fec0::1", "fe80::/10", false},
        {"::1", "::1/129", false},
        {"::ffff:127.0.0.1", "127.0.0.1", false}, // families never mix
        {"127.0.0.1", "::ffff:127.0.0.1", false},
        {"::1", "127.0.0.0/8", false},
        {"2001:db8::1", "localhost,2001:db8::1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " in '" + c.list + "'");
        EXPECT_EQ(NoProxyMatches(c.host, c.list), c.expected);
    }
}

TEST(ParseProxyUrl, ReadsSchemeCredentialsHostAndPort)
{
    struct Case
    {
        const char* text;
        TProxyKind kind;
        const char* host;
        int port;
        bool hasUser;
        std::string user;
        std::string password;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:3128", pkHttp, "127.0.0.1", 3128, false, "", "",
         "http://127.0.0.1:3128"},
        {"127.0.0.1:3128", pkHttp, "127.0.0.1", 3128, false, "", "", "http://127.0.0.1:3128"},
        {"HTTP://localhost:3128/", pkHttp, "localhost", 3128, false, "", "",
         "http://localhost:3128"},
        {"http://localhost", pkHttp, "localhost", 1080, false, "", "", "http://localhost:1080"},
        {"  http://localhost:8  ", pkHttp, "localhost", 8, false, "", "", "http://localhost:8"},
        {"socks4://127.0.0.1:1080", pkSocks4, "127.0.0.1", 1080, false, "", "",
         "socks4://127.0.0.1:1080"},
        {"socks4a://127.0.0.1:1", pkSocks4A, "127.0.0.1", 1, false, "", "",
         "socks4a://127.0.0.1:1"},
        {"socks5://127.0.0.1:65535", pkSocks5, "127.0.0.1", 65535, false, "", "",
         "socks5://127.0.0.1:65535"},
        {"socks5h://localhost:9050", pkSocks5, "localhost", 9050, false, "", "",
         "socks5h://localhost:9050"},
        {"http://[::1]:3128", pkHttp, "::1", 3128, false, "", "", "http://[::1]:3128"},
        {"socks5://[2001:db8::1]", pkSocks5, "2001:db8::1", 1080, false, "", "",
         "socks5://[2001:db8::1]:1080"},
        {"http://me:pw@127.0.0.1:3128", pkHttp, "127.0.0.1", 3128, true, "me", "pw",
         "http://127.0.0.1:3128"},
        {"http://me@127.0.0.1:3128", pkHttp, "127.0.0.1", 3128, true, "me", "",
         "http://127.0.0.1:3128"},
        {"http://a%40b:p%3Aw%25@localhost:1", pkHttp, "localhost", 1, true, "a@b", "p:w%",
         "http://localhost:1"},
        {"http://me:p@ss@localhost:1", pkHttp, "localhost", 1, true, "me", "p@ss",
         "http://localhost:1"},
        {"http://me:pw@localhost:1/a@b?c", pkHttp, "localhost", 1, true, "me", "pw",
         "http://localhost:1"},
        {"http://localhost:1/me@other:2", pkHttp, "localhost", 1, false, "", "",
         "http://localhost:1"},
        {"socks5://u:p@[::1]:1080", pkSocks5, "::1", 1080, true, "u", "p", "socks5://[::1]:1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TProxyServer server;
        ASSERT_EQ(ParseProxyUrl(c.text, server), "");
        EXPECT_EQ(server.Kind, c.kind);
        EXPECT_EQ(server.Host, c.host);
        EXPECT_EQ(server.Port, c.port);
        EXPECT_EQ(server.HasUser, c.hasUser);
        EXPECT_EQ(server.Username, c.user);
        EXPECT_EQ(server.Password, c.password);
        EXPECT_EQ(server.Shown(), c.shown);
    }
}

TEST(ParseProxyUrl, RefusesWhatItCannotUseWithoutQuotingCredentials)
{
    struct Case
    {
        const char* text;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"", "empty proxy URL"},
        {"https://s3cret@localhost:443",
         "unsupported proxy scheme 'https' (http, socks4, socks4a, socks5 and socks5h are "
         "supported)"},
        {"ftp://localhost", "unsupported proxy scheme 'ftp' (http, socks4, socks4a, socks5 and "
                            "socks5h are supported)"},
        {"http://me:s3cret@localhost:0", "the proxy's port must be 1 to 65535"},
        {"http://me:s3cret@localhost:65536", "the proxy's port must be 1 to 65535"},
        {"http://me:s3cret@localhost:", "the proxy's port must be 1 to 65535"},
        {"http://me:s3cret@localhost:80x", "the proxy's port must be 1 to 65535"},
        {"http://me:s3cret@:3128", "no proxy host"},
        {"http://me:s3cret%zz@localhost:3128", "bad percent-encoding in the proxy's credentials"},
        {"http://me:s3cret%4@localhost:3128", "bad percent-encoding in the proxy's credentials"},
        {"http://::1:3128", "an IPv6 proxy address must be written in brackets"},
        {"http://[::1:3128", "no ']' after the proxy's IPv6 address"},
        {"http://[localhost]:3128", "the proxy's host in brackets is no IPv6 address"},
        {"http://[::1]x", "unexpected text after the proxy's IPv6 address"},
        {"http://[::1]:", "the proxy's port must be 1 to 65535"},
        {"http://local host:3128", "bad proxy host name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TProxyServer server;
        server.Host = "kept";
        const std::string fault = ParseProxyUrl(c.text, server);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(fault.find("s3cret"), std::string::npos);
        EXPECT_EQ(server.Host, "kept");
    }
}

// An environment given as a table.
TEnvironmentLookup Environment(std::map<std::string, std::string> AVariables)
{
    return [variables = std::move(AVariables)](const char* AName) -> const char* {
        const auto found = variables.find(AName);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

// "kind host:port (source)" of a route, or "direct (source)".
std::string Describe(const TProxyRoute& ARoute)
{
    if (ARoute.Direct()) {
        return "direct (" + ARoute.Source + ")";
    }
    std::string text;
    for (const TProxyServer* server : {&ARoute.Socks, &ARoute.Http}) {
        if (server->Kind != pkNone) {
            text += (text.empty() ? "" : " then ") + server->Shown();
        }
    }
    return text + " (" + ARoute.Source + ")";
}

TEST(ProxyChoice, FollowsCurlsVariablesAndNoProxyLists)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> noProxyOption;
        const char* scheme;
        const char* host;
        std::string route;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, {}, "http", "h.test", "direct ()"},
        {"http_proxy for http",
         {{"http_proxy", "http://127.0.0.1:3128"}},
         {},
         "http",
         "h.test",
         "http://127.0.0.1:3128 (http_proxy)"},
        {"http_proxy is not for https",
         {{"http_proxy", "http://127.0.0.1:3128"}},
         {},
         "https",
         "h.test",
         "direct ()"},
        {"upper-case HTTP_PROXY is never read",
         {{"HTTP_PROXY", "http://127.0.0.1:3128"}},
         {},
         "http",
         "h.test",
         "direct ()"},
        {"https_proxy for https",
         {{"https_proxy", "http://127.0.0.1:1"}, {"HTTPS_PROXY", "http://127.0.0.1:2"}},
         {},
         "HTTPS",
         "h.test",
         "http://127.0.0.1:1 (https_proxy)"},
        {"HTTPS_PROXY for https",
         {{"HTTPS_PROXY", "http://127.0.0.1:2"}},
         {},
         "https",
         "h.test",
         "http://127.0.0.1:2 (HTTPS_PROXY)"},
        {"all_proxy when the scheme's own is not set",
         {{"all_proxy", "socks5://127.0.0.1:1080"}, {"ALL_PROXY", "socks4://127.0.0.1:1"}},
         {},
         "http",
         "h.test",
         "socks5://127.0.0.1:1080 (all_proxy)"},
        {"ALL_PROXY for https",
         {{"ALL_PROXY", "socks4a://127.0.0.1:1"}},
         {},
         "https",
         "h.test",
         "socks4a://127.0.0.1:1 (ALL_PROXY)"},
        {"the scheme's own beats all_proxy",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"all_proxy", "socks5://127.0.0.1:1080"}},
         {},
         "http",
         "h.test",
         "http://127.0.0.1:3128 (http_proxy)"},
        {"an empty variable names no proxy",
         {{"https_proxy", ""},
          {"HTTPS_PROXY", "http://127.0.0.1:2"},
          {"all_proxy", "socks5://127.0.0.1:3"}},
         {},
         "https",
         "h.test",
         "socks5://127.0.0.1:3 (all_proxy)"},
        {"no_proxy exempts a host",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "h.test"}},
         {},
         "http",
         "www.h.test",
         "direct (no_proxy)"},
        {"NO_PROXY exempts a host",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"NO_PROXY", "127.0.0.0/8"}},
         {},
         "http",
         "127.0.0.5",
         "direct (NO_PROXY)"},
        {"no_proxy beats NO_PROXY",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "a.test"}, {"NO_PROXY", "h.test"}},
         {},
         "http",
         "h.test",
         "http://127.0.0.1:3128 (http_proxy)"},
        {"--noproxy replaces NO_PROXY",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"NO_PROXY", "h.test"}},
         "other.test",
         "http",
         "h.test",
         "http://127.0.0.1:3128 (http_proxy)"},
        {"--noproxy '' exempts nothing",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "*"}},
         "",
         "http",
         "h.test",
         "http://127.0.0.1:3128 (http_proxy)"},
        {"--noproxy '*'",
         {{"all_proxy", "socks5://127.0.0.1:1080"}},
         "*",
         "https",
         "h.test",
         "direct (--noproxy)"},
        {"--noproxy '*' ignores a broken variable",
         {{"http_proxy", "ftp://127.0.0.1"}},
         "*",
         "http",
         "h.test",
         "direct ()"},
        {"a host not listed keeps its proxy",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "localhost,::1"}},
         {},
         "http",
         "127.0.0.1",
         "http://127.0.0.1:3128 (http_proxy)"},
        {"an IPv6 host in brackets is exempted",
         {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "localhost,::1"}},
         {},
         "http",
         "[::1]",
         "direct (no_proxy)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProxyChoice choice;
        ASSERT_EQ(choice.Configure({}, {}, "", c.noProxyOption, Environment(c.env)), "");
        EXPECT_EQ(Describe(choice.RouteFor(c.scheme, c.host)), c.route);
    }
}

TEST(ProxyChoice, CommandLineProxiesReplaceTheEnvironment)
{
    const auto env = Environment({{"http_proxy", "http://127.0.0.1:1"},
                                  {"all_proxy", "socks5://127.0.0.1:2"},
                                  {"no_proxy", "h.test"}});
    TProxyServer http;
    ASSERT_EQ(ParseProxyUrl("127.0.0.1:3128", http), "");
    TProxyServer socks;
    ASSERT_EQ(ParseProxyUrl("socks5://127.0.0.1:1080", socks), "");

    TProxyChoice choice;
    ASSERT_EQ(choice.Configure(http, {}, "", {}, env), "");
    // NO_PROXY belongs to the environment's proxies: the option's proxy takes every host.
    EXPECT_EQ(Describe(choice.RouteFor("http", "h.test")), "http://127.0.0.1:3128 (--proxy)");
    EXPECT_EQ(Describe(choice.RouteFor("https", "h.test")), "http://127.0.0.1:3128 (--proxy)");
    EXPECT_FALSE(choice.MayUseSocks());

    ASSERT_EQ(choice.Configure(http, socks, "--socks5", std::string("h.test"), env), "");
    EXPECT_EQ(Describe(choice.RouteFor("http", "x.test")),
              "socks5://127.0.0.1:1080 then http://127.0.0.1:3128 (--proxy, --socks5)");
    EXPECT_EQ(Describe(choice.RouteFor("http", "h.test")), "direct (--noproxy)");
    EXPECT_TRUE(choice.MayUseSocks());

    // A broken variable does not matter when the options name the proxy.
    ASSERT_EQ(choice.Configure({}, socks, "--socks5", {}, Environment({{"http_proxy", "ftp://x"}})),
              "");
    EXPECT_EQ(Describe(choice.RouteFor("http", "x.test")), "socks5://127.0.0.1:1080 (--socks5)");
}

TEST(ProxyChoice, NamesTheVariableThatHoldsNoUsableProxy)
{
    struct Case
    {
        std::map<std::string, std::string> env;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {{{"http_proxy", "https://me:s3cret@localhost"}},
         "http_proxy: unsupported proxy scheme 'https' (http, socks4, socks4a, socks5 and socks5h "
         "are supported)"},
        {{{"HTTPS_PROXY", "http://me:s3cret@localhost:99999"}},
         "HTTPS_PROXY: the proxy's port must be 1 to 65535"},
        {{{"ALL_PROXY", "socks5://[::1"}}, "ALL_PROXY: no ']' after the proxy's IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TProxyChoice choice;
        EXPECT_EQ(choice.Configure({}, {}, "", {}, Environment(c.env)), c.fault);
    }
    TProxyChoice choice;
    EXPECT_EQ(choice.Configure({}, {}, "", {}, Environment({})), "");
    EXPECT_FALSE(choice.MayUseProxy());
}

} // namespace
} // namespace hostrix
