// The programs of examples/ run as a user runs them, against loopback servers: scripted ones
// where the bytes on the wire are what the test checks, nginx, tinyproxy and microsocks where a
// real peer judges.
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"
#include "support/TempFolder.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PeerConfig;
using test::RealServer;
using test::ScriptedPeer;
using test::ScriptedServer;
using test::StartNginx;

using RunResult = test::ChildRun;

// Runs the example `name` with `args` and the extra environment entries `env` (NAME=VALUE;
// PROXY_USER and PROXY_PASSWORD are unset otherwise); kills it after 60 s.
RunResult RunExample(const std::string& name, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {})
{
    // Both variables are unset so that credentials in the environment of whoever runs the tests
    // cannot reach the example; a case that wants them passes them in `env`.
    return test::RunProgram(std::string(HOSTRIX_EXAMPLES_DIR) + "/" + name, args,
                            {.env = env, .unset = {"PROXY_USER", "PROXY_PASSWORD"}});
}

using test::ReadFile;
using test::TempFolder;

// --- which-server

TEST(WhichServerExample, TellsTheServerValueOrWhyThereIsNone)
{
    struct Case
    {
        const char* name;
        // An empty reply also switches off the look at the received request, since the example
        // then never reaches the scripted server.
        std::string reply; // empty: nothing listens
        int exitCode;
        std::string out;
        std::string inErr;
    };
    // Any reply with a Server header counts as success, so the 404 case exits with 0 and prints
    // the value, while its status still has to show on standard error.
    const std::vector<Case> cases = {
        {"a 200 reply", "HTTP/1.1 200 OK\r\nServer: Example/1.0\r\nContent-Length: 0\r\n\r\n", 0,
         "Example/1.0\n", ""},
        {"an error status still names its server",
         "HTTP/1.1 404 Not Found\r\nServer: Example/2.0\r\nContent-Length: 0\r\n\r\n", 0,
         "Example/2.0\n", "404 Not Found"},
        {"no Server header", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1, "",
         "no Server header"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", 1, "", "which-server: "},
        {"nothing listens", "", 1, "", "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send(c.reply);
            peer.Close();
        });
        // The scripted server is created in every case, but the "nothing listens" case is pointed
        // at an unused port instead, so the connection is refused.
        const std::uint16_t port = c.reply.empty() ? test::UnusedLoopbackPort() : server.Port();
        const RunResult run = RunExample("which-server", {test::LoopbackHost(port)});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
        // An empty `inErr` is found at position 0 of any text, so cases without an expected
        // message pass here.
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
        if (!c.reply.empty()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test: the example must ask with HEAD, for the root path.
            EXPECT_EQ(server.Received().rfind("HEAD / HTTP/1.1\r\n", 0), 0u) << server.Received();
        }
    }
}

// --- download

TEST(DownloadExample, WritesTheBodyAfterARedirectWithAProgressLine)
{
    REQUIRE_PROGRAM("nginx");
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    std::string body;
    // Numbered lines make every part of the body different, so a lost, repeated or swapped piece
    // changes the content even where the size stays the same. The loop stops at the first size of
    // 300000 bytes or more.
    for (int i = 0; body.size() < 300000; ++i) {
        body += "line " + std::to_string(i) + "\n";
    }
    // The temporary stream is closed at the end of this statement, so the whole page is on disk
    // before the example asks for it.
    std::ofstream(nginx->Www() + "/index.html", std::ios::binary) << body;
    TempFolder scratch("hostrix-example");
    const std::string file = scratch.File("index.html");

    const RunResult run = RunExample("download", {nginx->Url("/moved"), file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A plain comparison keeps a failure short: EXPECT_EQ would print both texts of some 300 KB,
    // this one tells only the size found.
    EXPECT_TRUE(ReadFile(file) == body) << "the file holds " << ReadFile(file).size() << " bytes";
    const std::string size = std::to_string(body.size());
    // The carriage return lets each progress text overwrite the one before; the last one has to
    // reach 100% and end its line.
    EXPECT_NE(run.err.find("\r" + size + " of " + size + " bytes (100%)\n"), std::string::npos)
        << run.err;
}

TEST(DownloadExample, LeavesNoFileWhenTheDownloadFails)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::string err; // what standard error shows: the progress line, then the failure
    };
    // In the first case 10 of the 1000 announced bytes arrive before the close, hence 1%. In the
    // second the body is complete, but it belongs to an error page, so the text must start with
    // the failure itself.
    const std::vector<Case> cases = {
        {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly ten b",
         "\r10 of 1000 bytes (1%)\ndownload: "},
        {"a 404 shows no progress of its page",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         "download: HTTP/1.1 404 Not Found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send(c.reply);
            peer.Close();
        });
        TempFolder scratch("hostrix-example");
        const std::string file = scratch.File("out.bin");
        const RunResult run = RunExample("download", {server.Url("/file"), file});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // Neither the ten bytes that did arrive nor the error page may be left under the name the
        // user gave.
        EXPECT_FALSE(fs::exists(file));
        // Only the start is compared, because the reason that follows "download: " in the first
        // case is not fixed by this test.
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    }
}

// --- post-form

// Answers each request of a connection in turn: a POST with `redirect` to /done, anything
// else with 200 and "thanks\n".
ScriptedServer::Script FormServer(int redirect)
{
    // `redirect` is captured by value because the script runs after FormServer has returned.
    return [redirect](ScriptedPeer& peer) {
        for (;;) {
            const std::string head = peer.ReadRequestHead();
            // An empty head means that no further request came on this connection, which ends the
            // script.
            if (head.empty()) {
                return;
            }
            // The body has to be taken off the connection, or its bytes would be read as the start
            // of the next request head. The 16 is the length of "Content-Length: ", and std::stoul
            // stops at the CR after the digits.
            const std::size_t length = head.find("Content-Length: ");
            if (length != std::string::npos) {
                peer.ReadBytes(std::stoul(head.substr(length + 16)));
            }
            // The space after the path keeps the match exact. A POST repeated to /done after a 307
            // therefore gets the 200 below and is not redirected again.
            if (head.rfind("POST /form ", 0) == 0) {
                peer.Send("HTTP/1.1 " + std::to_string(redirect) +
                          " Moved\r\nLocation: /done\r\nContent-Length: 0\r\n\r\n");
            } else {
                peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nthanks\n");
            }
        }
    };
}

TEST(PostFormExample, SendsTheEncodedFormAndFollowsTheRedirect)
{
    // Spaces become "+", and "<", "&" and "=" inside a value become %3C, %26 and %3D, so they
    // cannot be taken for separators. The two UTF-8 bytes of the accented letter are escaped one
    // by one. The whole is 41 bytes long, which is the Content-Length expected below.
    const std::string form = "name=Ann+Smith&text=1+%3C+2+%26+%C3%A9%3D";
    struct Case
    {
        int redirect;
        std::string followedWith; // the request line and what must (not) come with it
        bool bodyAgain;
    };
    // After 303 and 302 the example must go on with a GET that carries no form; 307 keeps the
    // method, so the same POST is sent again with its body.
    for (const Case& c :
         {Case{303, "GET /done HTTP/1.1\r\n", false}, Case{302, "GET /done HTTP/1.1\r\n", false},
          Case{307, "POST /done HTTP/1.1\r\n", true}}) {
        SCOPED_TRACE(c.redirect);
        ScriptedServer server(FormServer(c.redirect));
        const RunResult run = RunExample(
            "post-form", {server.Url("/form"), "name=Ann Smith", "text=1 < 2 & \xC3\xA9="});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "thanks\n");

        // The redirect may be followed on the same connection or on a new one. Joining what all
        // connections received, in order, lets the checks below hold either way.
        std::string wire;
        for (int i = 0; i < server.ConnectionCount(); ++i) {
            wire += server.Received(i);
        }
        const std::size_t post = wire.find("POST /form HTTP/1.1\r\n");
        const std::size_t followed = wire.find(c.followedWith);
        // These two are ASSERTs because the text is cut at `followed` next, and substr throws when
        // given npos.
        ASSERT_EQ(post, 0u) << wire;
        ASSERT_NE(followed, std::string::npos) << wire;
        const std::string first = wire.substr(0, followed);
        const std::string second = wire.substr(followed);
        EXPECT_NE(first.find("Content-Type: application/x-www-form-urlencoded\r\n"),
                  std::string::npos)
            << first;
        EXPECT_NE(first.find("Content-Length: " + std::to_string(form.size()) + "\r\n"),
                  std::string::npos)
            << first;
        // `first` ends where the second request begins, so the form must be its very last bytes,
        // with nothing sent after it.
        EXPECT_EQ(first.substr(first.size() - form.size()), form);
        EXPECT_EQ(second.find("Content-Type:") != std::string::npos, c.bodyAgain) << second;
        EXPECT_EQ(second.find(form) != std::string::npos, c.bodyAgain) << second;
    }
}

TEST(PostFormExample, ShowsTheStatusAndBodyOfARefusal)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        const std::string head = peer.ReadRequestHead();
        // The form is read in full before the reply, so the connection is not closed with request
        // bytes still unread.
        peer.ReadBytes(std::stoul(head.substr(head.find("Content-Length: ") + 16)));
        peer.Send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 13\r\n\r\ndatabase down");
        peer.Close();
    });
    const RunResult run = RunExample("post-form", {server.Url("/form"), "a=b"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    // The server's page goes to standard error along with the status, so standard output stays
    // empty and a pipe does not take the error page for a result.
    EXPECT_EQ(run.err, "post-form: HTTP/1.1 500 Internal Server Error\ndatabase down");
}

TEST(PostFormExample, RefusesAFieldWithoutEquals)
{
    const RunResult run = RunExample("post-form", {"http://127.0.0.1:1/", "novalue"});
    // Exit code 2 sets a bad argument apart from a failed request, which gives 1 in the test
    // above.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("'novalue' is not NAME=VALUE"), std::string::npos) << run.err;
}

// --- through-a-proxy

TEST(ThroughAProxyExample, HttpProxyAndSocks5WithCredentialsFromTheEnvironment)
{
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("tinyproxy");
    REQUIRE_PROGRAM("microsocks");
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Running()) << nginx->Error();
    std::ofstream(nginx->Www() + "/index.html") << "behind the proxy\n";
    const std::string url = nginx->Url();
    const std::string password = "s3cret-Pa55";
    RealServer tinyproxy("tinyproxy", "tinyproxy.conf",
                         PeerConfig("tinyproxy.conf") + "BasicAuth ann " + password + "\n",
                         {"-c", "@DIR@/tinyproxy.conf"}, "pid");
    ASSERT_TRUE(tinyproxy.Running()) << tinyproxy.Error();
    // microsocks gets its credentials as options, where tinyproxy gets the same pair from the line
    // added to its configuration.
    RealServer microsocks("microsocks", "", "",
                          {"-i", "127.0.0.1", "-p", "@PORT@", "-u", "ann", "-P", password}, "");
    ASSERT_TRUE(microsocks.Running()) << microsocks.Error();

    struct Case
    {
        const char* kind;
        std::uint16_t port;
        std::vector<std::string> env;
        int exitCode;
        std::string out;
        std::string inErr;
    };
    const std::vector<std::string> right = {"PROXY_USER=ann", "PROXY_PASSWORD=" + password};
    // The wrong password contains the right one, so the search for `password` in standard error at
    // the end of the loop catches a leak of either.
    const std::vector<std::string> wrong = {"PROXY_USER=ann", "PROXY_PASSWORD=" + password + "x"};
    // No credentials must give tinyproxy's 407; for wrong ones any status from 400 to 409 is
    // accepted. The socks5 failures are checked only for the program's own prefix.
    const std::vector<Case> cases = {
        {"http", tinyproxy.Port(), right, 0, "behind the proxy\n", ""},
        {"http", tinyproxy.Port(), {}, 1, "", "407"},
        {"http", tinyproxy.Port(), wrong, 1, "", "through-a-proxy: HTTP/1.0 40"},
        {"socks5", microsocks.Port(), right, 0, "behind the proxy\n", ""},
        {"socks5", microsocks.Port(), {}, 1, "", "through-a-proxy: "},
        {"socks5", microsocks.Port(), wrong, 1, "", "through-a-proxy: "},
    };
    for (const Case& c : cases) {
        // The second entry of `env` is the password, which tells the right and wrong cases of one
        // proxy kind apart in a failure.
        SCOPED_TRACE(std::string(c.kind) + (c.env.empty() ? " without credentials" : " ") +
                     (c.env.empty() ? "" : c.env[1]));
        const RunResult run =
            RunExample("through-a-proxy", {c.kind, test::LoopbackHost(c.port), url}, c.env);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace hostrix
