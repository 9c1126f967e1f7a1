// Request preparation: target URL, endpoint choice and the request head on the wire.
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>
#include <string>

namespace hostrix {
namespace {

using test::ScriptedPeer;
using test::ScriptedServer;

ScriptedServer::Script AlwaysOk()
{
    return [](ScriptedPeer& peer) {
        while (!peer.ReadRequestHead().empty()) {
            peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    };
}

std::string FirstLine(const std::string& bytes)
{
    return bytes.substr(0, bytes.find("\r\n"));
}

TEST(HTTPApplyRequestUrl, MergesTheUrlIntoTheTarget)
{
    TIdHTTP http;
    TIdHTTPRequest& r = http.Request();
    r.Verb = hmGet;
    r.RequestUri = "http://example.com:81/a/b.html?x=1";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(r.RequestUri, "/a/b.html?x=1");
    EXPECT_EQ(r.Host, "example.com:81");
    EXPECT_EQ(r.ContentLength(), -1);

    // The same host without a port keeps port 81; a relative path resolves against /a/.
    r.RequestUri = "http://EXAMPLE.com";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(r.Host, "EXAMPLE.com:81");
    r.RequestUri = "c/d.txt";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(http.TargetUrl->Host, "EXAMPLE.com");
    EXPECT_EQ(r.RequestUri, "/c/d.txt");
    EXPECT_EQ(r.Host, "EXAMPLE.com:81");

    // Another host without a port goes to the default port, not to port 81 of the first.
    r.RequestUri = "http://other.org";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(r.Host, "other.org");
    EXPECT_EQ(http.TargetUrl->Port, "80");

    TIdHTTP fresh;
    fresh.Request().RequestUri = "http://example.com";
    fresh.ApplyRequestUrl(fresh.Request());
    EXPECT_EQ(fresh.Request().RequestUri, "/");
    EXPECT_EQ(fresh.Request().Host, "example.com");
    EXPECT_EQ(fresh.TargetUrl->Port, "80");
}

TEST(HTTPApplyRequestUrl, RefusesWhatCannotBeSent)
{
    TIdHTTP http;
    http.Request().RequestUri = "ftp://example.com/";
    EXPECT_THROW(http.ApplyRequestUrl(http.Request()), EIdUnknownProtocol);

    http.ProtocolVersion = pv1_0;
    for (TIdHTTPMethod m : {hmOptions, hmTrace, hmPut, hmDelete}) {
        http.Request().Verb = m;
        http.Request().RequestUri = "http://example.com/";
        try {
            http.ApplyRequestUrl(http.Request());
            ADD_FAILURE() << "method " << m << " accepted under 1.0";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "This request method is supported in HTTP 1.1");
        }
    }

    TIdHTTP tls;
    try {
        tls.SendHeadRequest("https://127.0.0.1:1/");
        FAIL() << "no exception";
    } catch (const EIdIOHandlerPropInvalid& e) {
        EXPECT_EQ(e.Message(), "IOHandler value is not valid");
    }
}

TEST(HTTPRequestHead, RequestLinesByMethodAndVersion)
{
    ScriptedServer server(AlwaysOk());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    TIdHTTP http;
    TStringStream body("a=1&b=2");
    http.PerformRequest(hmPost, base + "/form", &body, nullptr);
    http.PerformRequest(hmOptions, base + "/*", nullptr, nullptr);
    http.ProtocolVersion = pv1_0;
    http.PerformRequest(hmGet, base + "/old", nullptr, nullptr);
    http.CloseConnection();
    ASSERT_TRUE(server.WaitForClosed(server.ConnectionCount() - 1, std::chrono::seconds(5)));

    const std::string all =
        server.Received(0) + (server.ConnectionCount() > 1 ? server.Received(1) : "");
    const std::size_t post = all.find("POST /form HTTP/1.1\r\n");
    ASSERT_NE(post, std::string::npos) << all;
    const std::size_t postEnd = all.find("\r\n\r\n", post) + 4;
    EXPECT_NE(all.substr(post, postEnd - post).find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(all.substr(postEnd, 7), "a=1&b=2");
    EXPECT_NE(all.find("OPTIONS * HTTP/1.1\r\n"), std::string::npos);
    const std::size_t old = all.find("GET /old HTTP/1.0\r\n");
    ASSERT_NE(old, std::string::npos);
    EXPECT_NE(all.find("Connection: keep-alive\r\n", old), std::string::npos);
}

TEST(HTTPRequestHead, ThroughAProxyTheRequestLineCarriesTheAbsoluteUrl)
{
    ScriptedServer proxy(AlwaysOk());
    TIdHTTP http;
    http.ProxyParams->SetProxyServer("127.0.0.1");
    http.ProxyParams->SetProxyPort(proxy.Port());
    http.Request().RequestUri = "http://user:secret@example.com/";
    http.SendHeadRequest("http://user:secret@example.com/");
    const std::string head = proxy.Received(0);
    EXPECT_EQ(FirstLine(head), "HEAD http://example.com:80/ HTTP/1.1");
    EXPECT_NE(head.find("\r\nHost: example.com\r\n"), std::string::npos);
    // The URL's credentials go out only as the Basic value the caller asked for.
    EXPECT_EQ(head.find("secret"), std::string::npos) << head;
}

TEST(HTTPRequestHead, ProxyCredentialsNeverGoToTheTargetServer)
{
    ScriptedServer server(AlwaysOk());
    TIdHTTP http;
    http.ProxyParams->BasicAuthentication = true;
    http.ProxyParams->ProxyUsername = "pu";
    http.ProxyParams->ProxyPassword = "pp";
    http.SendHeadRequest("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    EXPECT_EQ(server.Received(0).find("Proxy-Authorization"), std::string::npos);
}

TEST(HTTPRequestHead, AnotherHostClosesTheOpenConnectionFirst)
{
    ScriptedServer first(AlwaysOk());
    ScriptedServer second(AlwaysOk());
    TIdHTTP http;
    http.SendHeadRequest("http://127.0.0.1:" + std::to_string(first.Port()) + "/");
    EXPECT_TRUE(http.IsConnected());
    http.SendHeadRequest("http://localhost:" + std::to_string(second.Port()) + "/");
    EXPECT_TRUE(first.WaitForClosed(0, std::chrono::seconds(5)));
    EXPECT_EQ(FirstLine(second.Received(0)), "HEAD / HTTP/1.1");
}

} // namespace
} // namespace hostrix
