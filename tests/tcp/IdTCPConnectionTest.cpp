// The connection object: its connected test, the notice of a closed peer, handler and
// intercept assignment, and what it frees in which order.
#include "tcp/IdTCPConnection.h"

#include "TcpTestSupport.h"

#include <gtest/gtest.h>

namespace hostrix {
namespace {

using test::EventLog;
using test::TLoggingIOHandler;

TEST(TCPConnection, WithoutHandlerIsNotConnectedAndRaisesNothing)
{
    TIdTCPConnection connection;
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_NO_THROW(connection.CheckPeerClosed(true, true));
    connection.CloseSocketOnly();
    EXPECT_FALSE(connection.SocketClosed);
}

TEST(TCPConnection, AClosedSocketIsReportedOnceAndThenOnlyTested)
{
    std::vector<std::string> handlerLog;
    TLoggingIOHandler handler(&handlerLog);
    TIdTCPConnection connection;
    EventLog events;
    connection.OnStatus = events.Status("connection", &connection);
    connection.OnDisconnected = events.Notify("OnDisconnected");
    connection.SetIOHandler(&handler);
    EXPECT_TRUE(connection.IsConnected());

    connection.SocketClosed = true;
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{"connection: Disconnected.", "OnDisconnected"}));
    EXPECT_EQ(handlerLog, std::vector<std::string>{"close"});

    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(events.lines.size(), 2u);
    EXPECT_EQ(handlerLog.size(), 1u);
    connection.SetIOHandler(nullptr);
}

TEST(TCPConnection, QueuedInputKeepsTheClosedCheckQuietUnlessIgnored)
{
    TLoggingIOHandler handler;
    TIdTCPConnection connection;
    connection.SetIOHandler(&handler);
    handler.Connected = false;
    connection.InputQueue().WriteString("left over");

    EXPECT_NO_THROW(connection.CheckPeerClosed(true, false));
    try {
        connection.CheckPeerClosed(true, true);
        FAIL() << "no exception";
    } catch (const EIdConnClosedGracefully& e) {
        EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
    }
    connection.InputQueue().ResetQueue();
    EXPECT_THROW(connection.CheckPeerClosed(true, false), EIdConnClosedGracefully);
    EXPECT_NO_THROW(connection.CheckPeerClosed(false, true));
    connection.SetIOHandler(nullptr);
}

TEST(TCPConnection, AssigningAnotherHandlerFreesAnOwnedOne)
{
    std::vector<std::string> log;
    TIdTCPConnection connection;
    auto* owned = TComponent::Create<TLoggingIOHandler>(connection, &log);
    connection.SetIOHandler(owned);
    connection.OwnsIOHandler = true;

    TLoggingIOHandler outside;
    connection.SetIOHandler(&outside);
    EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
    EXPECT_FALSE(connection.OwnsIOHandler);
    EXPECT_EQ(connection.IOHandler(), &outside);
    EXPECT_EQ(connection.ComponentCount(), 0);
    connection.SetIOHandler(nullptr);
}

TEST(TCPConnection, ForgetsAHandlerOrInterceptThatGoesAway)
{
    TIdTCPConnection connection;
    auto handler = std::make_unique<TLoggingIOHandler>();
    auto intercept = std::make_unique<TIdConnectionIntercept>();
    connection.SetIOHandler(handler.get());
    connection.SetIntercept(intercept.get());
    handler.reset();
    EXPECT_EQ(connection.IOHandler(), nullptr);
    EXPECT_EQ(connection.Intercept(), intercept.get());
    intercept.reset();
    EXPECT_EQ(connection.Intercept(), nullptr);
    EXPECT_FALSE(connection.IsConnected());
}

TEST(TCPConnection, CloseSocketOnlyDetachesTheInterceptThenClosesWithoutEvents)
{
    std::vector<std::string> log;
    TLoggingIOHandler handler(&log);
    TIdConnectionIntercept intercept;
    intercept.OnDisconnect = [&](TIdConnectionIntercept*) { log.push_back("detach"); };
    TIdTCPConnection connection;
    EventLog events;
    connection.OnStatus = events.Status("connection");
    connection.OnDisconnected = events.Notify("OnDisconnected");
    connection.SetIOHandler(&handler);
    connection.SetIntercept(&intercept);
    intercept.AttachTo(&connection);

    connection.CloseSocketOnly();
    EXPECT_TRUE(connection.SocketClosed);
    EXPECT_EQ(log, (std::vector<std::string>{"detach", "close"}));
    EXPECT_EQ(intercept.AttachedConnection, nullptr);
    EXPECT_TRUE(events.lines.empty());
    connection.SetIOHandler(nullptr);
}

TEST(TCPConnection, DestructionClosesTheSocketBeforeFreeingTheOwnedHandler)
{
    std::vector<std::string> log;
    {
        TIdTCPConnection connection;
        auto* owned = TComponent::Create<TLoggingIOHandler>(connection, &log);
        connection.SetIOHandler(owned);
        connection.OwnsIOHandler = true;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"close", "destroyed"}));
}

TEST(TCPConnection, ResetInputStateDropsQueuedInputSilently)
{
    TIdTCPConnection connection;
    int work = 0;
    connection.OnWork = [&](TIdComponent*, TWorkMode, std::int32_t) { ++work; };
    connection.StartWork(wmRead, 0);
    connection.InputQueue().WriteString("abc");
    connection.SocketClosed = true;
    connection.ResetInputState();
    EXPECT_EQ(connection.InputQueue().Size(), 0);
    EXPECT_FALSE(connection.SocketClosed);
    EXPECT_EQ(work, 0);
    // Taking bytes from the queue reports them as read.
    connection.InputQueue().WriteString("abcd");
    connection.InputQueue().DropBytes(3);
    EXPECT_EQ(connection.WorkProgress(wmRead).WorkCount, 3);
    connection.FinishWork(wmRead);
}

} // namespace
} // namespace hostrix
