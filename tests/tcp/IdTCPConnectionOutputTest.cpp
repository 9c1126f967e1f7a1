// Writing, the write buffer and the full disconnect, against a scripted peer that records
// every byte. An intercept's send filter sees each block exactly when it is sent.
#include "TcpTestSupport.h"
#include "tcp/IdTCPConnection.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace hostrix {
namespace {

using namespace test;

// A connected client whose sends are recorded block by block.
struct RecordingClient : ConnectedClient
{
    RecordingClient() : ConnectedClient([](ScriptedPeer& p) { p.NeverAnswer(); })
    {
        intercept.OnSend = [this](TIdConnectionIntercept*, TStream* stream) {
            blocks.push_back(static_cast<TMemoryStream*>(stream)->DataString());
        };
        client.SetIntercept(&intercept);
    }

    std::vector<std::size_t> BlockSizes() const
    {
        std::vector<std::size_t> sizes;
        for (const std::string& block : blocks) {
            sizes.push_back(block.size());
        }
        return sizes;
    }

    TIdConnectionIntercept intercept;
    std::vector<std::string> blocks;
};

std::string Bytes(std::size_t n, char first)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(first + i % 26);
    }
    return bytes;
}

TEST(WriteText, EmptyTextSendsNothingWhileAnEmptyLineSendsCRLF)
{
    TIdTCPConnection unconnected;
    EXPECT_NO_THROW(unconnected.WriteText(""));
    try {
        unconnected.WriteTextLine("");
        FAIL() << "no exception";
    } catch (const EIdNotConnected& e) {
        EXPECT_STREQ(e.what(), "Not Connected");
    }

    RecordingClient peer;
    peer.client.WriteText("");
    peer.client.WriteTextLine("");
    peer.client.WriteTextLine("GET / HTTP/1.0");
    EXPECT_EQ(peer.blocks, (std::vector<std::string>{"\r\n", "GET / HTTP/1.0\r\n"}));
    EXPECT_EQ(peer.ReceivedAtLeast(18), "\r\nGET / HTTP/1.0\r\n");
}

TEST(WriteBuffering, SendsExactlyTheThresholdWhenReached)
{
    struct Case
    {
        std::string name;
        std::int32_t threshold;
        std::vector<std::size_t> writes;
        std::vector<std::size_t> sentWhileBuffering;
    };
    const std::vector<Case> cases = {
        {"4 then 8 bytes", 10, {4, 8}, {10}},
        {"one write of 35", 10, {35}, {10}},
        {"threshold reached twice", 10, {12, 9}, {10, 10}},
        {"never by itself", -1, {4, 8, 35}, {}},
        {"0 never either", 0, {40}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient peer;
        peer.client.StartWriteBuffering(c.threshold);
        std::string all;
        char first = 'a';
        for (std::size_t n : c.writes) {
            const std::string bytes = Bytes(n, first++);
            peer.client.WriteBytes(bytes.data(), static_cast<std::int32_t>(n));
            all += bytes;
        }
        EXPECT_EQ(peer.BlockSizes(), c.sentWhileBuffering);
        std::size_t sent = 0;
        for (std::size_t n : c.sentWhileBuffering) {
            sent += n;
        }
        EXPECT_EQ(peer.client.PendingOutput()->Size(),
                  static_cast<std::int64_t>(all.size() - sent));

        peer.client.EndWriteBuffering();
        EXPECT_EQ(peer.client.PendingOutput(), nullptr);
        EXPECT_EQ(peer.blocks.size(), c.sentWhileBuffering.size() + 1);
        EXPECT_EQ(peer.blocks.back().size(), all.size() - sent);
        EXPECT_EQ(peer.ReceivedAtLeast(all.size()), all);
    }
}

TEST(WriteBuffering, SendWriteBufferAndDiscard)
{
    RecordingClient peer;
    peer.client.StartWriteBuffering(-1);
    peer.client.WriteText("0123456789");
    peer.client.SendWriteBuffer(0);
    EXPECT_TRUE(peer.blocks.empty());
    peer.client.SendWriteBuffer(4);
    peer.client.WriteText("ab");
    peer.client.SendWriteBuffer(100);
    EXPECT_EQ(peer.blocks, (std::vector<std::string>{"0123", "456789ab"}));
    EXPECT_EQ(peer.client.PendingOutput()->Size(), 0);

    peer.client.WriteText("dropped");
    peer.client.DiscardWriteBuffer();
    ASSERT_NE(peer.client.PendingOutput(), nullptr);
    peer.client.WriteText("kept");
    peer.client.EndWriteBuffering();
    peer.client.WriteText("direct");
    EXPECT_EQ(peer.blocks, (std::vector<std::string>{"0123", "456789ab", "kept", "direct"}));
    EXPECT_EQ(peer.ReceivedAtLeast(22), "0123456789abkeptdirect");

    // The next write buffer starts empty, also after one that was dropped unsent.
    for (const char* text : {"next", "after"}) {
        peer.client.StartWriteBuffering(-1);
        ASSERT_NE(peer.client.PendingOutput(), nullptr);
        EXPECT_EQ(peer.client.PendingOutput()->Size(), 0);
        peer.client.WriteText(text);
        if (std::string(text) == "next") {
            peer.client.StartWriteBuffering(-1); // drops "next"
        }
        peer.client.WriteText("!");
        peer.client.EndWriteBuffering();
        EXPECT_EQ(peer.client.PendingOutput(), nullptr);
    }
    EXPECT_EQ(peer.blocks,
              (std::vector<std::string>{"0123", "456789ab", "kept", "direct", "!", "after!"}));
}

TEST(WriteBytes, FailsAtOnceAfterThePeerClosedEvenWithInputLeft)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("unread");
        p.Close();
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (peer.client.IsConnected() && std::chrono::steady_clock::now() < deadline) {
        peer.client.PollPeerClosed(false);
    }
    ASSERT_GT(peer.client.InputQueue().Size(), 0);
    peer.client.StartWriteBuffering(-1);
    EXPECT_THROW(peer.client.WriteText("x"), EIdConnClosedGracefully);
    EXPECT_EQ(peer.client.PendingOutput()->Size(), 0);
}

TEST(WriteBytes, ResetPeerMakesTheSendFailAndCloseTheSocket)
{
    // The peer resets only once the client has sent a byte: a reset racing the connect
    // itself would fail the connect instead of the sends.
    ConnectedClient peer([](ScriptedPeer& p) {
        p.ReadBytes(1);
        p.Reset();
    });
    peer.client.WriteBytes("!", 1);
    ASSERT_TRUE(peer.server.WaitForClosed(0, 5s));
    const std::string block(65536, 'x');
    try {
        for (int i = 0; i < 200; ++i) {
            peer.client.WriteBytes(block.data(), static_cast<std::int32_t>(block.size()));
        }
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_TRUE(e.SocketErrorCode == WSAECONNRESET || e.SocketErrorCode == WSAESHUTDOWN)
            << e.SocketErrorCode;
    }
    EXPECT_FALSE(peer.client.IOHandler()->HandlerConnected());
}

TEST(WriteInt32, SendsNetworkOrderOnlyWhenAsked)
{
    RecordingClient peer;
    peer.client.WriteInt32(0x01020304, true);
    peer.client.WriteInt32(0x01020304, false);
    std::string raw(4, '\0');
    const std::int32_t value = 0x01020304;
    std::memcpy(raw.data(), &value, 4);
    EXPECT_EQ(peer.ReceivedAtLeast(8), std::string("\1\2\3\4") + raw);
}

TEST(WriteFromStream, SendsFromStartOrPositionInSendBufferSizePieces)
{
    RecordingClient peer;
    peer.client.SendBufferSize = 4;
    TStringStream stream("0123456789");
    stream.SetPosition(5);
    peer.client.WriteFromStream(&stream, true, false, 0);
    EXPECT_EQ(peer.blocks, (std::vector<std::string>{"0123", "4567", "89"}));

    peer.blocks.clear();
    stream.SetPosition(3);
    peer.client.WriteFromStream(&stream, false, true, 0);
    EXPECT_EQ(peer.blocks, (std::vector<std::string>{std::string("\0\0\0\7", 4), "3456", "789"}));

    peer.blocks.clear();
    stream.SetPosition(2);
    peer.client.WriteFromStream(&stream, false, false, 3);
    EXPECT_EQ(peer.blocks, (std::vector<std::string>{"234"}));
    EXPECT_EQ(peer.ReceivedAtLeast(24),
              "0123456789" + std::string("\0\0\0\7", 4) + "3456789" + "234");
}

TEST(WriteFromStream, ShortStreamFailsAndStillEndsTheTransfer)
{
    RecordingClient peer;
    std::vector<std::string> work;
    peer.client.OnWorkBegin = [&](TIdComponent*, TWorkMode, std::int32_t max) {
        work.push_back("begin " + std::to_string(max));
    };
    peer.client.OnWorkEnd = [&](TIdComponent*, TWorkMode) { work.push_back("end"); };
    TStringStream stream("0123456789");
    try {
        peer.client.WriteFromStream(&stream, true, false, 100);
        FAIL() << "no exception";
    } catch (const EIdNoDataToRead& e) {
        EXPECT_STREQ(e.what(), "No data to read.");
    }
    EXPECT_EQ(work, (std::vector<std::string>{"begin 100", "end"}));
    EXPECT_EQ(peer.client.WorkProgress(wmWrite).Level, 0);
}

TEST(WriteFromStream, InsideAWriteBufferTheTransferOnlyBuffers)
{
    RecordingClient peer;
    std::vector<std::string> work;
    peer.client.OnWorkBegin = [&](TIdComponent*, TWorkMode, std::int32_t max) {
        work.push_back("begin " + std::to_string(max));
    };
    peer.client.OnWork = [&](TIdComponent*, TWorkMode, std::int32_t n) {
        work.push_back("work " + std::to_string(n));
    };
    peer.client.OnWorkEnd = [&](TIdComponent*, TWorkMode) { work.push_back("end"); };
    peer.client.StartWriteBuffering(-1);
    TStringStream stream("body");
    peer.client.WriteFromStream(&stream);
    EXPECT_EQ(work, (std::vector<std::string>{"begin 4", "end"}));
    EXPECT_TRUE(peer.blocks.empty());
    peer.client.EndWriteBuffering();
    EXPECT_EQ(peer.blocks, std::vector<std::string>{"body"});
    EXPECT_EQ(work.size(), 2u);
}

// A temporary file with the given bytes, removed with the object.
struct TempFile
{
    explicit TempFile(const std::string& bytes)
    {
        char pattern[] = "/tmp/hostrix-tcp-XXXXXX";
        const int fd = ::mkstemp(pattern);
        name = pattern;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ~TempFile() { std::remove(name.c_str()); }
    std::string name;
};

TIdSocket WholeFileSocket = IdInvalidSocket;
std::string WholeFileName;
std::int64_t RecordWholeFileSend(TIdSocket s, const std::string& fileName)
{
    WholeFileSocket = s;
    WholeFileName = fileName;
    return 1234;
}

TEST(WriteFileContents, SendsTheFileOrReportsItMissing)
{
    TempFile file(Bytes(70000, 'A'));
    RecordingClient peer;
    const TIdWholeFileSender saved = WholeFileSender;
    WholeFileSender = &RecordWholeFileSend;

    // With an intercept the file goes through the ordinary stream send, also when allowed.
    EXPECT_EQ(peer.client.WriteFileContents(file.name, true), 70000);
    EXPECT_EQ(peer.BlockSizes(), (std::vector<std::size_t>{32768, 32768, 4464}));
    EXPECT_EQ(WholeFileSocket, IdInvalidSocket);
    EXPECT_EQ(peer.ReceivedAtLeast(70000), Bytes(70000, 'A'));

    peer.client.SetIntercept(nullptr);
    EXPECT_EQ(peer.client.WriteFileContents(file.name, true), 1234);
    EXPECT_EQ(WholeFileSocket, peer.client.SocketHandler()->SocketBinding()->OsSocket());
    EXPECT_EQ(WholeFileName, file.name);
    WholeFileSender = saved;

    try {
        peer.client.WriteFileContents(file.name + ".missing");
        FAIL() << "no exception";
    } catch (const EIdFileNotFound& e) {
        EXPECT_EQ(e.Message(), "File \"" + file.name + ".missing\" not found");
    }
}

TEST(WriteFileContents, WholeFileSendDeliversTheFile)
{
    ASSERT_NE(WholeFileSender, nullptr);
    TempFile file(Bytes(50000, 'a'));
    ConnectedClient peer([](ScriptedPeer& p) { p.NeverAnswer(); });
    EXPECT_EQ(peer.client.WriteFileContents(file.name, true), 50000);
    EXPECT_EQ(peer.ReceivedAtLeast(50000), Bytes(50000, 'a'));
}

// More than the sockets' buffers hold, to a peer that starts reading only later: a write
// and a whole-file send wait for the peer, as on a blocking socket, and deliver every byte.
TEST(WriteBytes, AWriteBeyondTheSocketBuffersWaitsForThePeer)
{
    const std::string bytes = Bytes(24 << 20, 'a');
    TempFile file(bytes);
    for (const bool wholeFile : {false, true}) {
        SCOPED_TRACE(wholeFile ? "whole-file send" : "write");
        ConnectedClient peer([](ScriptedPeer& p) {
            p.Pause(100ms);
            p.NeverAnswer();
        });
        if (wholeFile) {
            ASSERT_NE(WholeFileSender, nullptr);
            EXPECT_EQ(peer.client.WriteFileContents(file.name, true),
                      static_cast<std::int32_t>(bytes.size()));
        } else {
            peer.client.WriteBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        }
        EXPECT_TRUE(peer.ReceivedAtLeast(bytes.size()) == bytes);
    }
}

TEST(CloseConnection, ReportsBothStatusesEvenWhenNeverConnected)
{
    TIdTCPConnection connection;
    EventLog events;
    connection.OnStatus = events.Status("connection", &connection);
    connection.OnDisconnected = events.Notify("OnDisconnected");
    connection.CloseConnection();
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{"connection: Disconnecting.", "OnDisconnected",
                                        "connection: Disconnected."}));
}

TEST(CloseConnection, FreesTheOwnedHandlerAndKeepsQueuedInput)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("queued\n");
        p.NeverAnswer();
    });
    ASSERT_EQ(peer.client.FillInputBuffer(true, 2000, true), 7);
    ASSERT_TRUE(peer.client.OwnsIOHandler);
    peer.client.CloseConnection();
    EXPECT_EQ(peer.client.IOHandler(), nullptr);
    EXPECT_EQ(peer.client.SocketHandler(), nullptr);
    EXPECT_FALSE(peer.client.OwnsIOHandler);
    EXPECT_EQ(peer.client.ComponentCount(), 0);
    EXPECT_TRUE(peer.server.WaitForClosed(0, 5s));
    EXPECT_EQ(peer.client.InputQueue().Size(), 7);
}

} // namespace
} // namespace hostrix
