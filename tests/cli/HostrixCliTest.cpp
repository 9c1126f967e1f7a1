// The terminal program, run as a separate process against loopback servers: one host and
// its reply, redirects, usage.
#include "cli/CliTestSupport.h"

namespace hostrix {
namespace {

using namespace clitest;

// The simplest run, checked from both ends: exit status and both output streams of the process,
// then the bytes the server received against the full expected request, not a part of it.
TEST(HostrixCli, PrintsTheServerOfAHostAndSendsTheWindowsRequest)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Scripted/1.0\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = Loopback(server.Port());
    const RunResult run = RunCli({host});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, SuccessLines(host, "Scripted/1.0"));
    EXPECT_EQ(run.err, "");
    // The request is read after the connection has ended, so the comparison sees all of it. ASSERT
    // stops the test here on a timeout of 5 seconds, because a half-read request would only give a
    // misleading difference.
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_EQ(server.Received(0), test::QueryHeadRequest(host));
}

// A reply without a Server value and a refused connection give the same kind of result: exit
// status 1, with the error line and an indented reason on standard output and nothing on standard
// error.
TEST(HostrixCli, PrintsTheErrorLineWhenNoServerValueComes)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string unused = Loopback(test::UnusedLoopbackPort());
    struct Case
    {
        std::string host;
        std::string url;    // quoted in the error line
        std::string reason; // the indented line after it
    };
    const Case cases[] = {
        {Loopback(server.Port()), "http://" + Loopback(server.Port()),
         "no Server value in the reply"},
        {unused, "http://" + unused, "refused: " + unused},
        {"http://" + unused, "http://" + unused, "refused: " + unused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const RunResult run = RunCli({c.host});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out,
                  "\"" + c.url + "\" címre kapcsolódáskor hiba lépett fel!\n  " + c.reason + "\n");
        EXPECT_EQ(run.err, "");
    }
    // One connection for three runs: the first row reached the scripted server, and the two
    // refused rows went to the other port.
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// One client for all hosts: the cookie and the Basic scheme of the first reply go with the
// third query; the refused host in between gives the error line.
TEST(HostrixCli, HostsOfOneCallShareTheClientsState)
{
    // Connections are told apart by index. Number 0 gets the 401 with the cookie and the
    // challenge, later ones the plain 200, so the second reply cannot be the source of the state
    // looked for below.
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        if (peer.Index() == 0) {
            peer.Send("HTTP/1.1 401 Unauthorized\r\nServer: First/1\r\n"
                      "WWW-Authenticate: Basic realm=\"r\"\r\nSet-Cookie: id=42; path=/\r\n"
                      "Content-Length: 0\r\n\r\n");
        } else {
            peer.Send("HTTP/1.1 200 OK\r\nServer: Second/2\r\nContent-Length: 0\r\n\r\n");
        }
    });
    const std::string first = Loopback(server.Port());
    const std::string third = Loopback(server.Port(), "/again");
    const std::string refused = Loopback(test::UnusedLoopbackPort());
    const RunResult run = RunCli({first, refused, third});
    // One failed host is enough for exit status 1, although the hosts before and after it gave
    // their server.
    EXPECT_EQ(run.exitCode, 1);
    // The output follows the order of the arguments, and the refused host does not stop the run:
    // the third host is still queried after it.
    EXPECT_EQ(run.out, SuccessLines(first, "First/1") + ErrorLine(refused) +
                           "  refused: " + refused + "\n" + SuccessLines(third, "Second/2"));
    // Index 1 belongs to the third host of the command line. The refused one in between never
    // reaches this server, so the connection count is 2 and not 3.
    ASSERT_TRUE(server.WaitForClosed(1, 5s));
    EXPECT_EQ(server.ConnectionCount(), 2);
    const std::string second = server.Received(1);
    // rfind with start position 0 can match at the beginning of the text alone, so a result of 0
    // means "starts with". The same idiom is used in the other tests here; the streamed text shows
    // the whole request on failure.
    EXPECT_EQ(second.rfind("HEAD /again HTTP/1.1\r\n", 0), 0u) << second;
    EXPECT_NE(second.find("\r\nCookie: id=42\r\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\nAuthorization: Basic Og==\r\n"), std::string::npos) << second;
}

// A pasted URL is queried as that URL and blanks around a host go, while the lines and
// "host" keep the text as given and "url" is what was queried.
TEST(HostrixCli, PastedUrlsAndBlanksAroundAHostAreQueriedAsMeant)
{
    ScriptedServer server(EchoPathServer());
    const std::string host = Loopback(server.Port());
    // `input` is the argument as typed, `url` the JSON value expected for it, and `path` what the
    // request line must ask for. The echo server answers with "S" and the path, so "/x" must come
    // back as server "Sx" with its slash, "S/x".
    struct Case
    {
        std::string input;
        std::string url;
        std::string path;
    };
    const Case cases[] = {
        {"http://" + host, "http://" + host, "/"},
        {"HTTP://" + host + "/", "http://" + host + "/", "/"},
        {"hTtP://" + host + "/x", "http://" + host + "/x", "/x"},
        {" " + host + " ", "http://" + host, "/"},
        {"\t" + host + "/y\t", "http://" + host + "/y", "/y"},
        {" \thttp://" + host + " ", "http://" + host, "/"},
    };
    // Index of the next connection at the server. Each row makes two, one in text mode and one
    // with --json, so the first row uses 0 and 1, the second 2 and 3.
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult text = RunCli({c.input});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.out, SuccessLines(c.input, "S" + c.path));
        ASSERT_TRUE(server.WaitForClosed(connections, 5s));
        // The index moves on in the same statement that reads the request, so from here it stands
        // for the JSON run's connection.
        const std::string request = server.Received(connections++);
        EXPECT_EQ(request.rfind("HEAD " + c.path + " HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("\r\nHost: " + host + "\r\n"), std::string::npos) << request;

        const RunResult run = RunCli({"--json", c.input});
        EXPECT_EQ(run.exitCode, 0);
        const std::vector<json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["host"], c.input);
        EXPECT_EQ(lines[0]["url"], c.url);
        EXPECT_EQ(lines[0]["server"], "S" + c.path);
        // Counts the connection of the JSON run, whose request is not read. Without this the next
        // row would wait for and read the wrong connection.
        ++connections;
    }
}

// Status 0 goes with text on standard output alone, status 2 with a message on standard error
// alone. The loop checks both streams for every row, so a usage error that also printed to
// standard output would fail.
TEST(HostrixCli, UsageHelpAndVersion)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string outStart; // empty: nothing on standard output
        std::string errPart;  // empty: nothing on standard error
    };
    // Most rows add a valid-looking host "a", so the option is the one thing wrong. Numbers are
    // tried just outside their range: shard 0/3 and 4/3 lie on both sides of 1 to 3, and port
    // 70000 is above 65535. "/" stands for a path that exists but cannot be read as a file, which
    // has its own message, unlike a path that does not exist.
    const Case cases[] = {
        {{"-h"}, 0, "Sends an HTTP HEAD request", ""},
        {{"--version"}, 0, "hostrix-cli 2.21\n", ""},
        {{}, 2, "", "no HOST"},
        {{" \t"}, 2, "", "invalid host ' \t': no host"},
        {{"--bogus", "a"}, 2, "", "--bogus"},
        {{"--jobs", "0", "a"}, 2, "", "--jobs"},
        {{"--jobs", "x", "a"}, 2, "", "--jobs"},
        {{"--jobs", "4097", "a"}, 2, "", "--jobs"},
        {{"--timeout", "-5", "a"}, 2, "", "--timeout"},
        {{"--max-redirects"}, 2, "", "--max-redirects"},
        {{"--proxy", "nocolon", "a"}, 2, "", "--proxy"},
        {{"--socks5", "h:70000", "a"}, 2, "", "--socks5"},
        {{"--socks4", "h:1", "--socks5", "h:2", "a"}, 2, "", "--socks"},
        {{"--proxy-user", "me", "a"}, 2, "", "--proxy-user"},
        {{"--socks-user", "me", "a"}, 2, "", "--socks-user"},
        {{"-f", "/nonexistent/hosts", "a"}, 2, "", "/nonexistent/hosts"},
        {{"--https", "--cacert", "/nonexistent/ca.pem", "a"}, 2, "", "--cacert"},
        {{"--https", "--cacert", "/", "a"}, 2, "", "cannot read '/'"},
        {{"--insecure", "a"}, 2, "", "--insecure requires --https or --follow-https"},
        {{"--cacert", "/etc/hostname", "a"}, 2, "", "--cacert"},
        {{"--identify", "--proxy", "p:1", "a"}, 2, "", "--identify excludes --proxy"},
        {{"--shard", "0/3", "a"}, 2, "", "--shard"},
        {{"--shard", "4/3", "a"}, 2, "", "--shard"},
        {{"--shard", "1/0", "a"}, 2, "", "--shard"},
        {{"--shard", "x", "a"}, 2, "", "--shard"},
        {{"--shard", "1/3/", "a"}, 2, "", "--shard"},
        {{"--resolve", "localhost:80", "a"}, 2, "", "--resolve"},
        {{"--resolve", "localhost:0:127.0.0.1", "a"}, 2, "", "--resolve"},
        {{"--resolve", "localhost:80:localhost", "a"}, 2, "", "--resolve"},
        {{"--resolve", "localhost:80:127.0.0.1,", "a"}, 2, "", "--resolve"},
        {{"--resolve", "localhost:80:[fe80::1%lo]", "a"}, 2, "", "--resolve"},
        {{"-b", "/nonexistent/cookies.txt", "a"}, 2, "", "--cookie: no such file"},
        {{"--cookie", "/", "a"}, 2, "", "--cookie: cannot read '/'"},
        {{"-c", "/nonexistent/folder/jar.txt", "a"}, 2, "", "--cookie-jar: no folder"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the checks below are the same lines of code
        // for every row.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.outStart.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << run.out;
        }
        if (c.errPart.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            // One line that names the fault.
            EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
            // The first line break must be the last character, which means exactly one line. On an
            // empty text both sides would be npos and agree; the search for errPart above is what
            // catches that case.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
    // Just the text is examined here; the exit status of the help is checked by the "-h" row of
    // the table. The parts are searched for anywhere, so the help can be rearranged without
    // touching this test.
    const std::string help = RunCli({"--help"}).out;
    for (const char* part :
         {"--file",           "--jobs",          "--json",       "--chain",      "--verbose",
          "--timeout",        "--max-redirects", "--proxy",      "--proxy-user", "--socks4",
          "--socks4a",        "--socks5",        "--socks-user", "--version",    "--https",
          "--follow-https",   "--cacert",        "UNSAFE",       "Exit status",  "130",
          "only between the", "Examples",        "--shard",      "parallel",     "https://"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

// A chain of three replies: two redirects, each from a server of its own name.
class RedirectChain : public testing::Test
{
protected:
    // The path of a query is first, middle, last: 301 to "/mid", 302 to "/end", then 200. The
    // handlers look up the next server's port through `this` when a request comes, not when they
    // are built.
    RedirectChain()
        : last([](ScriptedPeer& peer) {
              peer.ReadRequestHead();
              peer.Send("HTTP/1.1 200 OK\r\nServer: Third/3\r\nContent-Length: 0\r\n\r\n");
          }),
          middle([this](ScriptedPeer& peer) {
              peer.ReadRequestHead();
              peer.Send("HTTP/1.1 302 Found\r\nServer: Second/2\r\nLocation: http://" +
                        Loopback(last.Port(), "/end") + "\r\nContent-Length: 0\r\n\r\n");
          }),
          first([this](ScriptedPeer& peer) {
              peer.ReadRequestHead();
              peer.Send("HTTP/1.1 301 Moved\r\nLocation: http://" +
                        Loopback(middle.Port(), "/mid") + "\r\nContent-Length: 0\r\n\r\n");
          })
    {
    }

    // Loopback gives host, port and path without a scheme. This adds it, for comparison with hop
    // URLs and Location values.
    std::string Url(const ScriptedServer& server, const std::string& path)
    {
        return "http://" + Loopback(server.Port(), path);
    }

    // Members are built in the order declared, so the target of a redirect exists before the
    // server that points to it, and is destroyed after it. Keep this order when adding a server to
    // the chain.
    ScriptedServer last;
    ScriptedServer middle;
    ScriptedServer first; // sends no "Server" value
};

TEST_F(RedirectChain, ChainPrintsOneLinePerReply)
{
    const std::string host = Loopback(first.Port(), "/start");
    const RunResult run = RunCli({"--chain", host});
    EXPECT_EQ(run.exitCode, 0);
    // The usual two lines come first, with the server of the final reply. A hop line holds status,
    // URL and server; the first one ends after its URL because that reply had no Server value.
    EXPECT_EQ(run.out, SuccessLines(host, "Third/3") + "  301 " + Url(first, "/start") + "\n" +
                           "  302 " + Url(middle, "/mid") + " Second/2\n" + "  200 " +
                           Url(last, "/end") + " Third/3\n");
}

// The JSON object carries the final reply at its top level and the way there in "hops", in the
// order the replies came.
TEST_F(RedirectChain, JsonTellsEveryHopAndTheRedirectLimit)
{
    const std::string host = Loopback(first.Port(), "/start");
    const std::vector<json> all = JsonLines(RunCli({"--json", host}).out);
    ASSERT_EQ(all.size(), 1u);
    const json& o = all[0];
    EXPECT_EQ(o["host"], host);
    EXPECT_EQ(o["url"], "http://" + host);
    EXPECT_EQ(o["server"], "Third/3");
    EXPECT_EQ(o["status"], 200);
    EXPECT_TRUE(o["error"].is_null());
    EXPECT_TRUE(o["elapsed_ms"].is_number());
    // A missing header is null, not an empty text: the first hop has no server, the last no
    // location. In between, the location of one hop is the URL of the next.
    const json hops = json::array({{{"url", Url(first, "/start")},
                                    {"status", 301},
                                    {"server", nullptr},
                                    {"location", Url(middle, "/mid")}},
                                   {{"url", Url(middle, "/mid")},
                                    {"status", 302},
                                    {"server", "Second/2"},
                                    {"location", Url(last, "/end")}},
                                   {{"url", Url(last, "/end")},
                                    {"status", 200},
                                    {"server", "Third/3"},
                                    {"location", nullptr}}});
    EXPECT_EQ(o["hops"], hops);

    // With one redirect allowed, the second redirect reply is the last one read.
    const RunResult limited = RunCli({"--json", "--max-redirects", "1", host});
    const std::vector<json> cut = JsonLines(limited.out);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]["status"], 302);
    EXPECT_EQ(cut[0]["server"], "Second/2");
    // Limit 1 means one redirect followed, so two replies are read: the 301 and the 302 it led to.
    // "/end" is not asked.
    EXPECT_EQ(cut[0]["hops"].size(), 2u);
    // Stopping at the limit is no failure here, since the last reply read had a Server value.
    EXPECT_EQ(limited.exitCode, 0);
}

// A typed host without a port is queried on port 80, also after a query of the same host on
// another port, and the JSON url and hop URL say so. A scripted SOCKS 4 proxy stands
// between, so the port each query asked for can be read from its connect request.
TEST(HostrixCli, AHostWithoutAPortIsQueriedOnPort80)
{
    // The scripted proxy answers the connect request and the query itself, so nothing has to
    // listen on ports 8081 and 80 of the machine.
    ScriptedServer socks(
        test::Socks4ThenReply("HTTP/1.1 200 OK\r\nServer: Proxied\r\nContent-Length: 0\r\n\r\n"));
    const RunResult run =
        RunCli({"--json", "--socks4", Loopback(socks.Port()), "127.0.0.1:8081", "127.0.0.1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 2u);
    // "url" keeps the form without a path, while the hop URL has the "/" that was asked for. Port
    // 80 is left out of both in the second object.
    EXPECT_EQ(all[0]["url"], "http://127.0.0.1:8081");
    EXPECT_EQ(all[0]["hops"][0]["url"], "http://127.0.0.1:8081/");
    EXPECT_EQ(all[1]["url"], "http://127.0.0.1");
    EXPECT_EQ(all[1]["server"], "Proxied");
    EXPECT_EQ(all[1]["hops"][0]["url"], "http://127.0.0.1/");

    // Must hold before the two reads by index below. Two connections also show that the second
    // query did not reuse the first one's.
    ASSERT_EQ(socks.ConnectionCount(), 2);
    EXPECT_EQ(test::Socks4PortAskedFor(socks.Received(0)), 8081);
    EXPECT_EQ(test::Socks4PortAskedFor(socks.Received(1)), 80);
    EXPECT_NE(socks.Received(1).find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
}

// A 416 tells the length as "bytes */1234": a reply like any other in the JSON.
TEST(HostrixCli, JsonTellsA416WithItsStatusAndHop)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 416 Range Not Satisfiable\r\nServer: Ranged/1\r\n"
                  "Content-Range: bytes */1234\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = Loopback(server.Port());
    const std::vector<json> all = JsonLines(RunCli({"--json", host}).out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["server"], "Ranged/1");
    EXPECT_EQ(all[0]["status"], 416);
    ASSERT_EQ(all[0]["hops"].size(), 1u);
    EXPECT_EQ(all[0]["hops"][0]["status"], 416);
    // The error object is there beside a server and a status: a reply with an error status still
    // counts as a reply, and its header values are kept.
    EXPECT_EQ(all[0]["error"]["class"], "EIdHTTPProtocolException");
}

// Two ways to fail without a reply: a server that accepts and stays silent until the timeout, and
// a port that refuses.
TEST(HostrixCli, JsonTellsTheDroppedExceptionAndVerboseShowsIt)
{
    ScriptedServer silent([](ScriptedPeer& peer) { peer.NeverAnswer(); });
    const std::string quiet = Loopback(silent.Port());
    const std::string refused = Loopback(test::UnusedLoopbackPort());
    // With -v the log goes to standard error, so standard output still parses as one JSON object
    // per host.
    const RunResult run = RunCli({"--json", "-v", "--timeout", "300", quiet, refused});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["host"], quiet);
    // The whole object is compared, so an added or missing key fails too. The 300 in the reason is
    // the value given to --timeout above.
    EXPECT_EQ(all[0]["error"], json({{"class", "EIdReadTimeout"},
                                     {"message", "Read Timeout"},
                                     {"reason", "no reply within --timeout 300 ms"}}));
    // With no reply there is nothing to tell: server and status are null, and the hops are an
    // empty array.
    EXPECT_TRUE(all[0]["server"].is_null());
    EXPECT_TRUE(all[0]["status"].is_null());
    EXPECT_EQ(all[0]["hops"], json::array());
    EXPECT_EQ(all[1]["error"]["class"], "EIdConnectException");
    EXPECT_EQ(all[1]["error"]["reason"], "refused: " + refused);
    // Log lines begin with the host in brackets, which tells the lines of several hosts apart.
    EXPECT_NE(run.err.find("[" + quiet + "] Connecting to 127.0.0.1."), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[" + quiet + "] EIdReadTimeout: Read Timeout\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[" + refused + "] EIdConnectException: "), std::string::npos)
        << run.err;
}

// The same checks against real server programs, whose replies are not written by the test.
TEST(HostrixCli, RealServersTellTheirOwnNames)
{
    REQUIRE_WEB_SERVERS();
    const test::WebServers servers;
    ASSERT_TRUE(servers.Running()) << servers.Error();
    const std::vector<std::string> hosts = servers.Hosts();
    const RunResult run = RunCli({"--json", hosts[0], hosts[1], hosts[2]});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 3u);
    // Must stand in the order of Hosts(), as the loop pairs them by index. The prefixes end at the
    // slash, which leaves the installed version open.
    const std::string prefixes[] = {"nginx/", "lighttpd/", "SimpleHTTP/"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(hosts[i]);
        EXPECT_EQ(all[i]["server"].get<std::string>().rfind(prefixes[i], 0), 0u) << all[i];
        EXPECT_EQ(all[i]["status"], 200);
    }
    // The text form is checked for one of the three; the name starts the second line, after the
    // quoted host.
    const RunResult text = RunCli({hosts[2]});
    EXPECT_EQ(text.out.rfind("\"" + hosts[2] + "\" HTTP szervere:\nSimpleHTTP/", 0), 0u)
        << text.out;
}

} // namespace
} // namespace hostrix
