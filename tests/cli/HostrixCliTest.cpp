// The terminal program, run as a separate process against loopback servers.
#include "support/QueryRequest.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"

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

using namespace std::chrono_literals;
using test::RealServer;
using test::ScriptedPeer;
using test::ScriptedServer;

struct RunResult
{
    int exitCode = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs hostrix-cli with `args`, collecting both output streams; kills it after 30 s.
RunResult RunCli(const std::vector<std::string>& args)
{
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        std::vector<char*> argv;
        std::string program = HOSTRIX_CLI_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    into[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    if (open > 0) {
        ADD_FAILURE() << "hostrix-cli did not end within 30 s";
        kill(child, SIGKILL);
        for (const pollfd& fd : fds) {
            if (fd.fd >= 0) {
                close(fd.fd);
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

std::string ErrorLine(const std::string& host)
{
    return "\"http://" + host + "\" címre kapcsolódáskor hiba lépett fel!\n";
}

TEST(HostrixCli, PrintsTheServerOfAHostAndSendsTheWindowsRequest)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Scripted/1.0\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const RunResult run = RunCli({host});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "\"" + host + "\" HTTP szervere:\nScripted/1.0\n");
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
    const std::string hosts[] = {
        "127.0.0.1:" + std::to_string(server.Port()),
        "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()),
        " ",
    };
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        const RunResult run = RunCli({host});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, ErrorLine(host));
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(HostrixCli, UsageOnHelpAndOnWrongArguments)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        bool usageOnStdout;
    };
    const Case cases[] = {
        {{"-h"}, 0, true},      {{"--help"}, 0, true},   {{}, 2, false},
        {{"a", "b"}, 2, false}, {{"--bogus"}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        const std::string& usage = c.usageOnStdout ? run.out : run.err;
        const std::string& other = c.usageOnStdout ? run.err : run.out;
        EXPECT_EQ(usage.rfind("usage: hostrix-cli HOST\n", 0), 0u) << usage;
        EXPECT_EQ(other, "");
    }
}

TEST(HostrixCli, TellsTheServerOfARealNginx)
{
    if (!RealServer::Available("nginx")) {
        GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";
    }
    std::ifstream config(std::filesystem::path(__FILE__).parent_path().parent_path() / "http" /
                         "peers" / "nginx.conf");
    std::stringstream text;
    text << config.rdbuf();
    RealServer nginx("nginx", "nginx.conf", text.str(), {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"},
                     "nginx.pid");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    const std::string host = "127.0.0.1:" + std::to_string(nginx.Port());
    const RunResult run = RunCli({host});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("\"" + host + "\" HTTP szervere:\nnginx/", 0), 0u) << run.out;
}

} // namespace
} // namespace hostrix
