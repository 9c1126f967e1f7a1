// The probes on the wire, their outcomes against peers that misbehave, and reading a
// recorded reply back.
#include "identify/IdProbeSet.h"

#include "support/ScriptedServer.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdTCPClient.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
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

// The probe goes on a connection a first exchange left open, as the server kept it alive; a
// server that closed it after that exchange is asked again on a fresh connection.
TEST(RunProbeOn, AsksOnTheKeptConnectionOrAfreshWhenTheServerHadClosedIt)
{
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const std::string answer =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno";
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "closed after the first reply" : "kept alive");
        ScriptedServer server([&](ScriptedPeer& peer) {
            for (std::string head = peer.ReadRequestHead(); !head.empty();
                 head = peer.ReadRequestHead()) {
                const bool query = head.rfind("HEAD / ", 0) == 0;
                peer.Send(query ? first : answer);
                if (!query || closes) {
                    peer.Close();
                    return;
                }
            }
        });
        TIdTCPClient client;
        AimProbeClient(client, "127.0.0.1", server.Port(), 2000, nullptr);
        client.OpenConnection(2000);
        const std::string query = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        client.WriteBytes(query.data(), static_cast<std::int32_t>(query.size()), true);
        std::string read(first.size(), '\0');
        client.ReadBytes(read.data(), static_cast<std::int64_t>(read.size()));
        ASSERT_EQ(read, first);
        if (closes) {
            // The server's close has arrived (not read).
            pollfd fd = {client.SocketHandler()->SocketBinding()->OsSocket(), POLLIN, 0};
            ASSERT_EQ(::poll(&fd, 1, 5000), 1);
        }

        const TIdProbeReply reply =
            RunProbeOn(client, ProbeNamed("missing-page"), "127.0.0.1", server.Port(), 2000);
        EXPECT_EQ(reply.Outcome, poReply) << ProbeOutcomeName(reply.Outcome);
        EXPECT_EQ(reply.Raw, answer);
        EXPECT_FALSE(client.IsConnected());
        const int on = closes ? 1 : 0;
        ASSERT_TRUE(server.WaitForClosed(on, 5s));
        EXPECT_EQ(server.ConnectionCount(), on + 1);
        EXPECT_EQ(server.Received(on).find("GET /hostrix-probe-missing.html HTTP/1.1\r\n"),
                  closes ? 0u : query.size())
            << server.Received(on);
    }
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

TEST(ParseProbeReply, ReadsStatusHeadersAndBodyFromBytes)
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
        bool complete;
        std::vector<int> interim;
    };
    const Case cases[] = {
        {"counted",
         "HTTP/1.1 404 Not Found\r\nA: 1\r\nContent-Length: 3\r\n\r\nabcEXTRA",
         false,
         true,
         404,
         "Not Found",
         2,
         "abc",
         false,
         true,
         {}},
        {"counted, cut",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nabc",
         false,
         true,
         404,
         "Not Found",
         1,
         "abc",
         false,
         false,
         {}},
        {"reason with blanks kept",
         "HTTP/1.0 400  Bad  \r\n\r\nbody",
         false,
         true,
         400,
         " Bad  ",
         0,
         "body",
         false,
         false,
         {}},
        {"bare LF",
         "HTTP/1.1 200 OK\nA: 1\nContent-Length: 0\n\n",
         false,
         true,
         200,
         "OK",
         2,
         "",
         true,
         true,
         {}},
        {"head has no body",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
         true,
         true,
         200,
         "OK",
         1,
         "",
         false,
         true,
         {}},
        {"chunked",
         "HTTP/1.1 400 X\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         false,
         true,
         400,
         "X",
         1,
         "ab",
         false,
         true,
         {}},
        {"chunked, last chunk missing",
         "HTTP/1.1 400 X\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n",
         false,
         true,
         400,
         "X",
         1,
         "ab",
         false,
         false,
         {}},
        {"chunked over a length",
         "HTTP/1.1 400 X\r\nContent-Length: 1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         false,
         true,
         400,
         "X",
         2,
         "ab",
         false,
         true,
         {}},
        {"interim then final",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         false,
         true,
         200,
         "OK",
         1,
         "hi",
         false,
         true,
         {100}},
        {"interim alone is not whole",
         "HTTP/1.1 100 Continue\r\n\r\n",
         false,
         true,
         100,
         "Continue",
         0,
         "",
         false,
         false,
         {}},
        {"folded header joined",
         "HTTP/1.1 400 X\r\nA: 1\r\n 2\r\nContent-Length: 0\r\n\r\n",
         false,
         true,
         400,
         "X",
         2,
         "",
         false,
         true,
         {}},
        {"cut in the headers",
         "HTTP/1.1 400 X\r\nA: 1\r\nB:",
         false,
         true,
         400,
         "X",
         1,
         "",
         false,
         false,
         {}},
        {"no HTTP reply",
         "<html>bad request</html>\n",
         false,
         false,
         -1,
         "",
         0,
         "<html>bad request</html>\n",
         true,
         false,
         {}},
        {"nothing", "", false, false, -1, "", 0, "", false, false, {}},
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
        EXPECT_EQ(reply.Complete, c.complete);
        EXPECT_EQ(reply.Interim, c.interim);
        // Every cut of a whole reply is not whole yet, and never reads past the bytes.
        for (std::size_t cut = 0; c.complete && cut < reply.Length; ++cut) {
            EXPECT_FALSE(ParseProbeReply(c.raw.substr(0, cut), c.head).Complete) << cut;
        }
    }
    EXPECT_EQ(ParseProbeReply("HTTP/1.1 200 OK\r\nA: 1\r\n 2\r\n\r\n", true).Value("A"), "1 2");
}

TEST(RunProbe, WaitsForASecondReplyInFlightAndReadsIt)
{
    // A fragile server answers one request twice; the second reply must not meet a reset.
    const std::string first = "HTTP/1.1 400 Bad\r\nContent-Length: 0\r\n\r\n";
    const std::string second = "HTTP/1.1 400 Again\r\nContent-Length: 0\r\n\r\n";
    std::atomic<bool> sent{false};
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send(first);
        peer.Pause(1ms);
        sent = peer.Send(second);
        peer.Close();
    });
    const TIdProbeReply result = RunProbe(ProbeNamed("no-colon"), "127.0.0.1", server.Port(), 2000);
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.Outcome, poReply);
    EXPECT_EQ(result.Raw, first + second);
    EXPECT_EQ(ParseProbeReply(result.Raw, false).Reason, "Bad");
}

TEST(RunProbe, EndsAtItsDeadlineWhateverTheServerTrickles)
{
    // One byte every 50 ms keeps each wait short of the 200 ms time-out; the probe's own
    // deadline (three time-outs) ends it long before the 400 bytes the server would send.
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        for (int i = 0; i < 400 && peer.Send("x"); ++i) {
            peer.Pause(50ms);
        }
    });
    const TIdProbeReply result = RunProbe(ProbeNamed("get-root"), "127.0.0.1", server.Port(), 200);
    EXPECT_EQ(result.Outcome, poReply);
    EXPECT_GE(result.Raw.size(), 2u);
    EXPECT_LT(result.Raw.size(), 40u);
    server.Stop();
}

} // namespace
} // namespace hostrix
