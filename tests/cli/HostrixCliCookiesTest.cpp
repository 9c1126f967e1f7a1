// The terminal program's cookie files, shared with curl.
#include "cli/CliTestSupport.h"

namespace hostrix {
namespace {

using namespace clitest;

// --- Cookie files shared with curl

using test::ReadFile;
using test::TempFolder;

// Runs curl (no configuration file, no proxy from the environment) with `args`; its exit
// status.
int RunCurl(const std::string& args)
{
    const std::string command = "curl -q -s -o /dev/null --noproxy '*' " + args;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server that sets `cookies` (Set-Cookie values) on every reply, with "Server: S", each
// reply after `delay`.
ScriptedServer::Script SettingCookies(std::vector<std::string> cookies,
                                      std::chrono::milliseconds delay = 0ms)
{
    return [cookies, delay](ScriptedPeer& peer) {
        while (!peer.ReadRequestHead().empty()) {
            peer.Pause(delay);
            std::string reply = "HTTP/1.1 200 OK\r\nServer: S\r\n";
            for (const std::string& cookie : cookies) {
                reply += "Set-Cookie: " + cookie + "\r\n";
            }
            peer.Send(reply + "Content-Length: 0\r\n\r\n");
        }
    };
}

// The names and values of the first "Cookie" line of a request, sorted.
std::vector<std::string> CookiesSent(const std::string& request)
{
    const std::size_t at = request.find("\r\nCookie: ");
    if (at == std::string::npos) {
        return {};
    }
    std::string value = request.substr(at + 10, request.find("\r\n", at + 2) - at - 10);
    std::vector<std::string> pairs;
    for (std::size_t from = 0; from <= value.size();) {
        const std::size_t end = std::min(value.find("; ", from), value.size());
        pairs.push_back(value.substr(from, end - from));
        from = end + 2;
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

const std::vector<std::string> kSetCookies = {
    "session=s1; Path=/",
    "lasting=l2; Path=/; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
    "hidden=h3; Path=/; HttpOnly",
};
const std::vector<std::string> kCookiePairs = {"hidden=h3", "lasting=l2", "session=s1"};

TEST(HostrixCliCookies, ACookieFileOfCurlIsSentBack)
{
    REQUIRE_PROGRAM("curl");
    TempFolder folder("hostrix-cli-cookies");
    const std::string file = folder.File("from-curl.txt");
    ScriptedServer setter(SettingCookies(kSetCookies));
    ASSERT_EQ(RunCurl("-c " + file + " http://127.0.0.1:" + std::to_string(setter.Port()) + "/"),
              0);
    ASSERT_NE(ReadFile(file).find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\thidden\th3"),
              std::string::npos)
        << ReadFile(file);

    ScriptedServer target(EchoPathServer());
    const std::string host = Loopback(target.Port(), "/x");
    const RunResult run = RunCli({"-b", file, host});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, SuccessLines(host, "S/x"));
    ASSERT_TRUE(target.WaitForClosed(0, 5s));
    EXPECT_EQ(CookiesSent(target.Received(0)), kCookiePairs) << target.Received(0);
}

TEST(HostrixCliCookies, ACookieJarOfHostrixIsSentBackByCurl)
{
    REQUIRE_PROGRAM("curl");
    TempFolder folder("hostrix-cli-cookies");
    const std::string jar = folder.File("jar.txt");
    ScriptedServer setter(SettingCookies(kSetCookies));
    const std::string host = Loopback(setter.Port());
    const RunResult run = RunCli({"-c", jar, host});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, SuccessLines(host, "S"));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(jar.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ScriptedServer target(EchoPathServer());
    ASSERT_EQ(RunCurl("-b " + jar + " http://127.0.0.1:" + std::to_string(target.Port()) + "/"), 0);
    ASSERT_TRUE(target.WaitForClosed(0, 5s));
    EXPECT_EQ(CookiesSent(target.Received(0)), kCookiePairs) << ReadFile(jar);
}

// Lines that are no cookie are skipped, with a warning on -v only; a -b file that is also
// the -c file may be missing (the first run of a jar).
TEST(HostrixCliCookies, MalformedLinesAreSkippedAndANewJarMayBeMissing)
{
    TempFolder folder("hostrix-cli-cookies");
    const std::string file = folder.File("cookies.txt");
    std::ofstream(file) << "# Netscape HTTP Cookie File\n"
                           "127.0.0.1\tFALSE\t/\tFALSE\t0\tgood\t1\n"
                           "127.0.0.1\tMAYBE\t/\tFALSE\t0\tbad\t2\n"
                           "garbage without tabs\n";
    ScriptedServer target(EchoPathServer());
    const std::string host = Loopback(target.Port(), "/m");
    const RunResult quiet = RunCli({"-b", file, host});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    const RunResult verbose = RunCli({"-v", "-b", file, host});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_EQ(verbose.out, SuccessLines(host, "S/m"));
    EXPECT_NE(verbose.err.find("--cookie: " + file +
                               " line 3 skipped: a flag is neither TRUE nor FALSE\n"),
              std::string::npos)
        << verbose.err;
    EXPECT_NE(
        verbose.err.find("--cookie: " + file + " line 4 skipped: not seven tab-separated fields\n"),
        std::string::npos)
        << verbose.err;
    ASSERT_TRUE(target.WaitForClosed(1, 5s));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CookiesSent(target.Received(i)), std::vector<std::string>{"good=1"});
    }

    const std::string jar = folder.File("new-jar.txt");
    const RunResult first = RunCli({"-b", jar, "-c", jar, host});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_NE(ReadFile(jar).find("# Netscape HTTP Cookie File\n"), std::string::npos);

    // A jar that cannot be written (no file can be made in /proc, not even by root) fails
    // the run after the queries.
    const RunResult unwritable = RunCli({"-c", "/proc/hostrix-jar.txt", host});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.out, SuccessLines(host, "S/m"));
    EXPECT_EQ(unwritable.err, "hostrix-cli: --cookie-jar: Cannot write the cookie file "
                              "/proc/hostrix-jar.txt: No such file or directory\n");
}

// Each of four workers has its own store; the jar holds the union, and the cookies loaded
// with -b too.
TEST(HostrixCliCookies, JarOfParallelWorkersHoldsTheUnionOfTheirCookies)
{
    TempFolder folder("hostrix-cli-cookies");
    const std::string loaded = folder.File("in.txt");
    std::ofstream(loaded) << ".example.com\tTRUE\t/\tFALSE\t0\tcarried\tyes\n";
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    std::vector<std::string> hosts;
    for (int i = 1; i <= 6; ++i) {
        const std::string address = "127.0.0." + std::to_string(i);
        servers.push_back(std::make_unique<ScriptedServer>(
            // Slow replies spread the hosts over the workers.
            SettingCookies({"c" + std::to_string(i) + "=v" + std::to_string(i) + "; Path=/"}, 30ms),
            address));
        for (int k = 0; k < 3; ++k) {
            hosts.push_back(address + ":" + std::to_string(servers.back()->Port()) + "/" +
                            std::to_string(k));
        }
    }
    const std::string jar = folder.File("jar.txt");
    std::vector<std::string> args = {"--jobs", "4", "-b", loaded, "-c", jar};
    args.insert(args.end(), hosts.begin(), hosts.end());
    const RunResult run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string text = ReadFile(jar);
    for (int i = 1; i <= 6; ++i) {
        const std::string line = "127.0.0." + std::to_string(i) + "\tFALSE\t/\tFALSE\t0\tc" +
                                 std::to_string(i) + "\tv" + std::to_string(i) + "\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_NE(text.find(".example.com\tTRUE\t/\tFALSE\t0\tcarried\tyes\n"), std::string::npos)
        << text;
    struct stat info
    {
    };
    ASSERT_EQ(::stat(jar.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
} // namespace hostrix
