// The terminal program against inputs and ends of a run that must not turn into wrong
// results: host texts that name no host, proxies that refuse, slow servers, a full disk and
// a stop signal. Every host text that is not a plain loopback address runs in a network
// namespace of its own with only loopback up, under strace, so that a wrong parse can never
// send a look-up off the machine and the test sees every connect it made.
#include "cli/CliTestSupport.h"

namespace hostrix {
namespace {

using namespace clitest;
using test::ReadFile;
using test::TempFolder;

bool Runs(const std::string& ACommand)
{
    return std::system((ACommand + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_PRIVATE_NETWORK()                                                                  \
    if (!Runs("command -v strace") || !Runs("unshare -rn true")) {                                 \
        GTEST_SKIP() << "needs strace and unshare -rn (scripts/deps.sh installs strace)";          \
    }

struct IsolatedRun
{
    RunResult run;
    std::string trace; // strace's lines for every connect, sendto and sendmsg
};

// Runs the sh `AScript` in a new network namespace with loopback up, in `AFolder`; $CLI
// runs hostrix-cli under strace, which writes to $TRACE.
IsolatedRun RunIsolated(const TempFolder& AFolder, const std::string& AScript,
                        const RunInput& AInput = {})
{
    const std::string trace = AFolder.File("trace");
    // LeakSanitizer (in a sanitizer build) cannot run under ptrace.
    const std::string script =
        "ip link set lo up || exit 99\nexport ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"\ncd '" +
        AFolder.Path().string() + "'\nCLI='strace -f -qq -e trace=connect,sendto,sendmsg -o " +
        trace + " " + HOSTRIX_CLI_PATH + "'\nTRACE='" + trace + "'\n" + AScript;
    IsolatedRun result;
    result.run = test::RunProgram("/usr/bin/unshare", {"-rn", "/bin/sh", "-c", script}, AInput);
    result.trace = ReadFile(trace);
    return result;
}

// The connects of the trace to an IP address: "127.0.0.1:1", "[::1]:8080".
std::vector<std::string> InetConnects(const std::string& ATrace)
{
    std::vector<std::string> found;
    std::istringstream lines(ATrace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("connect(") == std::string::npos ||
            line.find("AF_INET") == std::string::npos) {
            continue;
        }
        const std::size_t port = line.find("htons(");
        const std::size_t v4 = line.find("inet_addr(\"");
        const std::size_t v6 = line.find("inet_pton(AF_INET6, \"");
        std::string address =
            v4 != std::string::npos ? line.substr(v4 + 11, line.find('"', v4 + 11) - v4 - 11)
            : v6 != std::string::npos
                ? "[" + line.substr(v6 + 21, line.find('"', v6 + 21) - v6 - 21) + "]"
                : "?";
        found.push_back(address + ":" + line.substr(port + 6, line.find(')', port) - port - 6));
    }
    return found;
}

// A host text that names no host is wrong usage before any connection or look-up, with
// one line that says why.
TEST(HostrixCliRobustness, AHostTextThatNamesNoHostIsWrongUsageBeforeAnyConnection)
{
    REQUIRE_PRIVATE_NETWORK();
    struct Case
    {
        std::string args; // for sh, after $CLI
        std::string fault;
    };
    const Case cases[] = {
        {"127.0.0.1:98616", "invalid host '127.0.0.1:98616': port '98616' is not a number"},
        {"127.0.0.1:-80", "port '-80' is not a number from 1 to 65535"},
        {"ftp://127.0.0.1:8080/", "unsupported scheme 'ftp' (http and https are supported)"},
        {"ws://127.0.0.1:8080/", "unsupported scheme 'ws'"},
        {"gopher://127.0.0.1/", "unsupported scheme 'gopher'"},
        {"::1", "IPv6 addresses go in brackets: [::1]"},
        {"'[::1%25lo]:8080'", "IPv6 addresses with a zone id are not supported: [::1%25lo]"},
        {"127.0.0.1:8080 /status", "invalid host '/status': no host"},
        {":8081", "invalid host ':8081': no host"},
        {"'#x'", "invalid host '#x': no host"},
        {"http:///x", "invalid host 'http:///x': no host"},
        {"--identify '127.0.0.1:abc://'", "more than one ':' in '127.0.0.1:abc:'"},
        {"--proxy 127.0.0.1:0 127.0.0.1:1", "port '0' is not a number from 1 to 65535"},
        {"--socks5 '[::1' 127.0.0.1:1", "no ']' after the IPv6 address in '[::1'"},
        {"--resolve localhost:99999:127.0.0.1 localhost:1", "port '99999'"},
        {"--resolve localhost:1:example.org localhost:1", "Not an IP address: example.org"},
        {"all_proxy=ftp://127.0.0.1:21 127.0.0.1:1", "all_proxy: invalid proxy"},
    };
    TempFolder folder("hostrix-cli-isolated");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // A NAME=VALUE before the arguments goes into the program's environment.
        const bool env = c.args.rfind("all_proxy=", 0) == 0;
        const std::string command = env ? "env " + c.args.substr(0, c.args.find(' ')) + " $CLI" +
                                              c.args.substr(c.args.find(' '))
                                        : "$CLI " + c.args;
        const IsolatedRun isolated = RunIsolated(folder, command);
        EXPECT_EQ(isolated.run.exitCode, 2);
        EXPECT_EQ(isolated.run.out, "");
        EXPECT_NE(isolated.run.err.find(c.fault), std::string::npos) << isolated.run.err;
        EXPECT_EQ(isolated.run.err.find('\n'), isolated.run.err.size() - 1) << isolated.run.err;
        EXPECT_EQ(InetConnects(isolated.trace), std::vector<std::string>()) << isolated.trace;
    }
}

// A percent-encoded host is decoded, then connected to as any host is: no look-up of a name.
TEST(HostrixCliRobustness, APercentEncodedHostIsDecodedAndNeverLookedUp)
{
    REQUIRE_PRIVATE_NETWORK();
    TempFolder folder("hostrix-cli-isolated");
    const IsolatedRun isolated = RunIsolated(folder, "$CLI %31%32%37.0.0.1:1");
    EXPECT_EQ(isolated.run.exitCode, 1);
    EXPECT_EQ(isolated.run.out, ErrorLine("127.0.0.1:1") + "  refused: 127.0.0.1:1\n");
    EXPECT_EQ(InetConnects(isolated.trace), std::vector<std::string>{"127.0.0.1:1"})
        << isolated.trace;
}

// A survey list with good and bad lines: the good ones are answered, each bad one is that
// host's failed result with its reason, and the summary, the report and the cookie jar are
// written. --identify probes the good ones; a bad line once ended the whole process.
TEST(HostrixCliRobustness, BadLinesOfAHostFileAreFailedResultsAndTheSurveyGoesOn)
{
    REQUIRE_PRIVATE_NETWORK();
    TempFolder folder("hostrix-cli-isolated");
    const std::string script = R"(python3 -u -m http.server --bind 127.0.0.1 0 >server.log 2>&1 &
server=$!
until grep -q ' port ' server.log; do kill -0 $server || exit 98; sleep 0.05; done
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' server.log)
printf '127.0.0.1:%s/a\nftp://127.0.0.1/\n::1\n127.0.0.1:98616\n  \n[::1%%25lo]\n127.0.0.1:%s/b\n' \
    $port $port >hosts.txt
$CLI --json --identify --probe-timeout 2000 --summary --report report.html -c jar.txt \
    -f hosts.txt
status=$?
kill $server
exit $status)";
    const IsolatedRun isolated = RunIsolated(folder, script);
    EXPECT_EQ(isolated.run.exitCode, 1) << isolated.run.err;
    const std::vector<json> lines = JsonLines(isolated.run.out);
    ASSERT_EQ(lines.size(), 6u) << isolated.run.out;
    struct Expected
    {
        std::string reason; // empty: answered
    };
    const Expected expected[] = {
        {""},
        {"invalid host: unsupported scheme 'ftp' (http and https are supported)"},
        {"invalid host: IPv6 addresses go in brackets: [::1]"},
        {"invalid host: port '98616' is not a number from 1 to 65535"},
        {"invalid host: IPv6 addresses with a zone id are not supported: [::1%25lo]"},
        {""},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].dump());
        if (expected[i].reason.empty()) {
            EXPECT_EQ(lines[i]["server"].get<std::string>().rfind("SimpleHTTP/", 0), 0u);
            EXPECT_TRUE(lines[i]["identity"].is_object());
        } else {
            EXPECT_TRUE(lines[i]["server"].is_null());
            EXPECT_EQ(lines[i]["error"]["class"], "EIdInvalidHost");
            EXPECT_EQ(lines[i]["error"]["reason"], expected[i].reason);
        }
    }
    EXPECT_EQ(lines[1]["url"], "ftp://127.0.0.1/");
    EXPECT_NE(isolated.run.err.find("Survey of 6 hosts: 2 answered, 4 failed"), std::string::npos)
        << isolated.run.err;
    EXPECT_NE(ReadFile(folder.File("report.html")).find("<html"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder.File("jar.txt")));
    for (const std::string& connect : InetConnects(isolated.trace)) {
        EXPECT_EQ(connect.rfind("127.0.0.1:", 0), 0u) << connect;
    }
    EXPECT_EQ(isolated.trace.find("htons(53)"), std::string::npos) << isolated.trace;
}

// A refused proxy is the proxy's failure, not the target's.
TEST(HostrixCliRobustness, ARefusedProxyIsNamedAsTheFailure)
{
    const std::string proxy = Loopback(test::UnusedLoopbackPort());
    const std::string target = Loopback(test::UnusedLoopbackPort());
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string reason;
    };
    const Case cases[] = {
        {{"--proxy", proxy, target}, {}, "proxy " + proxy + " refused"},
        {{"--socks5", proxy, target}, {}, "proxy " + proxy + " refused"},
        {{target}, {"http_proxy=http://" + proxy}, "proxy " + proxy + " refused"},
        {{target}, {}, "refused: " + target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = RunCli(c.args, {.env = c.env});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, ErrorLine(target) + "  " + c.reason + "\n");
        const RunResult jsonRun = RunCli(
            [&] {
                std::vector<std::string> args = c.args;
                args.insert(args.begin(), "--json");
                return args;
            }(),
            {.env = c.env});
        const std::vector<json> lines = JsonLines(jsonRun.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["error"]["reason"], c.reason);
    }
}

// The error line and "url" never show the password of a URL.
TEST(HostrixCliRobustness, APasswordInAUrlIsNotShown)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string url = "http://me:s3cret@" + Loopback(server.Port()) + "/p";
    const RunResult text = RunCli({url});
    EXPECT_EQ(text.out,
              ErrorLine(Loopback(server.Port(), "/p")) + "  no Server value in the reply\n");
    const RunResult run = RunCli({"--json", url});
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["url"], "http://" + Loopback(server.Port(), "/p"));
    // Nor do the -v lines, with or without the scheme.
    for (const std::string& host : {url, "me:s3cret@" + Loopback(server.Port(), "/p")}) {
        const RunResult verbose = RunCli({"-v", host});
        EXPECT_NE(verbose.err.find(Loopback(server.Port(), "/p") + "] "), std::string::npos)
            << verbose.err;
        EXPECT_EQ(verbose.err.find("s3cret"), std::string::npos) << verbose.err;
    }
}

// --max-time bounds the whole query, however slowly the bytes come, over redirects and in
// a TLS handshake, where --timeout bounds only each wait.
TEST(HostrixCliRobustness, MaxTimeBoundsTheWholeQuery)
{
    // Whether the client went away while a trickle still ran (each would take 30 s).
    std::atomic<bool> leftTrickle{false};
    std::atomic<bool> leftTls{false};
    // One byte of a header every 100 ms.
    ScriptedServer trickle([&leftTrickle](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nX-Slow: ");
        for (int i = 0; i < 300 && !leftTrickle; ++i) {
            leftTrickle = !peer.Send("a");
            peer.Pause(100ms);
        }
    });
    // Two hops that answer after 400 ms each.
    ScriptedServer slowRedirect([](ScriptedPeer& peer) {
        const std::string head = peer.ReadRequestHead();
        peer.Pause(400ms);
        if (PathOf(head) == "/first") {
            peer.Send("HTTP/1.1 302 Found\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n");
            peer.ReadRequestHead();
            peer.Pause(400ms);
        }
        peer.Send("HTTP/1.1 200 OK\r\nServer: Slow/1\r\nContent-Length: 0\r\n\r\n");
    });
    // A TLS handshake record of 16 KiB, one byte every 100 ms.
    ScriptedServer tlsTrickle([&leftTls](ScriptedPeer& peer) {
        peer.ReadBytes(5);
        peer.Send(std::string("\x16\x03\x03\x40\x00", 5));
        for (int i = 0; i < 300 && !leftTls; ++i) {
            leftTls = !peer.Send("\x02");
            peer.Pause(100ms);
        }
    });
    const std::string slow = Loopback(slowRedirect.Port(), "/first");
    const std::string tls = "https://" + Loopback(tlsTrickle.Port()) + "/";
    struct Case
    {
        std::string host;
        std::string maxTime;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {Loopback(trickle.Port()), "600", 1,
         ErrorLine(Loopback(trickle.Port())) + "  no answer within --max-time 600 ms\n"},
        {slow, "600", 1, ErrorLine(slow) + "  no answer within --max-time 600 ms\n"},
        {slow, "20000", 0, SuccessLines(slow, "Slow/1")},
        {tls, "600", 1,
         "\"" + tls +
             "\" címre kapcsolódáskor hiba lépett fel!\n  no answer within --max-time 600 ms\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.maxTime);
        std::vector<std::string> args = {"--timeout", "5000", "--max-time", c.maxTime, c.host};
        if (c.host.rfind("https://", 0) == 0) {
            args.insert(args.begin(), "--insecure");
        }
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    // The client gave up before the trickles ended.
    ASSERT_TRUE(trickle.WaitForClosed(0, 5s));
    ASSERT_TRUE(tlsTrickle.WaitForClosed(0, 5s));
    EXPECT_TRUE(leftTrickle);
    EXPECT_TRUE(leftTls);
}

// Results that cannot be written are an error, never a quiet success.
TEST(HostrixCliRobustness, AFullDiskIsAnErrorWithItsOwnStatus)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    ScriptedServer server(EchoPathServer());
    for (const char* format : {"--json", "--chain"}) {
        SCOPED_TRACE(format);
        const RunResult run = test::RunProgram(
            "/bin/sh", {"-c", std::string("exec \"$0\" ") + format + " \"$1\" >/dev/full",
                        HOSTRIX_CLI_PATH, Loopback(server.Port())});
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(run.err, "hostrix-cli: cannot write standard output: No space left on device\n");
    }
}

// The open-file estimate is what the jobs really open: two jobs run within 22 descriptors,
// where a low limit once refused even one job.
TEST(HostrixCliRobustness, AFewOpenFilesAreEnoughForAFewJobs)
{
    ScriptedServer server(EchoPathServer());
    // ulimit -n sets the hard limit too, in that shell only.
    const RunResult run =
        test::RunProgram("/bin/sh", {"-c", "ulimit -n 22 && exec \"$0\" -j 2 --json \"$@\"",
                                     HOSTRIX_CLI_PATH, Loopback(server.Port(), "/a"),
                                     Loopback(server.Port(), "/b"), Loopback(server.Port(), "/c")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["server"], "S/c");
    // No more workers start than there are hosts.
    const RunResult one =
        test::RunProgram("/bin/sh", {"-c", "ulimit -n 22 && exec \"$0\" -j 300 \"$1\"",
                                     HOSTRIX_CLI_PATH, Loopback(server.Port(), "/d")});
    EXPECT_EQ(one.exitCode, 0) << one.err;
}

// SIGTERM, as a job runner sends it, ends the run as the first Ctrl-C does: the results
// done are written at once, not held behind a host that hangs, and the status says it.
TEST(HostrixCliRobustness, SigtermWritesWhatIsDoneAlsoBehindAHangingHost)
{
    // The first host answers only once the others have been written: until the stop, they
    // wait behind it.
    std::atomic<bool> written{false};
    ScriptedServer server([&written](ScriptedPeer& peer) {
        const std::string head = peer.ReadRequestHead();
        for (int i = 0; PathOf(head) == "/0" && !written && i < 3000; ++i) {
            peer.Pause(10ms);
        }
        peer.Send("HTTP/1.1 200 OK\r\nServer: S" + PathOf(head) + "\r\nContent-Length: 0\r\n\r\n");
    });
    std::string listed;
    for (int i = 0; i < 6; ++i) {
        listed += Loopback(server.Port(), "/" + std::to_string(i)) + "\n";
    }
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const int before = server.ConnectionCount();
        written = false;
        // Signalled once the second worker has answered all of hosts 1 to 5.
        const RunResult run = RunCli({"-f", "-", "-j", "2", "--json"},
                                     {.stdinText = listed,
                                      .onOut =
                                          [&](const std::string& AOut) {
                                              written =
                                                  std::count(AOut.begin(), AOut.end(), '\n') >= 5;
                                              return server.ConnectionCount() - before == 6 &&
                                                     server.WaitForClosed(before + 5, 0ms);
                                          },
                                      .stopSignal = signal});
        EXPECT_EQ(run.exitCode, 128 + signal);
        const std::vector<json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 6u) << run.out;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(lines[i]["server"], "S/" + std::to_string(i + 1));
        }
        // The query in flight ends and is written after them.
        EXPECT_EQ(lines[5]["host"], Loopback(server.Port(), "/0"));
        EXPECT_EQ(lines[5]["server"], "S/0");
    }
}

} // namespace
} // namespace hostrix
