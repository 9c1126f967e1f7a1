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

// Counts the entries whose name does not begin with a dot, which leaves out "." and "..". For
// /proc/self/task that is one entry per thread, for /proc/self/fd one per open descriptor. The
// latter includes the descriptor opendir itself holds during the walk; it is in both counts of a
// comparison, so it cancels out. A directory that cannot be opened gives 0.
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
    // The handlers installed here hold the address of this object, so it must stay where it is as
    // long as the client can report to it.
    explicit ConnectLog(TIdTCPClient& client) : client(client)
    {
        client.OnStatus = [this](TIdComponent* sender, TIdStatus, const std::string& text) {
            const bool fromClient = sender == &this->client;
            // The handler is looked up at each event, because the client may not have one yet when
            // the log is made. The null test keeps a missing sender from matching a missing
            // handler; such a line is marked "?".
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
    // A name adds one line in front of the same sequence. It shows the host in the letter case it
    // was set with, while the connecting line after it already shows the address found.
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

// Skips the test when ::1 cannot be bound here.
#define REQUIRE_IPV6_LOOPBACK()                                                                    \
    if (!Ipv6LoopbackAvailable()) {                                                                \
        GTEST_SKIP() << "IPv6 loopback (::1) cannot be bound on this machine";                     \
    }

TEST(OpenConnection, ConnectsToAnIPv6LiteralOnEveryPath)
{
    REQUIRE_IPV6_LOOPBACK();
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); }, "::1");
    struct Case
    {
        std::string host;
        int timeout;
        bool hooked;
    };
    // The cases mix both spellings of the address with the plain, the timed, the hooked and the
    // unlimited connect. The brackets are gone by the time the address is reported, so one
    // expected log fits them all.
    for (const Case& c : {Case{"[::1]", TimeoutDefault, false}, Case{"::1", 15000, false},
                          Case{"[::1]", 15000, true}, Case{"[::1]", TimeoutInfinite, false}}) {
        SCOPED_TRACE(c.host + " " + std::to_string(c.timeout) + (c.hooked ? " hooked" : ""));
        std::unique_ptr<TCountingHook> hook;
        if (c.hooked) {
            hook = std::make_unique<TCountingHook>(); // the connect runs on a connect thread
        }
        TIdTCPClient client;
        ConnectLog log(client);
        client.SetHost(c.host);
        client.SetPort(server.Port());
        client.OpenConnection(c.timeout);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"handler: Connecting to ::1.",
                                                       "client: Connected.", "OnConnected"}));
        const TIdSocketHandle& binding = *client.SocketHandler()->SocketBinding();
        EXPECT_EQ(binding.RemoteAddress(), "::1");
        EXPECT_EQ(binding.RemotePort(), server.Port());
        EXPECT_EQ(binding.IP(), "::1");
        // No local port was asked for, so the system picks one, and all that can be checked is
        // that the binding has learned it.
        EXPECT_NE(binding.Port(), 0);
        client.WriteTextLine("ping");
        client.CloseConnection();
    }
    // All four connects went to the same server, so its records are read by connection index.
    // Waiting for the close first makes sure the whole line has arrived before it is compared.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(server.WaitForClosed(i, 5s));
        EXPECT_EQ(server.Received(i), "ping\r\n");
    }
}

TEST(OpenConnection, ConnectsToTheAddressesGivenForHostAndPortWithoutResolving)
{
    REQUIRE_IPV6_LOOPBACK();
    // The same map; the server listens on one of its addresses only.
    for (const std::string listening : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(listening);
        ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); }, listening);
        for (const int timeout : {TimeoutDefault, 10000}) {
            SCOPED_TRACE(timeout);
            TIdTCPClient client;
            ConnectLog log(client);
            client.AddressMap.Add("localhost", server.Port(), {"::1", "127.0.0.1"});
            client.SetHost("localhost");
            client.SetPort(server.Port());
            client.OpenConnection(timeout);
            EXPECT_EQ(log.lines, (std::vector<std::string>{"handler: Connecting to ::1.",
                                                           "client: Connected.", "OnConnected"}));
            EXPECT_EQ(client.SocketHandler()->SocketBinding()->RemoteAddress(), listening);
            EXPECT_EQ(client.Host(), "localhost");
            // Once the connect is over, the handler no longer points to the map, which belongs to
            // the client.
            EXPECT_EQ(client.IOHandler()->AddressMap, nullptr);
        }
    }
    // Another port of the same host is resolved as usual.
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); }, "127.0.0.2");
    TIdTCPClient client;
    client.AddressMap.Add("localhost", server.Port(), {"127.0.0.2"});
    client.SetHost("LOCALHOST");
    client.SetPort(server.Port());
    client.OpenConnection(5000);
    EXPECT_EQ(client.SocketHandler()->SocketBinding()->RemoteAddress(), "127.0.0.2");
    client.CloseConnection();
    client.SetPort(UnusedLoopbackPort());
    EXPECT_THROW(client.OpenConnection(5000), EIdConnectException);
    EXPECT_EQ(client.SocketHandler()->SocketBinding()->RemoteAddress(), "127.0.0.1");
}

// RFC 8305: an address that never answers holds the next one back by the attempt delay, not
// by the connect time-out.
TEST(OpenConnection, TriesTheNextAddressWhileTheFirstDoesNotAnswer)
{
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    UnresponsiveListener blackhole("127.0.0.2", server.Port());
    {
        // The first address really drops the connect.
        TIdTCPClient probe;
        probe.SetHost("127.0.0.2");
        probe.SetPort(server.Port());
        // A listener that refused at once would let the cases below pass without any attempt being
        // held back, so the silence is proved first.
        EXPECT_THROW(probe.OpenConnection(300), EIdConnectTimeout);
    }
    for (const bool hooked : {false, true}) {
        for (const int timeout : {10000, TimeoutDefault}) {
            SCOPED_TRACE(std::to_string(timeout) + (hooked ? " hooked" : ""));
            std::unique_ptr<TCountingHook> hook;
            if (hooked) {
                hook = std::make_unique<TCountingHook>();
            }
            // The four runs share one server, so a new connection is recognised by comparison with
            // the count before the run.
            const int before = server.ConnectionCount();
            TIdTCPClient client;
            client.AddressMap.Add("localhost", server.Port(), {"127.0.0.2", "127.0.0.1"});
            client.SetHost("localhost");
            client.SetPort(server.Port());
            const long long ms = ElapsedMs([&] { client.OpenConnection(timeout); });
            EXPECT_LT(ms, 5000); // an outcome: well before the 10 s connect time-out
            EXPECT_EQ(client.SocketHandler()->SocketBinding()->RemoteAddress(), "127.0.0.1");
            EXPECT_TRUE(server.WaitForConnections(before + 1, 5s));
        }
    }
}

TEST(OpenConnection, WhenEveryAddressFailsTheErrorIsTheLastFailure)
{
    const std::uint16_t port = UnusedLoopbackPort();
    struct Case
    {
        std::vector<std::string> addresses;
        std::string boundIP;
        std::int32_t error;
    };
    std::vector<Case> cases = {{{"127.0.0.1", "127.0.0.2"}, "", WSAECONNREFUSED}};
    if (Ipv6LoopbackAvailable()) {
        // The IPv6 attempt comes after the refusal and cannot bind to an IPv4 address.
        cases.push_back({{"127.0.0.1", "::1"}, "127.0.0.1", WSAEINVAL});
        cases.push_back({{"::1", "127.0.0.1"}, "", WSAECONNREFUSED});
    }
    for (const Case& c : cases) {
        for (const int timeout : {TimeoutDefault, 10000}) {
            SCOPED_TRACE(c.addresses.front() + " " + c.addresses.back() + " " +
                         std::to_string(timeout));
            TIdTCPClient client;
            client.AddressMap.Add("localhost", port, c.addresses);
            client.SetHost("localhost");
            client.SetPort(port);
            client.BoundIP = c.boundIP;
            // Asked for while the client exists, since a living component is what keeps the socket
            // stack available.
            const std::string text = SocketStack->SocketErrorMessage(c.error);
            // The path decides the exception type. The plain connect passes the socket error on
            // with its code, while the connect with a time-out raises EIdConnectException; both
            // carry the same message text.
            try {
                client.OpenConnection(timeout);
                ADD_FAILURE() << "connected";
            } catch (const EIdSocketError& e) {
                EXPECT_EQ(timeout, TimeoutDefault);
                EXPECT_EQ(e.SocketErrorCode, c.error);
                EXPECT_EQ(e.Message(), text);
            } catch (const EIdConnectException& e) {
                EXPECT_EQ(timeout, 10000);
                EXPECT_EQ(e.Message(), text);
            }
            EXPECT_FALSE(client.IOHandler()->HandlerConnected());
        }
    }
}

TEST(OpenConnection, RefusedConnectFailsAccordingToThePath)
{
    const std::uint16_t port = UnusedLoopbackPort();
    // Filled from a plain connect and used as the reference below, so the message of the other
    // paths is compared with a real one instead of a fixed copy.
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
    // A time-out of 0 takes the plain path, just as TimeoutDefault does, whereas TimeoutInfinite
    // goes the way of the timed connect although it sets no limit. No hook is installed here, so
    // the flag only tells which exception type is expected.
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
    // The same pointer and a single owned component show that the failed connect kept the default
    // handler and that the second connect did not add another one.
    EXPECT_EQ(client.IOHandler(), handler);
    EXPECT_EQ(client.ComponentCount(), 1);
    EXPECT_TRUE(client.IsConnected());
}

TEST(OpenConnection, UnknownHostFailsBeforeConnecting)
{
    TIdTCPClient client;
    ConnectLog log(client);
    // The .invalid domain is reserved for names that do not exist, so the lookup has to fail.
    client.SetHost("no-such-host.invalid");
    client.SetPort(80);
    try {
        client.OpenConnection(15000);
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        // The lookup comes before the connect, so its failure arrives as a socket error even with
        // a time-out, unlike a refused connect on the timed path. The log below ends at the
        // resolving line for the same reason.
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
            // For 100 ms the accepted span is 95 to 249 ms, for 400 ms it is 395 to 549 ms. The
            // lower bound catches a wait that gives up early, the upper one a wait that hangs on
            // after the limit.
            EXPECT_GE(ms, timeout - 5);
            EXPECT_LT(ms, timeout + 150);
            EXPECT_FALSE(client.IOHandler()->HandlerConnected());
            // The thread count must be back to its start while the client still exists.
            // Descriptors are compared only after the block, when the client and whatever it owned
            // are gone.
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
    // Samples the number of threads every 5 ms and keeps the highest. Only this thread writes the
    // maximum, so the separate load and store lose nothing. The loop ends when done is set, which
    // must therefore happen before the join.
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
    // The exception type is the evidence: without a hook the same call raises EIdSocketError, as
    // the tests above show, and EIdConnectException marks the other path.
    EXPECT_THROW(client.OpenConnection(TimeoutDefault), EIdConnectException);
}

// The connect time-out is ten minutes: a connect that waited for it instead of the peer's
// accept would end in the test runner's limit, a failure.
TEST(OpenConnection, ThreadedConnectReturnsAsSoonAsThePeerAccepts)
{
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    for (int attempt = 0; attempt < 3; ++attempt) {
        TIdTCPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        client.OpenConnection(600000);
        EXPECT_TRUE(client.IsConnected());
    }
    // A connect can complete on the client's side before the server's thread has accepted it, so
    // the count is waited for instead of read at once.
    EXPECT_TRUE(server.WaitForConnections(3, 5s));
}

TEST(OpenConnection, SecondConnectWhileConnectedFailsAndKeepsTheFirst)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        // Six bytes are "ping" with its CR LF, so the echoed text brings its own line end and
        // completes the read on the client's side.
        const std::string line = p.ReadBytes(6);
        p.Send("echo " + line);
    });
    // Attached after the first connect has finished, so an empty log means that the rejected
    // second attempt reported nothing.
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
        // AttachedConnection is already set when OnConnect runs, and it names the client itself,
        // not the I/O handler.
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
    EXPECT_EQ(client.SocketHandler()->SocketBinding()->Port(), localPort);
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
    // A finished ConnectAndReadAll leaves no default handler behind, while a failed connect keeps
    // it for the next try.
    EXPECT_EQ(client.IOHandler(), nullptr);
    // Stops the test here if the log is too short; otherwise size() - 2 below would wrap around
    // and index far outside the vector.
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
    // The peer stays silent, so the read fails after 50 ms. The exception must come out only after
    // the disconnect: the handler is gone, and the server sees its connection 0 closed.
    EXPECT_THROW(client.ConnectAndReadAll(), EIdReadTimeout);
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_TRUE(server.WaitForClosed(0, 5s));
}

} // namespace
} // namespace hostrix
