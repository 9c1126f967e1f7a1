// The terminal program, run as a separate process against loopback servers.
#include "support/ChildProcess.h"
#include "support/JsonLines.h"
#include "support/QueryRequest.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/TlsNginx.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PeerConfig;
using test::RealServer;
using test::ScriptedPeer;
using test::ScriptedServer;
using test::TestCertificates;
using test::TlsNginx;

using RunResult = test::ChildRun;
using RunInput = test::ChildInput;
using test::JsonLines;

// Runs hostrix-cli with `args`, collecting both output streams; kills it after 60 s.
RunResult RunCli(const std::vector<std::string>& args, const RunInput& input = {})
{
    return test::RunProgram(HOSTRIX_CLI_PATH, args, input);
}

std::string Loopback(std::uint16_t port, const std::string& path = "")
{
    return "127.0.0.1:" + std::to_string(port) + path;
}

// A port on ::1 where nothing listens (bound once, then released).
std::uint16_t UnusedPort6()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin6_port);
}

std::string SuccessLines(const std::string& host, const std::string& server)
{
    return "\"" + host + "\" HTTP szervere:\n" + server + "\n";
}

std::string ErrorLine(const std::string& host, const std::string& scheme = "http")
{
    return "\"" + scheme + "://" + host + "\" címre kapcsolódáskor hiba lépett fel!\n";
}

// The request path of a request head ("/" for "HEAD / HTTP/1.1").
std::string PathOf(const std::string& head)
{
    const std::size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

// A server that answers each HEAD with 200 and "Server: S<path>".
ScriptedServer::Script EchoPathServer()
{
    return [](ScriptedPeer& peer) {
        const std::string head = peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: S" + PathOf(head) + "\r\nContent-Length: 0\r\n\r\n");
    };
}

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
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_EQ(server.Received(0), test::QueryHeadRequest(host));
}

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
        std::string url; // quoted in the error line
    };
    const Case cases[] = {
        {Loopback(server.Port()), "http://" + Loopback(server.Port())},
        {unused, "http://" + unused},
        {"http://" + unused, "http://" + unused},
        {" \t", "http://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const RunResult run = RunCli({c.host});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "\"" + c.url + "\" címre kapcsolódáskor hiba lépett fel!\n");
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// One client for all hosts: the cookie and the Basic scheme of the first reply go with the
// third query; the blank host in between sends nothing and gives the error line.
TEST(HostrixCli, HostsOfOneCallShareTheClientsState)
{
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
    const RunResult run = RunCli({first, " ", third});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              SuccessLines(first, "First/1") + ErrorLine("") + SuccessLines(third, "Second/2"));
    ASSERT_TRUE(server.WaitForClosed(1, 5s));
    EXPECT_EQ(server.ConnectionCount(), 2);
    const std::string second = server.Received(1);
    EXPECT_EQ(second.rfind("HEAD /again HTTP/1.1\r\n", 0), 0u) << second;
    EXPECT_NE(second.find("\r\nCookie: id=42\r\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\nAuthorization: Basic Og==\r\n"), std::string::npos) << second;
}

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

// A pasted URL is queried as that URL and blanks around a host go, while the lines and
// "host" keep the text as given and "url" is what was queried.
TEST(HostrixCli, PastedUrlsAndBlanksAroundAHostAreQueriedAsMeant)
{
    ScriptedServer server(EchoPathServer());
    const std::string host = Loopback(server.Port());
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
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult text = RunCli({c.input});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.out, SuccessLines(c.input, "S" + c.path));
        ASSERT_TRUE(server.WaitForClosed(connections, 5s));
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
        ++connections;
    }
}

// Each shard keeps the K-th of every N hosts, counted over the arguments and then the file;
// N separate runs together give exactly the unsharded survey.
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
        const RunResult run =
            RunCli({"--json", "--shard", std::to_string(k) + "/3", first, "-f", file.string()});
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
    const RunResult empty = RunCli({"--shard", "3/3", first, "-f", "-"}, {.stdinText = "\n"});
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

    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= 464) {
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

TEST(HostrixCli, UsageHelpAndVersion)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string outStart; // empty: nothing on standard output
        std::string errPart;  // empty: nothing on standard error
    };
    const Case cases[] = {
        {{"-h"}, 0, "Sends an HTTP HEAD request", ""},
        {{"--version"}, 0, "hostrix-cli 2.21\n", ""},
        {{}, 2, "", "no HOST"},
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
        {{"--identify", "a", "HTTPS://b"}, 2, "", "--identify probes in plain HTTP"},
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
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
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

    std::string Url(const ScriptedServer& server, const std::string& path)
    {
        return "http://" + Loopback(server.Port(), path);
    }

    ScriptedServer last;
    ScriptedServer middle;
    ScriptedServer first; // sends no "Server" value
};

TEST_F(RedirectChain, ChainPrintsOneLinePerReply)
{
    const std::string host = Loopback(first.Port(), "/start");
    const RunResult run = RunCli({"--chain", host});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, SuccessLines(host, "Third/3") + "  301 " + Url(first, "/start") + "\n" +
                           "  302 " + Url(middle, "/mid") + " Second/2\n" + "  200 " +
                           Url(last, "/end") + " Third/3\n");
}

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
    EXPECT_EQ(cut[0]["hops"].size(), 2u);
    EXPECT_EQ(limited.exitCode, 0);
}

// A typed host without a port is queried on port 80, also after a query of the same host on
// another port, and the JSON url and hop URL say so. A scripted SOCKS 4 proxy stands
// between, so the port each query asked for can be read from its connect request.
TEST(HostrixCli, AHostWithoutAPortIsQueriedOnPort80)
{
    ScriptedServer socks(
        test::Socks4ThenReply("HTTP/1.1 200 OK\r\nServer: Proxied\r\nContent-Length: 0\r\n\r\n"));
    const RunResult run =
        RunCli({"--json", "--socks4", Loopback(socks.Port()), "127.0.0.1:8081", "127.0.0.1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["url"], "http://127.0.0.1:8081");
    EXPECT_EQ(all[0]["hops"][0]["url"], "http://127.0.0.1:8081/");
    EXPECT_EQ(all[1]["url"], "http://127.0.0.1");
    EXPECT_EQ(all[1]["server"], "Proxied");
    EXPECT_EQ(all[1]["hops"][0]["url"], "http://127.0.0.1/");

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
    EXPECT_EQ(all[0]["error"]["class"], "EIdHTTPProtocolException");
}

TEST(HostrixCli, JsonTellsTheDroppedExceptionAndVerboseShowsIt)
{
    ScriptedServer silent([](ScriptedPeer& peer) { peer.NeverAnswer(); });
    const std::string quiet = Loopback(silent.Port());
    const std::string refused = Loopback(test::UnusedLoopbackPort());
    const RunResult run = RunCli({"--json", "-v", "--timeout", "300", quiet, refused, ""});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["host"], quiet);
    EXPECT_EQ(all[0]["error"], json({{"class", "EIdReadTimeout"}, {"message", "Read Timeout"}}));
    EXPECT_TRUE(all[0]["server"].is_null());
    EXPECT_TRUE(all[0]["status"].is_null());
    EXPECT_EQ(all[0]["hops"], json::array());
    EXPECT_EQ(all[1]["error"]["class"], "EIdConnectException");
    // A blank host is not sent, so nothing was raised.
    EXPECT_EQ(all[2]["url"], "http://");
    EXPECT_TRUE(all[2]["error"].is_null());
    EXPECT_NE(run.err.find("[" + quiet + "] Connecting to 127.0.0.1."), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[" + quiet + "] EIdReadTimeout: Read Timeout\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[" + refused + "] EIdConnectException: "), std::string::npos)
        << run.err;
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
    // The queries in flight when the signal came still end and are printed, in order.
    ASSERT_GE(done.size(), 2u);
    EXPECT_LT(done.size(), 40u);
    for (std::size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i]["server"], "S/" + std::to_string(i));
    }
    EXPECT_EQ(server.ConnectionCount(), static_cast<int>(done.size()));
}

TEST(HostrixCli, RealServersTellTheirOwnNames)
{
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("lighttpd");
    REQUIRE_PROGRAM("python3");
    const auto nginx = test::StartNginx();
    const auto lighttpd = test::StartLighttpd();
    const auto python = test::StartPythonHttpServer(); // HTTP/1.0, closes after each reply
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    ASSERT_TRUE(lighttpd->Running()) << lighttpd->Error();
    ASSERT_TRUE(python->Running()) << python->Error();
    for (const RealServer* server : {nginx.get(), lighttpd.get(), python.get()}) {
        std::ofstream(server->Www() + "/index.html") << "hello\n";
    }
    const std::string hosts[] = {Loopback(nginx->Port()), Loopback(lighttpd->Port()),
                                 Loopback(python->Port())};
    const RunResult run = RunCli({"--json", hosts[0], hosts[1], hosts[2]});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 3u);
    const std::string prefixes[] = {"nginx/", "lighttpd/", "SimpleHTTP/"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(hosts[i]);
        EXPECT_EQ(all[i]["server"].get<std::string>().rfind(prefixes[i], 0), 0u) << all[i];
        EXPECT_EQ(all[i]["status"], 200);
    }
    const RunResult text = RunCli({hosts[2]});
    EXPECT_EQ(text.out.rfind("\"" + hosts[2] + "\" HTTP szervere:\nSimpleHTTP/", 0), 0u)
        << text.out;
}

#define REQUIRE_IPV6_LOOPBACK()                                                                    \
    if (!test::Ipv6LoopbackAvailable()) {                                                          \
        GTEST_SKIP() << "IPv6 loopback (::1) cannot be bound on this machine";                     \
    }

TEST(HostrixCli, QueriesAnIPv6LiteralInBrackets)
{
    REQUIRE_IPV6_LOOPBACK();
    ScriptedServer server(EchoPathServer(), "::1");
    const std::string host = "[::1]:" + std::to_string(server.Port());
    const RunResult text = RunCli({host, "http://" + host + "/p"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, SuccessLines(host, "S/") + SuccessLines("http://" + host + "/p", "S/p"));
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_EQ(server.Received(0), test::QueryHeadRequest(host));

    const RunResult run = RunCli({"--json", host, "[::1]:" + std::to_string(UnusedPort6())});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["host"], host);
    EXPECT_EQ(lines[0]["url"], "http://" + host);
    EXPECT_EQ(lines[0]["server"], "S/");
    EXPECT_EQ(lines[1]["error"]["message"], "Socket Error # 10061\r\nConnection refused.");

    // A zone id is refused with its own message.
    const RunResult zone = RunCli({"--json", "[fe80::1%25lo]:80"});
    EXPECT_EQ(zone.exitCode, 1);
    const std::vector<json> refused = JsonLines(zone.out);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["error"]["message"],
              "IPv6 addresses with a zone id are not supported: [fe80::1%25lo]");
}

// --resolve gives localhost the addresses of the test; the Host header keeps the name.
TEST(HostrixCli, ResolveConnectsToTheGivenAddressesInTheirOrder)
{
    REQUIRE_IPV6_LOOPBACK();
    for (const std::string listening : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(listening);
        ScriptedServer server(EchoPathServer(), listening);
        const std::string port = std::to_string(server.Port());
        const std::string host = "localhost:" + port;
        const RunResult run =
            RunCli({"-v", "--resolve", "localhost:" + port + ":[::1],127.0.0.1", host + "/r"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, SuccessLines(host + "/r", "S/r"));
        EXPECT_EQ(run.err.find("Resolving"), std::string::npos) << run.err;
        ASSERT_TRUE(server.WaitForClosed(0, 5s));
        EXPECT_NE(server.Received(0).find("\r\nHost: " + host + "\r\n"), std::string::npos);
    }
}

// The first address drops the connect; the second answers long before the connect time-out
// of ten minutes (waiting it out would end in the runner's limit of 60 s, a failure).
TEST(HostrixCli, ResolveMovesOnFromAnAddressThatDoesNotAnswer)
{
    ScriptedServer server(EchoPathServer());
    test::UnresponsiveListener blackhole("127.0.0.2", server.Port());
    const std::string port = std::to_string(server.Port());
    const RunResult run =
        RunCli({"--json", "--timeout", "600000", "--resolve",
                "localhost:" + port + ":127.0.0.2,127.0.0.1", "localhost:" + port});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["server"], "S/");
}

TEST(HostrixCli, ResolveReachesNginxOnAnotherLoopbackAddress)
{
    REQUIRE_PROGRAM("nginx");
    std::string config = PeerConfig("nginx.conf");
    const std::size_t listen = config.find("127.0.0.1:@PORT@");
    ASSERT_NE(listen, std::string::npos);
    config.replace(listen, 9, "@ADDR@");
    RealServer nginx("nginx", "nginx.conf", config, {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"},
                     "nginx.pid", "127.0.0.2");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    const std::string port = std::to_string(nginx.Port());
    const std::string host = "localhost:" + port;
    // Without the mapping localhost is 127.0.0.1, where nothing listens on that port.
    const RunResult plain = RunCli({host});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.out, ErrorLine(host));
    // The identification probes go to the same address.
    const RunResult run = RunCli({"--json", "--identify", "--resolve", "other:1:127.0.0.1",
                                  "--resolve", "localhost:" + port + ":127.0.0.2", host});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["server"].get<std::string>().rfind("nginx/", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0]["identity"]["product"], "nginx") << lines[0];
    EXPECT_EQ(lines[0]["identity"]["server_header"], "agrees") << lines[0];
}

#define REQUIRE_TLS_NGINX(nginx)                                                                   \
    if (!TlsNginx::Available()) {                                                                  \
        GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";                    \
    }                                                                                              \
    ASSERT_TRUE(TestCertificates::Get().Error.empty()) << TestCertificates::Get().Error;           \
    ASSERT_TRUE((nginx).Running()) << (nginx).Error()

TEST(HostrixCli, HttpsVerifiesTheCertificateUnlessToldNotTo)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const std::string ca = TestCertificates::Get().CaFile;
    const std::string host = Loopback(nginx.TlsPort);
    const std::string unknown = Loopback(nginx.UnknownIssuerPort);
    struct Case
    {
        std::vector<std::string> args;
        bool found;
    };
    const Case cases[] = {
        {{"--https", "--cacert", ca, host}, true},
        {{"--https", "-v", host}, false}, // the test CA is not in the system's store
        {{"--https", "--insecure", host}, true},
        {{"--https", "--insecure", unknown}, true},
        {{"--https", "--cacert", ca, "-v", unknown}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = RunCli(c.args);
        const std::string& target = c.args.back();
        if (c.found) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out.rfind("\"" + target + "\" HTTP szervere:\nnginx", 0), 0u) << run.out;
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, ErrorLine(target, "https"));
            EXPECT_NE(run.err.find("EIdOSSLConnectError: Error connecting with SSL."),
                      std::string::npos)
                << run.err;
        }
    }
}

// An https:// host runs TLS as --https does: the certificate is checked for the name in
// the URL, and nginx reads the request with that name as SNI.
TEST(HostrixCli, AnHttpsUrlHostIsQueriedOverTls)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const std::string ca = TestCertificates::Get().CaFile;
    const std::string url = "https://localhost:" + std::to_string(nginx.TlsPort) + "/";

    const RunResult text = RunCli({"--cacert", ca, url});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("\"" + url + "\" HTTP szervere:\nnginx", 0), 0u) << text.out;

    const RunResult run = RunCli({"--json", "--cacert", ca, " " + url});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["host"], " " + url);
    EXPECT_EQ(lines[0]["url"], url);
    ASSERT_TRUE(lines[0].contains("tls")) << lines[0];
    EXPECT_EQ(lines[0]["tls"]["verified"], true);
    EXPECT_EQ(nginx.AccessLog(2), "localhost \"HEAD / HTTP/1.1\"\nlocalhost \"HEAD / HTTP/1.1\"\n");

    // Without the test CA the certificate is refused: the error line quotes the URL.
    const RunResult refused = RunCli({"-v", url});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "\"" + url + "\" címre kapcsolódáskor hiba lépett fel!\n");
    EXPECT_NE(refused.err.find("EIdOSSLConnectError"), std::string::npos) << refused.err;
}

TEST(HostrixCli, FollowHttpsFollowsARedirectToHttpsAndKeepsEveryHopsServer)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const std::string target = "https://" + Loopback(nginx.TlsPort, "/index.html");
    ScriptedServer redirector([&target](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 301 Moved Permanently\r\nServer: redirector/1\r\nLocation: " + target +
                  "\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = Loopback(redirector.Port(), "/old");
    const std::string ca = TestCertificates::Get().CaFile;

    const RunResult followed = RunCli({"--follow-https", "--cacert", ca, "--json", host});
    EXPECT_EQ(followed.exitCode, 0) << followed.err;
    const std::vector<json> all = JsonLines(followed.out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["url"], "http://" + host);
    EXPECT_EQ(all[0]["status"], 200);
    ASSERT_EQ(all[0]["hops"].size(), 2u) << all[0];
    const json& first = all[0]["hops"][0];
    const json& last = all[0]["hops"][1];
    EXPECT_EQ(first["server"], "redirector/1");
    EXPECT_EQ(first["location"], target);
    EXPECT_EQ(last["url"], target);
    EXPECT_EQ(last["status"], 200);
    const std::string finalServer = last["server"].is_string() ? last["server"] : "";
    EXPECT_EQ(finalServer.rfind("nginx", 0), 0u) << last;
    EXPECT_EQ(all[0]["server"], finalServer);

    // nginx's own redirect from its plain port, in text.
    const std::string plain = Loopback(nginx.PlainPort, "/to-https");
    const RunResult text = RunCli({"--follow-https", "--cacert", ca, "--chain", plain});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("  200 https://" + Loopback(nginx.TlsPort, "/index.html") + " nginx"),
              std::string::npos)
        << text.out;

    // Without it no TLS handler is there: the redirect reply's Server is shown.
    const RunResult stayed = RunCli({"--json", host});
    EXPECT_EQ(stayed.exitCode, 0);
    const std::vector<json> plainRun = JsonLines(stayed.out);
    ASSERT_EQ(plainRun.size(), 1u);
    EXPECT_EQ(plainRun[0]["server"], "redirector/1");
    EXPECT_EQ(plainRun[0]["hops"].size(), 1u) << plainRun[0];
    EXPECT_EQ(RunCli({host}).out, SuccessLines(host, "redirector/1"));
}

// A redirect to https that cannot be followed is the query's failure once --follow-https
// asked for it: the error line names the https URL, and JSON keeps the hop read before.
TEST(HostrixCli, FollowHttpsFailsTheQueryWhenTheHttpsHopFails)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const std::string ca = TestCertificates::Get().CaFile;
    struct Case
    {
        const char* name;
        std::string target;
        const char* errorClass;
        std::string message;
    };
    const Case cases[] = {
        {"unknown CA", "https://" + Loopback(nginx.UnknownIssuerPort, "/index.html"),
         "EIdOSSLConnectError",
         "Error connecting with SSL.\nunable to get local issuer certificate"},
        {"commonName only", "https://localhost:" + std::to_string(nginx.NoAltNamePort) + "/",
         "EIdOSSLConnectError", "Error connecting with SSL.\nhostname mismatch"},
        {"nothing listens", "https://" + Loopback(test::UnusedLoopbackPort(), "/"),
         "EIdConnectException", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = c.target;
        ScriptedServer redirector([&target](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send("HTTP/1.1 302 Found\r\nServer: redirector/1\r\nLocation: " + target +
                      "\r\nContent-Length: 0\r\n\r\n");
        });
        const std::string host = Loopback(redirector.Port(), "/old");

        const RunResult text = RunCli({"--follow-https", "--cacert", ca, host});
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_EQ(text.out, "\"" + target + "\" címre kapcsolódáskor hiba lépett fel!\n");

        const RunResult run = RunCli({"--follow-https", "--cacert", ca, "--json", host});
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<json> all = JsonLines(run.out);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_TRUE(all[0]["server"].is_null()) << all[0];
        EXPECT_EQ(all[0]["error"]["class"], c.errorClass);
        if (!c.message.empty()) {
            EXPECT_EQ(all[0]["error"]["message"], c.message);
        }
        EXPECT_FALSE(all[0].contains("tls")) << all[0];
        const json hops = json::array({{{"url", "http://" + host},
                                        {"status", 302},
                                        {"server", "redirector/1"},
                                        {"location", target}}});
        EXPECT_EQ(all[0]["hops"], hops);
    }
    // nginx read no request.
    EXPECT_EQ(nginx.AccessLog(), "");
}

TEST(HostrixCli, CacertWithoutACertificateIsAUsageErrorBeforeAnyQuery)
{
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_EQ(certs.Error, "");
    ScriptedServer server(EchoPathServer());
    const std::string empty = certs.Dir + "/cli-empty.pem";
    const std::string text = certs.Dir + "/cli-text.pem";
    std::ofstream(empty).flush();
    std::ofstream(text) << "not a certificate\n";
    for (const std::string& file : {empty, text, certs.Key}) {
        SCOPED_TRACE(file);
        const RunResult run = RunCli({"--follow-https", "--cacert", file, Loopback(server.Port())});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("hostrix-cli: --cacert: no certificate in '" + file + "': ", 0), 0u)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(server.ConnectionCount(), 0);
}

// Seconds since 1970 of "2026-12-15T16:53:44Z".
std::time_t ParseUtc(const std::string& text)
{
    std::tm parts{};
    std::istringstream in(text);
    in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%SZ");
    EXPECT_FALSE(in.fail()) << text;
    return timegm(&parts);
}

// What the chain line tells of the days left, for a run between `before` and `after`.
std::vector<std::string> DaysText(const std::string& notAfter, std::time_t before,
                                  std::time_t after)
{
    std::vector<std::string> texts;
    for (const std::time_t now : {before, after}) {
        const long long seconds = static_cast<long long>(ParseUtc(notAfter)) - now;
        const long long days = seconds / 86400;
        const auto count = [](long long n) {
            return std::to_string(n) + (n == 1 ? " day" : " days");
        };
        texts.push_back(seconds < 0 ? "expired " + count(-days) + " ago" : count(days) + " left");
    }
    return texts;
}

TEST(HostrixCli, TheCertificatesFactsAreWhatOpensslReadsInIt)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const TestCertificates& certs = TestCertificates::Get();
    const auto expectFacts = [](const json& tls, const std::string& file, bool verified) {
        const test::OpensslFacts facts = test::ReadWithOpenssl(file);
        ASSERT_EQ(facts.Error, "");
        ASSERT_TRUE(tls.is_object()) << tls;
        EXPECT_TRUE(tls["version"] == "TLSv1.3" || tls["version"] == "TLSv1.2") << tls;
        EXPECT_TRUE(tls["cipher"].is_string()) << tls;
        EXPECT_TRUE(tls["alpn"].is_null()) << tls;
        EXPECT_EQ(tls["subject"], facts.Subject);
        EXPECT_EQ(tls["issuer"], facts.Issuer);
        EXPECT_EQ(tls["san"], json(facts.AltNames));
        EXPECT_EQ(tls["not_before"], facts.NotBefore);
        EXPECT_EQ(tls["not_after"], facts.NotAfter);
        EXPECT_EQ(tls["serial"], facts.Serial);
        EXPECT_EQ(tls["sha256"], facts.Sha256);
        EXPECT_EQ(tls["verified"], verified);
    };

    // From nginx's plain port to its TLS port: only the https hop carries facts.
    const std::string plain = Loopback(nginx.PlainPort, "/to-https");
    const RunResult run = RunCli({"--follow-https", "--cacert", certs.CaFile, "--json", plain});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0]["hops"].size(), 2u) << all[0];
    EXPECT_FALSE(all[0]["hops"][0].contains("tls")) << all[0];
    expectFacts(all[0]["hops"][1]["tls"], certs.Server, true);
    EXPECT_EQ(all[0]["tls"], all[0]["hops"][1]["tls"]);

    // An expired certificate accepted with --insecure: its real dates, and not verified.
    const std::string expired = Loopback(nginx.ExpiredPort);
    all = JsonLines(RunCli({"--https", "--insecure", "--json", expired}).out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0]["error"].is_null()) << all[0];
    expectFacts(all[0]["tls"], certs.Expired, false);
    // Trusted by --cacert, it would still have failed for its dates.
    all = JsonLines(
        RunCli({"--https", "--insecure", "--cacert", certs.CaFile, "--json", expired}).out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["tls"]["verified"], false);
    // A certificate that would pass is verified also when nothing was checked.
    all = JsonLines(RunCli({"--https", "--insecure", "--cacert", certs.CaFile, "--json",
                            Loopback(nginx.TlsPort)})
                        .out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["tls"]["verified"], true);

    // --chain: one more line under each hop that ran TLS.
    const auto chainLines = [](const std::vector<std::string>& args, std::time_t& before,
                               std::time_t& after) {
        before = std::time(nullptr);
        const RunResult chain = RunCli(args);
        after = std::time(nullptr);
        std::vector<std::string> lines;
        std::istringstream in(chain.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    };
    const auto expectTlsLine = [](const std::string& line, const std::string& file,
                                  std::time_t before, std::time_t after) {
        const std::string version = line.substr(4, line.find(',') - 4);
        EXPECT_TRUE(version == "TLSv1.3" || version == "TLSv1.2") << line;
        const std::string head = "    " + version + ", CN=localhost, issuer CN=Hostrix-Test-CA, ";
        const std::vector<std::string> days =
            DaysText(test::ReadWithOpenssl(file).NotAfter, before, after);
        EXPECT_TRUE(line == head + days[0] || line == head + days[1])
            << line << "\nexpected " << head << days[0];
    };
    std::time_t before = 0;
    std::time_t after = 0;
    std::vector<std::string> lines =
        chainLines({"--follow-https", "--cacert", certs.CaFile, "--chain", plain}, before, after);
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[2].rfind("  301 http://" + plain + " nginx/", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("  200 https://" + Loopback(nginx.TlsPort, "/index.html"), 0), 0u)
        << lines[3];
    expectTlsLine(lines[4], certs.Server, before, after);

    lines = chainLines({"--https", "--insecure", "--chain", expired}, before, after);
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[2].rfind("  200 https://" + expired + "/ nginx/", 0), 0u) << lines[2];
    expectTlsLine(lines[3], certs.Expired, before, after);
    EXPECT_NE(lines[3].find(" ago"), std::string::npos) << lines[3];
}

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
