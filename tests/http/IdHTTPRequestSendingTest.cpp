// Request preparation: target URL, endpoint choice and the request head on the wire.
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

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

    // A relative URL keeps the target's protocol, host and port and resolves against its
    // path; an absolute one without a port means its protocol's default port, also for the
    // same host.
    r.RequestUri = "c/d.txt";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(r.RequestUri, "/a/c/d.txt");
    EXPECT_EQ(r.Host, "example.com:81");
    r.RequestUri = "http://EXAMPLE.com";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(http.TargetUrl->Host, "EXAMPLE.com");
    EXPECT_EQ(r.RequestUri, "/");
    EXPECT_EQ(r.Host, "EXAMPLE.com");
    EXPECT_EQ(http.TargetUrl->Port, "80");
    r.RequestUri = "https://example.com/s";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(http.TargetUrl->Port, "443");
    r.RequestUri = "/t";
    http.ApplyRequestUrl(r);
    EXPECT_EQ(http.TargetUrl->Protocol, "https");
    EXPECT_EQ(http.TargetUrl->Port, "443");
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

    // A zone id names an interface of one machine; never taken from a URL.
    http.ProtocolVersion = pv1_1;
    http.Request().Verb = hmHead;
    http.Request().RequestUri = "http://[fe80::1%25lo]:8080/";
    try {
        http.ApplyRequestUrl(http.Request());
        ADD_FAILURE() << "zone id accepted";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "IPv6 addresses with a zone id are not supported: [fe80::1%25lo]");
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

TEST(HTTPApplyRequestUrl, AnIPv6HostKeepsItsBracketsInTheHostValue)
{
    struct Case
    {
        std::string url;
        std::string host;
        std::string port;
        std::string hostValue;
    };
    const Case cases[] = {
        {"http://[::1]:8080/a", "[::1]", "8080", "[::1]:8080"},
        {"http://[::1]/a", "[::1]", "80", "[::1]"},
        {"https://[2001:db8::1]/", "[2001:db8::1]", "443", "[2001:db8::1]:443"},
        {"http://user:pw@[::1]:81/", "[::1]", "81", "[::1]:81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TIdHTTP http;
        http.Request().RequestUri = c.url;
        http.ApplyRequestUrl(http.Request());
        EXPECT_EQ(http.TargetUrl->Host, c.host);
        EXPECT_EQ(http.TargetUrl->Port, c.port);
        EXPECT_EQ(http.Request().Host, c.hostValue);
    }
}

TEST(HTTPRequestHead, AnIPv6ServerIsReachedByItsLiteralAndProxiesByTheirs)
{
    if (!test::Ipv6LoopbackAvailable()) {
        GTEST_SKIP() << "IPv6 loopback (::1) cannot be bound on this machine";
    }
    ScriptedServer server(AlwaysOk(), "::1");
    const std::string port = std::to_string(server.Port());
    {
        TIdHTTP http;
        http.SendHeadRequest("http://[::1]:" + port + "/x");
        EXPECT_EQ(http.LastResponse().ParseStatusCode(), 200);
        const std::string head = server.Received(0);
        EXPECT_EQ(FirstLine(head), "HEAD /x HTTP/1.1");
        EXPECT_NE(head.find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos) << head;
    }
    // The same server as an HTTP proxy, named with and without brackets.
    for (const std::string proxyHost : {"[::1]", "::1"}) {
        SCOPED_TRACE(proxyHost);
        const int before = server.ConnectionCount();
        TIdHTTP http;
        http.ProxyParams->SetProxyServer(proxyHost);
        http.ProxyParams->SetProxyPort(server.Port());
        http.SendHeadRequest("http://[::1]:9/y");
        ASSERT_TRUE(server.WaitForConnections(before + 1, std::chrono::seconds(5)));
        const std::string head = server.Received(before);
        EXPECT_EQ(FirstLine(head), "HEAD http://[::1]:9/y HTTP/1.1");
        EXPECT_NE(head.find("\r\nHost: [::1]:9\r\n"), std::string::npos) << head;
    }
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

TEST(HTTPProxyTunnel, AReplyWithoutAStatusLineOpensNoTunnel)
{
    for (const char* reply : {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "HTTP/1.1 2000 OK\r\n\r\n",
                              "HTTP/1.1 200OK\r\n\r\n", "200 Connection established\r\n\r\n"}) {
        SCOPED_TRACE(reply);
        ScriptedServer proxy([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send(reply);
            peer.ReadRequestHead();
        });
        TPlainAsTLS tls;
        TIdHTTP http;
        http.SetIOHandler(&tls);
        http.ProxyParams->SetProxyServer("127.0.0.1");
        http.ProxyParams->SetProxyPort(proxy.Port());
        try {
            http.SendHeadRequest("https://example.com/");
            ADD_FAILURE() << "no exception";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, -1);
            EXPECT_EQ(e.Message(), "Invalid status line");
        }
        EXPECT_FALSE(http.IsConnected());
        proxy.Stop();
        EXPECT_EQ(CountRequests(proxy, "CONNECT"), 1);
        EXPECT_EQ(CountRequests(proxy, "HEAD"), 0);
    }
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

// A TLS-capable handler (pass-through for http) that records the endpoint of every connect.
// A test cannot listen on ports 80 and 443, so connects there are carried to a stand-in
// server; every other connect goes where it was asked to.
class TRecordingHandler : public TIdSSLIOHandlerSocket
{
public:
    void EstablishConnection(const std::string& AHost, int APort, const std::string& ABoundIP,
                             int ABoundPort, int ABoundPortMin, int ABoundPortMax,
                             int ATimeout) override
    {
        Endpoints.push_back(AHost + ":" + std::to_string(APort));
        const bool standIn = APort == 80 || APort == 443;
        TIdSSLIOHandlerSocket::EstablishConnection(
            standIn ? "127.0.0.1" : AHost, standIn ? StandInPort : APort, ABoundIP, ABoundPort,
            ABoundPortMin, ABoundPortMax, ATimeout);
    }

    std::vector<std::string> Endpoints; // "host:port" as the client asked
    int StandInPort = 0;
};

// Every request head that arrived on all connections of `server`, in order.
std::vector<std::string> RequestHeads(const ScriptedServer& server)
{
    std::vector<std::string> heads;
    for (int i = 0; i < server.ConnectionCount(); ++i) {
        const std::string bytes = server.Received(i);
        for (std::size_t at = 0, end; (end = bytes.find("\r\n\r\n", at)) != std::string::npos;
             at = end + 4) {
            heads.push_back(bytes.substr(at, end - at + 2));
        }
    }
    return heads;
}

std::string HostHeader(const std::string& head)
{
    const std::size_t at = head.find("\r\nHost: ");
    return at == std::string::npos ? "-" : head.substr(at + 8, head.find("\r\n", at + 8) - at - 8);
}

// Each row: a request to the origin, its reply (a redirect, or a 200/201 with "Location"),
// and where the next request must go (RFC 3986 section 5.2, RFC 9110 sections 4.2, 7.1 and
// 15.4, RFC 9112 section 3.2). In texts, {A} stands for the origin's port and {B} for the
// port of the second server on 127.0.0.2.
TEST(HTTPRedirectTarget, GoesWhereRfc3986ResolutionSays)
{
    enum Where
    {
        Origin,  // 127.0.0.1:{A}
        Second,  // 127.0.0.2:{B}
        StandIn, // 127.0.0.1:80 or :443
        Nowhere  // the reply is not followed
    };
    struct Row
    {
        const char* path;
        const char* status;
        const char* location;
        Where where;
        const char* endpoint;
        const char* requestLine; // "" for a TLS connect
        const char* host;
    };
    const Row rows[] = {
        {"/a", "302 Found", "http://127.0.0.1/b", StandIn, "127.0.0.1:80", "GET /b HTTP/1.1",
         "127.0.0.1"},
        {"/a", "302 Found", "https://127.0.0.1/b", StandIn, "127.0.0.1:443", "", ""},
        {"/a/b", "302 Found", "//127.0.0.2:{B}/x", Second, "127.0.0.2:{B}", "GET /x HTTP/1.1",
         "127.0.0.2:{B}"},
        {"/d1/page?x=1", "302 Found", "?n=2", Origin, "127.0.0.1:{A}", "GET /d1/page?n=2 HTTP/1.1",
         "127.0.0.1:{A}"},
        {"/d1/page?x=1", "302 Found", "#top", Origin, "127.0.0.1:{A}", "GET /d1/page?x=1 HTTP/1.1",
         "127.0.0.1:{A}"},
        {"/d1/page?x=1", "302 Found", "", Origin, "127.0.0.1:{A}", "GET /d1/page?x=1 HTTP/1.1",
         "127.0.0.1:{A}"},
        {"/d1/page", "302 Found", "b#/login?next=1", Origin, "127.0.0.1:{A}", "GET /d1/b HTTP/1.1",
         "127.0.0.1:{A}"},
        {"/d1/d2/page", "302 Found", "..a/b", Origin, "127.0.0.1:{A}", "GET /d1/d2/..a/b HTTP/1.1",
         "127.0.0.1:{A}"},
        {"/", "302 Found", ".../x", Origin, "127.0.0.1:{A}", "GET /.../x HTTP/1.1",
         "127.0.0.1:{A}"},
        {"/d1/page", "302 Found", "./b", Origin, "127.0.0.1:{A}", "GET /d1/b HTTP/1.1",
         "127.0.0.1:{A}"},
        {"/a", "302 Found", "http://127.0.0.1:{A}?x=1", Origin, "127.0.0.1:{A}",
         "GET /?x=1 HTTP/1.1", "127.0.0.1:{A}"},
        {"/a", "302 Found", "/b c/\xC3\xA9%41", Origin, "127.0.0.1:{A}",
         "GET /b%20c/%C3%A9%41 HTTP/1.1", "127.0.0.1:{A}"},
        {"/a", "307 Temporary Redirect", "HTTP://127.0.0.2:{B}", Second, "127.0.0.2:{B}",
         "GET / HTTP/1.1", "127.0.0.2:{B}"},
        {"/a", "200 OK", "/elsewhere", Nowhere, "127.0.0.1:{A}", "", ""},
        {"/a", "201 Created", "/elsewhere", Nowhere, "127.0.0.1:{A}", "", ""},
    };
    const auto ok = [](const char* server) {
        return [server](ScriptedPeer& peer) {
            // A TLS client hello is refused by closing.
            if (peer.ReadBytes(1) == "\x16") {
                peer.Close();
                return;
            }
            while (!peer.ReadRequestHead().empty()) {
                peer.Send(std::string("HTTP/1.1 200 OK\r\nServer: ") + server +
                          "\r\nContent-Length: 0\r\n\r\n");
            }
        };
    };
    for (const Row& row : rows) {
        ScriptedServer second(ok("Second"), "127.0.0.2");
        ScriptedServer standIn(ok("StandIn"));
        std::atomic<int> originPort{0};
        const auto fill = [&](std::string text) {
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"{A}", std::to_string(originPort.load())},
                  {"{B}", std::to_string(second.Port())}}) {
                for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
                    text.replace(at, mark.size(), value);
                }
            }
            return text;
        };
        std::atomic<bool> first{true};
        ScriptedServer origin([&](ScriptedPeer& peer) {
            while (!peer.ReadRequestHead().empty()) {
                if (first.exchange(false)) {
                    peer.Send(std::string("HTTP/1.1 ") + row.status + "\r\nServer: Origin\r\n" +
                              "Location: " + fill(row.location) + "\r\nContent-Length: 0\r\n\r\n");
                } else {
                    peer.Send("HTTP/1.1 200 OK\r\nServer: Origin\r\nContent-Length: 0\r\n\r\n");
                }
            }
        });
        originPort = origin.Port();
        const std::string url = "http://127.0.0.1:" + std::to_string(originPort) + row.path;
        SCOPED_TRACE(url + " -> " + fill(row.location));

        TRecordingHandler handler;
        handler.StandInPort = standIn.Port();
        TIdHTTP http;
        http.SetIOHandler(&handler);
        http.HandleRedirects = true;
        http.ReadTimeout = 5000;
        const bool tls = std::string(row.requestLine).empty() && row.where == StandIn;
        if (tls) {
            EXPECT_THROW(http.PerformRequest(hmGet, url, nullptr, nullptr), EIdException);
        } else {
            EXPECT_NO_THROW(http.PerformRequest(hmGet, url, nullptr, nullptr));
        }
        http.SetIOHandler(nullptr);

        const std::vector<std::string> toOrigin = RequestHeads(origin);
        ASSERT_FALSE(toOrigin.empty());
        EXPECT_EQ(FirstLine(toOrigin[0]), std::string("GET ") + row.path + " HTTP/1.1");
        ASSERT_FALSE(handler.Endpoints.empty());
        EXPECT_EQ(handler.Endpoints.back(), fill(row.endpoint));

        std::string next; // the second request head, wherever it arrived
        switch (row.where) {
        case Origin:
            ASSERT_EQ(toOrigin.size(), 2u);
            next = toOrigin[1];
            EXPECT_EQ(http.LastResponse().Server, "Origin");
            break;
        case Second:
            EXPECT_EQ(toOrigin.size(), 1u);
            ASSERT_EQ(RequestHeads(second).size(), 1u);
            next = RequestHeads(second)[0];
            EXPECT_EQ(http.LastResponse().Server, "Second");
            break;
        case StandIn:
            EXPECT_EQ(toOrigin.size(), 1u);
            if (tls) {
                ASSERT_TRUE(standIn.WaitForConnections(1, std::chrono::seconds(5)));
                EXPECT_EQ(standIn.Received(0).substr(0, 1), "\x16"); // a TLS handshake
                continue;
            }
            ASSERT_EQ(RequestHeads(standIn).size(), 1u);
            next = RequestHeads(standIn)[0];
            EXPECT_EQ(http.LastResponse().Server, "StandIn");
            break;
        case Nowhere:
            EXPECT_EQ(toOrigin.size(), 1u);
            EXPECT_EQ(http.LastResponse().ParseStatusCode(), std::atoi(row.status));
            EXPECT_EQ(http.LastResponse().Location, "/elsewhere");
            EXPECT_EQ(second.ConnectionCount() + standIn.ConnectionCount(), 0);
            continue;
        }
        EXPECT_EQ(FirstLine(next), row.requestLine);
        EXPECT_EQ(HostHeader(next), fill(row.host));
    }
}

} // namespace
} // namespace hostrix
