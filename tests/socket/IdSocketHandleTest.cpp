#include "socket/IdSocketHandle.h"

#include "core/IdAntiFreezeBase.h"
#include "core/IdComponent.h"
#include "core/IdException.h"
#include "socket/SocketTestSupport.h"
#include "support/ScriptedServer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <pthread.h>
#include <random>
#include <thread>
#include <vector>

namespace hostrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SocketHandleTest : public ::testing::Test
{
protected:
    TIdComponent keepsStackAlive_;
    TIdSocketHandle handle_;
};

// Three consecutive loopback ports, each held by a listener of this test. Ports are searched
// below the system's ephemeral range so that system-chosen ports do not interfere.
std::optional<std::vector<test::Fd>> HoldPortRange(int& first)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> base(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        first = base(random);
        std::vector<test::Fd> held;
        for (int port = first; port < first + 3; ++port) {
            test::Fd fd = test::BoundLoopbackSocket(static_cast<std::uint16_t>(port));
            if (fd.Get() < 0) {
                break;
            }
            held.push_back(std::move(fd));
        }
        if (held.size() == 3) {
            return held;
        }
    }
    return std::nullopt;
}

int LocalPortOf(const TIdSocketHandle& handle)
{
    return test::LocalPort(handle.OsSocket());
}

TEST_F(SocketHandleTest, BindsToAnyAddressAndSystemPortByDefault)
{
    handle_.OpenSocket();
    EXPECT_TRUE(handle_.Allocated());
    handle_.BindLocal();
    EXPECT_EQ(handle_.IP(), "0.0.0.0");
    EXPECT_GT(handle_.Port(), 0);
    EXPECT_EQ(handle_.Port(), LocalPortOf(handle_));
}

TEST_F(SocketHandleTest, RangeBindsTheHighestFreePort)
{
    int m = 0;
    auto held = HoldPortRange(m);
    ASSERT_TRUE(held) << "no free port range found";
    (*held)[1].Reset(); // m + 1 free; m and m + 2 taken

    handle_.OpenSocket();
    handle_.SetIP("127.0.0.1");
    handle_.ClientPortMin = m;
    handle_.ClientPortMax = m + 2;
    handle_.BindLocal();
    EXPECT_EQ(handle_.Port(), m + 1);
    EXPECT_EQ(LocalPortOf(handle_), m + 1);
}

TEST_F(SocketHandleTest, RangeWithEveryPortTakenFailsAndLeavesTheLowestPort)
{
    int m = 0;
    auto held = HoldPortRange(m);
    ASSERT_TRUE(held) << "no free port range found";

    handle_.OpenSocket();
    handle_.SetIP("127.0.0.1");
    handle_.ClientPortMin = m;
    handle_.ClientPortMax = m + 2;
    try {
        handle_.BindLocal();
        FAIL() << "no exception";
    } catch (const EIdCanNotBindPortInRange& e) {
        EXPECT_EQ(e.Message(), "Can not bind in port range (" + std::to_string(m) + " - " +
                                   std::to_string(m + 2) + ")");
    }
    EXPECT_EQ(handle_.Port(), m);
    EXPECT_EQ(LocalPortOf(handle_), 0); // unbound
}

TEST_F(SocketHandleTest, ReversedRangeFailsWithoutTrying)
{
    int m = 0;
    auto held = HoldPortRange(m);
    ASSERT_TRUE(held) << "no free port range found";
    held->clear(); // every port free: any attempt would succeed

    handle_.OpenSocket();
    handle_.ClientPortMin = m + 2;
    handle_.ClientPortMax = m;
    try {
        handle_.BindLocal();
        FAIL() << "no exception";
    } catch (const EIdInvalidPortRange& e) {
        EXPECT_EQ(e.Message(),
                  "Invalid Port Range (" + std::to_string(m + 2) + " - " + std::to_string(m) + ")");
    }
    EXPECT_EQ(handle_.Port(), 0);
    EXPECT_EQ(LocalPortOf(handle_), 0);
}

TEST_F(SocketHandleTest, FixedPortIgnoresTheRangeAndFailsWhenTaken)
{
    int m = 0;
    auto held = HoldPortRange(m);
    ASSERT_TRUE(held) << "no free port range found";
    (*held)[0].Reset(); // m free, m + 1 and m + 2 taken

    handle_.OpenSocket();
    handle_.SetIP("127.0.0.1");
    handle_.SetPort(m);
    handle_.ClientPortMin = m + 1;
    handle_.ClientPortMax = m + 2;
    handle_.BindLocal();
    EXPECT_EQ(LocalPortOf(handle_), m);

    TIdSocketHandle second;
    second.OpenSocket();
    second.SetIP("127.0.0.1");
    second.SetPort(m + 1);
    try {
        second.BindLocal();
        FAIL() << "no exception";
    } catch (const EIdCouldNotBindSocket& e) {
        EXPECT_EQ(e.Message(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_TRUE(second.Allocated());
}

TEST_F(SocketHandleTest, ConnectRefreshesBothEndpointsAndCarriesData)
{
    test::ScriptedServer server([](test::ScriptedPeer& peer) {
        peer.Send(peer.ReadBytes(5) + "!");
        peer.Close();
    });
    handle_.OpenSocket();
    handle_.SetRemote("127.0.0.1", server.Port());
    ASSERT_EQ(handle_.ConnectToPeer(), 0);
    EXPECT_EQ(handle_.IP(), "127.0.0.1");
    EXPECT_EQ(handle_.Port(), LocalPortOf(handle_));
    EXPECT_EQ(handle_.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(handle_.RemotePort(), server.Port());

    EXPECT_EQ(handle_.SendData("hello", 5), 5);
    std::string received;
    char buffer[16];
    int n;
    while (handle_.WaitReadable(2000) && (n = handle_.ReceiveData(buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, "hello!");
    EXPECT_EQ(server.Received(), "hello");
}

TEST_F(SocketHandleTest, RefusedConnectReturnsTheErrorWithoutRefreshing)
{
    const std::uint16_t port = test::UnusedLoopbackPort();
    handle_.OpenSocket();
    handle_.SetRemote("127.0.0.1", port);
    const int result = handle_.ConnectToPeer();
    ASSERT_EQ(result, IdSocketError);
    EXPECT_EQ(SocketStack->SockLastError(), WSAECONNREFUSED);
    EXPECT_EQ(handle_.Port(), 0);
    EXPECT_EQ(handle_.RemotePort(), port);
    try {
        SocketStack->CheckSocketResult(result);
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, 10061);
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
}

std::size_t OpenDescriptorCount()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST_F(SocketHandleTest, ClosingAbandonsAConnectThatHangs)
{
    test::UnresponsiveListener listener;
    const std::size_t descriptorsBefore = OpenDescriptorCount();
    {
        TIdSocketHandle hanging;
        hanging.OpenSocket();
        hanging.SetRemote("127.0.0.1", listener.Port());
        std::atomic<int> result{0};
        std::atomic<std::int32_t> error{0};
        std::atomic<bool> done{false};
        std::thread connector([&] {
            result = hanging.ConnectToPeer();
            error = SocketStack->SockLastError();
            done = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(done);
        const auto closing = Clock::now();
        hanging.ShutAndClose();
        EXPECT_LT(Clock::now() - closing, 1s);
        connector.join();
        EXPECT_EQ(result, IdSocketError);
        EXPECT_EQ(error, WSAEBADF);
        EXPECT_FALSE(hanging.Allocated());

        // Connecting a closed handle touches no descriptor.
        EXPECT_EQ(hanging.ConnectToPeer(), IdSocketError);
        EXPECT_EQ(SocketStack->SockLastError(), WSAEBADF);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// Connects the handle to a listener of the test and returns the accepted end.
test::Fd ConnectToOwnListener(TIdSocketHandle& handle)
{
    test::Fd listener = test::BoundLoopbackSocket(0);
    handle.OpenSocket();
    handle.SetRemote("127.0.0.1", test::LocalPort(listener.Get()));
    EXPECT_EQ(handle.ConnectToPeer(), 0);
    return test::Fd(::accept(listener.Get(), nullptr, nullptr));
}

TEST_F(SocketHandleTest, WaitReadableHonoursItsTimeOut)
{
    test::Fd peer = ConnectToOwnListener(handle_);

    // 0 does not wait: nothing arrives until the sender below, so a wait without a limit
    // would end in the test runner's limit, a failure.
    EXPECT_FALSE(handle_.WaitReadable(0));

    auto started = Clock::now();
    EXPECT_FALSE(handle_.WaitReadable(150));
    EXPECT_GE(Clock::now() - started, 140ms);

    // Without a limit it waits for data that another thread sends later...
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::write(peer.Get(), "x", 1), 1);
    });
    started = Clock::now();
    EXPECT_TRUE(handle_.WaitReadable(TimeoutInfinite));
    EXPECT_GE(Clock::now() - started, 90ms);
    sender.join();
    char byte;
    EXPECT_EQ(handle_.ReceiveData(&byte, 1), 1);

    // ...and for the peer's orderly close.
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        peer.Reset();
    });
    EXPECT_TRUE(handle_.WaitReadable(TimeoutInfinite));
    closer.join();
    EXPECT_EQ(handle_.ReceiveData(&byte, 1), 0);
}

// A receive that waits within itself (the socket's receive time-out) keeps the limit of
// each call, also when the limit changes from one call to the next on the same socket.
TEST_F(SocketHandleTest, ReceiveWithinWaitsAtMostItsOwnTimeOut)
{
    test::Fd peer = ConnectToOwnListener(handle_);
    char buffer[8];

    // Nothing there: 0 does not wait (a receive time-out of 0 on the socket would be none,
    // and the receive would end in the test runner's limit); a limit ends with 10035 after
    // that long.
    EXPECT_EQ(handle_.ReceiveWithin(buffer, sizeof buffer, 0), IdSocketError);
    EXPECT_EQ(SocketStack->SockLastError(), WSAEWOULDBLOCK);
    auto started = Clock::now();
    EXPECT_EQ(handle_.ReceiveWithin(buffer, sizeof buffer, 150), IdSocketError);
    EXPECT_EQ(SocketStack->SockLastError(), WSAEWOULDBLOCK);
    EXPECT_GE(Clock::now() - started, 145ms);

    // Without a limit (after a call with one) it waits for late data...
    std::thread sender([&] {
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(::write(peer.Get(), "late", 4), 4);
    });
    EXPECT_EQ(handle_.ReceiveWithin(buffer, sizeof buffer, TimeoutInfinite), 4);
    sender.join();
    // ...and a short limit after that is short again, while bytes already there come at once.
    started = Clock::now();
    EXPECT_EQ(handle_.ReceiveWithin(buffer, sizeof buffer, 100), IdSocketError);
    EXPECT_GE(Clock::now() - started, 95ms);
    EXPECT_LT(Clock::now() - started, 2000ms);
    ASSERT_EQ(::write(peer.Get(), "now", 3), 3);
    EXPECT_EQ(handle_.ReceiveWithin(buffer, sizeof buffer, 0), 3);

    // The orderly close is a zero-byte receive.
    peer.Reset();
    EXPECT_EQ(handle_.ReceiveWithin(buffer, sizeof buffer, 2000), 0);
}

void IgnoreSignal(int)
{
}

// A signal that interrupts the wait (SO_RCVTIMEO makes the kernel end the receive with
// EINTR even under SA_RESTART) neither ends the wait early nor fails it.
TEST_F(SocketHandleTest, ReceiveWithinSurvivesASignalInTheWait)
{
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    test::Fd peer = ConnectToOwnListener(handle_);
    const pthread_t reader = ::pthread_self();
    char buffer[8];

    for (const bool dataComes : {false, true}) {
        SCOPED_TRACE(dataComes ? "data after the signal" : "no data");
        const auto started = Clock::now();
        std::thread interrupter([&] {
            std::this_thread::sleep_for(100ms);
            ::pthread_kill(reader, SIGUSR1);
            if (dataComes) {
                std::this_thread::sleep_for(150ms);
                ASSERT_EQ(::write(peer.Get(), "x", 1), 1);
            }
        });
        const int n = handle_.ReceiveWithin(buffer, sizeof buffer, dataComes ? 5000 : 400);
        const auto waited = Clock::now() - started;
        interrupter.join();
        if (dataComes) {
            EXPECT_EQ(n, 1);
            EXPECT_GE(waited, 240ms);
        } else {
            EXPECT_EQ(n, IdSocketError);
            EXPECT_EQ(SocketStack->SockLastError(), WSAEWOULDBLOCK);
            EXPECT_GE(waited, 395ms);
        }
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// For a socket that connects next, a bind to port 0 leaves the port to the connect; the
// handle reports the connected port as before. A requested port is bound as it is.
TEST_F(SocketHandleTest, DeferredPortIsTheConnectedOneAndARequestedPortStays)
{
    test::Fd listener = test::BoundLoopbackSocket(0);
    const int remote = test::LocalPort(listener.Get());
    handle_.OpenSocket();
    handle_.DeferPortToConnect = true;
    handle_.BindLocal();
    EXPECT_EQ(handle_.IP(), "0.0.0.0");
    handle_.SetRemote("127.0.0.1", remote);
    ASSERT_EQ(handle_.ConnectToPeer(), 0);
    EXPECT_GT(handle_.Port(), 0);
    EXPECT_EQ(handle_.Port(), LocalPortOf(handle_));
    EXPECT_EQ(handle_.IP(), "127.0.0.1");

    int m = 0;
    auto held = HoldPortRange(m);
    ASSERT_TRUE(held) << "no free port range found";
    (*held)[2].Reset();
    TIdSocketHandle fixed;
    fixed.OpenSocket();
    fixed.DeferPortToConnect = true;
    fixed.SetIP("127.0.0.1");
    fixed.SetPort(m + 2);
    fixed.BindLocal();
    EXPECT_EQ(fixed.Port(), m + 2);
    EXPECT_EQ(LocalPortOf(fixed), m + 2);
    fixed.SetRemote("127.0.0.1", remote);
    ASSERT_EQ(fixed.ConnectToPeer(), 0);
    EXPECT_EQ(LocalPortOf(fixed), m + 2);
}

TEST(SocketHandleAddresses, FamiliesAreInterleavedStartingWithTheFirstAddresses)
{
    using Addresses = std::vector<std::string>;
    struct Case
    {
        Addresses given;
        Addresses tried;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"127.0.0.1"}, {"127.0.0.1"}},
        {{"::1", "::2", "127.0.0.1", "127.0.0.2"}, {"::1", "127.0.0.1", "::2", "127.0.0.2"}},
        {{"127.0.0.1", "127.0.0.2", "127.0.0.3", "::1"},
         {"127.0.0.1", "::1", "127.0.0.2", "127.0.0.3"}},
        {{"127.0.0.3", "127.0.0.1"}, {"127.0.0.3", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.given));
        EXPECT_EQ(TIdSocketHandle::InterleaveFamilies(c.given), c.tried);
    }
}

TEST_F(SocketHandleTest, IPv6BindLeavesThePortToTheConnect)
{
    if (!test::Ipv6LoopbackAvailable()) {
        GTEST_SKIP() << "IPv6 loopback (::1) cannot be bound on this machine";
    }
    test::ScriptedServer server([](test::ScriptedPeer& p) { p.NeverAnswer(); }, "::1");
    handle_.OpenSocket(Id_SOCK_STREAM, 0, Id_PF_INET6);
    handle_.DeferPortToConnect = true;
    handle_.BindLocal();
    EXPECT_EQ(handle_.IP(), "::");
    EXPECT_EQ(handle_.Port(), 0);
    handle_.SetRemote("::1", server.Port());
    ASSERT_EQ(handle_.ConnectToPeer(), 0);
    EXPECT_EQ(handle_.IP(), "::1");
    EXPECT_GT(handle_.Port(), 0);
    EXPECT_EQ(handle_.RemoteAddress(), "::1");
    EXPECT_EQ(handle_.RemotePort(), server.Port());
}

TEST_F(SocketHandleTest, ClosingAbandonsARaceOfAddressesAndLeavesNoDescriptor)
{
    test::UnresponsiveListener first("127.0.0.1", 0);
    test::UnresponsiveListener second("127.0.0.2", first.Port());
    const std::size_t descriptorsBefore = OpenDescriptorCount();
    {
        TIdSocketHandle racing;
        racing.OpenSocket();
        racing.DeferPortToConnect = true;
        racing.BindLocal();
        racing.SetRemoteAddresses({"127.0.0.1", "127.0.0.2"}, first.Port());
        std::atomic<int> result{0};
        std::atomic<std::int32_t> error{0};
        std::thread connector([&] {
            result = racing.ConnectToPeer();
            error = SocketStack->SockLastError();
        });
        std::this_thread::sleep_for(400ms); // both attempts are under way
        racing.ShutAndClose();
        connector.join();
        EXPECT_EQ(result, IdSocketError);
        EXPECT_EQ(error, WSAEBADF);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST_F(SocketHandleTest, WaitOnAClosedHandleRaisesEvenWithDataQueued)
{
    EXPECT_THROW(handle_.WaitReadable(0), EIdConnClosedGracefully);
    test::Fd peer = ConnectToOwnListener(handle_);
    ASSERT_EQ(::write(peer.Get(), "data", 4), 4);
    ASSERT_TRUE(handle_.WaitReadable(1000));
    handle_.ShutAndClose();
    try {
        handle_.WaitReadable(0);
        FAIL() << "no exception";
    } catch (const EIdConnClosedGracefully& e) {
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    // The endpoints stay until the binding is cleared; the sending side was shut down.
    EXPECT_EQ(handle_.RemoteAddress(), "127.0.0.1");
    char buffer[8];
    EXPECT_EQ(::read(peer.Get(), buffer, sizeof buffer), 0);
}

class CountingHook : public TIdAntiFreezeBase
{
public:
    void HandlePendingEvents() override { ++Calls; }
    int Calls = 0;
};

TEST_F(SocketHandleTest, WaitReadableRunsTheHookBetweenIdleSteps)
{
    test::Fd peer = ConnectToOwnListener(handle_);
    CountingHook hook;
    hook.IdleTimeOut = 50;

    // 130 ms are waited as 30 + 50 + 50, the hook running after each empty step.
    const auto started = Clock::now();
    EXPECT_FALSE(handle_.WaitReadable(130));
    EXPECT_GE(Clock::now() - started, 120ms);
    EXPECT_EQ(hook.Calls, 3);

    hook.Calls = 0;
    std::thread sender([&] {
        std::this_thread::sleep_for(120ms);
        ASSERT_EQ(::write(peer.Get(), "x", 1), 1);
    });
    EXPECT_TRUE(handle_.WaitReadable(TimeoutInfinite));
    sender.join();
    EXPECT_GE(hook.Calls, 2);
}

TEST_F(SocketHandleTest, AcceptTakesTheNextConnectionWithItsEndpoints)
{
    TIdSocketHandle listener;
    listener.OpenSocket();
    listener.SetIP("127.0.0.1");
    listener.BindLocal();
    ASSERT_EQ(SocketStack->SockListen(listener.OsSocket(), 4), 0);

    handle_.OpenSocket();
    handle_.SetRemote("127.0.0.1", listener.Port());
    ASSERT_EQ(handle_.ConnectToPeer(), 0);

    TIdSocketHandle accepted;
    accepted.SetIP("10.9.9.9");
    ASSERT_TRUE(accepted.AcceptFrom(listener.OsSocket()));
    EXPECT_TRUE(accepted.Allocated());
    EXPECT_EQ(accepted.IP(), "127.0.0.1");
    EXPECT_EQ(accepted.Port(), listener.Port());
    EXPECT_EQ(accepted.RemotePort(), handle_.Port());
}

TEST_F(SocketHandleTest, AcceptWaitsForAConnectionThatComesLater)
{
    TIdSocketHandle listener;
    listener.OpenSocket();
    listener.SetIP("127.0.0.1");
    listener.BindLocal();
    ASSERT_EQ(SocketStack->SockListen(listener.OsSocket(), 4), 0);
    std::thread connecting([&] {
        std::this_thread::sleep_for(50ms);
        handle_.OpenSocket();
        handle_.SetRemote("127.0.0.1", listener.Port());
        EXPECT_EQ(handle_.ConnectToPeer(), 0);
    });
    TIdSocketHandle accepted;
    const bool taken = accepted.AcceptFrom(listener.OsSocket());
    connecting.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(accepted.RemotePort(), handle_.Port());
}

TEST_F(SocketHandleTest, OptionsAreSetOrRaise)
{
    handle_.OpenSocket();
    const int on = 1;
    handle_.SetOption(Id_IPPROTO_TCP, Id_TCP_NODELAY, &on, sizeof on);
    int value = 0;
    int length = sizeof value;
    ASSERT_EQ(SocketStack->SockGetOption(handle_.OsSocket(), Id_IPPROTO_TCP, Id_TCP_NODELAY, &value,
                                         &length),
              0);
    EXPECT_EQ(value, 1);

    try {
        handle_.SetOption(Id_IPPROTO_TCP, 9999, &on, sizeof on);
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, WSAENOPROTOOPT);
    }
}

TEST_F(SocketHandleTest, CopyTakesTheAddressesOnly)
{
    test::Fd peer = ConnectToOwnListener(handle_);
    handle_.ClientPortMin = 1000;
    handle_.ClientPortMax = 2000;

    TIdSocketHandle copy;
    copy.ClientPortMin = 3000;
    copy.Assign(handle_);
    EXPECT_EQ(copy.IP(), handle_.IP());
    EXPECT_EQ(copy.Port(), handle_.Port());
    EXPECT_EQ(copy.RemoteAddress(), handle_.RemoteAddress());
    EXPECT_EQ(copy.RemotePort(), handle_.RemotePort());
    EXPECT_FALSE(copy.Allocated());
    EXPECT_EQ(copy.OsSocket(), IdInvalidSocket);
    EXPECT_EQ(copy.ClientPortMin, 3000);
    EXPECT_EQ(copy.ClientPortMax, 0);
}

TEST_F(SocketHandleTest, ReopenedHandleKeepsEndpointsUntilCleared)
{
    test::Fd peer = ConnectToOwnListener(handle_);
    handle_.OpenSocket();
    EXPECT_TRUE(handle_.Allocated());
    EXPECT_EQ(handle_.IP(), "127.0.0.1");
    char buffer[8];
    EXPECT_EQ(::read(peer.Get(), buffer, sizeof buffer), 0); // the first socket was closed

    // Clearing forgets the socket without closing it.
    test::Fd second(handle_.OsSocket());
    handle_.ClearBinding(false);
    EXPECT_FALSE(handle_.Allocated());
    EXPECT_EQ(handle_.OsSocket(), IdInvalidSocket);
    EXPECT_EQ(handle_.IP(), "127.0.0.1");
    EXPECT_EQ(handle_.RemoteAddress(), "");
    EXPECT_EQ(handle_.RemotePort(), 0);
}

// Asked to, a handle ends its connection with a reset alone (no FIN before it, which the peer
// would read as an orderly end first); the next socket it opens closes in order again.
TEST_F(SocketHandleTest, ResetOnCloseEndsWithAResetAloneUntilTheNextSocket)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "orderly");
        test::Fd peer = ConnectToOwnListener(handle_);
        if (reset) {
            handle_.ResetOnClose();
        }
        handle_.ShutAndClose();
        char buffer[8];
        errno = 0;
        const ssize_t n = ::read(peer.Get(), buffer, sizeof buffer);
        EXPECT_EQ(n, reset ? -1 : 0);
        EXPECT_EQ(errno, reset ? ECONNRESET : 0);
    }
}

} // namespace
} // namespace hostrix
