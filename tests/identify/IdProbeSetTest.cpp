// The probes on the wire, their outcomes against peers that misbehave, and reading a
// recorded reply back.
#include "identify/IdProbeSet.h"

#include "support/ScriptedServer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace hostrix {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;
using test::ScriptedServer;

const TIdProbe& ProbeNamed(const std::string& AName)
{
    for (const TIdProbe& probe : ServerProbes()) {
        if (probe.Name == AName) {
            return probe;
        }
    }
    throw std::runtime_error("no probe " + AName);
}

TEST(ServerProbes, AreFewWithDistinctNamesAndNoBody)
{
    const auto& probes = ServerProbes();
    EXPECT_LE(probes.size(), 18u);
    std::set<std::string> names;
    for (const TIdProbe& probe : probes) {
        SCOPED_TRACE(probe.Name);
        EXPECT_TRUE(names.insert(probe.Name).second);
        // The head ends the request: nothing follows the empty line.
        const bool lf = probe.Name == "bare-lf";
        const std::string end = lf ? "\n\n" : "\r\n\r\n";
        ASSERT_GE(probe.Request.size(), end.size());
        EXPECT_EQ(probe.Request.find(end), probe.Request.size() - end.size());
        EXPECT_EQ(probe.Request.find("Content-Length"), std::string::npos);
    }
}

TEST(RunProbe, SendsTheProbeWithTheHostAndKeepsTheReplyBytesExactly)
{
    const std::string reply = "HTTP/1.1 404 Nope\r\nServer: X\r\nContent-Length: 5\r\n\r\nabcde";
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.SendInFragments(reply, {7, 1, 3});
    });
    const TIdProbeReply result =
        RunProbe(ProbeNamed("two-hosts"), "127.0.0.1", server.Port(), 2000);
    EXPECT_EQ(result.Outcome, poReply);
    EXPECT_EQ(result.Raw, reply);
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(server.Received(0), "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host +
                                      "\r\nConnection: close\r\n\r\n");
}

TEST(RunProbe, ReadsAKeptAliveReplyByItsFramingWithoutWaitingForTheClose)
{
    // Chunked, then the server keeps the connection open: the probe must end at once.
    const std::string reply =
        "HTTP/1.1 400 Bad\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send(reply);
        peer.NeverAnswer();
    });
    const TIdProbeReply result = RunProbe(ProbeNamed("no-host"), "127.0.0.1", server.Port(), 30000);
    EXPECT_EQ(result.Outcome, poReply);
    EXPECT_EQ(result.Raw, reply);
}

TEST(RunProbe, TellsCloseStallResetAndRefusalApart)
{
    struct Case
    {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        TIdProbeOutcome expected;
    };
    const Case cases[] = {
        {"closes", [](ScriptedPeer& p) { p.ReadRequestHead(), p.Close(); }, poClosed},
        {"stalls", [](ScriptedPeer& p) { p.NeverAnswer(); }, poTimeout},
        {"resets", [](ScriptedPeer& p) { p.ReadRequestHead(), p.Reset(); }, poReset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        const TIdProbeReply result =
            RunProbe(ProbeNamed("get-root"), "127.0.0.1", server.Port(), 300);
        EXPECT_EQ(result.Outcome, c.expected) << ProbeOutcomeName(result.Outcome);
        EXPECT_TRUE(result.Raw.empty());
    }
    const TIdProbeReply refused =
        RunProbe(ProbeNamed("get-root"), "127.0.0.1", test::UnusedLoopbackPort(), 300);
    EXPECT_EQ(refused.Outcome, poRefused);
}

TEST(RunProbe, StopsReadingAnEndlessReplyAtTheCap)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.0 200 OK\r\n\r\n");
        const std::string block(16384, 'x');
        while (peer.Send(block)) {
        }
    });
    const TIdProbeReply result = RunProbe(ProbeNamed("get-root"), "127.0.0.1", server.Port(), 2000);
    EXPECT_EQ(result.Outcome, poReply);
    EXPECT_EQ(static_cast<std::int64_t>(result.Raw.size()), MaxProbeReplySize);
    server.Stop();
}

TEST(ParseProbeReply, ReadsStatusHeadersAndBodyOfRecordedReplies)
{
    struct Case
    {
        const char* name;
        std::string raw;
        bool head;
        bool isHttp;
        int code;
        std::string reason;
        std::size_t headers;
        std::string body;
        bool bareLF;
    };
    const Case cases[] = {
        {"counted", "HTTP/1.1 404 Not Found\r\nA: 1\r\nContent-Length: 3\r\n\r\nabcEXTRA", false,
         true, 404, "Not Found", 2, "abc", false},
        {"reason with blanks kept", "HTTP/1.0 400  Bad  \r\n\r\nbody", false, true, 400, " Bad  ",
         0, "body", false},
        {"bare LF", "HTTP/1.1 200 OK\nA: 1\n\n", false, true, 200, "OK", 1, "", true},
        {"head has no body", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, true, 200, "OK",
         1, "", false},
        {"chunked", "HTTP/1.1 400 X\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         false, true, 400, "X", 1, "ab", false},
        {"cut in the headers", "HTTP/1.1 400 X\r\nA: 1\r\nB:", false, true, 400, "X", 1, "", false},
        {"no HTTP reply", "<html>bad request</html>\n", false, false, -1, "", 0,
         "<html>bad request</html>\n", true},
        {"nothing", "", false, false, -1, "", 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TIdParsedReply reply = ParseProbeReply(c.raw, c.head);
        EXPECT_EQ(reply.IsHttp, c.isHttp);
        EXPECT_EQ(reply.StatusCode, c.code);
        EXPECT_EQ(reply.Reason, c.reason);
        EXPECT_EQ(reply.HeaderLines.size(), c.headers);
        EXPECT_EQ(reply.Body, c.body);
        EXPECT_EQ(reply.BareLF, c.bareLF);
    }
}

} // namespace
} // namespace hostrix
