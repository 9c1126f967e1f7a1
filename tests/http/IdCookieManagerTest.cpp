#include "http/IdCookieManager.h"

#include "core/IdException.h"
#include "http/IdURI.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPast = "Thu, 01 Jan 2004 00:00:00 GMT";
constexpr const char* kFuture = "Fri, 01 Jan 2100 00:00:00 GMT";
constexpr const char* kFileHeader = "# Netscape HTTP Cookie File\n"
                                    "# Written by Hostrix in the cookie file format of curl.\n\n";

class CookieManager : public ::testing::Test
{
protected:
    // The "Cookie" value for a request to host and directory path.
    std::string HeaderFor(const std::string& host, const std::string& path, bool secure = false)
    {
        TIdURI url;
        url.Protocol = secure ? "https" : "http";
        url.Host = host;
        url.Path = path;
        return manager.CookieHeaderFor(url, secure);
    }

    TIdCookieManager manager;
};

TEST_F(CookieManager, OrdersByPathThenByFilingOrder)
{
    manager.AddServerCookie("a=1; path=/", "server1");
    manager.AddServerCookie("b=2; path=/", "server1");
    manager.AddServerCookie("c=3; path=/docs/", "server1");
    EXPECT_EQ(HeaderFor("server1", "/docs/"), "c=3; b=2; a=1");
    EXPECT_EQ(HeaderFor("server1", "/"), "b=2; a=1");
    EXPECT_EQ(HeaderFor("server1", "/doc"), "b=2; a=1");

    // Among equal paths the domain filed first comes first.
    manager.AddServerCookie("d=4; path=/; domain=.server1.net", "www.server1.net");
    manager.AddServerCookie("e=5; path=/", "www.server1.net");
    manager.AddServerCookie("f=6; path=/a/b/", "www.server1.net");
    EXPECT_EQ(HeaderFor("www.server1.net", "/a/b/c/"), "f=6; d=4; e=5");
}

TEST_F(CookieManager, SendsToTheDomainItsHostMaySet)
{
    manager.AddServerCookie("host=1; path=/", "server1");
    manager.AddServerCookie("dom=2; path=/; domain=.example.com", "www.example.com");
    manager.AddServerCookie("ip=3; path=/", "192.168.1.20");
    struct Case
    {
        std::string host;
        std::string header;
    };
    const Case cases[] = {
        {"server1", "host=1"},        {"SERVER1", "host=1"},    {"www.server1", "host=1"},
        {"notserver1", ""},           {"server1.com", ""},      {"www.example.com", "dom=2"},
        {"a.b.example.com", "dom=2"}, {"example.com", "dom=2"}, {"badexample.com", ""},
        {"192.168.1.20", "ip=3"},     {"192.168.1.2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(HeaderFor(c.host, "/"), c.header);
    }
}

// An address, IPv4 or IPv6, has no domain above it: its cookies go to that address only,
// and no domain cookie of a name reaches it.
TEST_F(CookieManager, AddressesMatchOnlyThemselves)
{
    manager.AddServerCookie("v6=1; path=/", "[::1]");
    manager.AddServerCookie("wide=2; path=/; domain=.0.0.1]", "[::ffff:10.0.0.1]");
    manager.AddServerCookie("same=3; path=/; domain=[::ffff:10.0.0.1]", "[::ffff:10.0.0.1]");
    manager.AddServerCookie("named=4; path=/; domain=.0.0.1", "www.0.0.1");
    struct Case
    {
        std::string host;
        std::string header;
    };
    const Case cases[] = {
        {"[::1]", "v6=1"},
        {"[::2]", ""},
        {"[::ffff:10.0.0.1]", "same=3"},
        {"[::FFFF:10.0.0.1]", "same=3"},
        {"[::ffff:20.0.0.1]", ""},
        {"web.0.0.1", "named=4"},
        {"127.0.0.1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(HeaderFor(c.host, "/"), c.header);
    }
}

TEST_F(CookieManager, DropsCookieForAnotherSiteAndKeepsTheFiledOne)
{
    manager.AddServerCookie("sid=1; path=/", "www.example.com");
    for (const std::string domain : {".other.com", "other.com", ".com", "example.com",
                                     ".www.example.com", "notwww.example.com"}) {
        SCOPED_TRACE(domain);
        manager.AddServerCookie("sid=2; path=/; domain=" + domain, "www.example.com");
        EXPECT_EQ(manager.CookieCollection().Count(), 1);
        EXPECT_EQ(HeaderFor("www.example.com", "/"), "sid=1");
        EXPECT_EQ(HeaderFor("www.other.com", "/"), "");
    }
}

TEST_F(CookieManager, NewCookieHandlerMayRefuse)
{
    std::vector<std::string> seen;
    manager.OnNewCookie = [&](TIdCookieManager* sender, TIdCookieRFC2109* cookie, bool& accept) {
        EXPECT_EQ(sender, &manager);
        EXPECT_TRUE(accept);
        seen.push_back(cookie->CookieName + "@" + cookie->CookieDomain +
                       (dynamic_cast<TIdCookieRFC2965*>(cookie) ? " 2965" : ""));
        accept = cookie->CookieName != "track";
    };
    manager.AddServerCookie("keep=1; path=/", "server1");
    manager.AddServerCookie("track=1; path=/", "server1");
    manager.AddServerCookie2("track=2; path=/; Version=1", "server1");
    manager.AddServerCookie2("v2=1; path=/; Version=1", "server1");
    manager.AddServerCookie("refused=1; domain=.elsewhere.org", "server1");

    EXPECT_EQ(seen, (std::vector<std::string>{"keep@server1", "track@server1", "track@server1 2965",
                                              "v2@server1 2965"}));
    EXPECT_EQ(manager.CookieCollection().Count(), 2);
    EXPECT_EQ(HeaderFor("server1", "/"), "v2=1; keep=1");
}

TEST_F(CookieManager, SelectsByPathPrefixAndSecureFlag)
{
    manager.AddServerCookie("nopath=1", "server1", "/d1/page");
    manager.AddServerCookie("upper=1; path=/Docs/", "server1");
    manager.AddServerCookie("quoted=1; path=\"/docs/\"", "server1");
    manager.AddServerCookie("empty=; path=/", "server1");
    manager.AddServerCookie("tls=1; path=/; secure", "server1");
    EXPECT_EQ(manager.CookieCollection().Count(), 5);

    EXPECT_EQ(HeaderFor("server1", "/docs/"), "quoted=1");
    EXPECT_EQ(HeaderFor("server1", "/docs/", true), "quoted=1; tls=1");
    EXPECT_EQ(HeaderFor("server1", "/Docs/x/", true), "upper=1; tls=1");
    EXPECT_EQ(HeaderFor("server1", ""), "");
    EXPECT_EQ(HeaderFor("other", "/", true), "");
}

// RFC 6265 section 5.1.4: a cookie without a path gets the directory of the request that
// set it; a path matches itself and the paths below it at a "/" boundary, case-sensitively.
TEST_F(CookieManager, PathsDefaultAndMatchAsBrowsersDo)
{
    manager.AddServerCookie("dflt=1", "server1", "/d1/page");
    manager.AddServerCookie("exact=2; Path=/d1/page", "server1", "/");
    manager.AddServerCookie("dir=3; Path=/d2/", "server1", "/");
    struct Case
    {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/d1", "dflt=1"},
        {"/d1/", "dflt=1"},
        {"/d1/page", "exact=2; dflt=1"},
        {"/d1/page/x", "exact=2; dflt=1"},
        {"/d1/pagex", "dflt=1"},
        {"/d1x/y", ""},
        {"/D1/page", ""},
        {"/", ""},
        {"/d2/", "dir=3"},
        {"/d2/x", "dir=3"},
        {"/d2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HeaderFor("server1", c.path), c.expected);
    }
}

TEST_F(CookieManager, DefaultPathIsTheDirectoryOfTheRequestPath)
{
    struct Case
    {
        std::string value;
        std::string requestPath;
        std::string path;
    };
    const Case cases[] = {
        {"a=1", "/d1/page", "/d1"},
        {"a=1", "/d1/d2/", "/d1/d2"},
        {"a=1", "/page", "/"},
        {"a=1", "/", "/"},
        {"a=1", "", "/"},
        {"a=1", "page", "/"},
        {"a=1; path=rel/x", "/d1/page", "/d1"}, // not absolute: the default
        {"a=1; path=", "/d1/page", "/d1"},
        {"a=1; path=/given", "/d1/page", "/given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + " from " + c.requestPath);
        TIdCookieManager own;
        own.AddServerCookie(c.value, "server1", c.requestPath);
        ASSERT_EQ(own.CookieCollection().Count(), 1);
        EXPECT_EQ(own.CookieCollection().Items(0)->CookiePath, c.path);
    }
}

TEST_F(CookieManager, ExpiredCookiesGoBeforeSelection)
{
    manager.AddServerCookie(std::string("old=1; path=/; expires=") + kPast, "server1");
    manager.AddServerCookie(std::string("later=1; path=/; expires=") + kFuture, "server1");
    manager.AddServerCookie("session=1; path=/", "server1");
    EXPECT_EQ(manager.CookieCollection().Count(), 3);
    EXPECT_EQ(HeaderFor("server1", "/"), "session=1; later=1");
    EXPECT_EQ(manager.CookieCollection().Count(), 2);

    // A server deletes a cookie by sending it again with a past date.
    manager.AddServerCookie(std::string("session=deleted; path=/; expires=") + kPast, "server1");
    EXPECT_EQ(HeaderFor("server1", "/"), "later=1");
    EXPECT_EQ(manager.CookieCollection().Count(), 1);

    // Domain lines stay when their list empties; filing there again works.
    manager.AddServerCookie(std::string("later=; path=/; expires=") + kPast, "server1");
    manager.PurgeExpired();
    EXPECT_EQ(manager.CookieCollection().Count(), 0);
    manager.AddServerCookie("back=1; path=/", "server1");
    EXPECT_EQ(HeaderFor("server1", "/"), "back=1");
}

// RFC 6265 section 5.3, step 11: a cookie is told by its domain, name and path. The same
// name (in any case) and path replaces the filed cookie in its place; another path is another
// cookie, which servers set on purpose ("tok" for the site and another for /app).
TEST_F(CookieManager, SameNameAndPathReplaceInPlaceAndAnotherPathIsAnotherCookie)
{
    manager.AddServerCookie("a=1; path=/", "server1");
    manager.AddServerCookie("b=2; path=/", "server1");
    manager.AddServerCookie("A=9; path=/", "server1");
    EXPECT_EQ(HeaderFor("server1", "/"), "b=2; A=9");
    EXPECT_EQ(manager.CookieCollection().Count(), 2);

    manager.AddServerCookie("tok=site; path=/", "server1");
    manager.AddServerCookie("tok=app; path=/app", "server1");
    EXPECT_EQ(HeaderFor("server1", "/"), "tok=site; b=2; A=9");
    EXPECT_EQ(HeaderFor("server1", "/app/x"), "tok=app; tok=site; b=2; A=9");
    manager.AddServerCookie("tok=app2; path=/app", "server1");
    EXPECT_EQ(HeaderFor("server1", "/app/x"), "tok=app2; tok=site; b=2; A=9");
    EXPECT_EQ(manager.CookieCollection().Count(), 4);

    // A cookie with the same name for another domain is another cookie.
    manager.AddServerCookie("a=7; path=/", "www.server1");
    EXPECT_EQ(manager.CookieCollection().Count(), 5);

    // So it is in a cookie file, and the file written keeps both.
    const std::string lines = "server2\tFALSE\t/\tFALSE\t0\ttok\tsite\n"
                              "server2\tFALSE\t/app\tFALSE\t0\ttok\tapp\n";
    TIdCookieManager loaded;
    EXPECT_TRUE(loaded.LoadCookieText(lines).empty());
    EXPECT_EQ(loaded.CookieHeaderFor(TIdURI("http://server2/app/x"), false), "tok=app; tok=site");
    EXPECT_EQ(loaded.CookieFileText(), std::string(kFileHeader) + lines);
}

// A value that does not parse (a "Port" list that is no list of numbers, RFC 2965 section
// 3.3.2) is refused like any cookie the store does not take: nothing raises, nothing is filed.
TEST_F(CookieManager, ValueThatFailsToParseIsRefusedAndLeavesTheStoreAsItWas)
{
    manager.AddServerCookie2("p=1; path=/; Port=\"80\"", "server1");
    for (const char* value :
         {"p=2; path=/; Port=\"http\"", "a=b; Port=\"x\"", "c=d; Port=\"81,\""}) {
        SCOPED_TRACE(value);
        EXPECT_NO_THROW(manager.AddServerCookie2(value, "server1"));
        EXPECT_EQ(manager.CookieCollection().Count(), 1);
        EXPECT_EQ(HeaderFor("server1", "/"), "p=1");
    }

    // A handler that fails does not leave its cookie behind either; its failure passes on.
    manager.OnNewCookie = [](TIdCookieManager*, TIdCookieRFC2109*, bool&) {
        throw EIdException("refused by handler");
    };
    EXPECT_THROW(manager.AddServerCookie("q=1; path=/", "server1"), EIdException);
    EXPECT_EQ(manager.CookieCollection().Count(), 1);
}

// RFC 6265bis section 5.6: a cookie whose text holds a control byte other than HTAB is
// refused, from a server and from a cookie file; one that reaches the store otherwise is
// neither sent (a CR LF would start a header line of its own) nor written to a file.
TEST_F(CookieManager, ControlBytesAreRefusedAndNeverSent)
{
    struct Case
    {
        const char* name;
        char byte;
    } cases[] = {{"CR", '\r'},    {"LF", '\n'},     {"NUL", '\0'},    {"ESC", '\x1b'},
                 {"DEL", '\x7f'}, {"0x01", '\x01'}, {"0x1F", '\x1f'}, {"VT", '\v'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdCookieManager store;
        const std::string bad(1, c.byte);
        store.AddServerCookie("cr=a" + bad + "X-Injected: yes; path=/", "server1");
        store.AddServerCookie("n" + bad + "m=v; path=/", "server1");
        store.AddServerCookie2("v2=a" + bad + "b; path=/", "server1");
        store.AddServerCookie("ok=1; path=/; comment=x" + bad, "server1");
        EXPECT_EQ(store.CookieCollection().Count(), 0);

        if (c.byte != '\n') { // an LF ends the line of a cookie file
            const std::vector<TIdCookieFileProblem> problems =
                store.LoadCookieText("server1\tFALSE\t/\tFALSE\t0\tfile\ta" + bad + "b\n" +
                                     "server1\tFALSE\t/\tFALSE\t0\tfi" + bad + "le\tv\n" +
                                     "server1\tFALSE\t/p" + bad + "\tFALSE\t0\tpath\tv\n");
            ASSERT_EQ(problems.size(), 3u);
            for (const TIdCookieFileProblem& problem : problems) {
                EXPECT_EQ(problem.Reason, "a field holds a control byte");
            }
            EXPECT_EQ(store.CookieCollection().Count(), 0);
        }

        // Filed by a program that set the fields itself.
        TIdCookieRFC2109* direct = store.CookieCollection().NewRfc2109Cookie();
        direct->CookieDomain = "server1";
        direct->CookiePath = "/";
        direct->CookieName = "direct";
        direct->CookieValue = "a" + bad + "Set-Cookie: b";
        store.CookieCollection().InsertCookie(direct);
        EXPECT_EQ(store.CookieHeaderFor(TIdURI("http://server1/"), false), "");
        EXPECT_EQ(store.CookieFileText(), kFileHeader);
    }
    // HTAB is no control byte here (RFC 6265bis section 5.6).
    manager.AddServerCookie("tab=a\tb; path=/", "server1");
    EXPECT_EQ(HeaderFor("server1", "/"), "tab=a\tb");
}

TEST_F(CookieManager, KeepsAtMostFiftyCookiesPerDomainDroppingTheOldest)
{
    for (int i = 0; i < 60; ++i) {
        manager.AddServerCookie("c" + std::to_string(i) + "=v; path=/", "a.example");
    }
    manager.AddServerCookie("c59=new; path=/", "a.example"); // a replacement is no new cookie
    manager.AddServerCookie("other=1; path=/", "b.example");
    EXPECT_EQ(manager.CookieCollection().Count(), 51);
    const std::string header = HeaderFor("a.example", "/");
    EXPECT_EQ(header.find("c9="), std::string::npos);
    EXPECT_EQ(header.find("c10=v"), header.rfind("c10=v"));
    EXPECT_NE(header.find("c10=v"), std::string::npos);
    EXPECT_EQ(header.rfind("c59=new", 0), 0u) << header; // most recently filed name first
    EXPECT_EQ(HeaderFor("b.example", "/"), "other=1");
}

TEST_F(CookieManager, KeepsAtMostThreeThousandCookiesDroppingTheOldest)
{
    // 70 domains of 50 cookies: the first ten domains go, oldest first.
    for (int d = 0; d < 70; ++d) {
        for (int i = 0; i < 50; ++i) {
            manager.AddServerCookie("c" + std::to_string(i) + "=" + std::to_string(d) + "; path=/",
                                    "d" + std::to_string(d) + ".example");
        }
    }
    EXPECT_EQ(manager.CookieCollection().Count(), 3000);
    EXPECT_EQ(HeaderFor("d9.example", "/"), "");
    EXPECT_NE(HeaderFor("d10.example", "/").find("c0=10"), std::string::npos);
    EXPECT_NE(HeaderFor("d69.example", "/").find("c49=69"), std::string::npos);
}

TEST_F(CookieManager, ForgetsDomainsThatNoLongerHoldCookies)
{
    // One cookie per domain: after 3000 the oldest domain empties with each new one.
    constexpr int kDomains = 7000;
    for (int d = 0; d < kDomains; ++d) {
        manager.AddServerCookie("c=" + std::to_string(d) + "; path=/",
                                "d" + std::to_string(d) + ".example");
    }
    EXPECT_EQ(manager.CookieCollection().Count(), 3000);
    {
        TIdDomainIndexLock lock(manager.CookieCollection(), iaRead);
        EXPECT_LE(lock.Index().Count(), 2 * TIdCookies::MaxCookies);
    }
    EXPECT_EQ(HeaderFor("d3999.example", "/"), "");
    EXPECT_EQ(HeaderFor("d4000.example", "/"), "c=4000");
    // A domain that kept its line through the clean-up is still found when filing.
    manager.AddServerCookie("c=again; path=/", "D4000.example");
    EXPECT_EQ(HeaderFor("d4000.example", "/"), "c=again");
    EXPECT_EQ(manager.CookieCollection().Count(), 3000);
}

TEST_F(CookieManager, RefusesACookieOverFourKibibytes)
{
    const auto cookie = [](const std::string& name, std::size_t size) {
        const std::string head = name + "=";
        const std::string tail = "; path=/";
        return head + std::string(size - head.size() - tail.size(), 'v') + tail;
    };
    manager.AddServerCookie(cookie("fits", 4096), "a.example");
    manager.AddServerCookie(cookie("big", 4097), "a.example");
    EXPECT_EQ(manager.CookieCollection().Count(), 1);
    EXPECT_EQ(HeaderFor("a.example", "/").rfind("fits=vvv", 0), 0u);
}

TEST(CookieManagerEvents, CreateAndDestroyCarryTheStore)
{
    TIdCookies* created = nullptr;
    std::vector<std::string> atDestroy;
    {
        TIdCookieManager manager(nullptr, [&](TIdCookieManager* sender, TIdCookies* cookies) {
            EXPECT_NE(sender, nullptr);
            created = cookies;
        });
        EXPECT_EQ(created, &manager.CookieCollection());
        manager.OnDestroy = [&](TIdCookieManager* sender, TIdCookies* cookies) {
            EXPECT_EQ(sender, &manager);
            for (int i = 0; i < cookies->Count(); ++i) {
                atDestroy.push_back(cookies->Items(i)->CookieName);
            }
        };
        manager.AddServerCookie("kept=1; path=/", "server1");
        manager.AddServerCookie(std::string("old=1; path=/; expires=") + kPast, "server1");
    }
    // Expired cookies are dropped before OnDestroy, the others after it.
    EXPECT_EQ(atDestroy, (std::vector<std::string>{"kept"}));

    TComponent owner;
    auto* owned = TComponent::Create<TIdCookieManager>(owner);
    EXPECT_EQ(owned->Owner(), &owner);
    EXPECT_TRUE(owned->CookieHeaderFor(TIdURI("http://server1/"), false).empty());
}

// Several threads file, replace, expire and select cookies on one manager at once.
TEST(CookieManagerThreads, FilingAndSelectingFromSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    constexpr int kShared = 8;
    TIdCookieManager manager;
    std::atomic<int> newCookies{0};
    manager.OnNewCookie = [&](TIdCookieManager*, TIdCookieRFC2109*, bool& accept) {
        newCookies.fetch_add(1);
        accept = true;
    };

    auto work = [&](int t) {
        const std::string host = "host" + std::to_string(t) + ".example.com";
        std::vector<std::string> failures;
        for (int i = 0; i < kPerThread; ++i) {
            const std::string own = "c" + std::to_string(i) + "=" + std::to_string(t);
            manager.AddServerCookie(own + "; path=/", host);
            manager.AddServerCookie("s" + std::to_string(i % kShared) + "=" + std::to_string(t) +
                                        "; path=/; domain=.example.com",
                                    host);
            manager.AddServerCookie2("gone" + std::to_string(i) + "=1; path=/; expires=" + kPast,
                                     host);
            const std::string header =
                manager.CookieHeaderFor(TIdURI("http://" + host + "/"), false);
            // Equal paths: where the shared domain stands depends on which thread filed first.
            if (("; " + header + ";").find("; " + own + ";") == std::string::npos) {
                failures.push_back(header.substr(0, 40));
            }
            if (header.find("gone") != std::string::npos) {
                failures.push_back("expired cookie sent");
            }
        }
        return failures;
    };

    auto done = std::async(std::launch::async, [&] {
        std::vector<std::future<std::vector<std::string>>> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.push_back(std::async(std::launch::async, work, t));
        }
        for (auto& worker : workers) {
            const std::vector<std::string> failures = worker.get();
            EXPECT_TRUE(failures.empty())
                << failures.size() << " bad headers, first " << failures.front();
        }
    });
    if (done.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "threaded cookie test did not finish in time\n");
        std::abort();
    }
    done.get();

    EXPECT_EQ(newCookies.load(), kThreads * kPerThread * 3);
    manager.PurgeExpired();
    // Each host keeps its newest cookies up to the bound of a domain.
    constexpr int kKept = TIdCookies::MaxCookiesPerDomain;
    EXPECT_EQ(manager.CookieCollection().Count(), kThreads * kKept + kShared);
    for (int t = 0; t < kThreads; ++t) {
        const std::string header = manager.CookieHeaderFor(
            TIdURI("http://host" + std::to_string(t) + ".example.com/"), false);
        int count = 0;
        for (std::size_t p = header.find('='); p != std::string::npos;
             p = header.find('=', p + 1)) {
            ++count;
        }
        EXPECT_EQ(count, kKept + kShared);
        EXPECT_NE(header.find("c" + std::to_string(kPerThread - 1) + "="), std::string::npos);
        EXPECT_EQ(header.find("c" + std::to_string(kPerThread - kKept - 1) + "="),
                  std::string::npos);
    }
}

// --- Cookie files in curl's format

using test::ReadFile;
using test::TempFolder;

// Every field survives a load and a save, and the loaded cookies go where their domain,
// subdomain flag, path and secure flag say; a cookie received from a server is written in
// the same form.
TEST_F(CookieManager, CookieFileKeepsEveryFieldAndSelectsAsItSays)
{
    const std::string lines = ".example.com\tTRUE\t/\tFALSE\t4102444800\twide\t1\n"
                              "host.example.com\tFALSE\t/docs\tTRUE\t0\tsecure\t2\n"
                              "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tho\t3\n"
                              "127.0.0.1\tFALSE\t/\tFALSE\t0\tempty\t\n";
    const std::string file = "# Netscape HTTP Cookie File\r\n"
                             "\n"
                             "   \n" +
                             lines + "127.0.0.1\tFALSE\t/\tFALSE\t0\tnovalue\n" + // six fields
                             "127.0.0.1\tFALSE\t/\tFALSE\t1000\told\tgone\r\n";   // expired
    EXPECT_TRUE(manager.LoadCookieText(file).empty());
    EXPECT_EQ(HeaderFor("www.example.com", "/"), "wide=1");
    EXPECT_EQ(HeaderFor("example.com", "/"), "wide=1");
    EXPECT_EQ(HeaderFor("notexample.com", "/"), "");
    EXPECT_EQ(HeaderFor("host.example.com", "/docs/"), "wide=1");
    EXPECT_EQ(HeaderFor("host.example.com", "/docs/", true), "secure=2; wide=1");
    EXPECT_EQ(HeaderFor("127.0.0.1", "/"), "ho=3");

    manager.AddServerCookie("sid=abc; Domain=.example.org; Path=/; Secure; HttpOnly; "
                            "expires=Fri, 01 Jan 2100 00:00:00 GMT",
                            "www.example.org");
    const std::string expected = std::string(kFileHeader) + lines +
                                 "127.0.0.1\tFALSE\t/\tFALSE\t0\tnovalue\t\n" +
                                 "#HttpOnly_.example.org\tTRUE\t/\tTRUE\t4102444800\tsid\tabc\n";
    EXPECT_EQ(manager.CookieFileText(), expected);

    TIdCookieManager again;
    EXPECT_TRUE(again.LoadCookieText(manager.CookieFileText()).empty());
    EXPECT_EQ(again.CookieFileText(), expected);
}

TEST_F(CookieManager, CookieFileSkipsMalformedLinesAndKeepsTheRest)
{
    struct Case
    {
        std::string line;
        const char* reason;
    } cases[] = {
        {"only\tthree\tfields", "not seven tab-separated fields"},
        {".x.com\tTRUE\t/\tFALSE\t0\tn\tv\textra", "not seven tab-separated fields"},
        {std::string("\x00\xff\x01", 3), "not seven tab-separated fields"},
        {"#HttpOnly_", "not seven tab-separated fields"},
        {"\tTRUE\t/\tFALSE\t0\tn\tv", "no valid domain"},
        {".\tTRUE\t/\tFALSE\t0\tn\tv", "no valid domain"},
        {"a b.com\tTRUE\t/\tFALSE\t0\tn\tv", "no valid domain"},
        {".x.com\tMAYBE\t/\tFALSE\t0\tn\tv", "a flag is neither TRUE nor FALSE"},
        {".x.com\tTRUE\t/\tyes\t0\tn\tv", "a flag is neither TRUE nor FALSE"},
        {".x.com\tTRUE\tdocs\tFALSE\t0\tn\tv", "the path does not begin with /"},
        {".x.com\tTRUE\t/\tFALSE\tsoon\tn\tv", "the expiry is no number of seconds"},
        {".x.com\tTRUE\t/\tFALSE\t-5\tn\tv", "the expiry is no number of seconds"},
        {".x.com\tTRUE\t/\tFALSE\t1e10\tn\tv", "the expiry is no number of seconds"},
        {".x.com\tTRUE\t/\tFALSE\t0\tn\tv\x1b[2J", "a field holds a control byte"},
        {".x.com\tTRUE\t/\tFALSE\t0\t\tv", "the cookie has no name"},
        {".x.com\tTRUE\t/\tFALSE\t0\tn\t" + std::string(5000, 'v'),
         "the cookie is larger than 4096 bytes"},
    };
    std::string file = "# comment\n";
    for (const Case& c : cases) {
        file += c.line + "\n127.0.0.1\tFALSE\t/\tFALSE\t0\tgood" + std::to_string(&c - cases) +
                "\tyes\n";
    }
    const std::vector<TIdCookieFileProblem> problems = manager.LoadCookieText(file);
    ASSERT_EQ(problems.size(), std::size(cases));
    for (std::size_t i = 0; i < problems.size(); ++i) {
        SCOPED_TRACE(cases[i].line.substr(0, 60));
        EXPECT_EQ(problems[i].Line, static_cast<int>(2 + 2 * i));
        EXPECT_EQ(problems[i].Reason, cases[i].reason);
    }
    // Every good line between the bad ones was taken.
    const std::string header = HeaderFor("127.0.0.1", "/");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NE(header.find("good" + std::to_string(i) + "=yes"), std::string::npos) << header;
    }
}

// The file written reads back as written: a cookie that would make a line its reader refuses
// (or takes for a comment) is left out.
TEST_F(CookieManager, CookieFileLeavesOutWhatItsReaderWouldRefuse)
{
    struct Case
    {
        const char* domain;
        const char* name;
        const char* value;
    } cases[] = {
        {"a,b", "n", "v"}, {"a b", "n", "v"},   {"a;b", "n", "v"},  {"#x", "n", "v"},
        {".", "n", "v"},   {"", "n", "v"},      {"x", "n\tm", "v"}, {"x", "n", "v\tw"},
        {"x", "", "v"},    {"x\x01", "n", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        TIdCookieManager store;
        TIdCookieRFC2109* cookie = store.CookieCollection().NewRfc2109Cookie();
        cookie->CookieDomain = c.domain;
        cookie->CookiePath = "/";
        cookie->CookieName = c.name;
        cookie->CookieValue = c.value;
        store.CookieCollection().InsertCookie(cookie);
        EXPECT_EQ(store.CookieFileText(), kFileHeader);
    }
}

// An expiry is kept as the file wrote it, also beyond 9999-12-31 (253402300799) where no
// Internet date reaches: such a cookie is no session cookie, has not expired, and is written
// back unchanged.
TEST_F(CookieManager, CookieFileKeepsExpiriesAsWrittenAlsoPastTheYear9999)
{
    struct Case
    {
        const char* expiry;
        bool kept;
    } cases[] = {
        {"4102444800", true},           // 2100
        {"253402300799", true},         // the last second of 9999
        {"253402300800", true},         // year 10000
        {"99999999999999", true},       // year 3170843
        {"999999999999999999", true},   // 18 digits
        {"99999999999999999999", true}, // more than 64 bits hold
        {"0004102444800", true},        // leading zeros
        {"0000001000", false},          // 1970: expired
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiry);
        const std::string line =
            std::string("127.0.0.1\tFALSE\t/\tFALSE\t") + c.expiry + "\tlong\tlived\n";
        TIdCookieManager store;
        EXPECT_TRUE(store.LoadCookieText(line).empty());
        store.PurgeExpired();
        EXPECT_EQ(store.CookieHeaderFor(TIdURI("http://127.0.0.1/"), false),
                  c.kept ? "long=lived" : "");
        EXPECT_EQ(store.CookieFileText(), std::string(kFileHeader) + (c.kept ? line : ""));

        // A server's cookie of that name and path takes its place with its own expiry.
        store.AddServerCookie("long=new; path=/", "127.0.0.1");
        EXPECT_EQ(store.CookieFileText(),
                  std::string(kFileHeader) + "127.0.0.1\tFALSE\t/\tFALSE\t0\tlong\tnew\n");
    }
}

// A file with more cookies for one domain than the store keeps tells what it dropped: one
// entry for each full domain, at the first line dropped, with the number of lines.
TEST_F(CookieManager, CookieFileTellsTheCookiesTheStoreBoundsDropped)
{
    constexpr int kLines = TIdCookies::MaxCookiesPerDomain + 12;
    std::string file;
    for (int i = 0; i < kLines; ++i) {
        file += "many.example\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv\n";
        if (i == 3) {
            file += "other.example\tFALSE\t/\tFALSE\t0\tkept\t1\n";
            file += "bad line\n";
        }
    }
    const std::vector<TIdCookieFileProblem> problems = manager.LoadCookieText(file);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].Line, 1);
    EXPECT_EQ(problems[0].Count, 12);
    EXPECT_EQ(problems[0].Reason,
              "one of 12 cookies of many.example dropped: the store keeps the newest 50 of a "
              "domain");
    EXPECT_EQ(problems[1].Line, 6);
    EXPECT_EQ(problems[1].Reason, "not seven tab-separated fields");
    const std::string header = HeaderFor("many.example", "/");
    EXPECT_EQ(header.find("c11="), std::string::npos) << header;
    EXPECT_NE(header.find("c12=v"), std::string::npos) << header;
    EXPECT_EQ(HeaderFor("other.example", "/"), "kept=1");

    // A text that fits drops nothing and tells nothing.
    TIdCookieManager again;
    EXPECT_TRUE(again.LoadCookieText(manager.CookieFileText()).empty());
}

// The file is replaced in one step with mode 0600 (also over a file that was readable by
// others), no scratch file stays behind, and a failure raises and leaves nothing.
TEST_F(CookieManager, CookieFileIsWrittenAtomicallyWithMode0600)
{
    TempFolder folder("hostrix-cookies");
    const std::string jar = folder.File("jar.txt");
    std::ofstream(jar) << "old content\n";
    ::chmod(jar.c_str(), 0644);
    manager.AddServerCookie("a=1; path=/", "127.0.0.1");
    manager.SaveCookieFile(jar);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(jar.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(jar), std::string(kFileHeader) + "127.0.0.1\tFALSE\t/\tFALSE\t0\ta\t1\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"jar.txt"});

    // A folder that does not exist.
    try {
        manager.SaveCookieFile(folder.File("missing/jar.txt"));
        ADD_FAILURE() << "no exception";
    } catch (const EIdCookieFileError& e) {
        EXPECT_EQ(e.Message(), "Cannot write the cookie file " + folder.File("missing/jar.txt") +
                                   ": No such file or directory");
    }
    try {
        manager.LoadCookieFile(folder.File("absent.txt"));
        ADD_FAILURE() << "no exception";
    } catch (const EIdCookieFileError& e) {
        EXPECT_EQ(e.Message(), "Cannot read the cookie file " + folder.File("absent.txt") +
                                   ": No such file or directory");
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"jar.txt"});

    TIdCookieManager loaded;
    EXPECT_TRUE(loaded.LoadCookieFile(jar).empty());
    EXPECT_EQ(loaded.CookieFileText(), manager.CookieFileText());
}

// A jar whose name is the longest a folder takes (255 bytes) is written and read back: the
// scratch file beside it does not need a longer name.
TEST_F(CookieManager, CookieFileWithTheLongestNameIsWritten)
{
    TempFolder folder("hostrix-cookies");
    const std::string name(255, 'j');
    manager.AddServerCookie("a=1; path=/", "127.0.0.1");
    ASSERT_NO_THROW(manager.SaveCookieFile(folder.File(name)));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{name});
    TIdCookieManager loaded;
    EXPECT_TRUE(loaded.LoadCookieFile(folder.File(name)).empty());
    EXPECT_EQ(loaded.CookieFileText(), manager.CookieFileText());

    // A folder is no cookie file.
    try {
        loaded.LoadCookieFile(folder.Path().string());
        ADD_FAILURE() << "no exception";
    } catch (const EIdCookieFileError& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot read the cookie file " + folder.Path().string() + ": Is a directory");
    }
}

} // namespace
} // namespace hostrix
