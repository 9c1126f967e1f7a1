// The terminal program as job runners run it: output files, resuming, results read back and
// compared, CSV, pace, retries, request headers, hosts from standard input, exit statuses,
// and the window that keeps the output in order behind a slow host.
#include "CliTestSupport.h"

#include <mutex>
#include <set>

namespace hostrix::clitest {
namespace {

std::string ReadText(const std::string& AFile)
{
    std::ifstream in(AFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t LineCount(const std::string& AFile)
{
    const std::string text = ReadText(AFile);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The request paths the server was asked for, one a connection.
std::vector<std::string> PathsAsked(const ScriptedServer& AServer)
{
    std::vector<std::string> paths;
    for (int i = 0; i < AServer.ConnectionCount(); ++i) {
        paths.push_back(PathOf(AServer.Received(i)));
    }
    return paths;
}

// Host text to its JSON object without the time it took.
std::map<std::string, json> ByHost(const std::string& AText)
{
    std::map<std::string, json> objects;
    for (json object : JsonLines(AText)) {
        object.erase("elapsed_ms");
        const std::string host = object["host"];
        EXPECT_TRUE(objects.emplace(host, object).second) << "twice: " << host;
    }
    return objects;
}

std::string HostList(std::uint16_t APort, int ACount)
{
    std::string list;
    for (int i = 0; i < ACount; ++i) {
        list += Loopback(APort, "/" + std::to_string(i)) + "\n";
    }
    return list;
}

TEST(HostrixCliJobs, AnInterruptedSurveyResumedEndsAsAWholeOneAskingNoHostTwice)
{
    ScriptedServer server(EchoPathServer());
    test::TempFolder folder("hostrix-cli-resume");
    const std::string list = folder.File("hosts.txt");
    std::ofstream(list) << HostList(server.Port(), 20);
    const std::string out = folder.File("out.jsonl");
    // Slow enough to be stopped midway: 25 query starts a second.
    const RunResult first =
        RunCli({"--json", "--rate", "25", "-f", list, "-o", out},
               {.onOut = [&](const std::string&) { return LineCount(out) >= 4; }});
    EXPECT_EQ(first.exitCode, 130) << first.err;
    EXPECT_EQ(first.out, "");
    const std::size_t before = LineCount(out);
    ASSERT_GE(before, 4u);
    ASSERT_LT(before, 20u);
    const RunResult resumed = RunCli({"--json", "-j", "4", "--resume", "-f", list, "-o", out});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;

    const RunResult whole = RunCli({"--json", "-f", list});
    EXPECT_EQ(ByHost(ReadText(out)), ByHost(whole.out));
    // Every host of the two runs was asked once: the whole run asks the 20 again.
    std::vector<std::string> asked = PathsAsked(server);
    asked.resize(asked.size() - 20);
    std::multiset<std::string> counted(asked.begin(), asked.end());
    EXPECT_EQ(counted.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(counted.count("/" + std::to_string(i)), 1u) << i;
    }
    // A finished file resumed asks nothing.
    const int connections = server.ConnectionCount();
    EXPECT_EQ(RunCli({"--json", "--resume", "-f", list, "-o", out}).exitCode, 0);
    EXPECT_EQ(server.ConnectionCount(), connections);
    EXPECT_EQ(LineCount(out), 20u);
}

TEST(HostrixCliJobs, ShardsByHashJoinedWithFromGiveTheWholeSurveysSummaryAndReport)
{
    ScriptedServer server(EchoPathServer());
    test::TempFolder folder("hostrix-cli-from");
    const std::string list = folder.File("hosts.txt");
    std::ofstream(list) << HostList(server.Port(), 30);
    const std::string whole = folder.File("whole.jsonl");
    ASSERT_EQ(RunCli({"--json", "-j", "4", "-f", list, "-o", whole}).exitCode, 0);
    std::vector<std::string> from;
    std::size_t lines = 0;
    for (int k = 1; k <= 3; ++k) {
        const std::string shard = folder.File("shard-" + std::to_string(k) + ".jsonl");
        ASSERT_EQ(RunCli({"--json", "--shard", std::to_string(k) + "/3", "-f", list, "-o", shard})
                      .exitCode,
                  0);
        lines += LineCount(shard);
        from.insert(from.end(), {"--from", shard});
    }
    EXPECT_EQ(lines, 30u);
    const RunResult unsharded = RunCli({"--from", whole, "--summary"});
    std::vector<std::string> joinedArgs = from;
    joinedArgs.push_back("--summary");
    const RunResult joined = RunCli(joinedArgs);
    EXPECT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_EQ(joined.out, unsharded.out);
    EXPECT_NE(joined.out.find("Survey of 30 hosts: 30 answered, 0 failed"), std::string::npos)
        << joined.out;
    // --json gives the lines back, each host once.
    joinedArgs.back() = "--json";
    EXPECT_EQ(ByHost(RunCli(joinedArgs).out), ByHost(ReadText(whole)));
    // Writing the lines over a file the run reads would destroy it.
    const std::string before = ReadText(whole);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--from", whole, "--json", "-o", whole},
          std::vector<std::string>{"-f", list, "-o", list}}) {
        EXPECT_EQ(RunCli(args).exitCode, 2);
    }
    EXPECT_EQ(ReadText(whole), before);
    EXPECT_EQ(LineCount(list), 30u);
    // A line that is no result names its file and line.
    const std::string bad = folder.File("bad.jsonl");
    std::ofstream(bad) << ReadText(whole) << "{oops\n";
    const RunResult refused = RunCli({"--from", bad});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("'" + bad + "' line 31: not a JSON object"), std::string::npos)
        << refused.err;
}

TEST(HostrixCliJobs, CompareTellsTheHostsChangedNewAndGone)
{
    // The second survey's server names another product for path /1.
    std::atomic<bool> later{false};
    ScriptedServer server([&](ScriptedPeer& APeer) {
        const std::string path = PathOf(APeer.ReadRequestHead());
        const std::string name = later && path == "/1" ? "Other/2" : "S" + path;
        APeer.Send("HTTP/1.1 200 OK\r\nServer: " + name + "\r\nContent-Length: 0\r\n\r\n");
        APeer.Close();
    });
    test::TempFolder folder("hostrix-cli-compare");
    const std::string old = folder.File("old.jsonl");
    ASSERT_EQ(RunCli({"--json", "-o", old, Loopback(server.Port(), "/0"),
                      Loopback(server.Port(), "/1"), Loopback(server.Port(), "/2")})
                  .exitCode,
              0);
    later = true;
    const RunResult now = RunCli({"--summary", "--compare", old, Loopback(server.Port(), "/1"),
                                  Loopback(server.Port(), "/2"), Loopback(server.Port(), "/3")});
    EXPECT_EQ(now.exitCode, 0) << now.err;
    EXPECT_NE(now.out.find("Changes since " + old + ": 1 changed, 1 new, 1 gone, 1 unchanged\n"),
              std::string::npos)
        << now.out;
    EXPECT_NE(now.out.find("Server S/1 → Other/2"), std::string::npos) << now.out;
    EXPECT_NE(now.out.find("  gone     " + Loopback(server.Port(), "/0")), std::string::npos);
}

TEST(HostrixCliJobs, CsvRowsParseBackWithHostileServerValues)
{
    ScriptedServer server([](ScriptedPeer& APeer) {
        APeer.ReadRequestHead();
        APeer.Send("HTTP/1.1 200 OK\r\nServer: a,\"b\" \x01z\r\nContent-Length: 0\r\n\r\n");
        APeer.Close();
    });
    test::TempFolder folder("hostrix-cli-csv");
    const std::string csv = folder.File("out.csv");
    const RunResult run = RunCli({"--csv", "-o", csv, Loopback(server.Port()), "127.0.0.1:1"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string command =
        "python3 -c 'import csv, json, sys; print(json.dumps([r[:6] for r in "
        "csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"))]))' '" +
        csv + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    EXPECT_EQ(::pclose(pipe), 0);
    const json rows = json::parse(std::string(buffer, n));
    const json expected = {{"host", "url", "status", "server", "error_class", "reason"},
                           {Loopback(server.Port()), "http://" + Loopback(server.Port()), "200",
                            "a,\"b\" \xEF\xBF\xBDz", "", ""},
                           {"127.0.0.1:1", "http://127.0.0.1:1", "", "", "EIdConnectException",
                            "refused: 127.0.0.1:1"}};
    EXPECT_EQ(rows, expected);
}

TEST(HostrixCliJobs, RateSpacesTheQueryStartsTheServerSees)
{
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> starts;
    ScriptedServer server([&](ScriptedPeer& APeer) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            starts.push_back(std::chrono::steady_clock::now());
        }
        APeer.ReadRequestHead();
        APeer.Send("HTTP/1.1 200 OK\r\nServer: S\r\nContent-Length: 0\r\n\r\n");
        APeer.Close();
    });
    // At most `APerQuarter` starts (and one at its edge) in any quarter of a second.
    // Gives the number of starts, then forgets them.
    const auto checkPace = [&](long APerQuarter) {
        const std::lock_guard<std::mutex> guard(lock);
        const std::size_t count = starts.size();
        std::sort(starts.begin(), starts.end());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const auto inWindow =
                std::count_if(starts.begin() + static_cast<std::ptrdiff_t>(i), starts.end(),
                              [&](auto AStart) { return AStart - starts[i] < 250ms; });
            EXPECT_LE(inWindow, APerQuarter + 1) << "from start " << i;
        }
        starts.clear();
        return count;
    };
    std::vector<std::string> args = {"--rate", "20", "-j", "8"};
    for (int i = 0; i < 12; ++i) {
        args.push_back(Loopback(server.Port(), "/" + std::to_string(i)));
    }
    ASSERT_EQ(RunCli(args).exitCode, 0);
    EXPECT_EQ(checkPace(5), 12u);
    // The probes of --identify are queries too: 40 a second in all.
    RunCli({"--rate", "40", "--identify", Loopback(server.Port(), "/p")});
    EXPECT_GE(checkPace(10), 6u);
}

TEST(HostrixCliJobs, RetriesAnswerAHostThatResetItsFirstConnections)
{
    struct Case
    {
        std::vector<std::string> Options;
        int Exit;
        json Status;
        json Attempts;
        int Connections;
    };
    const Case cases[] = {
        {{}, 1, nullptr, nullptr, 1},
        {{"--retries", "1"}, 1, nullptr, 2, 2},
        {{"--retries", "3"}, 0, 200, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options.empty() ? "no retries" : c.Options[1]);
        ScriptedServer server([](ScriptedPeer& APeer) {
            APeer.ReadRequestHead();
            if (APeer.Index() < 2) {
                APeer.Reset();
                return;
            }
            APeer.Send("HTTP/1.1 200 OK\r\nServer: S\r\nContent-Length: 0\r\n\r\n");
            APeer.Close();
        });
        std::vector<std::string> args = c.Options;
        args.insert(args.end(), {"--json", Loopback(server.Port())});
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, c.Exit) << run.err;
        const std::vector<json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["status"], c.Status);
        EXPECT_EQ(lines[0].contains("attempts") ? lines[0]["attempts"] : json(nullptr), c.Attempts);
        EXPECT_EQ(server.ConnectionCount(), c.Connections);
    }
    // A reply, even an error reply, is never asked again.
    ScriptedServer notFound([](ScriptedPeer& APeer) {
        APeer.ReadRequestHead();
        APeer.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        APeer.Close();
    });
    RunCli({"--retries", "3", Loopback(notFound.Port())});
    EXPECT_EQ(notFound.ConnectionCount(), 1);
}

TEST(HostrixCliJobs, HeadersAndUserAgentReachTheServerAndBadOnesAreWrongUsage)
{
    ScriptedServer server(EchoPathServer());
    const RunResult run = RunCli({"-H", "X-Survey: one", "-H", "Accept:  text/plain ", "-A",
                                  "survey/1.0", Loopback(server.Port())});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string head = server.Received(0);
    EXPECT_NE(head.find("\r\nX-Survey: one\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: text/plain\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: survey/1.0\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Tamrel"), std::string::npos) << head;

    struct Case
    {
        std::vector<std::string> Args;
        const char* Message;
    };
    const Case cases[] = {
        {{"-H", "Host: other"}, "the Host header is the request's own"},
        {{"-H", "content-length: 5"}, "the content-length header is the request's own"},
        {{"-H", "Bad Name: v"}, "the header name 'Bad Name' is not a token"},
        {{"-H", "NoColon"}, "expected 'Name: value'"},
        {{"-H", std::string("X: a\rb")}, "no CR, LF or NUL"},
        {{"-A", "a\nb"}, "no CR, LF or NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        std::vector<std::string> args = c.Args;
        args.push_back(Loopback(server.Port()));
        const RunResult refused = RunCli(args);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(c.Message), std::string::npos) << refused.err;
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(HostrixCliJobs, HostsComeFromStandardInputAndSurveyExitTellsTheRunFromItsHosts)
{
    ScriptedServer server(EchoPathServer());
    const std::string hosts = Loopback(server.Port(), "/a") + "\n127.0.0.1:1\n";
    struct Case
    {
        std::vector<std::string> Args;
        std::string Stdin;
        int Exit;
        std::size_t Lines;
    };
    const Case cases[] = {
        {{"--json"}, hosts, 1, 2},
        {{"--json", "--survey-exit"}, hosts, 0, 2},
        {{"--json"}, "", 2, 0},
        {{"--json", "-o", "/dev/full", Loopback(server.Port())}, "", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        const RunResult run = RunCli(c.Args, {.stdinText = c.Stdin});
        EXPECT_EQ(run.exitCode, c.Exit) << run.err;
        EXPECT_EQ(JsonLines(run.out).size(), c.Lines);
        if (c.Exit == 2) {
            EXPECT_NE(run.err.find("no HOST given"), std::string::npos) << run.err;
        }
        if (c.Exit == 4) {
            EXPECT_NE(run.err.find("cannot write '/dev/full'"), std::string::npos) << run.err;
        }
    }
}

TEST(HostrixCliJobs, AHangingFirstHostHoldsBackAWindowOfResultsNotTheWholeList)
{
    ScriptedServer server([](ScriptedPeer& APeer) {
        const std::string path = PathOf(APeer.ReadRequestHead());
        if (path == "/hang") {
            APeer.NeverAnswer();
            return;
        }
        APeer.Send("HTTP/1.1 200 OK\r\nServer: S" + path + "\r\nContent-Length: 0\r\n\r\n");
        APeer.Close();
    });
    test::TempFolder folder("hostrix-cli-window");
    const std::string list = folder.File("hosts.txt");
    std::ofstream(list) << Loopback(server.Port(), "/hang") << "\n" << HostList(server.Port(), 300);
    std::size_t askedWhileHanging = 0;
    const RunResult run = RunCli({"--json", "-j", "4", "--timeout", "2500", "-f", list},
                                 {.onOut = [&](const std::string& AOut) {
                                     if (AOut.empty()) {
                                         askedWhileHanging =
                                             static_cast<std::size_t>(server.ConnectionCount());
                                     }
                                     return false;
                                 }});
    EXPECT_EQ(run.exitCode, 1);
    // While the first host hung, the workers stopped once the window was full.
    EXPECT_LE(askedWhileHanging, 1 + 64 + 4);
    EXPECT_GE(askedWhileHanging, 64u);
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 301u);
    EXPECT_EQ(lines[0]["error"]["class"], "EIdReadTimeout");
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1]["server"], "S/" + std::to_string(i));
    }
}

} // namespace
} // namespace hostrix::clitest

namespace hostrix::clitest {
namespace {

// A list is read as the survey goes, so its https:// lines are met one at a time: such a
// line gets TLS, and with --identify it is probed over TLS with the query's trust settings.
TEST(HostrixCliJobs, HttpsLinesOfAStreamedListRunOverTls)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    ScriptedServer plain(EchoPathServer());
    const std::string url = "https://localhost:" + std::to_string(nginx.TlsPort) + "/";
    const std::string list = Loopback(plain.Port(), "/a") + "\n" + url + "\n";
    const std::string ca = TestCertificates::Get().CaFile;

    const RunResult run = RunCli({"--json", "--cacert", ca, "-f", "-"}, {.stdinText = list});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["server"], "S/a");
    EXPECT_EQ(lines[1]["tls"]["verified"], true) << lines[1];
    EXPECT_EQ(nginx.AccessLog(1), "localhost \"HEAD / HTTP/1.1\"\n");

    const RunResult identify =
        RunCli({"--json", "--identify", "--cacert", ca, "-f", "-"}, {.stdinText = list});
    EXPECT_EQ(identify.exitCode, 0) << identify.err;
    lines = JsonLines(identify.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["server"], "S/a");
    EXPECT_EQ(lines[1]["identity"]["tls"]["stack"], "openssl") << lines[1];
}

} // namespace
} // namespace hostrix::clitest

namespace hostrix::clitest {
namespace {

// Stopped, a survey writes what is done at once, in input order, without waiting for a host
// before them that hangs; that one follows when its query ends.
TEST(HostrixCliJobs, AStoppedSurveyWritesWhatIsDoneBehindAHangingHost)
{
    test::TempFolder folder("hostrix-cli-stop");
    const std::string out = folder.File("out.jsonl");
    // Lines in the file while the hanging host's query still waited.
    std::atomic<int> writtenWhileHanging{-1};
    ScriptedServer server([&](ScriptedPeer& APeer) {
        const std::string path = PathOf(APeer.ReadRequestHead());
        if (path == "/hang") {
            // Hangs, looking for the other hosts' lines meanwhile (up to its client's time-out).
            for (int i = 0; i < 30 && LineCount(out) < 10; ++i) {
                APeer.Pause(50ms);
            }
            writtenWhileHanging = static_cast<int>(LineCount(out));
            APeer.NeverAnswer();
            return;
        }
        APeer.Send("HTTP/1.1 200 OK\r\nServer: S" + path + "\r\nContent-Length: 0\r\n\r\n");
        APeer.Close();
    });
    std::vector<std::string> args = {"--json", "-j", "3", "--timeout",
                                     "2000",   "-o", out, Loopback(server.Port(), "/hang")};
    for (int i = 0; i < 10; ++i) {
        args.push_back(Loopback(server.Port(), "/" + std::to_string(i)));
    }
    // Stopped once every host was asked.
    const RunResult run =
        RunCli(args, {.onOut = [&](const std::string&) { return server.ConnectionCount() == 11; }});
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_EQ(writtenWhileHanging, 10);
    const std::vector<json> lines = JsonLines(ReadText(out));
    ASSERT_EQ(lines.size(), 11u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(lines[static_cast<std::size_t>(i)]["server"], "S/" + std::to_string(i));
    }
    EXPECT_EQ(lines[10]["error"]["class"], "EIdReadTimeout");
}

} // namespace
} // namespace hostrix::clitest
