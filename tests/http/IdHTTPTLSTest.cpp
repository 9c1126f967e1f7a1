// The HTTP client with the TLS handler installed: https targets, redirects between http and
// https, CONNECT tunnels, secure cookies, and the refusals of a handshake. nginx serves TLS
// on loopback with certificates the tests make; scripted peers relay to it or misbehave.
#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "query/ServerQuery.h"
#include "support/Loopback.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"
#include "support/TlsNginx.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::PeerConfig;
using test::RealServer;
using test::ScriptedPeer;
using test::ScriptedServer;
using test::TestCertificates;
using test::TlsNginx;

std::string Https(std::uint16_t port, const std::string& path = "/",
                  const std::string& host = "127.0.0.1")
{
    return "https://" + host + ":" + std::to_string(port) + path;
}

// An HTTP client with the TLS handler installed, trusting the test CA.
struct TlsHttp
{
    // The handler is made and installed before the first request, so one client serves both http
    // and https targets. Tests reach it through tls to ask what the last connection did.
    TlsHttp()
    {
        tls = TComponent::Create<TIdSSLIOHandlerSocket>(http);
        tls->CAFile = TestCertificates::Get().CaFile;
        http.SetIOHandler(tls);
        // A finite time-out turns a silent peer into an exception instead of a hanging test.
        http.ReadTimeout = 5000;
        // A new TIdHTTP has redirects switched off; without this line the redirect test would stop
        // at the first 3xx answer.
        http.HandleRedirects = true;
    }

    // Each call reads into a fresh stream, so the result holds the body of this request alone. The
    // nullptr stands where a request body would go.
    std::string Get(const std::string& url)
    {
        TStringStream body;
        http.PerformRequest(hmGet, url, nullptr, &body);
        return body.DataString();
    }

    TIdHTTP http;
    TIdSSLIOHandlerSocket* tls = nullptr;
};

// Whether the bytes a peer received are TLS records only: a handshake record first, and no
// text of the request in clear.
void ExpectNothingInClear(const std::string& received)
{
    // An empty capture has to fail here; otherwise the searches below would pass simply because
    // there was no text to find. ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_GE(received.size(), 2u);
    // A TLS record starts with its content type, 0x16 for a handshake, followed by the major
    // version byte 0x03.
    EXPECT_EQ(received.substr(0, 2), "\x16\x03");
    EXPECT_EQ(received.find("HTTP/1."), std::string::npos);
    EXPECT_EQ(received.find("Host:"), std::string::npos);
}

// Three requests share one connection, so each answer must be read exactly to its end: a byte left
// over or waited for in vain would upset the next one.
TEST(HTTPOverTLS, HeadAndGetOfCountedAndChunkedBodiesOnOneKeptConnection)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "hello over TLS\n");
    nginx.WriteFile("ssi/page.html", "A<!--# echo var=\"host\" -->B\n");
    const std::uint16_t target = nginx.TlsPort;
    // The relay counts the connections and shows what went over the wire.
    ScriptedServer relay([target](ScriptedPeer& peer) { peer.Relay(target); });
    TlsHttp c;
    // The answer to HEAD carries no body. The GET that follows works on the same connection only
    // if the client doesn't wait for one.
    c.http.SendHeadRequest(Https(relay.Port()));
    EXPECT_EQ(c.http.LastResponse().StatusCode, 200);
    // Finding the prefix with rfind at position 0 is a starts-with test, which leaves the version
    // of the installed nginx open.
    EXPECT_EQ(c.http.LastResponse().Server.rfind("nginx/", 0), 0u) << c.http.LastResponse().Server;
    EXPECT_EQ(c.http.Request().ConnectionKind, ckDirectTLS);
    EXPECT_TRUE(c.tls->TLSActive());

    EXPECT_EQ(c.Get(Https(relay.Port(), "/index.html")), "hello over TLS\n");
    EXPECT_TRUE(c.http.LastResponse().ContentLengthKnown);

    EXPECT_EQ(c.Get(Https(relay.Port(), "/ssi/page.html")), "A127.0.0.1B\n");
    EXPECT_EQ(c.http.LastResponse().HeaderLines().ValueOf("Transfer-Encoding"), "chunked");

    // A client that reconnected between the requests would raise this count to 2 or 3.
    EXPECT_EQ(relay.ConnectionCount(), 1);
    ExpectNothingInClear(relay.Received());
}

TEST(HTTPOverTLS, RedirectsFromHttpToHttpsAndBackOnOneClient)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "same page\n");
    TlsHttp c;
    std::vector<std::string> redirects;
    // The hook records the destination and leaves its reference arguments as they are, so the
    // client follows each redirect as it would without a hook.
    c.http.OnRedirect = [&](TComponent*, std::string& dest, int&, bool&, TIdHTTPMethod&) {
        redirects.push_back(dest);
    };
    EXPECT_EQ(c.Get(test::LoopbackUrl(nginx.PlainPort, "/to-https")), "same page\n");
    // Request() describes the last request sent, here the one after the redirect, so the kind is
    // already the TLS one although the URL given was plain http.
    EXPECT_EQ(c.http.Request().ConnectionKind, ckDirectTLS);
    EXPECT_TRUE(c.tls->TLSActive());

    EXPECT_EQ(c.Get(Https(nginx.TlsPort, "/to-http")), "same page\n");
    EXPECT_EQ(c.http.Request().ConnectionKind, ckDirect);
    EXPECT_FALSE(c.tls->TLSActive());
    // The handler stays installed for the plain hop and merely passes bytes through, which is what
    // lets the same client go back to https later.
    EXPECT_TRUE(c.tls->PassThrough());

    // One entry is expected per Get, in the order of the calls: first the https destination, then
    // the plain one.
    const std::vector<std::string> expected = {Https(nginx.TlsPort, "/index.html"),
                                               test::LoopbackUrl(nginx.PlainPort, "/index.html")};
    EXPECT_EQ(redirects, expected);
}

TEST(HTTPOverTLS, ThroughTinyproxyWithACONNECTTunnel)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    if (!RealServer::Available("tinyproxy")) {
        GTEST_SKIP() << "tinyproxy is not installed (scripts/deps.sh installs it)";
    }
    RealServer proxy("tinyproxy", "tinyproxy.conf", PeerConfig("tinyproxy.conf"),
                     {"-c", "@DIR@/tinyproxy.conf"}, "pid");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    nginx.WriteFile("index.html", "through the tunnel\n");
    TlsHttp c;
    // The proxy is spoken to in plain HTTP; only what runs inside the tunnel to nginx is TLS.
    c.http.ProxyParams->SetProxyServer("127.0.0.1");
    c.http.ProxyParams->SetProxyPort(proxy.Port());
    EXPECT_EQ(c.Get(Https(nginx.TlsPort, "/index.html")), "through the tunnel\n");
    EXPECT_EQ(c.http.Request().ConnectionKind, ckProxyTLS);
    EXPECT_TRUE(c.tls->TLSActive());
    // The certificate was checked against the target, not the proxy.
    EXPECT_EQ(c.tls->PeerHost, "127.0.0.1");
    // A second request builds its own tunnel.
    c.http.SendHeadRequest(Https(nginx.TlsPort, "/index.html"));
    EXPECT_EQ(c.http.LastResponse().StatusCode, 200);
    EXPECT_EQ(c.http.LastResponse().Server.rfind("nginx/", 0), 0u);
}

TEST(HTTPOverTLS, TheProxysChallengeIsAnsweredBeforeTheTunnelStands)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "after 407\n");
    const std::uint16_t target = nginx.TlsPort;
    // The peer plays a proxy that asks for credentials once and then tunnels, all on one
    // connection. A client that sent the header unasked would get its tunnel at once, but would
    // then fail the check for a second CONNECT.
    ScriptedServer proxy([target](ScriptedPeer& peer) {
        const std::string first = peer.ReadRequestHead();
        if (first.find("Proxy-Authorization:") == std::string::npos) {
            // The empty counted body tells the client where the 407 ends, so it can repeat the
            // CONNECT on the same connection.
            peer.Send("HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic realm=p\r\n"
                      "Content-Length: 0\r\n\r\n");
            const std::string second = peer.ReadRequestHead();
            // The expected header belongs to the user name and password set in
            // OnProxyAuthorization below, so the two have to be changed together. Any other second
            // head ends the script without a tunnel.
            if (second.find("Proxy-Authorization: Basic cHU6cHA=\r\n") == std::string::npos) {
                return;
            }
        }
        // The blank line ends the proxy's own talk; from there on the bytes belong to the TLS
        // session and are relayed unread.
        peer.Send("HTTP/1.1 200 Connection established\r\n\r\n");
        peer.Relay(target);
    });
    TlsHttp c;
    c.http.HTTPOptions.Include(hoInProcessAuth);
    c.http.ProxyParams->SetProxyServer("127.0.0.1");
    c.http.ProxyParams->SetProxyPort(proxy.Port());
    c.http.OnProxyAuthorization = [](TComponent*, TIdAuthentication* scheme, bool& handled) {
        scheme->SetUsername("pu");
        scheme->SetPassword("pp");
        handled = true;
    };
    EXPECT_EQ(c.Get(Https(target, "/index.html")), "after 407\n");
    ASSERT_EQ(proxy.ConnectionCount(), 1);
    const std::string received = proxy.Received();
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n";
    // Searching from position 1 skips the CONNECT at position 0, so a match is the repeated one.
    const std::size_t second = received.find(connect, 1);
    ASSERT_EQ(received.rfind(connect, 0), 0u) << received;
    ASSERT_NE(second, std::string::npos) << received;
    // The sum points just past the blank line of the second head, where the tunnel's bytes begin.
    // The assertion on second has to come first: with npos as the start, find gives npos again,
    // and adding 4 wraps round to 3.
    const std::size_t tunnel = received.find("\r\n\r\n", second) + 4;
    ExpectNothingInClear(received.substr(tunnel));
}

// RFC 6066 section 3: "localhost." is the absolute form of "localhost"; SNI carries it
// without the dot and the certificate is checked for it. The scripted proxy relays without
// resolving, so the name never goes to a resolver.
TEST(HTTPOverTLS, AnAbsoluteNameWithItsTrailingDotIsTheSameName)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "dotted\n");
    const std::uint16_t target = nginx.TlsPort;
    ScriptedServer proxy([target](ScriptedPeer& peer) {
        // The head is read and dropped, and the relay goes to the fixed port whatever name was
        // asked for.
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 Connection established\r\n\r\n");
        peer.Relay(target);
    });
    TlsHttp c;
    c.http.ProxyParams->SetProxyServer("127.0.0.1");
    c.http.ProxyParams->SetProxyPort(proxy.Port());
    EXPECT_EQ(c.Get(Https(target, "/index.html", "localhost.")), "dotted\n");
    EXPECT_TRUE(c.tls->ConnectionInfo().Verified);
    const std::string received = proxy.Received();
    // CONNECT keeps the dot as the URL had it; only the TLS side and the log line below show the
    // name without it.
    EXPECT_EQ(received.rfind("CONNECT localhost.:" + std::to_string(target) + " HTTP/1.1\r\n", 0),
              0u)
        << received;
    c.http.CloseConnection();
    EXPECT_EQ(nginx.AccessLog(1), "localhost \"GET /index.html HTTP/1.1\"\n");
}

TEST(HTTPOverTLS, SecureCookiesGoOnlyOverTLS)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    // This peer stands on the same host as nginx and differs in port and scheme. Cookies aren't
    // separated by port, so the Secure attribute alone decides whether the cookie is sent here.
    ScriptedServer plain([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 204 No Content\r\n\r\n");
    });
    TlsHttp c;
    c.Get(Https(nginx.TlsPort, "/cookie"));
    // No store was assigned, so the client has made its own on receiving the cookie.
    ASSERT_NE(c.http.CookieManager(), nullptr);
    // Over plain http (the handler passing bytes through) the secure cookie stays home.
    c.Get(test::LoopbackUrl(plain.Port()));
    EXPECT_TRUE(c.tls->PassThrough());
    // The request must have reached the peer before its bytes are searched; a missing Cookie
    // header in an empty capture would prove nothing.
    ASSERT_TRUE(plain.WaitForConnections(1, std::chrono::seconds(5)));
    EXPECT_EQ(plain.Received().find("Cookie"), std::string::npos) << plain.Received();
    // Over TLS it goes along.
    c.Get(Https(nginx.TlsPort, "/cookie"));
    EXPECT_EQ(c.http.Request().HeaderLines().ValueOf("Cookie"), "s=1");
}

TEST(HTTPOverTLS, TheWindowsQueryInstallsNoHandlerAndShowsTheRedirectsServer)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        // The Location is an https address on port 1. The outcome has to come from the 301 itself,
        // since its Server line is what the query reports.
        peer.Send("HTTP/1.1 301 Moved Permanently\r\nServer: redirector/1\r\n"
                  "Location: https://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
    });
    TIdHTTP http;
    ConfigureQueryClient(http);
    const TServerQueryOutcome outcome =
        RunServerQuery(http, "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_TRUE(outcome.ServerFound);
    ASSERT_FALSE(outcome.Lines.empty());
    EXPECT_EQ(outcome.Lines.back(), "redirector/1");
    // The cast gives nullptr for no handler as well as for one of another class, so the check
    // rules out the TLS handler in particular.
    EXPECT_EQ(dynamic_cast<TIdSSLIOHandlerSocket*>(http.IOHandler()), nullptr);
}

TEST(HTTPOverTLS, RefusedHandshakesSendNothingOfTheRequest)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    using Script = ScriptedServer::Script;
    // The returned script outlives this call, so it holds the port by value.
    const auto relayTo = [](std::uint16_t port) -> Script {
        return [port](ScriptedPeer& peer) { peer.Relay(port); };
    };
    // The cast accepts the class and those derived from it; the exact reason is checked separately
    // through the message.
    const auto isConnectError = [](const EIdException& e) {
        return dynamic_cast<const EIdOSSLConnectError*>(&e) != nullptr;
    };
    const auto isReadTimeout = [](const EIdException& e) {
        return dynamic_cast<const EIdReadTimeout*>(&e) != nullptr;
    };
    struct Case
    {
        const char* name;
        Script script;
        const char* host;
        std::function<bool(const EIdException&)> expectedClass;
        std::string message;
    };
    const std::string ssl = "Error connecting with SSL.\n";
    // The certificate behind the port and the host in the URL together decide each refusal. The
    // wrong name and wrong address cases share one port, and the host alone turns "hostname
    // mismatch" into "IP address mismatch".
    const std::vector<Case> cases = {
        {"unknown CA", relayTo(nginx.UnknownIssuerPort), "127.0.0.1", isConnectError,
         ssl + "unable to get local issuer certificate"},
        {"wrong host name", relayTo(nginx.OtherNamePort), "localhost", isConnectError,
         ssl + "hostname mismatch"},
        {"wrong address", relayTo(nginx.OtherNamePort), "127.0.0.1", isConnectError,
         ssl + "IP address mismatch"},
        {"expired certificate", relayTo(nginx.ExpiredPort), "127.0.0.1", isConnectError,
         ssl + "certificate has expired"},
        // The name is only in the subject's commonName, which names no host.
        {"no subjectAltName", relayTo(nginx.NoAltNamePort), "localhost", isConnectError,
         ssl + "hostname mismatch"},
        {"plain HTTP on the TLS port", relayTo(nginx.PlainPort), "127.0.0.1", isConnectError,
         ssl + "wrong version number"},
        {"close during the handshake",
         [](ScriptedPeer& peer) {
             // Five bytes are the length of a TLS record header, so the client has begun its
             // handshake when the peer closes.
             peer.ReadBytes(5);
             peer.Close();
         },
         "127.0.0.1", isConnectError, ssl + "Connection Closed Gracefully."},
        {"stalled handshake", [](ScriptedPeer& peer) { peer.NeverAnswer(); }, "127.0.0.1",
         isReadTimeout, "Read Timeout"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets its own peer and client, so no connection or setting carries over.
        ScriptedServer peer(k.script);
        TlsHttp c;
        // The stalled handshake has to wait this time out in full, hence a shorter value than the
        // one TlsHttp sets.
        c.http.ReadTimeout = 1000;
        try {
            c.http.SendHeadRequest(Https(peer.Port(), "/", k.host));
            // The failure is recorded without leaving the loop, so the checks below and the
            // remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_TRUE(k.expectedClass(e)) << e.Message();
            EXPECT_EQ(e.Message(), k.message);
        }
        // A failed handshake must not leave a half-open connection that a later request could take
        // for a usable one.
        EXPECT_FALSE(c.http.IsConnected());
        peer.Stop();
        ExpectNothingInClear(peer.Received());
    }
    // nginx read no request (its plain port logs the ClientHello it got as a bad one).
    EXPECT_EQ(nginx.AccessLog().find("HEAD"), std::string::npos) << nginx.AccessLog();
}

} // namespace
} // namespace hostrix
