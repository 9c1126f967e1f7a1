#include "http/IdCookie.h"

#include "core/DateTime.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace hostrix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFarFuture = "Fri, 01 Jan 2100 00:00:00 GMT";
constexpr const char* kPastDate = "Thu, 01 Jan 2004 00:00:00 GMT";

// Seconds from now until the date of an expires text.
double SecondsUntil(const std::string& expires)
{
    return (ParseInternetDate(expires) - Now()) * SecsPerDay;
}

TEST(CookieParsing, ReadsNameValueAndAttributes)
{
    struct Case
    {
        std::string text;
        std::string name;
        std::string value;
        std::string path;
        std::string domain;
        bool secure;
    };
    const Case cases[] = {
        {"lang=en", "lang", "en", "", "", false},
        {"a=b;", "a", "b", "", "", false},
        {"lang=en; path=/; secure", "lang", "en", "/", "", true},
        {"  id=1  ;  PATH=/docs ;SeCuRe  ", "id", "1", "/docs", "", true},
        {"id=1; Path=\"/docs/\"; Domain=.example.com", "id", "1", "/docs/", ".example.com", false},
        {"id=1; path=\"", "id", "1", "", "", false},
        {"id=1; path=\"/open", "id", "1", "/open", "", false},
        // A blank before "=" makes another attribute name; values keep their blanks.
        {"id=1; path =/x; domain= spaced", "id", "1", "", " spaced", false},
        {"id=a=b; path=/", "id", "a=b", "/", "", false},
        {"id=1; path=/first; PATH=/second", "id", "1", "/first", "", false},
        {"id=; path=/", "id", "", "/", "", false},
        {"noequals; path=/", "", "", "/", "", false},
        {"id=1; secured", "id", "1", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TIdCookieRFC2109 cookie;
        cookie.LoadFromHeaderValue(c.text);
        EXPECT_EQ(cookie.SourceText, c.text);
        EXPECT_EQ(cookie.CookieName, c.name);
        EXPECT_EQ(cookie.CookieValue, c.value);
        EXPECT_EQ(cookie.CookiePath, c.path);
        EXPECT_EQ(cookie.CookieDomain, c.domain);
        EXPECT_EQ(cookie.SecureOnly, c.secure);
        EXPECT_EQ(cookie.ExpiresText, "");
        EXPECT_EQ(cookie.Spec, csNetscape); // no expires
    }
}

TEST(CookieParsing, SameTextIsNotParsedAgain)
{
    TIdCookieRFC2109 cookie;
    cookie.LoadFromHeaderValue("id=1; path=/");
    cookie.CookieValue = "changed";
    cookie.CookiePath = "/elsewhere";
    cookie.LoadFromHeaderValue("id=1; path=/");
    EXPECT_EQ(cookie.CookieValue, "changed");
    EXPECT_EQ(cookie.CookiePath, "/elsewhere");

    cookie.LoadFromHeaderValue("id=2");
    EXPECT_EQ(cookie.CookieValue, "2");
    EXPECT_EQ(cookie.CookiePath, "");
}

TEST(CookieParsing, NetscapeCookieKeepsExpiresInItsServerForm)
{
    TIdNetscapeCookie cookie;
    cookie.LoadFromHeaderValue(std::string("a=1; EXPIRES=") + kFarFuture + "; path=/; secure");
    EXPECT_EQ(cookie.Spec, csNetscape);
    EXPECT_EQ(cookie.ExpiresText, kFarFuture);
    EXPECT_EQ(cookie.ServerForm(), std::string("a=1; path=/; expires=") + kFarFuture + "; secure");
    EXPECT_EQ(cookie.ServerFormText(), cookie.ServerForm());
}

TEST(CookieParsing, Rfc2109ExpiresSetsMaxAgeAndLeavesTheServerForm)
{
    TIdCookieRFC2109 future;
    future.LoadFromHeaderValue(std::string("a=1; expires=") + kFarFuture + "; Version=1");
    EXPECT_EQ(future.Spec, csRfc2109);
    EXPECT_EQ(future.ExpiresText, kFarFuture);
    // MAX-AGE is read after EXPIRES, and there is none here.
    EXPECT_EQ(future.MaxAgeSeconds, -1);
    EXPECT_EQ(future.ServerForm(), "a=1; version=1");

    TIdCookieRFC2109 direct;
    direct.AssignExpires(kFarFuture);
    EXPECT_NEAR(static_cast<double>(direct.MaxAgeSeconds), SecondsUntil(kFarFuture), 2.0);
    direct.AssignExpires(kPastDate);
    EXPECT_LT(direct.MaxAgeSeconds, 0);
    EXPECT_EQ(direct.ExpiresText, kPastDate);
    direct.MaxAgeSeconds = 5;
    direct.AssignExpires("");
    EXPECT_EQ(direct.MaxAgeSeconds, 5);
    EXPECT_EQ(direct.ExpiresText, "");
}

TEST(CookieParsing, MaxAgeBecomesAnExpiresTextAhead)
{
    TIdCookieRFC2109 cookie;
    cookie.LoadFromHeaderValue("x=1; Max-Age=60");
    EXPECT_EQ(cookie.Spec, csNetscape);
    ASSERT_FALSE(cookie.ExpiresText.empty());
    const double ahead = SecondsUntil(cookie.ExpiresText);
    EXPECT_GT(ahead, 55.0);
    EXPECT_LE(ahead, 61.0);
    EXPECT_GE(cookie.MaxAgeSeconds, 55);
    EXPECT_LE(cookie.MaxAgeSeconds, 60);
    const std::string form = cookie.ServerForm();
    EXPECT_EQ(form.rfind("x=1; expires=", 0), 0u) << form;
    EXPECT_EQ(form.find("max-age="), std::string::npos) << form;

    TIdCookieRFC2109 notANumber;
    notANumber.LoadFromHeaderValue("x=1; max-age=soon; comment=hi");
    EXPECT_EQ(notANumber.MaxAgeSeconds, -1);
    EXPECT_EQ(notANumber.ExpiresText, "");
    EXPECT_EQ(notANumber.CommentText, "hi");
    EXPECT_EQ(notANumber.ServerForm(), "x=1; comment=hi");
}

TEST(CookieForms, ServerAndClientForms)
{
    // The value «lang=en; path=/; secure» from server1, domain defaulted to the host.
    TIdCookieRFC2109 lang;
    lang.LoadFromHeaderValue("lang=en; path=/; secure");
    lang.CookieDomain = "server1";
    EXPECT_EQ(lang.ServerForm(), "lang=en; path=/; domain=server1; secure");
    EXPECT_EQ(lang.ClientForm(), "lang=en");

    // Max-age is written only while there is no expires text.
    TIdCookieRFC2109 aged;
    aged.CookieName = "s";
    aged.CookieValue = "1";
    aged.MaxAgeSeconds = 30;
    aged.VersionText = "1";
    EXPECT_EQ(aged.ServerForm(), "s=1; max-age=30; version=1");
    aged.ExpiresText = kFarFuture;
    EXPECT_EQ(aged.ServerForm(), "s=1; version=1");

    // An empty value drops the name.
    TIdCookieRFC2109 empty;
    empty.LoadFromHeaderValue("gone=; path=/");
    EXPECT_EQ(empty.ServerForm(), "path=/");
    EXPECT_EQ(empty.ClientForm(), "gone=");

    EXPECT_EQ(AppendAttribute("n", "", "a=1"), "a=1");
    EXPECT_EQ(AppendFlag("secure", ""), "secure");
}

TEST(CookieAcceptance, HostMaySetItselfOrItsOwnDomain)
{
    struct Case
    {
        std::string host;
        std::string domain;
        bool accepted;
    };
    const Case cases[] = {
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20", ".168.1.20", false},
        {"192.168.1.20", "192.168.1.2", false},
        {"server1", "server1", true},
        {"server1", "Server1", false},
        {"server1", "notserver1", false},
        {"notserver1", "server1", false},
        {"www.example.com", "www.example.com", true},
        {"www.example.com", ".example.com", true},
        {"www.example.com", "example.com", false},
        {"www.example.com", ".EXAMPLE.com", false},
        {"www.example.com", ".other.com", false},
        {"www.example.com", ".www.example.com", false},
        {"a.www.example.com", ".example.com", false},
        {"www.example.com", "192.168.1.20", false},
        // A domain without an embedded dot would reach every host of a top-level domain.
        {"example.com", ".com", false},
        {"example.com", "example.com", true},
        // A host given as a domain.
        {".example.com", ".EXAMPLE.COM", true},
        {".example.com", ".other.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " / " + c.domain);
        TIdCookieRFC2109 cookie;
        cookie.CookieDomain = c.domain;
        EXPECT_EQ(cookie.AcceptableFrom(c.host), c.accepted);
    }
}

TEST(Rfc2965Cookie, ReadsPortListCommentUrlAndDiscard)
{
    struct Case
    {
        std::string text;
        std::vector<std::int32_t> ports;
    };
    const Case cases[] = {
        {"a=1; Port=\"81,82\"", {81, 82}},
        {"a=1; port=\" 81 , 82 \"", {81, 82}},
        {"a=1; Port=\"8080\"", {8080}},
        {"a=1; Port=81,82", {}},
        {"a=1; Port=\"\"", {80}},
        {"a=1; Port=\"", {80}},
        {"a=1; Port", {80}},
        {"a=1", {80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TIdCookieRFC2965 cookie;
        cookie.LoadFromHeaderValue(c.text);
        EXPECT_EQ(cookie.Ports, c.ports);
    }

    TIdCookieRFC2965 cookie;
    cookie.LoadFromHeaderValue("a=1; CommentURL=http://x/why; Discard; Version=1");
    EXPECT_EQ(cookie.Spec, csNetscape);
    EXPECT_EQ(cookie.CommentUrlText, "http://x/why");
    EXPECT_TRUE(cookie.DiscardFlag);
    EXPECT_EQ(cookie.VersionText, "1");
    // The RFC 2965 fields are not part of the server form.
    EXPECT_EQ(cookie.ServerForm(), "a=1; version=1");
}

TEST(Rfc2965Cookie, PortThatIsNoNumberFails)
{
    for (const std::string port : {"\"81,x\"", "\"81,\""}) {
        SCOPED_TRACE(port);
        TIdCookieRFC2965 cookie;
        try {
            cookie.LoadFromHeaderValue("a=1; Port=" + port);
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), port == "\"81,x\"" ? "'x' is not a valid integer value"
                                                      : "'' is not a valid integer value");
        }
    }
}

TEST(Rfc2965Cookie, SetPortAtReplacesOrAppendsOneBeyondTheEnd)
{
    TIdCookieRFC2965 cookie;
    cookie.SetPortAt(0, 81);
    cookie.SetPortAt(1, 82);
    cookie.SetPortAt(0, 90);
    EXPECT_EQ(cookie.Ports, (std::vector<std::int32_t>{90, 82}));
    for (const int bad : {-1, 3}) {
        SCOPED_TRACE(bad);
        try {
            cookie.SetPortAt(bad, 1);
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "Index out of range.");
        }
    }
    EXPECT_EQ(cookie.Ports.size(), 2u);
}

TEST(CookieCopy, TakesEveryFieldOfAnRfc2109CookieAndIgnoresOthers)
{
    TIdCookieRFC2965 source;
    source.LoadFromHeaderValue(std::string("sid=; path=/a; expires=") + kPastDate +
                               "; domain=.example.com; secure; comment=c; Port=\"81\"");

    TIdCookieRFC2109 target;
    target.LoadFromHeaderValue("SID=old; path=/; version=1");
    target.Assign(source);
    EXPECT_EQ(target.SourceText, source.SourceText);
    EXPECT_EQ(target.CookieName, "sid");
    EXPECT_EQ(target.CookieValue, "");
    EXPECT_EQ(target.CookiePath, "/a");
    EXPECT_EQ(target.ExpiresText, kPastDate);
    EXPECT_EQ(target.MaxAgeSeconds, source.MaxAgeSeconds);
    EXPECT_EQ(target.CookieDomain, ".example.com");
    EXPECT_TRUE(target.SecureOnly);
    EXPECT_EQ(target.CommentText, "c");
    EXPECT_EQ(target.VersionText, "");
    EXPECT_EQ(target.Spec, csRfc2965);

    TIdCookieRFC2965 ports;
    ports.Assign(source);
    EXPECT_EQ(ports.Ports, (std::vector<std::int32_t>{81}));
    ports.Assign(target);
    EXPECT_TRUE(ports.Ports.empty());

    TIdNetscapeCookie netscape;
    netscape.LoadFromHeaderValue("other=1; path=/n");
    target.Assign(netscape);
    EXPECT_EQ(target.CookieName, "sid");
    EXPECT_EQ(target.CookiePath, "/a");
    TStringList notACookie;
    target.Assign(notACookie);
    EXPECT_EQ(target.CookieName, "sid");
}

// The names filed under `domain`, in line order.
std::vector<std::string> FiledNames(TIdCookies& cookies, const std::string& domain)
{
    TIdDomainIndexLock lock(cookies, iaRead);
    const int line = lock.Index().IndexOf(domain);
    std::vector<std::string> names;
    if (line >= 0) {
        const TIdCookieList* list = lock.Index().DomainListAt(line);
        for (int i = 0; i < list->Count(); ++i) {
            names.push_back(list->Get(i) + "=" + list->CookieAt(i)->CookieValue);
        }
    }
    return names;
}

TIdCookieRFC2109* Make(TIdCookies& cookies, const std::string& text, const std::string& domain)
{
    TIdCookieRFC2109* cookie = cookies.NewRfc2109Cookie();
    cookie->LoadFromHeaderValue(text);
    cookie->CookieDomain = domain;
    return cookie;
}

TEST(CookieCollection, FilesByDomainAndReplacesByNameAndPathInPlace)
{
    TIdCookies cookies;
    TIdCookieRFC2109* sid = Make(cookies, "SID=1; path=/", "server1");
    EXPECT_EQ(sid->Collection(), &cookies);
    EXPECT_TRUE(cookies.InsertCookie(sid).empty());
    cookies.InsertCookie(Make(cookies, "lang=en; path=/", "server1"));
    cookies.InsertCookie(Make(cookies, "sid=9; path=/", "server2"));
    cookies.InsertCookie(Make(cookies, "sid=2; path=/; secure", "SERVER1"));
    EXPECT_EQ(cookies.Count(), 3);

    // The first filed object took the new content and kept its line.
    EXPECT_EQ(FiledNames(cookies, "server1"), (std::vector<std::string>{"SID=2", "lang=en"}));
    EXPECT_EQ(sid->CookieName, "sid");
    EXPECT_TRUE(sid->SecureOnly);
    EXPECT_EQ(FiledNames(cookies, "server2"), (std::vector<std::string>{"sid=9"}));

    // The same name with another path (compared exactly) is another cookie.
    cookies.InsertCookie(Make(cookies, "sid=3; path=/other/", "server1"));
    cookies.InsertCookie(Make(cookies, "sid=4; path=/Other/", "server1"));
    EXPECT_EQ(cookies.Count(), 5);
    EXPECT_EQ(FiledNames(cookies, "server1"),
              (std::vector<std::string>{"SID=2", "lang=en", "sid=3", "sid=4"}));
    EXPECT_EQ(sid->CookiePath, "/");
    TIdDomainIndexLock lock(cookies, iaRead);
    EXPECT_EQ(lock.Index().Count(), 2);
}

TEST(CookieCollection, FreedCookieTakesOnlyItsOwnLine)
{
    TIdCookies cookies;
    TIdCookieRFC2109* first = Make(cookies, "a=1; path=/", "server1");
    cookies.InsertCookie(first);
    TIdCookieRFC2109* renamed = Make(cookies, "b=2; path=/", "server1");
    cookies.InsertCookie(renamed);
    cookies.InsertCookie(Make(cookies, "c=3; path=/", "server1"));

    // An unfiled namesake leaves the filed cookie alone.
    cookies.Delete(Make(cookies, "a=x", "server1"));
    EXPECT_EQ(FiledNames(cookies, "server1"), (std::vector<std::string>{"a=1", "b=2", "c=3"}));

    // Found by itself even when its name and domain changed after filing.
    renamed->CookieName = "a";
    renamed->CookieDomain = "elsewhere";
    cookies.Delete(renamed);
    EXPECT_EQ(FiledNames(cookies, "server1"), (std::vector<std::string>{"a=1", "c=3"}));

    cookies.Delete(first);
    EXPECT_EQ(FiledNames(cookies, "server1"), (std::vector<std::string>{"c=3"}));
    EXPECT_EQ(cookies.Count(), 1);

    TIdCookieRFC2109 stranger;
    cookies.Delete(&stranger);
    EXPECT_EQ(cookies.Count(), 1);
}

// A lock that never lets go must not hang the test program: it stops with a message.
template <class F> void FinishesInTime(F body)
{
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(10s) != std::future_status::ready) {
        std::fprintf(stderr, "index lock test did not finish in time: a thread is stuck\n");
        std::abort();
    }
    done.get();
}

TEST(CookieCollection, IndexLockSharesReadersExcludesWritersAndLetsTheWriterIn)
{
    TIdCookies cookies;
    TIdCookieRFC2109* cookie = Make(cookies, "a=1; path=/", "server1");
    cookies.InsertCookie(cookie);

    FinishesInTime([&] {
        // The writing thread may take the lock again, also by freeing a filed cookie.
        cookies.LockDomainIndex(iaWrite);
        cookies.LockDomainIndex(iaWrite);
        cookies.Delete(cookie);
        cookies.UnlockDomainIndex(iaWrite);
        cookies.UnlockDomainIndex(iaWrite);
        EXPECT_TRUE(FiledNames(cookies, "server1").empty());

        // Another thread reads while this one reads; a writer waits for the reader.
        cookies.LockDomainIndex(iaRead);
        auto reader = std::async(std::launch::async, [&] { return FiledNames(cookies, "x"); });
        EXPECT_EQ(reader.wait_for(5s), std::future_status::ready);
        auto writer = std::async(std::launch::async, [&] {
            cookies.InsertCookie(Make(cookies, "w=1; path=/", "server1"));
        });
        EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
        EXPECT_EQ(FiledNames(cookies, "server1").size(), 0u);
        cookies.UnlockDomainIndex(iaRead);
        writer.get();
        EXPECT_EQ(FiledNames(cookies, "server1"), (std::vector<std::string>{"w=1"}));
    });
}

} // namespace
} // namespace hostrix
