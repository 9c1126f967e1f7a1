/*
 * Exercises a socket stack against the real kernel over loopback and checks that it speaks Winsock
 * error numbers and texts, whatever errno lies beneath. Most tests share a fixture that gives each
 * test its own stack, counts resolver look-ups and owns the descriptors the test opens. Socket
 * calls report failure by return value, with the number read from SockLastError afterwards, while
 * resolving and checking methods raise exceptions and record LastErrorCode. The last tests leave
 * the fixture and check the 64-entry socket list and the process-wide start-up state, which has to
 * be put back afterwards for other tests.
 */
#include "socket/IdStack.h"

#include "core/IdException.h"
#include "socket/IdStackWindows.h"
#include "socket/SocketTestSupport.h"
#include "support/ScriptedServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netdb.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the name look-ups that reach the resolver.
class LookupCountingStack : public TIdStackWindows
{
public:
    std::string HostNameToAddress(const std::string& host) override
    {
        // Counted before the call, so a look-up that ends in an exception counts too.
        ++Lookups;
        return TIdStackWindows::HostNameToAddress(host);
    }
    int Lookups = 0;
};

// Whether the system's resolver knows this host's own name (it depends on the hosts file).
bool OwnNameResolves()
{
    // Zero-filled, and one byte is held back from gethostname, so the text stays terminated even
    // if the name is cut short.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    addrinfo hints{};
    // A host whose name has only an IPv6 entry counts as unresolved here, which fits the callers
    // that expect dotted addresses.
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    const bool found = ::getaddrinfo(name, nullptr, &hints, &answer) == 0;
    // The answer stays null when the look-up fails, and then there is nothing to free.
    if (answer != nullptr) {
        ::freeaddrinfo(answer);
    }
    return found;
}

// GoogleTest builds a new fixture object for each test, so the look-up count and the stack's last
// error don't carry over between tests. The descriptors are declared after the stack and so are
// destroyed before it.
class SocketStackTest : public ::testing::Test
{
protected:
    // A TCP socket made by the stack, closed at the end of the test.
    TIdSocket NewSocket()
    {
        const TIdSocket s = stack_.NewSocketHandle(Id_SOCK_STREAM, 0);
        // Ownership is taken before the handle is returned, so a failed ASSERT that leaves the
        // test early doesn't leak the socket.
        owned_.emplace_back(s);
        return s;
    }

    LookupCountingStack stack_;
    std::vector<test::Fd> owned_;
};

TEST_F(SocketStackTest, LocalhostAndDottedAddressesResolveWithoutLookUp)
{
    struct Case
    {
        const char* host;
        const char* expected;
    };
    const Case cases[] = {{"localhost", "127.0.0.1"},
                          {"LocalHost", "127.0.0.1"},
                          {"LOCALHOST", "127.0.0.1"},
                          {"127.0.0.1", "127.0.0.1"},
                          {"10.20.30.40", "10.20.30.40"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(stack_.ResolveHostAddress(c.host), c.expected);
    }
    // This has to come before the look-up of the own name below, which raises the count.
    EXPECT_EQ(stack_.Lookups, 0);

    // Any other name is looked up, IPv4 only; the answer is whatever the system's resolver
    // says about this host's own name.
    if (OwnNameResolves()) {
        EXPECT_TRUE(stack_.IsDottedAddress(stack_.ResolveHostAddress(stack_.LocalHostName())));
    } else {
        EXPECT_THROW(stack_.ResolveHostAddress(stack_.LocalHostName()), EIdSocketError);
    }
    // One in either branch: each resolves one name, and the count goes up before the resolver can
    // throw.
    EXPECT_EQ(stack_.Lookups, 1);
}

TEST_F(SocketStackTest, AddressesOfAHostInTheResolversOrder)
{
    struct Case
    {
        std::string host;
        std::vector<std::string> expected;
    };
    // Brackets are dropped but the text is otherwise kept as given: "[2001:DB8::7]" gives
    // "2001:DB8::7", with its capitals and without any rewriting to a canonical form.
    const std::vector<Case> cases = {
        {"LocalHost", {"127.0.0.1"}},
        {"10.20.30.40", {"10.20.30.40"}},
        {"::1", {"::1"}},
        {"[::1]", {"::1"}},
        {"[2001:DB8::7]", {"2001:DB8::7"}},
        {"::ffff:127.0.0.1", {"::ffff:127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(stack_.ResolveHostAddresses(c.host), c.expected);
    }
    EXPECT_EQ(stack_.Lookups, 0);

    // A zone id is refused, in a URL's form or the resolver's.
    for (const std::string host : {"[fe80::1%25lo]", "fe80::1%lo", "[fe80::1%lo]"}) {
        SCOPED_TRACE(host);
        try {
            stack_.ResolveHostAddresses(host);
            // ADD_FAILURE lets the loop go on to the next host, where FAIL would return from the
            // whole test.
            ADD_FAILURE() << "no exception";
        } catch (const EIdSocketError&) {
            // A socket error would mean that the text went on to the resolver. The refusal
            // expected is the general exception below, whose message repeats the host as given,
            // brackets included.
            ADD_FAILURE() << "looked up";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "IPv6 addresses with a zone id are not supported: " + host);
        }
    }

    // Names are looked up for both families; an unknown one fails as before.
    try {
        // The top-level domain "invalid" is reserved and has no hosts, so this look-up must fail
        // on any network.
        stack_.ResolveHostAddresses("no-such-host.invalid");
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, 11001);
    }
    // Where the own name doesn't resolve the list is empty and the loop below checks nothing, so
    // the test doesn't depend on the machine's hosts file.
    const std::vector<std::string> own = OwnNameResolves()
                                             ? stack_.ResolveHostAddresses(stack_.LocalHostName())
                                             : std::vector<std::string>{};
    for (const std::string& address : own) {
        EXPECT_TRUE(stack_.IsIPAddress(address)) << address;
    }
}

TEST_F(SocketStackTest, IPv6AddressRecognition)
{
    struct Case
    {
        const char* text;
        bool ipv6;  // IsIPv6Address
        bool plain; // IsIPAddress
    };
    const Case cases[] = {
        {"::1", true, true},
        {"[::1]", false, true},
        {"::", true, true},
        {"2001:db8::1", true, true},
        {"::ffff:1.2.3.4", true, true},
        {"1.2.3.4", false, true},
        {"fe80::1%lo", false, false},
        {"[fe80::1%25lo]", false, false},
        {"[::1", false, false},
        {"::1]", false, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"localhost", false, false},
        {"[]", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TIdStack::IsIPv6Address(c.text), c.ipv6);
        EXPECT_EQ(stack_.IsIPAddress(c.text), c.plain);
    }
}

TEST_F(SocketStackTest, IPv6EndpointsAreReportedAsText)
{
    if (!test::Ipv6LoopbackAvailable()) {
        // A machine without IPv6 skips the test rather than failing it.
        GTEST_SKIP() << "IPv6 loopback (::1) cannot be bound on this machine";
    }
    const TIdSocket listener = stack_.NewSocketHandle(Id_SOCK_STREAM, 0, Id_PF_INET6);
    owned_.emplace_back(listener);
    // Port 0 lets the kernel pick a free port, which SockLocalName then reads back, so parallel
    // runs don't collide.
    ASSERT_EQ(stack_.SockBind(listener, Id_PF_INET6, "::1", 0), 0);
    ASSERT_EQ(stack_.SockListen(listener, 4), 0);
    int family = 0;
    std::string address;
    int port = 0;
    stack_.SockLocalName(listener, family, address, port);
    EXPECT_EQ(family, Id_PF_INET6);
    EXPECT_EQ(address, "::1");
    ASSERT_GT(port, 0);

    const TIdSocket client = stack_.NewSocketHandle(Id_SOCK_STREAM, 0, Id_PF_INET6);
    owned_.emplace_back(client);
    // The bracketed form is accepted for connecting, though addresses are reported bare. The
    // kernel completes the connection into the listener's queue, so connecting before accepting
    // works in a single thread.
    ASSERT_EQ(stack_.SockConnect(client, Id_PF_INET6, "[::1]", port), 0);
    std::string peerAddress;
    int peerPort = 0;
    const TIdSocket accepted = stack_.SockAccept(listener, peerAddress, peerPort);
    owned_.emplace_back(accepted);
    int clientFamily = 0;
    std::string clientAddress;
    int clientPort = 0;
    stack_.SockLocalName(client, clientFamily, clientAddress, clientPort);
    EXPECT_EQ(peerAddress, "::1");
    // The port the listener sees for its peer is the client's own local port, which ties the
    // accepted socket to this client.
    EXPECT_EQ(peerPort, clientPort);
    stack_.SockPeerName(client, family, address, port);
    EXPECT_EQ(address, "::1");

    // An IPv4 socket refuses an IPv6 address with the usual error texts.
    const TIdSocket v4 = NewSocket();
    // The mismatch of socket family and address comes back as a return value with an error number,
    // not as an exception.
    EXPECT_EQ(stack_.SockConnect(v4, Id_PF_INET, "::1", port), IdSocketError);
    EXPECT_EQ(stack_.SockLastError(), WSAEAFNOSUPPORT);
}

TEST_F(SocketStackTest, UnknownHostGivesHostNotFound)
{
    try {
        stack_.ResolveHostAddress("no-such-host.invalid");
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, 11001);
        // The message is the number, a CR LF pair and then the text, so code that shows it gets
        // two lines.
        EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
    }
    // The number also stays in the stack after the exception has been handled.
    EXPECT_EQ(stack_.LastErrorCode, 11001);
}

TEST_F(SocketStackTest, DottedAddressRecognition)
{
    struct Case
    {
        const char* text;
        bool dotted;
    };
    const Case cases[] = {
        {"0.0.0.0", true},    {"255.255.255.255", true}, {"192.168.001.010", true},
        {"256.1.1.1", false}, {"1.2.3", false},          {"1.2.3.4.5", false},
        {"1..2.3", false},    {"a.b.c.d", false},        {"1.2.3.-1", false},
        {"", false},          {"1.2.3.4.", false},       {"99999999999.1.1.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stack_.IsDottedAddress(c.text), c.dotted);
    }
}

TEST_F(SocketStackTest, AddressConversions)
{
    TIdAddressBytes bytes{};
    stack_.DottedToAddressBytes("1.2.3.4", bytes);
    EXPECT_EQ(bytes, (TIdAddressBytes{1, 2, 3, 4}));
    EXPECT_EQ(stack_.NetToHostLong(stack_.DottedToAddress("1.2.3.4")), 0x01020304u);
    EXPECT_EQ(stack_.AddressBytesToDotted({192, 168, 0, 255}), "192.168.0.255");
    // Only the low 8 bits of a part are kept.
    stack_.DottedToAddressBytes("257.0.0.1", bytes);
    // 257 is 0x101, whose low byte is 1. The conversion doesn't check ranges, so a caller that
    // wants such text refused has to ask IsDottedAddress first.
    EXPECT_EQ(bytes, (TIdAddressBytes{1, 0, 0, 1}));

    try {
        stack_.DottedToAddress("1.2.x.4");
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        // A part that isn't a number does raise, and the message names that part alone rather than
        // the whole address.
        EXPECT_EQ(e.Message(), "'x' is not a valid integer value");
    }
}

TEST_F(SocketStackTest, ErrorMessages)
{
    struct Case
    {
        std::int32_t error;
        const char* message;
    };
    // The texts are compared exactly, including the blank after "would block." and the missing
    // full stop of 10066. A number without a text, such as 12345, still gives the first line and
    // its line break.
    const Case cases[] = {
        {10061, "Socket Error # 10061\r\nConnection refused."},
        {10035, "Socket Error # 10035\r\nOperation would block. "},
        {10066, "Socket Error # 10066\r\nDirectory not empty"},
        {11001, "Socket Error # 11001\r\nHost not found."},
        {12345, "Socket Error # 12345\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(stack_.SocketErrorMessage(c.error), c.message);
    }
    // The resolver's text belongs to this platform's stack, not to the base.
    EXPECT_EQ(stack_.TIdStack::SocketErrorMessage(11001), "Socket Error # 11001\r\n");
}

TEST_F(SocketStackTest, RefusedConnectRaisesOrIsTolerated)
{
    const std::uint16_t port = test::UnusedLoopbackPort();
    const TIdSocket s = NewSocket();
    const int result = stack_.SockConnect(s, Id_PF_INET, "127.0.0.1", port);
    // The checks below all work on this failed result, so the test stops here if the connect
    // succeeded.
    ASSERT_EQ(result, IdSocketError);
    // 10061 is Winsock's number for a refused connection; the kernel's own errno value must not
    // show through.
    EXPECT_EQ(stack_.SockLastError(), 10061);

    // True means that the call failed with one of the tolerated errors, and false that it didn't
    // fail. The number is recorded even when it is tolerated.
    EXPECT_TRUE(stack_.CheckSocketResult(result, {10054, 10061}));
    EXPECT_EQ(stack_.LastErrorCode, 10061);
    try {
        // The same failure is judged again with a shorter list. This works because neither
        // SockLastError nor the check before it clears the pending error.
        stack_.CheckSocketResult(result, {10054});
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, 10061);
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }

    // A result that is not -1 is no failure and leaves the last error alone.
    EXPECT_FALSE(stack_.CheckSocketResult(0));
    EXPECT_EQ(stack_.LastErrorCode, 10061);
}

TEST_F(SocketStackTest, TcpExchangeThroughTheStack)
{
    const TIdSocket listener = NewSocket();
    ASSERT_EQ(stack_.SockBind(listener, Id_PF_INET, "127.0.0.1", 0), 0);
    // The connection waits in this queue until SockAccept takes it, so the test needs no second
    // thread.
    ASSERT_EQ(stack_.SockListen(listener, 4), 0);
    int family = 0;
    std::string address;
    int port = 0;
    stack_.SockLocalName(listener, family, address, port);
    EXPECT_EQ(family, Id_PF_INET);
    EXPECT_EQ(address, "127.0.0.1");
    ASSERT_GT(port, 0);

    const TIdSocket client = NewSocket();
    ASSERT_EQ(stack_.SockConnect(client, Id_PF_INET, "127.0.0.1", port), 0);
    std::string peerAddress;
    int peerPort = 0;
    const TIdSocket accepted = stack_.SockAccept(listener, peerAddress, peerPort);
    // Checked before the handle is handed to its owner and used for the exchange.
    ASSERT_NE(accepted, IdInvalidSocket);
    owned_.emplace_back(accepted);
    int clientPort = 0;
    stack_.SockLocalName(client, family, address, clientPort);
    EXPECT_EQ(peerAddress, "127.0.0.1");
    EXPECT_EQ(peerPort, clientPort);
    stack_.SockPeerName(client, family, address, port);
    EXPECT_EQ(address, "127.0.0.1");

    EXPECT_EQ(stack_.SockSend(client, "hello", 5, 0), 5);
    char buffer[16] = {};
    // The receive returns the 5 bytes that are there and doesn't wait for its 16-byte buffer to
    // fill.
    EXPECT_EQ(stack_.SockRecv(accepted, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // 1 closes the sending direction only. The other end then reads 0, the end of the stream, once
    // it has taken the data sent before.
    EXPECT_EQ(stack_.SockShutdown(client, 1), 0);
    EXPECT_EQ(stack_.SockRecv(accepted, buffer, sizeof buffer, 0), 0);

    // A peer name of a socket that is not connected raises.
    const TIdSocket lone = NewSocket();
    EXPECT_THROW(stack_.SockPeerName(lone, family, address, port), EIdSocketError);
    // 10057 is Winsock's "not connected". The exception and the recorded number have to agree with
    // it.
    EXPECT_EQ(stack_.LastErrorCode, 10057);
}

TEST_F(SocketStackTest, DatagramsCarryTheSenderAddress)
{
    const TIdSocket receiver = stack_.NewSocketHandle(Id_SOCK_DGRAM, 0);
    owned_.emplace_back(receiver);
    ASSERT_EQ(stack_.SockBind(receiver, Id_PF_INET, "127.0.0.1", 0), 0);
    int family = 0;
    std::string address;
    int port = 0;
    stack_.SockLocalName(receiver, family, address, port);

    const TIdSocket sender = stack_.NewSocketHandle(Id_SOCK_DGRAM, 0);
    owned_.emplace_back(sender);
    // An empty address means the any-address. With port 0 the kernel assigns the port here, so the
    // sender has a port before it sends.
    ASSERT_EQ(stack_.SockBind(sender, Id_PF_INET, "", 0), 0);
    ASSERT_EQ(stack_.SockSendTo(sender, "ping", 4, 0, "127.0.0.1", port), 4);
    int senderPort = 0;
    stack_.SockLocalName(sender, family, address, senderPort);
    EXPECT_EQ(address, "0.0.0.0"); // bound to the any-address

    char buffer[8] = {};
    std::string from;
    int fromPort = 0;
    EXPECT_EQ(stack_.SockRecvFrom(receiver, buffer, sizeof buffer, 0, from, fromPort), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, senderPort);
}

TEST_F(SocketStackTest, SelectHandles64SocketsAndRefuses65BeforeWaiting)
{
    // Owns both ends of every pair: for pair i, index 2 * i is the end being watched and 2 * i + 1
    // is the partner to write to.
    std::vector<test::Fd> ends;
    TIdSocketVector list;
    for (int i = 0; i < 65; ++i) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ends.emplace_back(pair[0]);
        ends.emplace_back(pair[1]);
        list.push_back(pair[0]);
    }
    // The copy is taken while the list has 65 entries; the pop then leaves 64, the largest number
    // accepted.
    const TIdSocketVector all65 = list;
    list.pop_back();
    // Pair 40 is written before pair 7, so that the order of the result below can't be mistaken
    // for the order of arrival.
    ASSERT_EQ(::write(ends[2 * 40 + 1].Get(), "x", 1), 1);
    ASSERT_EQ(::write(ends[2 * 7 + 1].Get(), "x", 1), 1);

    EXPECT_EQ(stack_.SockSelect(&list, nullptr, nullptr, 1000), 2);
    // The list is cut down in place to the ready sockets, which keep the order they were passed
    // in: 7 before 40.
    EXPECT_EQ(list, (TIdSocketVector{ends[2 * 7].Get(), ends[2 * 40].Get()}));

    TIdSocketVector tooMany = all65;
    // None of the 65 sockets is drained, so the time check below mainly shows that the refusal
    // doesn't take the one-second limit.
    const auto started = Clock::now();
    try {
        stack_.SockSelect(&tooMany, nullptr, nullptr, 1000);
        FAIL() << "no exception";
    } catch (const EIdStackSetSizeExceeded& e) {
        EXPECT_EQ(e.Message(), "Set Size Exceeded.");
    }
    EXPECT_LT(Clock::now() - started, 500ms);
    // A refused call leaves the caller's list as it was, with all 65 entries.
    EXPECT_EQ(tooMany, all65);
}

TEST_F(SocketStackTest, SelectTimeOutsAndReadiness)
{
    test::TcpPair pair = test::ConnectedTcpPair();
    TIdSocketVector read{pair.client.Get()};

    // 0 does not wait: nothing is ever sent on the pair here, so a wait without a limit would
    // end in the test runner's limit, a failure.
    EXPECT_EQ(stack_.SockSelect(&read, nullptr, nullptr, 0), 0);
    // A time-out empties the list, so it must be filled again before each further call.
    EXPECT_TRUE(read.empty());

    read = {pair.client.Get()};
    auto started = Clock::now();
    EXPECT_EQ(stack_.SockSelect(&read, nullptr, nullptr, 150), 0);
    // The time-out is in milliseconds; 10 ms of leeway allow for rounding in the wait and the
    // clock.
    EXPECT_GE(Clock::now() - started, 140ms);

    // Writable at once; readable once data arrives; both lists are counted.
    ASSERT_EQ(::write(pair.server.Get(), "x", 1), 1);
    read = {pair.client.Get()};
    TIdSocketVector write{pair.client.Get()};
    TIdSocketVector error{pair.client.Get()};
    // The result counts entries over all lists: the same socket is ready once for reading and once
    // for writing, which gives 2. The error list adds none and comes back empty.
    EXPECT_EQ(stack_.SockSelect(&read, &write, &error, TimeoutInfinite), 2);
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(write.size(), 1u);
    EXPECT_TRUE(error.empty());
    // Each list alone, as the waits of reads, writes and connects ask.
    write = {pair.client.Get()};
    EXPECT_EQ(stack_.SockSelect(nullptr, &write, nullptr, 0), 1);
    EXPECT_EQ(write, TIdSocketVector{pair.client.Get()});
    error = {pair.client.Get()};
    TIdSocketVector none;
    // An empty list may be passed as well as a null one, and adds nothing to the count.
    EXPECT_EQ(stack_.SockSelect(&none, nullptr, &error, 0), 0);
    EXPECT_TRUE(error.empty());
    read = {pair.client.Get()};
    // Still readable, because the byte written above hasn't been taken out yet.
    EXPECT_EQ(stack_.SockSelect(&read, &none, nullptr, 0), 1);
    EXPECT_EQ(read, TIdSocketVector{pair.client.Get()});

    // An orderly close makes the socket readable.
    char byte;
    // The waiting byte is read first; otherwise it would make the socket readable by itself and
    // the check after the close would prove nothing.
    ASSERT_EQ(::read(pair.client.Get(), &byte, 1), 1);
    pair.server.Reset();
    read = {pair.client.Get()};
    EXPECT_EQ(stack_.SockSelect(&read, nullptr, nullptr, TimeoutInfinite), 1);

    // A descriptor that is not open is a failure, not readiness.
    TIdSocketVector closed{pair.client.Release()};
    ::close(closed[0]);
    // Nothing opens a descriptor between the close and this call, so the number can't have been
    // reused by this thread. The failure is reported as Winsock's "not a socket".
    EXPECT_EQ(stack_.SockSelect(&closed, nullptr, nullptr, 0), IdSocketError);
    EXPECT_EQ(stack_.SockLastError(), WSAENOTSOCK);
}

// Empty on purpose: running a handler is what interrupts a blocking call, whereas an ignored
// signal would be discarded without any effect on it.
void IgnoreTheSignal(int)
{
}

// Installs a handler without SA_RESTART, so that blocking calls see EINTR, and restores the
// previous one.
class InterruptingSignal
{
public:
    // Signal actions belong to the whole process, so this affects each of its threads while the
    // object lives. The object must outlast any thread that may still be sent the signal, since
    // the default action of SIGUSR1 ends the process.
    InterruptingSignal()
    {
        struct sigaction action
        {
        };
        action.sa_handler = &IgnoreTheSignal;
        // No further signals are blocked while the handler runs.
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

private:
    struct sigaction previous_
    {
    };
};

TEST_F(SocketStackTest, CallsInterruptedBySignalsAreRetried)
{
    InterruptingSignal signal;
    test::TcpPair pair = test::ConnectedTcpPair();

    // -2 is neither a count nor the failure value -1, so a call that didn't run can be told from
    // one that failed.
    std::atomic<int> received{-2};
    std::atomic<int> selected{-2};
    std::atomic<bool> started{false};
    std::thread reader([&] {
        started = true;
        TIdSocketVector read{pair.client.Get()};
        selected = stack_.SockSelect(&read, nullptr, nullptr, TimeoutInfinite);
        char buffer[8];
        received = stack_.SockRecv(pair.client.Get(), buffer, sizeof buffer, 0);
    });
    // Holds the signals back until the reader is running, just before its wait.
    while (!started) {
        std::this_thread::yield();
    }
    // The signals are spread over about 100 ms, and the data is written only after the last one.
    // The select therefore has nothing to report in between and must resume its wait after each
    // interruption.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        pthread_kill(reader.native_handle(), SIGUSR1);
    }
    ASSERT_EQ(::write(pair.server.Get(), "abc", 3), 3);
    reader.join();
    // Reading the results after the join means that both calls have finished.
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(received, 3);
}

TEST_F(SocketStackTest, SendsOnBrokenConnectionsFailWithoutSigpipe)
{
    // With the default action a SIGPIPE would end this test program.
    test::TcpPair shut = test::ConnectedTcpPair();
    ASSERT_EQ(stack_.SockShutdown(shut.client.Get(), 1), 0);
    // The client closed its own sending side, so the kernel reports a broken pipe, which the stack
    // gives as WSAESHUTDOWN.
    EXPECT_EQ(stack_.SockSend(shut.client.Get(), "data", 4, 0), IdSocketError);
    EXPECT_EQ(stack_.SockLastError(), WSAESHUTDOWN);

    test::TcpPair reset = test::ConnectedTcpPair();
    test::ResetConnection(reset.server);
    // Gives the reset time to reach the client, so that the sends below meet a connection already
    // broken.
    std::this_thread::sleep_for(20ms);
    std::vector<std::int32_t> errors;
    // Sends that still succeed are passed over, and the loop stops at three failures. The limit of
    // 10 keeps it finite if no failure comes.
    for (int i = 0; i < 10 && errors.size() < 3; ++i) {
        if (stack_.SockSend(reset.client.Get(), "data", 4, 0) == IdSocketError) {
            errors.push_back(stack_.SockLastError());
        }
    }
    // The first failure reports the reset, later ones the broken pipe.
    EXPECT_EQ(errors, (std::vector<std::int32_t>{WSAECONNRESET, WSAESHUTDOWN, WSAESHUTDOWN}));
}

TEST_F(SocketStackTest, ServicesByNameAndPort)
{
    EXPECT_EQ(stack_.ServicePort("http"), 80);
    // A numeric text is taken as the port itself and needs no entry in the services database.
    EXPECT_EQ(stack_.ServicePort("8081"), 8081);
    try {
        stack_.ServicePort("no-such-service");
        FAIL() << "no exception";
    } catch (const EIdInvalidServiceName& e) {
        EXPECT_EQ(e.Message(), "no-such-service is not a valid service.");
    }
    const auto names = stack_.PortServiceNames(80);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "http");
    // Port 1 is tcpmux in the usual services database, so at least one name is expected.
    EXPECT_TRUE(stack_.PortServiceNames(1).size() >= 1);
    // A port without a name gives an empty list, unlike an unknown service name, which raises.
    EXPECT_TRUE(stack_.PortServiceNames(64999).empty());
}

TEST_F(SocketStackTest, LocalNamesAndReverseLookUp)
{
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name), 0);
    EXPECT_EQ(stack_.LocalHostName(), name);
    if (OwnNameResolves()) {
        const auto& addresses = stack_.LocalAddressList();
        ASSERT_FALSE(addresses.empty());
        for (const auto& address : addresses) {
            EXPECT_TRUE(stack_.IsDottedAddress(address)) << address;
        }
        // The single address is the first of the list, so both methods must agree on the order.
        EXPECT_EQ(stack_.FirstLocalAddress(), addresses.front());
    } else {
        EXPECT_THROW(stack_.LocalAddressList(), EIdSocketError);
    }
    EXPECT_EQ(stack_.AddressToHostName("127.0.0.1"), "localhost");
    // Only a dotted address is looked up; any other text is an unknown host.
    for (const char* text : {"localhost", "1.2.3", "256.1.1.1", ""}) {
        SCOPED_TRACE(text);
        try {
            stack_.AddressToHostName(text);
            ADD_FAILURE() << "no exception";
        } catch (const EIdSocketError& e) {
            // The same number as for a failed look-up by name, so callers can treat both
            // directions alike.
            EXPECT_EQ(e.SocketErrorCode, 11001);
        }
    }
}

TEST_F(SocketStackTest, WholeFileIsSentByTheKernelCopy)
{
    // WholeFileSender is called through a pointer, so the test must stop here if none is set.
    ASSERT_NE(WholeFileSender, nullptr);
    // The process id keeps test runs that go on at the same time from writing each other's file.
    const std::string path =
        ::testing::TempDir() + "hostrix-whole-file-" + std::to_string(::getpid());
    std::string content;
    // 200000 bytes take several reads of at most 65536. As 65536 isn't a multiple of 26, a block
    // of that size that is lost or out of place would also break the run of letters.
    for (int i = 0; i < 200000; ++i) {
        content += static_cast<char>('a' + i % 26);
    }
    // The stream is a temporary that is destroyed at the end of this statement, so the content is
    // flushed and the file closed before it is sent.
    std::ofstream(path, std::ios::binary) << content;

    test::TcpPair pair = test::ConnectedTcpPair();
    std::string received;
    // The other end must be drained during the send, as the content may not fit in the socket
    // buffers and the sender would then wait without end.
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        // Ends at 0, which arrives after the main thread shuts down its sending side. That
        // shutdown therefore has to come before the join.
        while ((n = ::read(pair.server.Get(), buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(WholeFileSender(pair.client.Get(), path), static_cast<std::int64_t>(content.size()));
    ::shutdown(pair.client.Get(), SHUT_WR);
    // The string has no lock; the join is what makes it correct to read it in this thread.
    reader.join();
    EXPECT_EQ(received, content);

    EXPECT_EQ(WholeFileSender(pair.client.Get(), path + ".missing"), 0);

    // A broken pipe makes the send fail with 0, not with SIGPIPE, and leaves no SIGPIPE
    // pending for the thread.
    test::TcpPair shut = test::ConnectedTcpPair();
    ::shutdown(shut.client.Get(), SHUT_WR);
    EXPECT_EQ(WholeFileSender(shut.client.Get(), path), 0);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was blocked during the send and left pending would strike later, when the
    // thread unblocks it.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    std::remove(path.c_str());
}

TEST(SocketListWindows, HoldsAtMost64AndRemovesByMovingTheLast)
{
    TIdSocketListWindows list;
    // Handles 100 to 163 fill the list exactly. They are plain numbers, as the list makes no use
    // of them as open sockets here.
    for (int s = 100; s < 164; ++s) {
        list.AddSocket(s);
    }
    EXPECT_EQ(list.SocketCount(), 64u);
    EXPECT_THROW(list.AddSocket(999), EIdStackSetSizeExceeded);
    // Index 64 is one past the last entry and raises the same exception as adding to a full list.
    EXPECT_THROW(list.SocketAt(64), EIdStackSetSizeExceeded);

    list.RemoveSocket(101);
    EXPECT_EQ(list.SocketCount(), 63u);
    // 101 was at index 1 and the last entry, 163, moves into its place. Order isn't kept, so a
    // loop that removes entries by index must look at the same index again.
    EXPECT_EQ(list.SocketAt(1), 163);
    // Removing a socket that isn't in the list does nothing and raises nothing.
    list.RemoveSocket(5000);
    EXPECT_EQ(list.SocketCount(), 63u);
}

// The started flag and the library state belong to the whole process, so the fixture saves them
// and puts them back. Its guard member is constructed before SetUp runs and destroyed after
// TearDown, and so spans every change made in between.
class SocketInterfaceStartUp : public ::testing::Test
{
protected:
    // As at process start: interface not started, library not loaded.
    void SetUp() override
    {
        // The exchange clears the flag and yields its former value in one step, for TearDown to
        // restore.
        wasStarted_ = SocketInterfaceStarted.exchange(false);
        UnloadSocketLibrary();
    }
    void TearDown() override { SocketInterfaceStarted = wasStarted_; }

    test::SocketLibraryStateGuard restore_;
    bool wasStarted_ = false;
};

TEST_F(SocketInterfaceStartUp, HappensOnceForAllStacksOfTheProcess)
{
    // The count covers the whole process and may already include earlier tests, so the test
    // compares with this value rather than with an absolute number.
    const int before = SocketLibraryStartups();
    {
        // This stack is freed at the end of the block, before the second one is made, so the
        // second meets a started interface with no stack alive.
        auto first = TIdStack::CreateDefaultStack();
        EXPECT_NE(dynamic_cast<TIdStackWindows*>(first.get()), nullptr);
    }
    EXPECT_TRUE(SocketInterfaceStarted);
    auto second = TIdStack::CreateDefaultStack();
    // Two stacks, one start-up: the first accounts for the increase and the second finds the flag
    // set.
    EXPECT_EQ(SocketLibraryStartups(), before + 1);
    // Freeing a stack neither cleans up nor unloads.
    second.reset();
    EXPECT_TRUE(SocketLibraryLoaded());
}

} // namespace
} // namespace hostrix
