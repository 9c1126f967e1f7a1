// The HTTP client object and response reading, against the scripted loopback server.
#include "http/IdHTTP.h"

#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "query/ServerQuery.h"
#include "support/QueryRequest.h"
#include "support/ScriptedServer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::ScriptedPeer;
using test::ScriptedServer;
using namespace std::chrono_literals;

// A client configured as the two programs configure it.
std::unique_ptr<TIdHTTP> WindowClient()
{
    auto http = std::make_unique<TIdHTTP>();
    ConfigureQueryClient(*http);
    http->Request().UserAgent = ApplicationTitle;
    return http;
}

TEST(HTTPClientObject, StartsWithItsDocumentedSettings)
{
    TIdHTTP http;
    EXPECT_EQ(http.Port(), 80);
    EXPECT_EQ(http.TargetUrl->Port, "80");
    EXPECT_FALSE(http.HandleRedirects);
    EXPECT_EQ(http.RedirectMaximum, 15);
    EXPECT_EQ(http.AuthRetries, 3);
    EXPECT_TRUE(http.AllowCookies);
    EXPECT_FALSE(http.OwnsCookieStore);
    EXPECT_EQ(http.ProtocolVersion, pv1_1);
    EXPECT_EQ(http.HTTPOptions, TIdHTTPOptions{hoForceEncodeParams});
    EXPECT_EQ(http.CookieManager(), nullptr);
    EXPECT_FALSE(http.OnRedirect || http.OnAuthorization || http.OnProxyAuthorization ||
                 http.OnSelectAuthorization || http.OnSelectProxyAuthorization);
    EXPECT_EQ(http.Request().ConnectionKind, ckDirect);
    EXPECT_EQ(http.LastResponse().StatusCode, -1);
    EXPECT_EQ(http.ProxyParams->ProxyServer(), "");
    EXPECT_EQ(http.ProxyParams->ProxyPort(), 0);
}

TEST(HTTPClientObject, HostAndPortSettersAlsoWriteTheTarget)
{
    TIdHTTP http;
    http.SetHost("example.com");
    http.SetPort(8080);
    EXPECT_EQ(http.TargetUrl->Host, "example.com");
    EXPECT_EQ(http.TargetUrl->Port, "8080");
}

TEST(HTTPClientObject, AssigningAnOutsideStoreFreesTheOwnAndForgetsTheOutsideOneWhenItGoes)
{
    TIdHTTP http;
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 204 No Content\r\nSet-Cookie: a=1\r\n\r\n");
    });
    http.SendHeadRequest(server.Url());
    ASSERT_NE(http.CookieManager(), nullptr);
    EXPECT_TRUE(http.OwnsCookieStore);
    const int ownedBefore = http.ComponentCount();

    http.SetCookieManager(http.CookieManager()); // the own store again: nothing changes
    EXPECT_TRUE(http.OwnsCookieStore);
    EXPECT_EQ(http.ComponentCount(), ownedBefore);

    auto outside = std::make_unique<TIdCookieManager>();
    http.SetCookieManager(outside.get());
    EXPECT_EQ(http.ComponentCount(), ownedBefore - 1); // the own store is gone
    EXPECT_FALSE(http.OwnsCookieStore);
    outside.reset();
    EXPECT_EQ(http.CookieManager(), nullptr);
}

TEST(HTTPClientObject, AllowCookiesFalseKeepsAnExistingStoreButMakesNone)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 204 No Content\r\nSet-Cookie: a=1\r\n\r\n");
    });
    TIdHTTP http;
    http.AllowCookies = false;
    http.SendHeadRequest(server.Url());
    EXPECT_EQ(http.CookieManager(), nullptr);

    TIdCookieManager store;
    http.SetCookieManager(&store);
    http.AllowCookies = false;
    EXPECT_EQ(http.CookieManager(), &store);
}

// The desktop window's first query, byte for byte (163 bytes in one write).
TEST(HTTPRequestHead, WindowHeadRequestIsExactOnTheWire)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Scripted/1.0\r\nContent-Length: 1234\r\n\r\n");
    });
    auto http = WindowClient();
    http->SendHeadRequest("http://127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(http->LastResponse().Server, "Scripted/1.0");
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const std::string expected = test::QueryHeadRequest(host);
    http->CloseConnection();
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_EQ(server.Received(0), expected);
    // With the port 80 of the worked example the "Host" line is 19 bytes and the head 163.
    EXPECT_EQ(expected.size() - host.size() + std::string("example.com").size(), 163u);
}

TEST(HTTPResponseRecord, ParseStatusCodeTakesTheSecondToken)
{
    struct Case
    {
        const char* line;
        int code;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0 404 Not Found", 404},
        {"HTTP/1.1   301   x", 301},
        {"HTTP/1.1 abc", -1},
        {"HTTP/1.1", -1},
        {"", -1},
        {"HTTP/1.1 204", 204},
    };
    TIdHTTP http;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        http.LastResponse().StatusLine = c.line;
        EXPECT_EQ(http.LastResponse().ParseStatusCode(), c.code);
        EXPECT_EQ(http.LastResponse().StatusCode, c.code);
    }
}

TEST(HTTPResponseReading, HeaderBlockKeepsFoldedAndRepeatedLines)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.SendInFragments("HTTP/1.1 200 OK\r\n"
                             "Server: First\r\n"
                             "\tContinued\r\n"
                             "Server: Second\n"
                             "Content-Length: 0\r\n\r\n",
                             {1, 2, 3});
    });
    TIdHTTP http;
    http.SendHeadRequest(server.Url());
    const TIdHTTPResponse& r = http.LastResponse();
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.HeaderLines().Count(), 4);
    EXPECT_EQ(r.Server, "First Continued");
    EXPECT_EQ(r.HeaderLines()[2], "Server: Second");
}

// Bodies in their three forms, each cut into receives of a few bytes so that chunk sizes,
// data and every CR LF are split across reads.
TEST(HTTPResponseReading, OnHeadersReadTellsEveryReplyInOrder)
{
    // An interim reply, a redirect and the final reply arrive on one keep-alive connection.
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 100 Continue\r\n\r\n"
                  "HTTP/1.1 302 Found\r\nServer: A\r\nLocation: /next\r\n"
                  "Content-Length: 0\r\n\r\n");
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: B\r\nContent-Length: 0\r\n\r\n");
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.HandleRedirects = true;
    std::vector<std::string> seen;
    http.OnHeadersRead = [&](TComponent* sender, TIdHTTPResponse& response) {
        EXPECT_EQ(sender, &http);
        seen.push_back(response.StatusLine + "|" + response.Server + "|" + response.Location + "|" +
                       http.TargetUrl->Path + http.TargetUrl->FileName);
    };
    http.SendHeadRequest(server.Url("/first"));
    const std::vector<std::string> expected = {"HTTP/1.1 100 Continue|||/first",
                                               "HTTP/1.1 302 Found|A|/next|/first",
                                               "HTTP/1.1 200 OK|B||/next"};
    EXPECT_EQ(seen, expected);
}

TEST(HTTPResponseReading, ReadsBodiesByLengthChunksAndClose)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n1a comment\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
         "helloabcdefghijklmnopqrstuvwxyz"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", "all of it"},
    };
    for (const Case& c : cases) {
        for (std::size_t fragment : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(fragment));
            ScriptedServer server([&](ScriptedPeer& peer) {
                peer.ReadRequestHead();
                peer.SendInFragments(c.reply, {fragment}, 1ms);
                peer.Close();
            });
            TIdHTTP http;
            http.ReadTimeout = 5000;
            TStringStream sink;
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            EXPECT_EQ(sink.DataString(), c.body);
        }
    }
}

TEST(HTTPResponseReading, ChunkedBodyReportsChunkStarted)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
    });
    TIdHTTP http;
    std::vector<std::string> texts;
    http.OnStatus = [&](TIdComponent*, TIdStatus status, const std::string& text) {
        if (status == hsStatusText) {
            texts.push_back(text);
        }
    };
    TStringStream sink;
    http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "ok");
    EXPECT_EQ(texts, std::vector<std::string>{"Chunk Started"});
}

TEST(HTTPResponseReading, KeepAliveReusesTheConnectionAndCloseDoesNot)
{
    struct Case
    {
        const char* name;
        TIdHTTPProtocolVersion version;
        std::string headers;
        int connections;
    } cases[] = {
        {"1.1 default", pv1_1, "", 1},
        {"1.1 with an HTTP/1.0 status line", pv1_1, "", 1},
        {"1.1 Connection: close with trailing blank", pv1_1, "Connection: close \r\n", 2},
        {"1.1 Proxy-Connection: close", pv1_1, "Proxy-Connection: Close\r\n", 2},
        {"1.0 without keep-alive", pv1_0, "", 2},
        {"1.0 keep-alive", pv1_0, "Connection: Keep-Alive\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ScriptedPeer& peer) {
            for (;;) {
                if (peer.ReadRequestHead().empty()) {
                    return;
                }
                peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + c.headers + "\r\nok");
            }
        });
        TIdHTTP http;
        http.ProtocolVersion = c.version;
        for (int i = 0; i < 2; ++i) {
            TStringStream sink;
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            EXPECT_EQ(sink.DataString(), "ok");
        }
        EXPECT_EQ(server.ConnectionCount(), c.connections);
    }
}

TEST(HTTPResponseReading, BodyWithoutSinkIsNotLeftForTheNextRequest)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        for (int reply = 0;; ++reply) {
            const std::string head = peer.ReadRequestHead();
            if (head.empty()) {
                break;
            }
            // A reply to HEAD carries no body (RFC 9110 section 9.3.2).
            peer.Send("HTTP/1.1 200 OK\r\nServer: reply" + std::to_string(reply) +
                      "\r\nContent-Length: 5\r\n\r\n" +
                      (head.rfind("HEAD", 0) == 0 ? "" : "hello"));
        }
    });
    TIdHTTP http;
    http.PerformRequest(hmGet, server.Url(), nullptr, nullptr);
    EXPECT_EQ(http.LastResponse().Server, "reply0");
    // The unread body must not be taken for the status line of the next reply.
    http.PerformRequest(hmGet, server.Url(), nullptr, nullptr);
    EXPECT_EQ(http.LastResponse().Server, "reply0");
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
    EXPECT_EQ(server.ConnectionCount(), 2);

    // A HEAD reply has no body, so its connection stays in use.
    http.SendHeadRequest(server.Url());
    http.SendHeadRequest(server.Url());
    EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST(HTTPResponseReading, ServerThatNeverAnswersEndsInReadTimeout)
{
    ScriptedServer server([](ScriptedPeer& peer) { peer.NeverAnswer(); });
    TIdHTTP http;
    http.ReadTimeout = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(http.SendHeadRequest(server.Url()), EIdReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(http.RedirectsSoFar, 0);
    EXPECT_FALSE(http.IsConnected());
}

TEST(HTTPResponseReading, ResetInTheMiddleOfAReplyFails)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        peer.Pause(50ms);
        peer.Reset();
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    TStringStream sink;
    try {
        http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
        // A reset may also be seen as the end of the connection: what came is kept.
        EXPECT_EQ(sink.DataString(), "part");
    } catch (const EIdException& e) {
        EXPECT_FALSE(http.IsConnected()) << e.Message();
    }
}

TEST(HTTPResponseReading, CloseAfterStatusLineRaisesClosedGracefully)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\n");
        peer.Close();
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    EXPECT_THROW(http.SendHeadRequest(server.Url()), EIdConnClosedGracefully);
    EXPECT_EQ(http.LastResponse().StatusLine, "HTTP/1.1 200 OK");
}

TEST(HTTPResponseReading, HeaderBlockCutByCloseIsParsedThenUndefined)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Cut\r\n");
        peer.Close();
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    try {
        http.SendHeadRequest(server.Url());
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Undefined situation");
    }
    EXPECT_EQ(http.LastResponse().Server, "Cut");
}

TEST(HTTPRequestCycle, ARequestThatMeetsTheCloseOfAKeptConnectionIsSentAgainOnlyWhenSafe)
{
    // The peer answers once, keeps the connection, and closes (or resets) it on reading the
    // next request, as a server whose idle time-out strikes just then does.
    struct Case
    {
        std::string name;
        bool reset;
        TIdHTTPMethod verb;
        bool withBody;
        bool resent;
    };
    const Case cases[] = {
        {"GET after a close", false, hmGet, false, true},
        {"HEAD after a reset", true, hmHead, false, true},
        {"PUT with a body", false, hmPut, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            if (peer.Index() == 0) {
                peer.Send("HTTP/1.1 200 OK\r\nServer: first\r\nContent-Length: 0\r\n\r\n");
                peer.ReadRequestHead();
                if (c.reset) {
                    peer.Reset();
                } else {
                    peer.Close();
                }
                return;
            }
            peer.Send("HTTP/1.1 200 OK\r\nServer: second\r\nContent-Length: 0\r\n\r\n");
        });
        TIdHTTP http;
        http.ReadTimeout = 5000;
        http.SendHeadRequest(server.Url());
        EXPECT_EQ(http.LastResponse().Server, "first");

        TStringStream source("data");
        TStringStream body;
        const auto second = [&] {
            http.PerformRequest(c.verb, server.Url(), c.withBody ? &source : nullptr, &body);
        };
        if (c.resent) {
            second();
            EXPECT_EQ(http.LastResponse().Server, "second");
            EXPECT_TRUE(server.WaitForConnections(2, 5s));
        } else {
            EXPECT_THROW(second(), EIdException);
            EXPECT_FALSE(server.WaitForConnections(2, 200ms));
        }
    }
}

} // namespace
} // namespace hostrix
