// The HTTP client object, its request head and its request cycle, against the scripted
// loopback server.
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
    // The user agent is set after the shared configuration, so ApplicationTitle is the value that
    // stands.
    auto http = std::make_unique<TIdHTTP>();
    ConfigureQueryClient(*http);
    http->Request().UserAgent = ApplicationTitle;
    return http;
}

// The settings are read before any request. A status of -1 means no answer yet, and cookies are
// allowed although no store exists, because the client makes one when it first needs it.
TEST(HTTPClientObject, StartsWithItsDocumentedSettings)
{
    TIdHTTP http;
    EXPECT_EQ(http.Port(), 80);
    // The target keeps its port as text while Port() is a number, so both forms of the same
    // default are checked.
    EXPECT_EQ(http.TargetUrl->Port, "80");
    EXPECT_FALSE(http.HandleRedirects);
    EXPECT_EQ(http.RedirectMaximum, 15);
    EXPECT_EQ(http.AuthRetries, 3);
    EXPECT_TRUE(http.AllowCookies);
    EXPECT_FALSE(http.OwnsCookieStore);
    EXPECT_EQ(http.ProtocolVersion, pv1_1);
    EXPECT_EQ(http.HTTPOptions, TIdHTTPOptions{hoForceEncodeParams});
    EXPECT_EQ(http.CookieManager(), nullptr);
    // The hooks convert to bool, so a single one that is set makes the whole expression true and
    // fails the test.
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
    // The Set-Cookie in this answer makes the client create a store of its own, which is then
    // counted among its components.
    http.SendHeadRequest(server.Url());
    ASSERT_NE(http.CookieManager(), nullptr);
    EXPECT_TRUE(http.OwnsCookieStore);
    const int ownedBefore = http.ComponentCount();

    // Assigning the store already in use must not free it first, or the client would be left
    // holding a dead pointer.
    http.SetCookieManager(http.CookieManager()); // the own store again: nothing changes
    EXPECT_TRUE(http.OwnsCookieStore);
    EXPECT_EQ(http.ComponentCount(), ownedBefore);

    auto outside = std::make_unique<TIdCookieManager>();
    http.SetCookieManager(outside.get());
    // The count falls by exactly one: the own store goes, and the outside one isn't added to the
    // client's components.
    EXPECT_EQ(http.ComponentCount(), ownedBefore - 1); // the own store is gone
    EXPECT_FALSE(http.OwnsCookieStore);
    // The client has to hear of the store's destruction and drop its pointer; otherwise the next
    // cookie would go to freed memory.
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
    // The switch is off before the first request, so the Set-Cookie of the answer finds no store
    // and must not create one.
    http.AllowCookies = false;
    http.SendHeadRequest(server.Url());
    EXPECT_EQ(http.CookieManager(), nullptr);

    TIdCookieManager store;
    http.SetCookieManager(&store);
    // Switching cookies off again with a store assigned must leave that store in place.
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
    // Closing first and waiting for the peer to see it makes the capture final, so extra bytes
    // after the head would show up in the comparison.
    http->CloseConnection();
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_EQ(server.Received(0), expected);
    // With the port 80 of the worked example the "Host" line is 19 bytes and the head 163.
    EXPECT_EQ(expected.size() - host.size() + std::string("example.com").size(), 163u);
}

// When a kept connection closes under a request, the client can't tell whether the server acted on
// it. GET and HEAD are repeated on a new connection; the PUT with its body ends in an exception.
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
            // Index 0 is the first connection, the one that is kept and then dropped; a resent
            // request arrives on the next one and is answered as "second".
            if (peer.Index() == 0) {
                peer.Send("HTTP/1.1 200 OK\r\nServer: first\r\nContent-Length: 0\r\n\r\n");
                // The second request is read before the connection goes, so it did reach the peer
                // and the failure strikes while the client waits for an answer.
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
        // This request opens the connection that the next one finds kept.
        http.SendHeadRequest(server.Url());
        EXPECT_EQ(http.LastResponse().Server, "first");

        TStringStream source("data");
        TStringStream body;
        const auto second = [&] {
            // Only the case with a body passes the source; the others send a head alone.
            http.PerformRequest(c.verb, server.Url(), c.withBody ? &source : nullptr, &body);
        };
        if (c.resent) {
            second();
            EXPECT_EQ(http.LastResponse().Server, "second");
            EXPECT_TRUE(server.WaitForConnections(2, 5s));
        } else {
            EXPECT_THROW(second(), EIdException);
            // That nothing arrives can only be watched for a while, so this wait is kept short and
            // is expected to run out.
            EXPECT_FALSE(server.WaitForConnections(2, 200ms));
        }
    }
}

} // namespace
} // namespace hostrix
