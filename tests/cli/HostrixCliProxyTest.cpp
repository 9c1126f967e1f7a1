// The terminal program through proxies: the proxy options, SOCKS, and the proxy
// environment variables.
#include "cli/CliTestSupport.h"

namespace hostrix {
namespace {

using namespace clitest;

TEST(HostrixCli, GoesThroughAnHttpProxy)
{
    REQUIRE_PROGRAM("tinyproxy");
    ScriptedServer target(EchoPathServer());
    RealServer proxy("tinyproxy", "tinyproxy.conf", PeerConfig("tinyproxy.conf"),
                     {"-c", "@DIR@/tinyproxy.conf"}, "pid");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::string host = Loopback(target.Port(), "/via");
    const RunResult run = RunCli({"--proxy", Loopback(proxy.Port()), host});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, SuccessLines(host, "S/via"));
    ASSERT_TRUE(target.WaitForConnections(1, 5s));
    EXPECT_NE(target.Received(0).find("tinyproxy"), std::string::npos) << target.Received(0);
}

TEST(HostrixCli, GoesThroughAnHttpProxyGivenAsAnIPv6Address)
{
    REQUIRE_PROGRAM("tinyproxy");
    REQUIRE_IPV6_LOOPBACK();
    ScriptedServer target(EchoPathServer());
    std::string config = PeerConfig("tinyproxy.conf");
    for (const char* line : {"Listen 127.0.0.1", "Allow 127.0.0.1"}) {
        const std::size_t at = config.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        config.replace(at + std::string(line).size() - 9, 9, "::1");
    }
    RealServer proxy("tinyproxy", "tinyproxy.conf", config, {"-c", "@DIR@/tinyproxy.conf"}, "pid",
                     "::1");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::string host = Loopback(target.Port(), "/via6");
    const RunResult run = RunCli({"--proxy", "[::1]:" + std::to_string(proxy.Port()), host});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, SuccessLines(host, "S/via6"));
    ASSERT_TRUE(target.WaitForConnections(1, 5s));
    EXPECT_NE(target.Received(0).find("tinyproxy"), std::string::npos) << target.Received(0);
}

TEST(HostrixCli, ProxyUserTakesThePasswordFromTheEnvironment)
{
    ScriptedServer proxy([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Behind/1\r\nContent-Length: 0\r\n\r\n");
    });
    const RunResult run =
        RunCli({"--proxy", Loopback(proxy.Port()), "--proxy-user", "me", "x.test"},
               {.env = {"HOSTRIX_PROXY_PASSWORD=pw"}});
    EXPECT_EQ(run.out, SuccessLines("x.test", "Behind/1"));
    ASSERT_TRUE(proxy.WaitForClosed(0, 5s));
    const std::string head = proxy.Received(0);
    EXPECT_EQ(head.rfind("HEAD http://x.test:80/ HTTP/1.1\r\n", 0), 0u) << head;
    // base64 of "me:pw"
    EXPECT_NE(head.find("\r\nProxy-Authorization: Basic bWU6cHc=\r\n"), std::string::npos) << head;
}

TEST(HostrixCli, GoesThroughDanteWithSocks4AndSocks5)
{
    REQUIRE_PROGRAM("danted");
    ScriptedServer target(EchoPathServer());
    RealServer proxy("danted", "danted.conf", test::DanteConfig(),
                     {"-f", "@DIR@/danted.conf", "-p", "@DIR@/pid"}, "");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    for (const char* option : {"--socks4", "--socks5"}) {
        SCOPED_TRACE(option);
        const std::string host = Loopback(target.Port(), std::string("/") + (option + 2));
        const RunResult run = RunCli({option, Loopback(proxy.Port()), host});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, SuccessLines(host, "S/" + std::string(option + 2)));
    }
    EXPECT_EQ(target.ConnectionCount(), 2);
}

TEST(HostrixCli, MicrosocksChecksTheSocksPasswordFromTheEnvironment)
{
    REQUIRE_PROGRAM("microsocks");
    ScriptedServer target(EchoPathServer());
    RealServer proxy("microsocks", "", "",
                     {"-i", "127.0.0.1", "-p", "@PORT@", "-u", "alice", "-P", "s3cret"}, "");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::string host = Loopback(target.Port(), "/s");
    const std::vector<std::string> args = {"-v",           "--socks5", Loopback(proxy.Port()),
                                           "--socks-user", "alice",    host};

    const RunResult right = RunCli(args, {.env = {"HOSTRIX_SOCKS_PASSWORD=s3cret"}});
    EXPECT_EQ(right.exitCode, 0);
    EXPECT_EQ(right.out, SuccessLines(host, "S/s"));

    const RunResult wrong = RunCli(args, {.env = {"HOSTRIX_SOCKS_PASSWORD=wrong"}});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, ErrorLine(host));
    EXPECT_NE(wrong.err.find("Authentication error to socks server."), std::string::npos)
        << wrong.err;
    EXPECT_EQ(target.ConnectionCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Proxies from the environment

// The whole log of a real server, for counting and for the messages of failed checks.
std::string ServerLog(const RealServer& server)
{
    std::ifstream log(server.Dir() + "/log");
    return std::string(std::istreambuf_iterator<char>(log), {});
}

// How many lines of the server's log hold `needle`.
int LogCount(const RealServer& server, const std::string& needle)
{
    const std::string log = ServerLog(server);
    int count = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos;
         at = log.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Waits up to five seconds until the log holds `needle` at least `count` times: a server
// may write its line a moment after the connection it tells of. Gives the count then.
int AwaitLogCount(const RealServer& server, const std::string& needle, int count)
{
    for (int i = 0; i < 50 && LogCount(server, needle) < count; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    return LogCount(server, needle);
}

// tinyproxy's line for every connection it accepts.
constexpr const char* TinyproxyAccepted = "Connect (file descriptor";

TEST(HostrixCliProxyEnvironment, HttpQueriesGoThroughTheEnvironmentsProxyUnlessExempted)
{
    REQUIRE_PROGRAM("tinyproxy");
    ScriptedServer target(EchoPathServer());
    RealServer proxy("tinyproxy", "tinyproxy.conf", PeerConfig("tinyproxy.conf"),
                     {"-c", "@DIR@/tinyproxy.conf"}, "pid");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::string proxyUrl = "http://" + Loopback(proxy.Port());
    const std::string deadProxy = "http://" + Loopback(test::UnusedLoopbackPort());
    const std::string port = std::to_string(target.Port());
    const std::string byAddress = Loopback(target.Port(), "/p");
    const std::string byName = "localhost:" + port + "/p";

    struct Case
    {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string host;
        const char* source; // what -v names
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {"http_proxy", {"http_proxy=" + proxyUrl}, {}, byAddress, "http_proxy", true},
        {"all_proxy without a scheme",
         {"all_proxy=" + Loopback(proxy.Port())},
         {},
         byAddress,
         "all_proxy",
         true},
        {"upper-case HTTP_PROXY is not read", {"HTTP_PROXY=" + proxyUrl}, {}, byAddress, "", false},
        {"https_proxy is not for http", {"https_proxy=" + proxyUrl}, {}, byAddress, "", false},
        {"no_proxy names the address",
         {"http_proxy=" + proxyUrl, "no_proxy=localhost,127.0.0.1"},
         {},
         byAddress,
         "no_proxy",
         false},
        {"NO_PROXY names a block",
         {"http_proxy=" + proxyUrl, "NO_PROXY=10.0.0.0/8, 127.0.0.0/8"},
         {},
         byAddress,
         "NO_PROXY",
         false},
        {"NO_PROXY names a domain",
         {"http_proxy=" + proxyUrl, "NO_PROXY=.localhost"},
         {},
         byName,
         "NO_PROXY",
         false},
        {"a host that is not listed",
         {"http_proxy=" + proxyUrl, "no_proxy=127.0.0.2,::1,localhost"},
         {},
         byAddress,
         "http_proxy",
         true},
        {"--noproxy replaces no_proxy",
         {"http_proxy=" + proxyUrl, "no_proxy=127.0.0.1"},
         {"--noproxy", "localhost"},
         byAddress,
         "http_proxy",
         true},
        {"--noproxy '*'",
         {"http_proxy=" + proxyUrl},
         {"--noproxy", "*"},
         byAddress,
         "--noproxy",
         false},
        {"--proxy replaces the environment",
         {"http_proxy=" + deadProxy, "no_proxy=127.0.0.1"},
         {"--proxy", Loopback(proxy.Port())},
         byAddress,
         "--proxy",
         true},
    };
    // The check that the proxy listens was its first connection.
    int proxied = AwaitLogCount(proxy, TinyproxyAccepted, 1);
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-v");
        args.push_back(c.host);
        const RunResult run = RunCli(args, {.env = c.env});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, SuccessLines(c.host, "S/p"));
        ASSERT_TRUE(target.WaitForConnections(++connections, 5s));
        const std::string request = target.Received(connections - 1);
        EXPECT_EQ(request.find("tinyproxy") != std::string::npos, c.viaProxy) << request;
        const int now = AwaitLogCount(proxy, TinyproxyAccepted, proxied + (c.viaProxy ? 1 : 0));
        EXPECT_EQ(now - proxied, c.viaProxy ? 1 : 0) << ServerLog(proxy);
        proxied = now;
        const std::string url = "http://" + c.host;
        const std::string source = *c.source != '\0' ? std::string(" (") + c.source + ")" : "";
        const std::string told =
            c.viaProxy ? "] Proxy for " + url + ": http://" + Loopback(proxy.Port()) + source + "\n"
                       : "] No proxy for " + url + source + "\n";
        EXPECT_NE(run.err.find("[" + c.host + told), std::string::npos) << run.err;
    }
}

TEST(HostrixCliProxyEnvironment, HttpsQueriesTunnelThroughHttpsProxy)
{
    REQUIRE_PROGRAM("tinyproxy");
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    RealServer proxy("tinyproxy", "tinyproxy.conf", PeerConfig("tinyproxy.conf"),
                     {"-c", "@DIR@/tinyproxy.conf"}, "pid");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::string ca = TestCertificates::Get().CaFile;
    const std::string authority = "localhost:" + std::to_string(nginx.TlsPort);
    const std::string url = "https://" + authority + "/";
    const std::string proxyUrl = "http://" + Loopback(proxy.Port());

    struct Case
    {
        const char* name;
        std::vector<std::string> env;
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {"HTTPS_PROXY", {"HTTPS_PROXY=" + proxyUrl}, true},
        {"https_proxy beats all_proxy",
         {"https_proxy=" + proxyUrl, "all_proxy=http://" + Loopback(test::UnusedLoopbackPort())},
         true},
        {"http_proxy is not for https", {"http_proxy=" + proxyUrl}, false},
        {"no_proxy names the host", {"HTTPS_PROXY=" + proxyUrl, "no_proxy=localhost"}, false},
    };
    int proxied = AwaitLogCount(proxy, TinyproxyAccepted, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = RunCli({"--cacert", ca, url}, {.env = c.env});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.rfind("\"" + url + "\" HTTP szervere:\nnginx", 0), 0u) << run.out;
        const int now = AwaitLogCount(proxy, TinyproxyAccepted, proxied + (c.viaProxy ? 1 : 0));
        EXPECT_EQ(now - proxied, c.viaProxy ? 1 : 0) << ServerLog(proxy);
        proxied = now;
    }
    const std::string log = ServerLog(proxy);
    EXPECT_NE(log.find("CONNECT " + authority + " HTTP/1.1"), std::string::npos) << log;
}

TEST(HostrixCliProxyEnvironment, AllProxyReachesSocksProxies)
{
    REQUIRE_PROGRAM("danted");
    ScriptedServer target(EchoPathServer());
    // Dante logs every connection it accepts.
    std::string config = test::DanteConfig();
    const std::string rule = "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }";
    ASSERT_NE(config.find(rule), std::string::npos);
    config.replace(config.find(rule), rule.size(),
                   "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect }");
    RealServer proxy("danted", "danted.conf", config,
                     {"-f", "@DIR@/danted.conf", "-p", "@DIR@/pid"}, "");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::string socks = Loopback(proxy.Port());
    const std::string host = Loopback(target.Port(), "/s");
    const std::string accepted = "tcp/accept";

    struct Case
    {
        std::vector<std::string> env;
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {{"ALL_PROXY=socks5://" + socks}, true},
        {{"all_proxy=socks5h://" + socks}, true},
        {{"ALL_PROXY=socks4://" + socks}, true},
        {{"http_proxy=socks5://" + socks}, true},
        {{"ALL_PROXY=socks5://" + socks, "NO_PROXY=127.0.0.1"}, false},
    };
    // The check that the proxy listens was its first connection.
    int relayed = AwaitLogCount(proxy, accepted, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0]);
        const RunResult run = RunCli({"-v", host}, {.env = c.env});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, SuccessLines(host, "S/s"));
        const int now = AwaitLogCount(proxy, accepted, relayed + (c.viaProxy ? 1 : 0));
        EXPECT_EQ(now - relayed, c.viaProxy ? 1 : 0) << ServerLog(proxy);
        relayed = now;
        EXPECT_NE(run.err.find(c.viaProxy ? "Proxy for http://" + host + ": socks"
                                          : "No proxy for http://" + host + " (NO_PROXY)"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(target.ConnectionCount(), static_cast<int>(cases.size()));
}

TEST(HostrixCliProxyEnvironment, CredentialsInTheProxyUrlReachTheProxyAndAreNeverShown)
{
    // A proxy that answers every request itself, and one that fails it.
    ScriptedServer proxy([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Proxied/1\r\nContent-Length: 0\r\n\r\n");
    });
    ScriptedServer refusing([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    });
    // user "me", password "s3cr@t:x"
    const std::string credentials = "me:s3cr%40t%3Ax@";
    const std::vector<std::string> secrets = {"s3cr", "%40", "bWU6czNjckB0Ong="};
    const auto expectNoSecret = [&](const RunResult& run) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
            EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        }
    };

    for (const char* output : {"-v", "--json"}) {
        SCOPED_TRACE(output);
        const RunResult run =
            RunCli({"-v", output, "127.0.0.1:9/c"},
                   {.env = {"http_proxy=http://" + credentials + Loopback(proxy.Port())}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Proxied/1"), std::string::npos) << run.out;
        expectNoSecret(run);
    }
    ASSERT_TRUE(proxy.WaitForClosed(1, 5s));
    for (int i = 0; i < 2; ++i) {
        const std::string head = proxy.Received(i);
        EXPECT_EQ(head.rfind("HEAD http://127.0.0.1:9/c HTTP/1.1\r\n", 0), 0u) << head;
        // base64 of "me:s3cr@t:x"
        EXPECT_NE(head.find("\r\nProxy-Authorization: Basic bWU6czNjckB0Ong=\r\n"),
                  std::string::npos)
            << head;
    }

    // A refusal, a proxy that is not there, and a variable that cannot be used.
    struct Case
    {
        std::string proxyUrl;
        int exitCode;
    };
    const std::vector<Case> failures = {
        {"http://" + credentials + Loopback(refusing.Port()), 1},
        {"http://" + credentials + Loopback(test::UnusedLoopbackPort()), 1},
        {"socks5://" + credentials + Loopback(test::UnusedLoopbackPort()), 1},
        {"https://" + credentials + "localhost:1", 2},
        {"http://" + credentials + "localhost:99999", 2},
    };
    for (const Case& c : failures) {
        for (const char* output : {"-v", "--json"}) {
            SCOPED_TRACE(c.proxyUrl + " " + output);
            const RunResult run =
                RunCli({"-v", output, "127.0.0.1:9/c"}, {.env = {"all_proxy=" + c.proxyUrl}});
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            if (c.exitCode == 2) {
                EXPECT_EQ(run.err.rfind("hostrix-cli: all_proxy: ", 0), 0u) << run.err;
            }
            expectNoSecret(run);
        }
    }
}

TEST(HostrixCliProxyEnvironment, SocksCredentialsInTheProxyUrlReachMicrosocks)
{
    REQUIRE_PROGRAM("microsocks");
    ScriptedServer target(EchoPathServer());
    RealServer proxy("microsocks", "", "",
                     {"-i", "127.0.0.1", "-p", "@PORT@", "-u", "alice", "-P", "s3cr@t"}, "");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::string host = Loopback(target.Port(), "/m");
    const std::string at = Loopback(proxy.Port());

    const RunResult right =
        RunCli({"-v", host}, {.env = {"ALL_PROXY=socks5://alice:s3cr%40t@" + at}});
    EXPECT_EQ(right.exitCode, 0) << right.err;
    EXPECT_EQ(right.out, SuccessLines(host, "S/m"));
    EXPECT_NE(right.err.find("Proxy for http://" + host + ": socks5://" + at + " (ALL_PROXY)"),
              std::string::npos)
        << right.err;

    const RunResult wrong = RunCli({"-v", host}, {.env = {"ALL_PROXY=socks5://alice:wr0ng@" + at}});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("Authentication error to socks server."), std::string::npos)
        << wrong.err;
    for (const RunResult* run : {&right, &wrong}) {
        EXPECT_EQ(run->err.find("s3cr"), std::string::npos) << run->err;
        EXPECT_EQ(run->err.find("wr0ng"), std::string::npos) << run->err;
    }
    EXPECT_EQ(target.ConnectionCount(), 1);
}

TEST(HostrixCliProxyEnvironment, EachRedirectGetsItsOwnRoute)
{
    // The proxy sends the client to localhost, which no_proxy names: that hop goes direct.
    ScriptedServer target(EchoPathServer());
    const std::string next = "http://localhost:" + std::to_string(target.Port()) + "/next";
    ScriptedServer proxy([next](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 301 Moved\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n");
    });
    const RunResult run =
        RunCli({"-v", "127.0.0.1:9/first"},
               {.env = {"http_proxy=" + Loopback(proxy.Port()), "no_proxy=localhost"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, SuccessLines("127.0.0.1:9/first", "S/next"));
    EXPECT_EQ(proxy.ConnectionCount(), 1);
    ASSERT_TRUE(target.WaitForConnections(1, 5s));
    EXPECT_EQ(target.Received(0).rfind("HEAD /next HTTP/1.1\r\n", 0), 0u) << target.Received(0);
    EXPECT_NE(run.err.find("No proxy for " + next + " (no_proxy)"), std::string::npos) << run.err;
}

TEST(HostrixCliProxyEnvironment, IdentifyRefusesAHostThatAnEnvironmentProxyWouldCarry)
{
    const RunResult run =
        RunCli({"--identify", "127.0.0.1:9"}, {.env = {"http_proxy=http://" + Loopback(9)}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--identify probes hosts directly, but http_proxy names a proxy for "
                           "'127.0.0.1:9'"),
              std::string::npos)
        << run.err;
}

} // namespace
} // namespace hostrix
