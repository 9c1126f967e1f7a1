// Connecting: the status sequence, the plain and the threaded connect with its time-out, and
// the default I/O handler's life.
#include "tcp/IdTCPClient.h"

#include "TcpTestSupport.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

namespace hostrix {
namespace {

using namespace test;

int EntriesIn(const char* directory)
{
    int count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

// Status texts with who reported them ("client" or "handler"), then OnConnected.
struct ConnectLog
{
    explicit ConnectLog(TIdTCPClient& client) : client(client)
    {
        client.OnStatus = [this](TIdComponent* sender, TIdStatus, const std::string& text) {
            const bool fromClient = sender == &this->client;
            const bool fromHandler = sender != nullptr && sender == this->client.IOHandler();
            lines.push_back(std::string(fromClient    ? "client"
                                        : fromHandler ? "handler"
                                                      : "?") +
                            ": " + text);
        };
        client.OnConnected = [this](TComponent*) { lines.push_back("OnConnected"); };
    }
    TIdTCPClient& client;
    std::vector<std::string> lines;
};

TEST(OpenConnection, ReportsResolvingOnlyForNamesThenConnectingAndConnected)
{
    struct Case
    {
        std::string host;
        int timeout;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> dotted = {"handler: Connecting to 127.0.0.1.",
                                             "client: Connected.", "OnConnected"};
    std::vector<std::string> named = dotted;
    named.insert(named.begin(), "handler: Resolving hostname LOCALHOST.");
    const std::vector<Case> cases = {
        {"127.0.0.1", TimeoutDefault, dotted},
        {"LOCALHOST", TimeoutDefault, named},
        {"127.0.0.1", 15000, dotted},
        {"LOCALHOST", TimeoutInfinite, named},
    };
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + std::to_string(c.timeout));
        TIdTCPClient client;
        ConnectLog log(client);
        client.SetHost(c.host);
        client.SetPort(server.Port());
        client.OpenConnection(c.timeout);
        EXPECT_EQ(log.lines, c.expected);
        EXPECT_TRUE(client.IsConnected());
        EXPECT_EQ(client.SocketHandler()->SocketBinding()->RemoteAddress(), "127.0.0.1");
    }
}

TEST(OpenConnection, RefusedConnectFailsAccordingToThePath)
{
    const std::uint16_t port = UnusedLoopbackPort();
    std::string refusalText;
    {
        TIdTCPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(port);
        try {
            client.OpenConnection(TimeoutDefault);
            FAIL() << "no exception";
        } catch (const EIdSocketError& e) {
            EXPECT_EQ(e.SocketErrorCode, WSAECONNREFUSED);
            refusalText = e.Message();
        }
    }
    ASSERT_NE(refusalText.find("Connection refused."), std::string::npos) << refusalText;

    struct Case
    {
        int timeout;
        bool threaded;
    };
    for (const Case c : {Case{0, false}, Case{1000, true}, Case{TimeoutInfinite, true}}) {
        SCOPED_TRACE(c.timeout);
        TIdTCPClient client;
        ConnectLog log(client);
        client.SetHost("127.0.0.1");
        client.SetPort(port);
        try {
            client.OpenConnection(c.timeout);
            ADD_FAILURE() << "no exception";
        } catch (const EIdSocketError& e) {
            EXPECT_FALSE(c.threaded);
            EXPECT_EQ(e.Message(), refusalText);
        } catch (const EIdConnectException& e) {
            EXPECT_TRUE(c.threaded);
            EXPECT_EQ(e.Message(), refusalText);
        }
        // No hsConnected, no OnConnected, no hsDisconnected; the handler stays, closed.
        EXPECT_EQ(log.lines, std::vector<std::string>{"handler: Connecting to 127.0.0.1."});
        ASSERT_NE(client.IOHandler(), nullptr);
        EXPECT_FALSE(client.IOHandler()->HandlerConnected());
    }
}

TEST(OpenConnection, AfterAFailureTheDefaultHandlerIsReused)
{
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(UnusedLoopbackPort());
    EXPECT_THROW(client.OpenConnection(), EIdSocketError);
    TIdIOHandler* handler = client.IOHandler();
    client.SetPort(server.Port());
    client.OpenConnection();
    EXPECT_EQ(client.IOHandler(), handler);
    EXPECT_EQ(client.ComponentCount(), 1);
    EXPECT_TRUE(client.IsConnected());
}

TEST(OpenConnection, UnknownHostFailsBeforeConnecting)
{
    TIdTCPClient client;
    ConnectLog log(client);
    client.SetHost("no-such-host.invalid");
    client.SetPort(80);
    try {
        client.OpenConnection(15000);
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, 11001);
    }
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"handler: Resolving hostname no-such-host.invalid."});
    EXPECT_FALSE(client.IOHandler()->HandlerConnected());
}

TEST(OpenConnection, TimesOutCloseToTheLimitAndLeavesNoThreadOrDescriptor)
{
    UnresponsiveListener listener;
    TIdComponent keepStack; // the socket stack outlives the measurement
    // Thread-checking tools start a helper thread with the first thread the process makes;
    // one made here keeps it out of the counts.
    std::thread([] {}).join();
    for (const int timeout : {100, 400}) {
        SCOPED_TRACE(timeout);
        const int threadsBefore = EntriesIn("/proc/self/task");
        const int descriptorsBefore = EntriesIn("/proc/self/fd");
        {
            TIdTCPClient client;
            client.SetHost("127.0.0.1");
            client.SetPort(listener.Port());
            const long long ms = ElapsedMs([&] {
                try {
                    client.OpenConnection(timeout);
                    ADD_FAILURE() << "connected";
                } catch (const EIdConnectTimeout& e) {
                    EXPECT_STREQ(e.what(), "Connect timed out.");
                }
            });
            EXPECT_GE(ms, timeout - 5);
            EXPECT_LT(ms, timeout + 150);
            EXPECT_FALSE(client.IOHandler()->HandlerConnected());
            EXPECT_EQ(EntriesIn("/proc/self/task"), threadsBefore);
        }
        EXPECT_EQ(EntriesIn("/proc/self/task"), threadsBefore);
        EXPECT_EQ(EntriesIn("/proc/self/fd"), descriptorsBefore);
    }
}

// Without a hook the timed connect waits on the calling thread: a batch of many queries
// runs one thread a query, not two.
TEST(OpenConnection, WithoutAHookTheTimedConnectMakesNoThread)
{
    UnresponsiveListener listener;
    TIdComponent keepStack;
    std::thread([] {}).join();
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    const int threadsBefore = EntriesIn("/proc/self/task");
    std::thread watcher([&] {
        while (!done.load()) {
            most = std::max(most.load(), EntriesIn("/proc/self/task"));
            std::this_thread::sleep_for(5ms);
        }
    });
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(listener.Port());
    EXPECT_THROW(client.OpenConnection(300), EIdConnectTimeout);
    done = true;
    watcher.join();
    EXPECT_EQ(most.load(), threadsBefore + 1); // the watcher alone
}

TEST(OpenConnection, WithAHookWaitsInIdleSizedStepsAndRunsTheHookAfterEach)
{
    UnresponsiveListener listener;
    TCountingHook hook;
    hook.IdleTimeOut = 20;
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(listener.Port());
    const long long ms =
        ElapsedMs([&] { EXPECT_THROW(client.OpenConnection(200), EIdConnectTimeout); });
    EXPECT_EQ(hook.calls, 9); // 9 steps of 20 ms, then the last 20 ms
    EXPECT_GE(ms, 195);
    EXPECT_LT(ms, 350);

    // Without a time-out the connect moves to the connect thread as well.
    client.SetPort(UnusedLoopbackPort());
    EXPECT_THROW(client.OpenConnection(TimeoutDefault), EIdConnectException);
}

TEST(OpenConnection, ThreadedConnectReturnsAsSoonAsThePeerAccepts)
{
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    for (int attempt = 0; attempt < 3; ++attempt) {
        TIdTCPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        const long long ms = ElapsedMs([&] { client.OpenConnection(15000); });
        EXPECT_LT(ms, 60);
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST(OpenConnection, SecondConnectWhileConnectedFailsAndKeepsTheFirst)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        const std::string line = p.ReadBytes(6);
        p.Send("echo " + line);
    });
    ConnectLog log(peer.client);
    try {
        peer.client.OpenConnection();
        FAIL() << "no exception";
    } catch (const EIdAlreadyConnected& e) {
        EXPECT_STREQ(e.what(), "Already connected.");
    }
    EXPECT_TRUE(log.lines.empty());
    peer.client.WriteTextLine("ping");
    EXPECT_EQ(peer.client.ReadTextLine(), "echo ping");
    EXPECT_EQ(peer.server.ConnectionCount(), 1);
}

TEST(OpenConnection, AttachesTheInterceptAndBindsTheLocalEndpoint)
{
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    TIdTCPClient client;
    TIdConnectionIntercept intercept;
    std::vector<std::string> log;
    intercept.OnConnect = [&](TIdConnectionIntercept* i) {
        log.push_back(i->AttachedConnection == &client ? "attached" : "attached elsewhere");
    };
    intercept.OnDisconnect = [&](TIdConnectionIntercept*) { log.push_back("detached"); };
    client.SetIntercept(&intercept);
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.BoundIP = "127.0.0.1";
    const std::uint16_t localPort = UnusedLoopbackPort();
    client.BoundPort = localPort;
    client.OpenConnection();
    EXPECT_EQ(client.SocketHandler()->SocketBinding()->Port, localPort);
    EXPECT_EQ(log, std::vector<std::string>{"attached"});
    client.CloseConnection();
    EXPECT_EQ(log, (std::vector<std::string>{"attached", "detached"}));
}

TEST(ConnectAndReadAll, ReadsUntilThePeerClosesThenDisconnects)
{
    ScriptedServer server([](ScriptedPeer& p) {
        p.SendInFragments("220 greeting\r\nmore\r\n", {5});
        p.Close();
    });
    TIdTCPClient client;
    ConnectLog log(client);
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.ReadTimeout = 5000;
    EXPECT_EQ(client.ConnectAndReadAll(), "220 greeting\r\nmore\r\n");
    EXPECT_EQ(client.IOHandler(), nullptr);
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[log.lines.size() - 2], "client: Disconnecting.");
    EXPECT_EQ(log.lines.back(), "client: Disconnected.");
}

TEST(ConnectAndReadAll, DisconnectsAlsoWhenTheReadFails)
{
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.ReadTimeout = 50;
    EXPECT_THROW(client.ConnectAndReadAll(), EIdReadTimeout);
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_TRUE(server.WaitForClosed(0, 5s));
}

} // namespace
} // namespace hostrix
