/*
 * Checks the scripted loopback server, the listener with a full accept queue and the unused-port
 * helper over real TCP connections. In the server tests a script plays one side on the server's
 * threads while a small blocking client plays the other, and the test compares what the client
 * read with what the server recorded. Where a record is compared, the test first waits for the
 * connection to end or stops the server, since bytes may still arrive until then.
 */
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostrix::test {
namespace {

using namespace std::chrono_literals;

// A minimal blocking client on raw sockets, so the server is checked without the library.
class RawClient
{
public:
    explicit RawClient(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only noted here, so that a test can use the client to show that a
        // port refuses connections.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool Connected() const { return connected_; }
    void Send(const std::string& s)
    {
        // A short send counts as a failure too. The ASSERT leaves only this function, so the
        // calling test runs on after it.
        ASSERT_EQ(::send(fd_, s.data(), s.size(), 0), ssize_t(s.size()));
    }
    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    // Reads until the server closes; records the error of the last read.
    std::string ReadAll(int& lastErrno)
    {
        std::string all;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // Zero from recv is the server's orderly close and is reported as 0; a reset is
                // reported as its errno. Bytes read before either are still returned.
                lastErrno = n < 0 ? errno : 0;
                return all;
            }
            ++receives_;
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int Receives() const { return receives_; }
    // The end of the stream and errors count as readable too, so true does not prove that data
    // arrived.
    bool ReadableWithin(int ms)
    {
        pollfd p = {fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    int receives_ = 0;
};

TEST(ScriptedServer, RecordsTheRequestAndAnswers)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        const std::string head = peer.ReadRequestHead();
        peer.Send("got " + std::to_string(head.size()));
        peer.Close();
    });
    RawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    client.Send("HEAD / HTTP/1.0\r\nHost: x\r\n\r\n");
    int error = -1;
    // The head is 28 bytes: 17 for the request line, 9 for the Host line and 2 for the empty line,
    // each with its CR LF.
    EXPECT_EQ(client.ReadAll(error), "got 28");
    EXPECT_EQ(error, 0); // an orderly close, not a reset
    client.ShutdownWrite();
    ASSERT_TRUE(server.WaitForClosed(0, 2s));
    EXPECT_EQ(server.Received(0), "HEAD / HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(ScriptedServer, SendsInFragmentsAndKeepsRecordingAfterTheScript)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.SendInFragments("abcdef", {1, 2}, 20ms);
        peer.Close();
    });
    RawClient client(server.Port());
    client.Send("late bytes");
    int error = -1;
    EXPECT_EQ(client.ReadAll(error), "abcdef");
    // TCP may merge pieces on the way, so three receives are enough for the four pieces sent.
    EXPECT_GE(client.Receives(), 3); // 1, 2, 2, 1 bytes with pauses between
    client.ShutdownWrite();
    ASSERT_TRUE(server.WaitForClosed(0, 2s));
    EXPECT_EQ(server.Received(0), "late bytes");
}

TEST(ScriptedServer, ResetGivesTheClientAConnectionReset)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        // Waits for the client's three bytes, so that the reset cannot come before they are sent.
        peer.ReadBytes(3);
        peer.Reset();
    });
    RawClient client(server.Port());
    client.Send("abc");
    int error = 0;
    client.ReadAll(error);
    EXPECT_EQ(error, ECONNRESET);
}

TEST(ScriptedServer, NeverAnswersUntilStopped)
{
    ScriptedServer server([](ScriptedPeer& peer) { peer.NeverAnswer(); });
    RawClient client(server.Port());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(client.ReadableWithin(200));
    const auto start = std::chrono::steady_clock::now();
    // Stop joins the threads, so the record is final when it is compared below.
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(client.ReadableWithin(1000)); // the close reaches the client
    EXPECT_EQ(server.Received(0), "GET / HTTP/1.1\r\n\r\n");
}

TEST(ScriptedServer, ServesEveryConnectionWithItsOwnRecord)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.Send(std::to_string(peer.Index()));
        peer.Close();
    });
    RawClient first(server.Port());
    RawClient second(server.Port());
    ASSERT_TRUE(server.WaitForConnections(2, 2s));
    int error = 0;
    const std::string a = first.ReadAll(error);
    const std::string b = second.ReadAll(error);
    EXPECT_NE(a, b);
    // Either client may hold either index; what matters is that the two differ.
    EXPECT_TRUE((a == "0" && b == "1") || (a == "1" && b == "0"));
}

TEST(UnresponsiveListener, AFurtherConnectDoesNotComplete)
{
    UnresponsiveListener listener;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_EQ(rc, -1);
    EXPECT_EQ(errno, EINPROGRESS);
    pollfd writable = {fd, POLLOUT, 0};
    // Zero means that the connect neither completed nor failed within 300 ms; a refusal would have
    // woken the poll as well.
    EXPECT_EQ(::poll(&writable, 1, 300), 0);
    ::close(fd);
}

TEST(UnusedLoopbackPort, RefusesConnections)
{
    RawClient client(UnusedLoopbackPort());
    EXPECT_FALSE(client.Connected());
}

} // namespace
} // namespace hostrix::test
