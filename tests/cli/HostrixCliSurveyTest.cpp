// The terminal program over many hosts: host files, shards, parallel jobs and Ctrl-C.
#include "cli/CliTestSupport.h"

namespace hostrix {
namespace {

using namespace clitest;

TEST(HostrixCli, ReadsHostsFromAFileAndFromStandardInputAfterTheArguments)
{
    ScriptedServer server(EchoPathServer());
    const std::string listed = "# a comment\n\n" + Loopback(server.Port(), "/b") + "\r\n   \n" +
                               Loopback(server.Port(), "/c") + "\n";
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("hostrix-cli-" + std::to_string(getpid()));
    std::ofstream(file) << listed;
    const std::string expected = SuccessLines(Loopback(server.Port(), "/a"), "S/a") +
                                 SuccessLines(Loopback(server.Port(), "/b"), "S/b") +
                                 SuccessLines(Loopback(server.Port(), "/c"), "S/c");

    const RunResult fromFile = RunCli({Loopback(server.Port(), "/a"), "-f", file.string()});
    const RunResult fromStdin =
        RunCli({Loopback(server.Port(), "/a"), "--file", "-"}, {.stdinText = listed});
    std::filesystem::remove(file);
    for (const RunResult* run : {&fromFile, &fromStdin}) {
        EXPECT_EQ(run->exitCode, 0);
        EXPECT_EQ(run->out, expected);
        // Standard error is no terminal here, so no progress line.
        EXPECT_EQ(run->err, "");
    }
}

// By position, each shard keeps the K-th of every N hosts, counted over the arguments and
// then the file; N separate runs together give exactly the unsharded survey.
TEST(HostrixCli, ShardsSplitOneListAndTogetherGiveTheWholeSurvey)
{
    ScriptedServer server(EchoPathServer());
    const std::string first = Loopback(server.Port(), "/0");
    std::string listed = "# hosts\n\n";
    for (int i = 1; i <= 7; ++i) {
        listed += Loopback(server.Port(), "/" + std::to_string(i)) + (i % 3 == 0 ? "\n \n" : "\n");
    }
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("hostrix-cli-shard-" + std::to_string(getpid()));
    std::ofstream(file) << listed;

    // Host text to its JSON object, without the time it took.
    const auto byHost = [](const RunResult& ARun) {
        std::map<std::string, json> objects;
        for (json object : JsonLines(ARun.out)) {
            object.erase("elapsed_ms");
            const std::string host = object["host"];
            EXPECT_TRUE(objects.emplace(host, object).second) << "twice: " << host;
        }
        return objects;
    };
    const RunResult whole = RunCli({"--json", first, "-f", file.string()});
    EXPECT_EQ(whole.exitCode, 0);
    const std::map<std::string, json> all = byHost(whole);
    ASSERT_EQ(all.size(), 8u);

    std::map<std::string, json> joined;
    std::vector<std::vector<std::string>> shards;
    for (int k = 1; k <= 3; ++k) {
        const RunResult run = RunCli({"--json", "--shard", std::to_string(k) + "/3", "--shard-by",
                                      "position", first, "-f", file.string()});
        EXPECT_EQ(run.exitCode, 0);
        std::vector<std::string> paths;
        for (const auto& [host, object] : byHost(run)) {
            paths.push_back(object["server"]);
            EXPECT_TRUE(joined.emplace(host, object).second) << "in two shards: " << host;
        }
        shards.push_back(paths);
    }
    std::filesystem::remove(file);
    EXPECT_EQ(joined, all);
    const std::vector<std::vector<std::string>> expected = {
        {"S/0", "S/3", "S/6"}, {"S/1", "S/4", "S/7"}, {"S/2", "S/5"}};
    EXPECT_EQ(shards, expected);

    // A shard with no share of a short list runs nothing and succeeds.
    const RunResult empty =
        RunCli({"--shard", "3/3", "--shard-by", "position", first, "-f", "-"}, {.stdinText = "\n"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
}

// Many jobs need more descriptors than a low soft limit allows: the program raises its own
// soft limit up to the hard one (so every socket opens and every query ends by its time-out
// at a listener that never accepts), and names the limit when the hard one is too low.
TEST(HostrixCli, ManyJobsRaiseTheOpenFileLimitOrSaySoClearly)
{
    // A listener whose accept queue is full: connects to it hang until their time-out.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::string listed;
    for (int i = 0; i < 200; ++i) {
        listed += host + "\n";
    }

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64); // inherited by the program
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const RunResult run =
        RunCli({"-j", "200", "--timeout", "300", "--json", "-f", "-"}, {.stdinText = listed});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(filler);
    ::close(listener);

    // Three descriptors a job and a few of the program's own.
    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= 200 * 3 + 16) {
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 200u);
        for (const json& line : lines) {
            ASSERT_EQ(line["error"]["class"], "EIdConnectTimeout") << line.dump();
        }
    } else {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("hard limit"), std::string::npos) << run.err;
    }
}

TEST(HostrixCli, ParallelWorkersKeepTheInputOrder)
{
    ScriptedServer server(EchoPathServer());
    std::string listed;
    for (int i = 0; i < 200; ++i) {
        // Every 25th host refuses, so error lines are mixed in.
        listed += i % 25 == 7 ? Loopback(test::UnusedLoopbackPort(), "/" + std::to_string(i))
                              : Loopback(server.Port(), "/" + std::to_string(i));
        listed += '\n';
    }
    const RunResult serial = RunCli({"-f", "-"}, {.stdinText = listed});
    const RunResult parallel = RunCli({"-f", "-", "--jobs", "8"}, {.stdinText = listed});
    EXPECT_EQ(serial.exitCode, 1);
    EXPECT_EQ(parallel.exitCode, 1);
    EXPECT_EQ(parallel.out, serial.out);
    EXPECT_NE(serial.out.find(SuccessLines(Loopback(server.Port(), "/199"), "S/199")),
              std::string::npos);
    const std::vector<json> all =
        JsonLines(RunCli({"-f", "-", "--jobs", "8", "--json"}, {.stdinText = listed}).out);
    ASSERT_EQ(all.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            all[i]["host"].get<std::string>().substr(all[i]["host"].get<std::string>().find('/')),
            "/" + std::to_string(i));
    }
}

TEST(HostrixCli, CtrlCLetsTheQueriesInFlightEndAndPrintsWhatIsDone)
{
    // Each reply comes after a pause, so the batch is still running when Ctrl-C comes.
    ScriptedServer server([](ScriptedPeer& peer) {
        const std::string head = peer.ReadRequestHead();
        peer.Pause(300ms);
        peer.Send("HTTP/1.1 200 OK\r\nServer: S" + PathOf(head) + "\r\nContent-Length: 0\r\n\r\n");
    });
    std::string listed;
    for (int i = 0; i < 40; ++i) {
        listed += Loopback(server.Port(), "/" + std::to_string(i)) + "\n";
    }
    const RunResult run =
        RunCli({"-f", "-", "-j", "2", "--json"},
               {.stdinText = listed, .onOut = [](const std::string& out) { return !out.empty(); }});
    EXPECT_EQ(run.exitCode, 130);
    const std::vector<json> done = JsonLines(run.out);
    // The queries in flight when the signal came still end and are printed: the first
    // hosts of the list, each once, in order but for one that was still in flight behind
    // a result already done, which comes when it ends.
    ASSERT_GE(done.size(), 2u);
    EXPECT_LT(done.size(), 40u);
    EXPECT_EQ(done[0]["server"], "S/0");
    std::vector<int> hosts;
    for (const json& line : done) {
        const std::string host = line["host"];
        const std::string index = host.substr(host.rfind('/') + 1);
        EXPECT_EQ(line["server"], "S/" + index);
        hosts.push_back(std::stoi(index));
    }
    std::sort(hosts.begin(), hosts.end());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(hosts[i], static_cast<int>(i));
    }
    EXPECT_EQ(server.ConnectionCount(), static_cast<int>(done.size()));
}

} // namespace
} // namespace hostrix
