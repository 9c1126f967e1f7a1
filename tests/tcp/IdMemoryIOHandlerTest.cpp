// The in-memory handler: what is fed arrives in its order and pieces, nothing ever waits,
// and a script can answer what the client sends.
#include "tcp/IdMemoryIOHandler.h"

#include "core/IdException.h"
#include "socket/IdWinSock2.h"
#include "tcp/IdTCPClient.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hostrix {
namespace {

// What one ReceiveRaw gave: the bytes, or "<0>" for the close and "<error N>" for a failure.
std::string Received(TIdMemoryIOHandler& AHandler)
{
    char buffer[16];
    const int n = AHandler.ReceiveRaw(buffer, sizeof buffer);
    if (n == 0) {
        return "<0>";
    }
    if (n < 0) {
        return "<error " + std::to_string(ws2::WSAGetLastError()) + ">";
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

TEST(MemoryIOHandler, ReceivesWhatWasFedInItsOrderAndPieces)
{
    TIdMemoryIOHandler handler;
    EXPECT_THROW(handler.AwaitReadable(0), EIdConnClosedGracefully);
    EXPECT_THROW(handler.ReceiveRaw(nullptr, 0), EIdClosedSocket);
    EXPECT_THROW(handler.SendRaw("x", 1), EIdClosedSocket);
    handler.EstablishConnection("", 0, "", 0, 0, 0, 0);
    EXPECT_TRUE(handler.HandlerConnected());

    // Nothing fed: no wait, and nothing to take.
    char byte = 0;
    EXPECT_FALSE(handler.AwaitReadable(TimeoutInfinite));
    EXPECT_EQ(handler.ReceiveRawIfReady(&byte, 1), TIdIOHandler::ReceiveWouldWait);
    EXPECT_EQ(handler.ReceiveRawWithin(&byte, 1, TimeoutInfinite), TIdIOHandler::ReceiveWouldWait);
    EXPECT_EQ(Received(handler), "<error 10035>");

    handler.Fragment = 3;
    handler.Feed("abcdefg");
    handler.Feed("");
    handler.Feed("hi");
    handler.FeedError(WSAECONNRESET);
    handler.Feed("j");
    handler.FeedClose();
    std::vector<std::string> got;
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(handler.AwaitReadable(0));
        got.push_back(Received(handler));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "def", "g", "hi", "<error 10054>", "j", "<0>",
                                             "<0>"}));
    // The close stays over a new connect, until the input is cleared.
    handler.CloseHandler();
    handler.EstablishConnection("", 0, "", 0, 0, 0, 0);
    EXPECT_EQ(Received(handler), "<0>");
    handler.Clear();
    EXPECT_FALSE(handler.AwaitReadable(0));
    EXPECT_FALSE(handler.Pending());
    EXPECT_EQ(handler.Connects, 2);
}

// A client over the handler reads lines cut at every place, and a script that answers each
// request line once the whole line has been sent serves it request after request.
TEST(MemoryIOHandler, CarriesAClientsExchangeInEveryFragmentSize)
{
    for (int fragment = 1; fragment <= 9; ++fragment) {
        SCOPED_TRACE(fragment);
        TIdMemoryIOHandler handler;
        handler.Fragment = fragment;
        std::string line;
        int answered = 0;
        handler.OnConnect = [](TIdMemoryIOHandler* AConnection) {
            AConnection->Feed("220 ready\r\n");
        };
        handler.OnSend = [&](TIdMemoryIOHandler* AConnection, const std::string& ABytes) {
            for (const char c : ABytes) {
                line += c;
                if (c == '\n') {
                    AConnection->Feed("250 " + std::to_string(++answered) + " " + line);
                    line.clear();
                }
            }
        };
        TIdTCPClient client;
        client.SetIOHandler(&handler);
        client.SetHost("memory.example");
        client.SetPort(25);
        client.OpenConnection();
        EXPECT_EQ(client.ReadTextLine(), "220 ready");
        client.WriteTextLine("HELO there");
        client.WriteTextLine("NOOP");
        EXPECT_EQ(client.ReadTextLine(), "250 1 HELO there");
        EXPECT_EQ(client.ReadTextLine(), "250 2 NOOP");
        EXPECT_EQ(handler.Sent, "HELO there\r\nNOOP\r\n");

        // Nothing more comes: the wait ends as a time-out, however long it was to be.
        EXPECT_EQ(client.ReadTextLine("\n", 600000), "");
        EXPECT_TRUE(client.LastLineTimedOut);
        client.ReadTimeout = 600000;
        EXPECT_THROW(client.ReadTextLine(), EIdReadTimeout);
        handler.FeedClose();
        EXPECT_EQ(client.ReadUntilClosed(), "");
        EXPECT_FALSE(client.IsConnected());
        client.SetIOHandler(nullptr);
    }
}

} // namespace
} // namespace hostrix
