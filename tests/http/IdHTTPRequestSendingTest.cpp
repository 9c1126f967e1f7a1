// Request preparation: target URL, endpoint choice and the request head on the wire.
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"

#include <cstdint>
#include <functional>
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

// A stream that claims a size without holding the bytes.
class TSizedStream : public TStream
{
public:
    explicit TSizedStream(std::int64_t size) : size_(size) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        return origin == soEnd ? size_ + offset : offset;
    }
    void SetSize(std::int64_t) override {}

private:
    std::int64_t size_;
};

TEST(HTTPApplyRequestUrl, ContentLengthOfABodyOverFourGibibytesIsWhole)
{
    TIdHTTP http;
    TSizedStream body(5'000'000'000);
    TIdHTTPRequest& r = http.Request();
    r.Verb = hmPut;
    r.BodySource = &body;
    r.RequestUri = "http://example.com/big";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(r.ContentLength(), 5'000'000'000);
    r.ComposeHeaderLines();
    EXPECT_EQ(r.HeaderLines().ValueOf("Content-Length"), "5000000000");
}

TEST(HTTPRequestHead, AFieldWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    struct Case
    {
        const char* field;
        std::function<void(TIdHTTP&)> set;
        std::string url = "/";
    } cases[] = {
        {"UserAgent", [](TIdHTTP& h) { h.Request().UserAgent = "agent\r\nX-Injected: 1"; }},
        {"Referer", [](TIdHTTP& h) { h.Request().Referer = "http://r/\nX-Injected: 1"; }},
        {"From", [](TIdHTTP& h) { h.Request().From = "a@b\rX-Injected: 1"; }},
        {"CustomHeaders",
         [](TIdHTTP& h) { h.Request().CustomHeaders().Add("X-A: 1\r\nX-Injected: 1"); }},
        {"Username",
         [](TIdHTTP& h) {
             h.Request().BasicAuthentication = true;
             h.Request().Username = "u\r\nX-Injected: 1";
         }},
        {"ProxyPassword",
         [](TIdHTTP& h) {
             h.ProxyParams->BasicAuthentication = true;
             h.ProxyParams->ProxyPassword = "p\nX-Injected: 1";
         }},
        {"Host", [](TIdHTTP&) {}, "http://exa\r\nmple.com/"},
        {"RequestUri", [](TIdHTTP&) {}, "/a\r\nX-Injected: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ScriptedServer server(AlwaysOk());
        TIdHTTP http;
        c.set(http);
        const std::string local = "http://127.0.0.1:" + std::to_string(server.Port());
        try {
            http.SendHeadRequest(c.url.rfind("http", 0) == 0 ? c.url : local + c.url);
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), std::string("Request field ") + c.field + " contains CR or LF");
        }
        EXPECT_FALSE(http.IsConnected());
        EXPECT_EQ(server.ConnectionCount(), 0);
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

// A plain socket handler that the client takes for its TLS handler.
class TPlainAsTLS : public TIdSSLIOHandlerSocket
{
public:
    using TIdSSLIOHandlerSocket::TIdSSLIOHandlerSocket;
    void SetPassThrough(bool) override {}
};

// The number of requests with the given method on all connections of `server`.
int CountRequests(const ScriptedServer& server, const std::string& method)
{
    int count = 0;
    for (int i = 0; i < server.ConnectionCount(); ++i) {
        const std::string bytes = server.Received(i);
        for (std::size_t at = 0; at < bytes.size() && at != std::string::npos;) {
            count += bytes.compare(at, method.size() + 1, method + " ") == 0 ? 1 : 0;
            at = bytes.find("\r\n\r\n", at);
            at = at == std::string::npos ? at : at + 4;
        }
    }
    return count;
}

TEST(HTTPProxyTunnel, HttpsThroughAProxyWithoutATLSHandlerIsRefusedBeforeAnythingIsSent)
{
    ScriptedServer proxy(AlwaysOk());
    TIdHTTP http;
    http.ProxyParams->SetProxyServer("127.0.0.1");
    http.ProxyParams->SetProxyPort(proxy.Port());
    http.Request().BasicAuthentication = true;
    http.Request().Username = "user";
    http.Request().Password = "secret";
    for (const char* before : {"", "http://example.com/"}) {
        SCOPED_TRACE(before);
        if (*before != '\0') {
            http.SendHeadRequest(before); // the socket handler is installed and connected
        }
        try {
            http.SendHeadRequest("https://example.com/");
            ADD_FAILURE() << "no exception";
        } catch (const EIdIOHandlerPropInvalid& e) {
            EXPECT_EQ(e.Message(), "IOHandler value is not valid");
        }
    }
    EXPECT_EQ(proxy.ConnectionCount(), 1);
    EXPECT_EQ(CountRequests(proxy, "HEAD"), 1);
    EXPECT_EQ(CountRequests(proxy, "CONNECT"), 0);
}

TEST(HTTPProxyTunnel, ConnectAttemptsAreBounded)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool inProcessAuth;
        int code;
        int connects;
    } cases[] = {
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, 5},
        {"redirect",
         "HTTP/1.1 302 Found\r\nLocation: http://x.invalid/\r\nContent-Length: 0\r\n\r\n", false,
         302, 5},
        {"challenge answered in process",
         "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic realm=p\r\nContent-Length: "
         "0\r\n\r\n",
         true, 407, 4},
        {"challenge answered for the next request",
         "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic realm=p\r\nContent-Length: "
         "0\r\n\r\n",
         false, 407, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer proxy([&](ScriptedPeer& peer) {
            while (!peer.ReadRequestHead().empty()) {
                peer.Send(c.reply);
            }
        });
        TPlainAsTLS tls;
        TIdHTTP http;
        http.SetIOHandler(&tls);
        http.HandleRedirects = true;
        http.RedirectMaximum = 5;
        if (c.inProcessAuth) {
            http.HTTPOptions.Include(hoInProcessAuth);
        }
        http.ProxyParams->SetProxyServer("127.0.0.1");
        http.ProxyParams->SetProxyPort(proxy.Port());
        http.OnProxyAuthorization = [](TComponent*, TIdAuthentication* scheme, bool& handled) {
            scheme->SetUsername("pu");
            handled = true;
        };
        try {
            http.SendHeadRequest("https://example.com/");
            ADD_FAILURE() << "no exception";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, c.code);
        }
        EXPECT_EQ(CountRequests(proxy, "CONNECT"), c.connects);
        EXPECT_EQ(CountRequests(proxy, "HEAD"), 0); // nothing goes into a tunnel that never stood
        http.SetIOHandler(nullptr);
    }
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
