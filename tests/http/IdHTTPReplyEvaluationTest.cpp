// Redirects, challenges, failures and cookies of the HTTP client, against the scripted server.
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::ScriptedPeer;
using test::ScriptedServer;
using namespace std::chrono_literals;

// A server that answers every request on every connection with `reply(n)`, n counting the
// requests from 0.
ScriptedServer::Script Answering(std::function<std::string(int)> reply)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    return [reply, count](ScriptedPeer& peer) {
        while (!peer.ReadRequestHead().empty()) {
            peer.Send(reply((*count)++));
        }
    };
}

// The request lines that arrived on all connections, in order.
std::vector<std::string> RequestLines(const ScriptedServer& server)
{
    std::vector<std::string> lines;
    for (int i = 0; i < server.ConnectionCount(); ++i) {
        const std::string bytes = server.Received(i);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find("\r\n", at);
            lines.push_back(bytes.substr(at, end - at));
            at = bytes.find("\r\n\r\n", at) + 4;
        }
    }
    return lines;
}

// The value of header `name` in each request head that arrived on all connections, in
// order; "-" for a request without that header.
std::vector<std::string> HeaderValues(const ScriptedServer& server, const std::string& name)
{
    std::vector<std::string> values;
    for (int i = 0; i < server.ConnectionCount(); ++i) {
        const std::string bytes = server.Received(i);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find("\r\n\r\n", at);
            const std::string head = bytes.substr(at, end - at + 2);
            const std::size_t line = head.find("\r\n" + name + ": ");
            values.push_back(line == std::string::npos
                                 ? "-"
                                 : head.substr(line + name.size() + 4, head.find("\r\n", line + 2) -
                                                                           line - name.size() - 4));
            at = end + 4;
        }
    }
    return values;
}

// A 401 with a Basic challenge unless the request carries `authorization`; then `granted`.
ScriptedServer::Script Guarded(std::string authorization, std::string granted)
{
    return [authorization, granted](ScriptedPeer& peer) {
        for (std::string head; !(head = peer.ReadRequestHead()).empty();) {
            if (head.find("\r\nAuthorization: " + authorization + "\r\n") != std::string::npos) {
                peer.Send(granted);
            } else {
                peer.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                          "Content-Length: 0\r\n\r\n");
            }
        }
    };
}

const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(HTTPRedirect, FollowsRelativeAndAbsoluteLocationsWithTheSameMethod)
{
    ScriptedServer server(Answering([](int n) -> std::string {
        switch (n) {
        case 0:
            return "HTTP/1.1 302 Found\r\nLocation: next/page.html?q=1\r\nContent-Length: 3\r\n"
                   "Set-Cookie: seen=yes; path=/\r\n\r\nabc";
        case 1:
            return "HTTP/1.1 307 Temporary Redirect\r\nLocation: /final\r\nContent-Length: "
                   "0\r\n\r\n";
        default:
            return "HTTP/1.1 200 OK\r\nServer: End\r\nContent-Length: 4\r\n\r\ndone";
        }
    }));
    TIdHTTP http;
    http.HandleRedirects = true;
    std::vector<int> counts;
    http.OnRedirect = [&](TComponent*, std::string&, int& n, bool& handled, TIdHTTPMethod&) {
        counts.push_back(n);
        EXPECT_TRUE(handled);
    };
    TStringStream sink;
    http.PerformRequest(hmGet, server.Url("/dir/start"), nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "done");
    EXPECT_EQ(http.LastResponse().Server, "End");
    EXPECT_EQ(counts, (std::vector<int>{1, 2}));
    EXPECT_EQ(
        RequestLines(server),
        (std::vector<std::string>{"GET /dir/start HTTP/1.1", "GET /dir/next/page.html?q=1 HTTP/1.1",
                                  "GET /final HTTP/1.1"}));
    EXPECT_EQ(server.ConnectionCount(), 1); // the same host and port reuse the connection
    // The redirect reply's cookie went along with the next pass.
    EXPECT_NE(server.Received(0).find("Cookie: seen=yes"), std::string::npos);
}

TEST(HTTPRedirect, CredentialsDoNotFollowARedirectToAnotherHost)
{
    ScriptedServer other(Answering([](int) { return "HTTP/1.1 204 No Content\r\n\r\n"; }));
    const std::string elsewhere = "http://localhost:" + std::to_string(other.Port()) + "/";
    ScriptedServer first(Answering([&](int n) {
        return n == 0 ? "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"
                      : "HTTP/1.1 302 Found\r\nLocation: " + elsewhere +
                            "\r\nContent-Length: 0\r\n\r\n";
    }));
    TIdHTTP http;
    http.HandleRedirects = true;
    http.Request().BasicAuthentication = true;
    http.PerformRequest(hmGet, "http://user:secret@127.0.0.1:" + std::to_string(first.Port()) + "/",
                        nullptr, nullptr);
    ASSERT_TRUE(other.WaitForConnections(1, 5s));
    // "user:secret" in base64; the same host keeps it across its own redirect.
    const std::string credentials = "dXNlcjpzZWNyZXQ=";
    const std::string toFirst = first.Received(0);
    EXPECT_NE(toFirst.find("GET / HTTP/1.1"), std::string::npos);
    EXPECT_NE(toFirst.find("GET /again HTTP/1.1"), std::string::npos);
    std::size_t carried = 0;
    for (std::size_t at = toFirst.find(credentials); at != std::string::npos;
         at = toFirst.find(credentials, at + 1)) {
        ++carried;
    }
    EXPECT_EQ(carried, 2u);
    EXPECT_EQ(other.Received(0).find(credentials), std::string::npos);
    EXPECT_EQ(other.Received(0).find("secret"), std::string::npos);
}

// A chain of redirects, each to a new URL; a chain that comes back to a URL of the same
// request is a loop and fails (HTTPHostile).
TEST(HTTPRedirect, StopsAtTheMaximumWithTheLastRedirectReply)
{
    ScriptedServer server(Answering([](int n) {
        return "HTTP/1.1 301 Moved\r\nServer: R" + std::to_string(n) + "\r\nLocation: /r" +
               std::to_string(n) + "\r\nContent-Length: 0\r\n\r\n";
    }));
    TIdHTTP http;
    http.HandleRedirects = true;
    std::vector<int> counts;
    http.OnRedirect = [&](TComponent*, std::string&, int& n, bool&, TIdHTTPMethod&) {
        counts.push_back(n);
    };
    http.SendHeadRequest(server.Url());
    EXPECT_EQ(RequestLines(server).size(), 15u); // 14 redirects followed
    EXPECT_EQ(http.LastResponse().Server, "R14");
    ASSERT_EQ(counts.size(), 15u);
    EXPECT_EQ(counts.front(), 1);
    EXPECT_EQ(counts.back(), 15);
    EXPECT_EQ(http.RedirectsSoFar, 0);
}

TEST(HTTPRedirect, RefusedRedirectRaisesTheProtocolException)
{
    ScriptedServer server(Answering([](int) {
        return std::string("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved");
    }));
    TIdHTTP http; // HandleRedirects false, no handler
    try {
        http.PerformRequest(hmGet, server.Url(), nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 302);
        EXPECT_EQ(e.Message(), "HTTP/1.1 302 Found");
        EXPECT_EQ(e.ReplyBody, "moved");
    }
    // A handler that confirms it makes the request complete without following.
    http.OnRedirect = [](TComponent*, std::string& dest, int&, bool& handled, TIdHTTPMethod&) {
        handled = true;
        dest = "/changed";
    };
    http.SendHeadRequest(server.Url());
    EXPECT_EQ(http.LastResponse().Location, "/changed");
    EXPECT_EQ(RequestLines(server).size(), 2u);
}

TEST(HTTPRedirect, ARedirectToAnotherProtocolIsRefusedWithoutSendingIt)
{
    for (const std::string location : {"gopher://127.0.0.1/x", "ftp://127.0.0.1:21/y"}) {
        SCOPED_TRACE(location);
        ScriptedServer server(Answering([&](int) {
            return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
        }));
        TIdHTTP http;
        http.HandleRedirects = true;
        EXPECT_THROW(http.SendHeadRequest(server.Url()), EIdUnknownProtocol);
        EXPECT_EQ(RequestLines(server), std::vector<std::string>{"HEAD / HTTP/1.1"});
        EXPECT_EQ(http.RedirectsSoFar, 0);
    }
}

TEST(HTTPReplyErrors, ErrorRepliesRaiseWithCodeStatusLineAndBody)
{
    struct Case
    {
        std::string reply;
        int code;
        std::string status;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nServer: S\r\nContent-Length: 7\r\n\r\nmissing", 404,
         "HTTP/1.1 404 Not Found", "missing"},
        {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n", 500,
         "HTTP/1.1 500 Oops", "bad"},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n", 304, "HTTP/1.1 304 Not Modified",
         ""},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", 401, "HTTP/1.1 401 Unauthorized",
         ""},
        // No status line: the reply is refused before its header block.
        {"garbage\r\nContent-Length: 0\r\n\r\n", -1, RSHTTPInvalidStatusLine, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedServer server(Answering([&](int) { return c.reply; }));
        TIdHTTP http;
        TStringStream sink;
        try {
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            FAIL() << "no exception";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, c.code);
            EXPECT_EQ(e.Message(), c.status);
            EXPECT_EQ(e.ReplyBody, c.body);
        }
        EXPECT_EQ(sink.DataString(), ""); // the error body never goes to the caller's sink
    }
}

// RFC 9110 section 15.5.17: a 416 tells the length as "bytes */1234"; the reply fails as
// a 416, with its Server and body, not as a conversion error.
TEST(HTTPReplyErrors, UnsatisfiableRangeFailsWithItsOwnCode)
{
    ScriptedServer server(Answering([](int) {
        return std::string("HTTP/1.1 416 Range Not Satisfiable\r\nServer: Ranged\r\n"
                           "Content-Range: bytes */1234\r\nContent-Length: 4\r\n\r\nnope");
    }));
    TIdHTTP http;
    http.Request().ContentRangeStart = 2000;
    try {
        http.PerformRequest(hmGet, server.Url(), nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 416);
        EXPECT_EQ(e.ReplyBody, "nope");
    }
    EXPECT_EQ(http.LastResponse().Server, "Ranged");
    EXPECT_EQ(http.LastResponse().ContentRangeStart, 0);
    EXPECT_EQ(http.LastResponse().ContentRangeEnd, 0);
    EXPECT_NE(server.Received(0).find("\r\nRange: bytes=2000-\r\n"), std::string::npos);
}

TEST(HTTPReplyErrors, ErrorBodyThatNeverComesEndsInReadTimeoutAfterTwoSeconds)
{
    ScriptedServer server(Answering([](int) {
        return std::string("HTTP/1.1 404 Not Found\r\nServer: S\r\nContent-Length: 1234\r\n\r\n");
    }));
    TIdHTTP http;
    http.ReadTimeout = 15000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(http.PerformRequest(hmGet, server.Url(), nullptr, nullptr), EIdReadTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(http.ReadTimeout, 15000);
    EXPECT_EQ(http.LastResponse().Server, "S");
}

TEST(HTTPAuthorization, BasicChallengeIsAnsweredAndRetriedUpToTheLimit)
{
    // The server closes after each 401, so each retry composes a fresh Basic scheme.
    std::atomic<int> requests{0};
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        ++requests;
        peer.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                  "Connection: close\r\nContent-Length: 4\r\n\r\nnope");
        peer.Close();
    });
    TIdHTTP http;
    http.HTTPOptions.Include(hoInProcessAuth);
    int asked = 0;
    http.OnAuthorization = [&](TComponent*, TIdAuthentication* scheme, bool& handled) {
        ++asked;
        scheme->SetUsername("user");
        scheme->SetPassword("pa:ss");
        handled = true;
    };
    try {
        http.PerformRequest(hmGet, server.Url(), nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 401);
        EXPECT_EQ(e.ReplyBody, "nope");
        // Credentials never go into an exception message.
        EXPECT_EQ(e.Message().find("pa:ss"), std::string::npos);
    }
    EXPECT_EQ(requests.load(), 4);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.Received(0).find("Authorization:"), std::string::npos);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NE(server.Received(i).find("Authorization: Basic dXNlcjpwYTpzcw==\r\n"),
                  std::string::npos)
            << server.Received(i);
    }
}

TEST(HTTPAuthorization, AcceptedBasicChallengeCompletesWithTheNextReply)
{
    ScriptedServer server(Answering([](int n) {
        return n == 0 ? std::string("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=x\r\n"
                                    "Content-Length: 0\r\n\r\n")
                      : std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin");
    }));
    TIdHTTP http;
    http.HTTPOptions.Include(hoInProcessAuth);
    http.Request().Username = "u";
    http.Request().Password = "p";
    http.OnAuthorization = [](TComponent*, TIdAuthentication*, bool& handled) { handled = true; };
    TStringStream sink;
    http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "in");
    EXPECT_EQ(RequestLines(server).size(), 2u);
    EXPECT_NE(server.Received(0).find("Authorization: Basic dTpw\r\n"), std::string::npos);
}

TEST(HTTPAuthorization, UnansweredChallengeRaisesAndLeavesTheSchemeForTheNextRequest)
{
    struct Case
    {
        const char* name;
        std::string challenge;
        bool schemeLeft;
    } cases[] = {
        {"Basic without handler", "WWW-Authenticate: Basic realm=\"r\"\r\n", true},
        {"no challenge line", "", false},
        {"unknown scheme only", "WWW-Authenticate: Unknown x=1\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(Answering([&](int) {
            return "HTTP/1.1 401 Unauthorized\r\n" + c.challenge + "Content-Length: 0\r\n\r\n";
        }));
        TIdHTTP http;
        try {
            http.SendHeadRequest(server.Url());
            FAIL() << "no exception";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, 401);
        }
        EXPECT_EQ(http.Request().ActiveAuthentication != nullptr, c.schemeLeft);
        EXPECT_THROW(http.SendHeadRequest(server.Url()), EIdHTTPProtocolException);
        const std::string both = server.Received(0);
        const std::size_t second = both.find("\r\n\r\n") + 4;
        EXPECT_EQ(both.substr(0, second).find("Authorization"), std::string::npos);
        // The scheme left by the first challenge gives the second request empty credentials.
        EXPECT_EQ(both.find("Authorization: Basic Og==\r\n", second) != std::string::npos,
                  c.schemeLeft)
            << both;
    }
}

TEST(HTTPAuthorization, CredentialsTheCallerChangesGoWithTheNextRequest)
{
    // Requests of one client in turn, each after setting the credentials of its step. The
    // server wants "u:p" (dTpw in base64; "u:x" is dTp4).
    struct Step
    {
        std::string username;
        std::string password;
        bool basic;
        std::string sent; // "Authorization" value, "-" for none
        int code;
    };
    const std::vector<std::vector<Step>> runs = {
        // A challenge without handler leaves a scheme; what the caller sets then reaches it.
        {{"", "", false, "-", 401},
         {"u", "x", false, "Basic dTp4", 401},
         {"u", "p", false, "Basic dTpw", 200}},
        // A scheme that the flag made goes with the flag; a later one takes what is set.
        {{"u", "x", true, "Basic dTp4", 401},
         {"u", "x", false, "-", 401},
         {"u", "p", true, "Basic dTpw", 200}},
    };
    for (const auto& run : runs) {
        ScriptedServer server(Guarded("Basic dTpw", kOk));
        TIdHTTP http;
        std::vector<std::string> expected;
        for (const Step& step : run) {
            SCOPED_TRACE(step.sent);
            http.Request().Username = step.username;
            http.Request().Password = step.password;
            http.Request().BasicAuthentication = step.basic;
            int code = 200;
            try {
                http.SendHeadRequest(server.Url());
            } catch (const EIdHTTPProtocolException& e) {
                code = e.ReplyCode;
            }
            EXPECT_EQ(code, step.code);
            expected.push_back(step.sent);
        }
        EXPECT_EQ(HeaderValues(server, "Authorization"), expected);
    }
}

TEST(HTTPAuthorization, ProxyCredentialsAreKeptAfterARefusal)
{
    // "pu:right" is cHU6cmlnaHQ=, "pu:wrong" cHU6d3Jvbmc=.
    ScriptedServer proxy([](ScriptedPeer& peer) {
        for (std::string head; !(head = peer.ReadRequestHead()).empty();) {
            if (head.find("\r\nProxy-Authorization: Basic cHU6cmlnaHQ=\r\n") != std::string::npos) {
                peer.Send(kOk);
            } else {
                peer.Send("HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic realm=p\r\n"
                          "Content-Length: 0\r\n\r\n");
            }
        }
    });
    TIdHTTP http;
    http.HTTPOptions.Include(hoInProcessAuth);
    http.ProxyParams->SetProxyServer("127.0.0.1");
    http.ProxyParams->SetProxyPort(proxy.Port());
    http.ProxyParams->BasicAuthentication = true;
    http.ProxyParams->ProxyUsername = "pu";
    http.ProxyParams->ProxyPassword = "wrong";
    int asked = 0;
    http.OnProxyAuthorization = [&](TComponent*, TIdAuthentication*, bool& handled) {
        ++asked;
        handled = true;
    };
    try {
        http.SendHeadRequest("http://example.invalid/");
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 407);
    }
    EXPECT_EQ(asked, 0); // a user name is set: the retries use what the caller set
    EXPECT_EQ(http.ProxyParams->ProxyPassword, "wrong");
    http.ProxyParams->ProxyPassword = "right";
    http.SendHeadRequest("http://example.invalid/");
    EXPECT_EQ(
        HeaderValues(proxy, "Proxy-Authorization"),
        (std::vector<std::string>{"Basic cHU6d3Jvbmc=", "Basic cHU6d3Jvbmc=", "Basic cHU6d3Jvbmc=",
                                  "Basic cHU6d3Jvbmc=", "Basic cHU6cmlnaHQ="}));
}

// Host A (127.0.0.1) redirects to host B (localhost), which asks for credentials.
struct TwoOrigins
{
    explicit TwoOrigins(ScriptedServer::Script bScript)
        : b(std::move(bScript)), a(Answering([this](int) {
              return "HTTP/1.1 302 Found\r\nLocation: " + BUrl() + "\r\nContent-Length: 0\r\n\r\n";
          }))
    {
        http.HandleRedirects = true;
        http.HTTPOptions.Include(hoInProcessAuth);
        http.Request().BasicAuthentication = true;
        http.Request().Username = "au";
        http.Request().Password = "ap";
        http.OnAuthorization = [this](TComponent*, TIdAuthentication* scheme, bool& handled) {
            ++asked;
            scheme->SetUsername("bu");
            scheme->SetPassword("bp");
            handled = true;
        };
    }
    std::string AUrl() const { return "http://127.0.0.1:" + std::to_string(a.Port()) + "/a"; }
    std::string BUrl() const { return "http://localhost:" + std::to_string(b.Port()) + "/b"; }

    ScriptedServer b;
    ScriptedServer a;
    TIdHTTP http;
    int asked = 0;
};

// "au:ap" and "bu:bp" in base64.
const std::string kACredentials = "Basic YXU6YXA=";
const std::string kBCredentials = "Basic YnU6YnA=";

TEST(HTTPAuthorization, InProcessRetryAfterARedirectGoesToTheChallengedOriginOnly)
{
    TwoOrigins t(Guarded(kBCredentials, kOk));
    TStringStream sink;
    t.http.PerformRequest(hmGet, t.AUrl(), nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "ok");
    EXPECT_EQ(t.asked, 1);
    EXPECT_EQ(RequestLines(t.a), std::vector<std::string>{"GET /a HTTP/1.1"});
    EXPECT_EQ(HeaderValues(t.a, "Authorization"), std::vector<std::string>{kACredentials});
    EXPECT_EQ(RequestLines(t.b), (std::vector<std::string>{"GET /b HTTP/1.1", "GET /b HTTP/1.1"}));
    // B first gets nothing (neither A's credentials nor an empty Basic value), then its own.
    EXPECT_EQ(HeaderValues(t.b, "Authorization"), (std::vector<std::string>{"-", kBCredentials}));
    // The caller's settings are back for the next request.
    EXPECT_EQ(t.http.Request().Username, "au");
    EXPECT_EQ(t.http.Request().Password, "ap");
    EXPECT_TRUE(t.http.Request().BasicAuthentication);
    EXPECT_EQ(t.http.Request().ActiveAuthentication, nullptr); // B's scheme stays with B
    t.http.PerformRequest(hmGet, t.AUrl(), nullptr, nullptr);
    EXPECT_EQ(HeaderValues(t.a, "Authorization"),
              (std::vector<std::string>{kACredentials, kACredentials}));
}

TEST(HTTPAuthorization, OriginsThatBounceBetweenRedirectAndChallengeEndInAnException)
{
    struct Case
    {
        int redirectMaximum;
        int code; // of the reply that ends the request
        int asked;
        std::size_t toA;
        std::size_t toB;
    } cases[] = {
        {15, 401, 3, 4, 7}, // the fourth challenge is past AuthRetries
        {4, 302, 2, 2, 4},  // the redirect limit comes first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirectMaximum);
        // B challenges a request without its credentials and sends one with them back to A;
        // A always sends the client to B.
        auto aPort = std::make_shared<std::atomic<int>>(0);
        TwoOrigins t([aPort](ScriptedPeer& peer) {
            for (std::string head; !(head = peer.ReadRequestHead()).empty();) {
                if (head.find("\r\nAuthorization: " + kBCredentials + "\r\n") !=
                    std::string::npos) {
                    peer.Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                              std::to_string(aPort->load()) + "/a\r\nContent-Length: 0\r\n\r\n");
                } else {
                    peer.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=b\r\n"
                              "Content-Length: 0\r\n\r\n");
                }
            }
        });
        *aPort = t.a.Port();
        t.http.RedirectMaximum = c.redirectMaximum;
        try {
            t.http.PerformRequest(hmGet, t.AUrl(), nullptr, nullptr);
            FAIL() << "no exception";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, c.code);
        }
        EXPECT_EQ(t.asked, c.asked);
        const std::vector<std::string> toA = HeaderValues(t.a, "Authorization");
        const std::vector<std::string> toB = HeaderValues(t.b, "Authorization");
        EXPECT_EQ(toA.size(), c.toA);
        EXPECT_EQ(toB.size(), c.toB);
        // Each origin only ever sees its own credentials, or none.
        EXPECT_EQ(std::count(toA.begin(), toA.end(), kBCredentials), 0);
        EXPECT_EQ(std::count(toB.begin(), toB.end(), kACredentials), 0);
        EXPECT_EQ(std::count(toB.begin(), toB.end(), "Basic Og=="), 0);
        EXPECT_EQ(t.http.RedirectsSoFar, 0);
    }
}

TEST(HTTPAuthorization, ProxyChallengeAsksForProxyCredentials)
{
    ScriptedServer proxy(Answering([](int n) {
        return n == 0 ? std::string("HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic "
                                    "realm=p\r\nContent-Length: 0\r\n\r\n")
                      : std::string("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
    }));
    TIdHTTP http;
    http.HTTPOptions.Include(hoInProcessAuth);
    http.ProxyParams->SetProxyServer("127.0.0.1");
    http.ProxyParams->SetProxyPort(proxy.Port());
    http.ProxyParams->ProxyPassword = "old";
    std::string seenPassword = "unset";
    http.OnProxyAuthorization = [&](TComponent*, TIdAuthentication* scheme, bool& handled) {
        seenPassword = scheme->Password();
        scheme->SetUsername("pu");
        scheme->SetPassword("pp");
        handled = true;
    };
    TStringStream sink;
    http.PerformRequest(hmGet, "http://example.invalid/a", nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "x");
    EXPECT_EQ(seenPassword, "old"); // without a user name the handler is asked, with what is set
    EXPECT_EQ(http.ProxyParams->ProxyUsername, "pu");
    EXPECT_EQ(http.ProxyParams->ProxyPassword, "pp");
    const std::vector<std::string> lines = RequestLines(proxy);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET http://example.invalid:80/a HTTP/1.1");
    const std::string both = proxy.Received(0);
    const std::size_t second = both.find("\r\n\r\n") + 4;
    EXPECT_EQ(both.substr(0, second).find("Proxy-Authorization"), std::string::npos);
    EXPECT_NE(both.find("Proxy-Authorization: Basic cHU6cHA=\r\n", second), std::string::npos)
        << both;
}

TEST(HTTPAuthorization, ProxyChallengeWithoutHandlerRaises)
{
    ScriptedServer proxy(Answering([](int) {
        return std::string("HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic realm=p\r\n"
                           "Content-Length: 0\r\n\r\n");
    }));
    TIdHTTP http;
    http.ProxyParams->SetProxyServer("127.0.0.1");
    http.ProxyParams->SetProxyPort(proxy.Port());
    try {
        http.SendHeadRequest("http://example.invalid/");
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 407);
    }
}

TEST(HTTPCookies, CookiesOfOneReplyGoWithTheNextRequestWhenTheyMatch)
{
    ScriptedServer server(Answering([](int n) {
        return n == 0 ? std::string("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\n"
                                    "set-cookie: b=2; path=/other\r\nContent-Length: 0\r\n\r\n")
                      : std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }));
    TIdHTTP http;
    http.SendHeadRequest(server.Url("/page"));
    EXPECT_EQ(server.Received(0).find("Cookie:"), std::string::npos);
    http.SendHeadRequest(server.Url("/page"));
    const std::string second = server.Received(0).substr(server.Received(0).find("\r\n\r\n") + 4);
    EXPECT_NE(second.find("\r\nCookie: a=1\r\n"), std::string::npos) << second;
}

// RFC 6265 section 5.1.4: a cookie set without a path by the reply to /d1/page belongs to
// /d1 and below it.
TEST(HTTPCookies, ACookieWithoutPathGoesToTheDirectoryOfTheRequestThatSetIt)
{
    ScriptedServer server(Answering([](int n) {
        return n == 0
                   ? std::string("HTTP/1.1 200 OK\r\nSet-Cookie: id=7\r\nContent-Length: 0\r\n\r\n")
                   : std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }));
    TIdHTTP http;
    for (const char* path : {"/d1/page", "/d1", "/d1/x/y", "/d1x/y", "/"}) {
        http.SendHeadRequest(server.Url(path));
    }
    EXPECT_EQ(HeaderValues(server, "Cookie"),
              (std::vector<std::string>{"-", "id=7", "id=7", "-", "-"}));
}

// Cookies the store refuses (a "Port" list that is no list of numbers, RFC 2965 section
// 3.3.2; a control byte, RFC 6265bis section 5.6) cost the reply nothing: its body is read,
// the other cookies are filed, and the refused ones are never sent.
TEST(HTTPCookies, RefusedCookiesLeaveTheReplyAndItsOtherCookiesWhole)
{
    ScriptedServer server(Answering([](int n) {
        return n == 0 ? std::string("HTTP/1.1 200 OK\r\nSet-Cookie2: a=b; Port=\"x\"\r\n"
                                    "Set-Cookie: esc=1\x1b[2J; path=/\r\n"
                                    "Set-Cookie: good=1; path=/\r\n"
                                    "Set-Cookie2: port=2; path=/; Port=\"80\"\r\n"
                                    "Content-Length: 4\r\n\r\nbody")
                      : std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }));
    TIdHTTP http;
    TStringStream body;
    http.PerformRequest(hmGet, server.Url("/"), nullptr, &body);
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
    EXPECT_EQ(body.DataString(), "body");
    http.SendHeadRequest(server.Url("/"));
    EXPECT_EQ(HeaderValues(server, "Cookie"), (std::vector<std::string>{"-", "port=2; good=1"}));
}

} // namespace
} // namespace hostrix
