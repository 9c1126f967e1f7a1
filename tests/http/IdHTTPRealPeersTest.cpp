// The HTTP client against real servers and a real proxy started on loopback.
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/RealServer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace hostrix {
namespace {

using test::PeerConfig;
using test::RealServer;
using test::StartNginx;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the text is in place before a test sends its request. An existing index.html is
// truncated, not appended to.
void WriteIndex(const RealServer& server, const std::string& text)
{
    std::ofstream(server.Www() + "/index.html") << text;
}

TEST(HTTPRealPeers, HeadToNginxGivesItsServerName)
{
    REQUIRE_PROGRAM("nginx");
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    WriteIndex(*nginx, "hello nginx\n");
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.SendHeadRequest(nginx->Url());
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
    // Searching backwards from position 0 can match at index 0 and nowhere else, so this is a
    // prefix test: the version after the slash is left open.
    EXPECT_EQ(http.LastResponse().Server.rfind("nginx/", 0), 0u) << http.LastResponse().Server;
    // A GET on the same keep-alive connection reads the counted body.
    TStringStream body;
    http.PerformRequest(hmGet, nginx->Url(), nullptr, &body);
    EXPECT_EQ(body.DataString(), "hello nginx\n");
}

// Two independent signs show that the redirect was followed: the handler's count, and a final
// status and body that belong to the target page.
TEST(HTTPRealPeers, NginxRedirectIsFollowed)
{
    REQUIRE_PROGRAM("nginx");
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    WriteIndex(*nginx, "after redirect\n");
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.HandleRedirects = true;
    int redirects = 0;
    // The handler reads the destination and leaves the remaining reference parameters untouched.
    // Its count lives in the test body, so it must not be called after the test returns.
    http.OnRedirect = [&](TComponent*, std::string& dest, int&, bool&, TIdHTTPMethod&) {
        ++redirects;
        EXPECT_NE(dest.find("/index.html"), std::string::npos) << dest;
    };
    TStringStream body;
    http.PerformRequest(hmGet, nginx->Url("/moved"), nullptr, &body);
    EXPECT_EQ(redirects, 1);
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
    EXPECT_EQ(body.DataString(), "after redirect\n");
}

TEST(HTTPRealPeers, NginxMissingPageRaisesWithItsBody)
{
    REQUIRE_PROGRAM("nginx");
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    TIdHTTP http;
    http.ReadTimeout = 5000;
    try {
        TStringStream body;
        http.PerformRequest(hmGet, nginx->Url("/missing"), nullptr, &body);
        // Reached when the request returns normally. FAIL leaves the test function here, while an
        // exception of another type is not caught below and is reported by the test framework as a
        // failure.
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 404);
        // The error page is looked for in the exception, not in the stream passed to the request.
        // That stream is local to the try block and already gone here.
        EXPECT_NE(e.ReplyBody.find("404"), std::string::npos);
    }
}

// HEAD replies have no body, whatever length they announce: a missing page raises its code
// and a directory's redirect is followed without waiting for a body, on one kept-alive
// connection.
TEST(HTTPRealPeers, NginxHeadOfMissingPageAndDirectoryRedirectAnswerAtOnce)
{
    REQUIRE_PROGRAM("nginx");
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    std::filesystem::create_directory(nginx->Www() + "/dir");
    std::ofstream(nginx->Www() + "/dir/index.html") << "in dir\n";
    TIdHTTP http;
    // Far above the 1000 ms bounds checked below, so a client that waits for a body that never
    // comes breaks the elapsed-time check whether or not the time-out ends its wait.
    http.ReadTimeout = 15000;
    http.HandleRedirects = true;
    // The second round starts on the connection that the first one left behind, so a reply read
    // too far or not far enough in the first round would disturb the second.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto start = std::chrono::steady_clock::now();
        try {
            http.SendHeadRequest(nginx->Url("/missing"));
            // Records the failure without leaving the test, unlike FAIL, so the directory redirect
            // below is still exercised.
            ADD_FAILURE() << "no exception";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, 404);
        }
        // Waiting for the announced body took 2000 ms; the reply itself takes milliseconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_TRUE(http.IsConnected());

        start = std::chrono::steady_clock::now();
        int redirects = 0;
        http.OnRedirect = [&](TComponent*, std::string& dest, int&, bool&, TIdHTTPMethod&) {
            ++redirects;
            EXPECT_NE(dest.find("/dir/"), std::string::npos) << dest;
        };
        // The path lacks its trailing slash, which makes nginx answer with a redirect to "/dir/".
        // One call therefore covers two HEAD replies, and the 1000 ms bound applies to both
        // together.
        http.SendHeadRequest(nginx->Url("/dir"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(redirects, 1);
        EXPECT_EQ(http.LastResponse().StatusCode, 200);
        EXPECT_EQ(http.LastResponse().Server.rfind("nginx/", 0), 0u);
        EXPECT_TRUE(http.IsConnected());
        // The handler holds a reference to this round's counter, which goes out of scope here.
        // Left in place, it would refer to a dead variable during the next round's first request.
        http.OnRedirect = nullptr;
    }
}

// nginx compresses with gzip on the fly (chunked), and serves a stored zlib stream as a
// deflate body (counted); with hoDecompress both arrive decoded on one connection, and a
// client without it gets the page as it is.
TEST(HTTPRealPeers, NginxGzipAndDeflateBodiesArriveDecoded)
{
    REQUIRE_PROGRAM("nginx");
    RealServer nginx("nginx", "nginx.conf", PeerConfig("nginx-gzip.conf"),
                     {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    std::string page;
    // Each line has 18 fixed characters plus the digits of its number: 3000 * 18 + 10 + 180 + 2700
    // + 8000 gives a page of 64,890 bytes, repetitive enough to shrink well under compression.
    for (int i = 0; i < 3000; ++i) {
        page += "<p>paragraph " + std::to_string(i) + "</p>\n";
    }
    WriteIndex(nginx, page);
    {
        // `size` goes in as the capacity of the buffer, the worst case for this input, and comes
        // out of compress() as the number of bytes written. The resize below cuts the unused zero
        // bytes, which would otherwise be served after the end of the stream.
        uLongf size = compressBound(static_cast<uLong>(page.size()));
        std::string zlib(size, '\0');
        ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib.data()), &size,
                           reinterpret_cast<const Bytef*>(page.data()), page.size()),
                  Z_OK);
        zlib.resize(size);
        std::ofstream(nginx.Www() + "/zlib.txt", std::ios::binary) << zlib;
    }

    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.HTTPOptions.Include(hoDecompress);
    std::int32_t decoded = 0;
    // Each read report overwrites the last, so after a request `decoded` holds the final count.
    // Comparing it with the page size shows that progress is counted in decoded bytes, not in the
    // fewer bytes that crossed the wire.
    http.OnWork = [&](TIdComponent*, TWorkMode mode, std::int32_t count) {
        if (mode == wmRead) {
            decoded = count;
        }
    };
    // The order matters: a chunked gzip body, a counted deflate body, then gzip again. The later
    // passes show that no decoder state or unread byte is carried over from the previous reply on
    // the same connection.
    for (const char* path : {"/index.html", "/zlib.txt", "/index.html"}) {
        SCOPED_TRACE(path);
        TStringStream body;
        http.PerformRequest(hmGet, nginx.Url(path), nullptr, &body);
        EXPECT_EQ(body.DataString(), page);
        EXPECT_EQ(decoded, static_cast<std::int32_t>(page.size()));
        EXPECT_EQ(http.LastResponse().ContentEncoding,
                  std::string(path) == "/zlib.txt" ? "deflate" : "gzip");
        EXPECT_TRUE(http.IsConnected());
    }

    // A fresh client with default options. The empty ContentEncoding below shows that the server
    // sent the page uncompressed, so the matching body was not decoded on the way.
    TIdHTTP plain;
    plain.ReadTimeout = 5000;
    TStringStream body;
    plain.PerformRequest(hmGet, nginx.Url(), nullptr, &body);
    EXPECT_EQ(body.DataString(), page);
    EXPECT_EQ(plain.LastResponse().ContentEncoding, "");
}

TEST(HTTPRealPeers, HeadToLighttpd)
{
    REQUIRE_PROGRAM("lighttpd");
    RealServer lighttpd("lighttpd", "lighttpd.conf", PeerConfig("lighttpd.conf"),
                        {"-f", "@DIR@/lighttpd.conf"}, "pid");
    ASSERT_TRUE(lighttpd.Running()) << lighttpd.Error();
    WriteIndex(lighttpd, "hello lighttpd\n");
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.SendHeadRequest(lighttpd.Url());
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
    EXPECT_EQ(http.LastResponse().Server.rfind("lighttpd/", 0), 0u);
}

TEST(HTTPRealPeers, PythonHttp10ServerClosesAfterEachReply)
{
    REQUIRE_PROGRAM("python3");
    const auto python = test::StartPythonHttpServer();
    ASSERT_TRUE(python->Running()) << python->Error();
    WriteIndex(*python, "hello python\n");
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.SendHeadRequest(python->Url());
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
    EXPECT_EQ(http.LastResponse().Server.rfind("SimpleHTTP/", 0), 0u) << http.LastResponse().Server;
    // This GET already follows a connection that the server closed after the HEAD, so it needs a
    // new one. The test never disconnects by itself; the client has to cope with the closure on
    // its own.
    TStringStream body;
    http.PerformRequest(hmGet, python->Url("/index.html"), nullptr, &body);
    EXPECT_EQ(body.DataString(), "hello python\n");
    // The peer closed after the reply: the next request notices and connects again.
    http.SendHeadRequest(python->Url());
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
}

TEST(HTTPRealPeers, GetThroughTinyproxy)
{
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("tinyproxy");
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    WriteIndex(*nginx, "via proxy\n");
    RealServer proxy("tinyproxy", "tinyproxy.conf", PeerConfig("tinyproxy.conf"),
                     {"-c", "@DIR@/tinyproxy.conf"}, "pid");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.ProxyParams->SetProxyServer("127.0.0.1");
    http.ProxyParams->SetProxyPort(proxy.Port());
    TStringStream body;
    http.PerformRequest(hmGet, nginx->Url(), nullptr, &body);
    EXPECT_EQ(body.DataString(), "via proxy\n");
    EXPECT_EQ(http.LastResponse().Server.rfind("nginx/", 0), 0u);
    // The body and the Server header come from nginx and would look the same on a direct
    // connection. The "Via" header is what proves that the reply passed through the proxy.
    EXPECT_NE(http.LastResponse().HeaderLines().ValueOf("Via").find("tinyproxy"),
              std::string::npos);
}

TEST(HTTPRealPeers, NginxBasicAuthAcceptsTheRightPasswordAfterAWrongOne)
{
    REQUIRE_PROGRAM("nginx");
    RealServer nginx("nginx", "nginx.conf", PeerConfig("nginx-auth.conf"),
                     {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    // Writing the password file after the server has started works because nginx opens it when it
    // checks a request, not at start-up.
    std::ofstream(nginx.Dir() + "/htpasswd") << "u:{PLAIN}p\n";
    WriteIndex(nginx, "private\n");
    TIdHTTP http;
    http.ReadTimeout = 5000;
    // Folds both outcomes into one number: the status of a reply that was accepted, or the code
    // carried by the exception. The body is checked on the success path alone, so a 401 passes
    // through without a failure of its own.
    const auto status = [&] {
        try {
            TStringStream body;
            http.PerformRequest(hmGet, nginx.Url(), nullptr, &body);
            EXPECT_EQ(body.DataString(), "private\n");
            return http.LastResponse().StatusCode;
        } catch (const EIdHTTPProtocolException& e) {
            return e.ReplyCode;
        }
    };
    EXPECT_EQ(status(), 401); // no credentials; the challenge leaves a Basic scheme
    http.Request().Username = "u";
    http.Request().Password = "x";
    EXPECT_EQ(status(), 401);
    // Changing the password on the same client must be enough: credentials refused in the previous
    // request may not be remembered and sent again.
    http.Request().Password = "p";
    EXPECT_EQ(status(), 200);
}

TEST(HTTPRealPeers, HttpsThroughTinyproxyWithoutATLSHandlerSendsNothing)
{
    REQUIRE_PROGRAM("tinyproxy");
    RealServer proxy("tinyproxy", "tinyproxy.conf", PeerConfig("tinyproxy.conf"),
                     {"-c", "@DIR@/tinyproxy.conf"}, "pid");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    // Counts the log lines holding `what` followed by " (file descriptor", which keeps out lines
    // that merely mention the word. The log is read afresh from its start on each call.
    const auto logged = [&](const std::string& what) {
        std::ifstream log(proxy.Dir() + "/log");
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            count += line.find(what + " (file descriptor") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.ProxyParams->SetProxyServer("127.0.0.1");
    http.ProxyParams->SetProxyPort(proxy.Port());
    http.Request().BasicAuthentication = true;
    http.Request().Username = "user";
    http.Request().Password = "secret";
    // The exception type tells that the client gave up for want of a TLS handler, not because a
    // connection failed. The log counts below confirm that the proxy saw nothing of it.
    EXPECT_THROW(http.SendHeadRequest("https://127.0.0.1:1/"), EIdIOHandlerPropInvalid);
    EXPECT_FALSE(http.IsConnected());
    // A request it cannot forward, so that the log shows what does reach the proxy.
    EXPECT_THROW(http.SendHeadRequest("http://127.0.0.1:1/"), EIdHTTPProtocolException);
    // The start-up probe of the test helper and the request above: no third connection.
    EXPECT_EQ(logged("Connect"), 2);
    // The single request is the plain http one. Had the https attempt reached the proxy, the
    // connection count above would be 3 instead of 2.
    EXPECT_EQ(logged("Request"), 1);
}

// The lines of `path`.
std::vector<std::string> LinesOfFile(const std::string& path)
{
    // A file that cannot be opened yields an empty list, not an error, so a caller can poll for a
    // log that does not exist yet.
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A chain of 302 replies with a relative, a query-only and a network-path "Location"
// (nginx sends them as written): the client goes where curl -L goes, request by request.
TEST(HTTPRealPeers, NginxRedirectChainGoesWhereCurlGoes)
{
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("curl");
    RealServer nginx("nginx", "nginx.conf", PeerConfig("nginx-redirect-chain.conf"),
                     {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    std::filesystem::create_directories(nginx.Www() + "/final");
    std::ofstream(nginx.Www() + "/final/x") << "the end\n";
    const std::string start = nginx.Url("/a/b/page");

    // curl serves as the reference. -q, which must come first, ignores its configuration file and
    // --noproxy any proxy from the environment; the body is discarded, so the pipe carries nothing
    // but the final URL. The agent name marks its lines in the shared log.
    const std::string command =
        "curl -q --noproxy '*' -sL -o /dev/null -A curl-chain -w '%{url_effective}' '" + start +
        "'";
    std::string curlUrl;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            curlUrl.append(buffer, n);
        }
        EXPECT_EQ(::pclose(pipe), 0);
    }

    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.HandleRedirects = true;
    http.Request().UserAgent = "hostrix-chain";
    TStringStream body;
    http.PerformRequest(hmGet, start, nullptr, &body);
    EXPECT_EQ(body.DataString(), "the end\n");
    EXPECT_EQ(http.TargetUrl->ComposeUrl(), curlUrl);
    // Agreement with curl alone would also hold if both stopped early at the same place, so the
    // end of the chain is pinned to a fixed URL as well.
    EXPECT_EQ(curlUrl, "http://127.0.0.2:" + std::to_string(nginx.Port()) + "/final/x");

    // Each client's requests as nginx saw them: the address it reached and the request line.
    // nginx writes a request's line once it has finished it, which may be after the client
    // has read the reply.
    std::vector<std::string> log = LinesOfFile(nginx.Dir() + "/chain.log");
    // Eight lines are four requests from each of two clients. The wait ends after at most 100 * 50
    // ms, about 5 seconds, and a log still short then fails the comparisons below.
    for (int wait = 0; log.size() < 8 && wait < 100; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = LinesOfFile(nginx.Dir() + "/chain.log");
    }
    std::vector<std::string> ours;
    std::vector<std::string> curls;
    for (const std::string& line : log) {
        const std::size_t agent = line.rfind(' ');
        (line.substr(agent + 1) == "hostrix-chain" ? ours : curls).push_back(line.substr(0, agent));
    }
    EXPECT_EQ(ours, curls);
    // The second request shows the relative step, the third keeps the path and gains the query,
    // and the fourth changes the host. Order counts, since both lists keep the order of the log.
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "127.0.0.1 GET /a/b/page HTTP/1.1", "127.0.0.1 GET /a/c/d HTTP/1.1",
                        "127.0.0.1 GET /a/c/d?q=2 HTTP/1.1", "127.0.0.2 GET /final/x HTTP/1.1"}));
}

} // namespace
} // namespace hostrix
