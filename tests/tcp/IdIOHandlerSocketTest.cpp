// The socket I/O handler: its socket options, its use without a socket, and its SOCKS
// settings.
#include "tcp/IdIOHandlerSocket.h"

#include "TcpTestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace hostrix {
namespace {

using namespace test;

// Asks the system for the option on the socket now in use, so it must be called between opening
// and closing. Any value but 0 means that the delay is off.
int NoDelayOf(TIdIOHandlerSocket& handler)
{
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(handler.SocketBinding()->OsSocket(), IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

TEST(IOHandlerSocket, UseNagleOffSetsNoDelayOnEveryConnect)
{
    ScriptedServer server([](ScriptedPeer& p) { p.NeverAnswer(); });
    for (const bool useNagle : {true, false}) {
        SCOPED_TRACE(useNagle);
        TIdIOHandlerSocket handler;
        handler.UseNagle = useNagle;
        TIdTCPClient client;
        client.SetIOHandler(&handler);
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        // The second round opens a new connection after a close, so the option must be set for
        // each connection and not just once for the handler. The rounds also differ in their
        // timeout: the default first, then 2000.
        for (int connect = 0; connect < 2; ++connect) {
            client.OpenConnection(connect == 0 ? TimeoutDefault : 2000);
            EXPECT_EQ(NoDelayOf(handler) != 0, !useNagle);
            client.CloseConnection();
            // A handler assigned from outside stays with the client.
            EXPECT_EQ(client.IOHandler(), &handler);
        }
        // The client lets go of the handler while both still exist, as the handler belongs to the
        // test.
        client.SetIOHandler(nullptr);
    }
}

TEST(IOHandlerSocket, WithoutASocketReadsAndWritesFail)
{
    TIdIOHandlerSocket handler;
    char byte = 0;
    EXPECT_THROW(handler.AwaitReadable(0), EIdConnClosedGracefully);
    // Opening the handler without a connection gives it no socket: it stays unconnected, and
    // waiting fails with the same exception as before the opening.
    handler.OpenHandler();
    EXPECT_FALSE(handler.HandlerConnected());
    try {
        handler.ReceiveRaw(&byte, 1);
        FAIL() << "no exception";
    } catch (const EIdClosedSocket& e) {
        EXPECT_STREQ(e.what(), "Disconnected.");
    }
    EXPECT_THROW(handler.SendRaw(&byte, 1), EIdClosedSocket);
    EXPECT_THROW(handler.AwaitReadable(0), EIdConnClosedGracefully);
}

TEST(IOHandlerSocket, MakesPrivateSocksSettingsWhenRead)
{
    TIdIOHandlerSocket handler;
    TIdSocksInfo* socks = handler.SocksInfo();
    ASSERT_NE(socks, nullptr);
    EXPECT_EQ(socks->Version, svNoSocks);
    EXPECT_EQ(socks->Port, 1080);
    EXPECT_EQ(socks->AttachedHandler, &handler);
    // The settings are made on the first read and kept, so a second read gives the same object and
    // changes made through the pointer last.
    EXPECT_EQ(handler.SocksInfo(), socks);

    TIdIOHandlerSocket designed;
    designed.SetDesigning(true);
    // While designing no settings are made up, so a caller there must expect null.
    EXPECT_EQ(designed.SocksInfo(), nullptr);
}

TEST(IOHandlerSocket, CopiesUnownedSocksSettingsAndReferencesOwnedOnes)
{
    TIdIOHandlerSocket handler;
    TIdSocksInfo loose;
    loose.Version = svSocks5;
    loose.Host = "proxy";
    loose.Username = "user";
    // Settings without an owner are copied, so the handler does not depend on how long `loose`
    // lives, and later changes to `loose` do not reach it.
    handler.SetSocksInfo(&loose);
    TIdSocksInfo* copy = handler.SocksInfo();
    EXPECT_NE(copy, &loose);
    EXPECT_EQ(copy->Version, svSocks5);
    EXPECT_EQ(copy->Host, "proxy");
    EXPECT_EQ(copy->Username, "user");
    EXPECT_EQ(copy->AttachedHandler, &handler);

    TComponent form;
    // Having an owner is what makes the difference: these settings are used by reference, and the
    // handler gives back the very same pointer.
    auto* owned = TComponent::Create<TIdSocksInfo>(form);
    handler.SetSocksInfo(owned);
    EXPECT_EQ(handler.SocksInfo(), owned);
    EXPECT_EQ(owned->AttachedHandler, &handler);
    // Deleting the settings must also clear the handler's reference; otherwise the next read would
    // return a dangling pointer instead of making new settings.
    delete owned;                                       // its owner lets go of it first
    EXPECT_EQ(handler.SocksInfo()->Version, svNoSocks); // fresh private settings
}

TEST(IOHandlerSocket, NegotiatesWithTheProxyAndClosesTheSocketWhenRefused)
{
    // The proxy turns down the one method offered.
    ScriptedServer proxy([](ScriptedPeer& p) {
        // The three bytes are the client's greeting: SOCKS version 5, one method offered, and
        // method 0, which is no authentication. The answer 0xff says that no offered method is
        // acceptable.
        p.ReadBytes(3);
        p.Send(std::string("\x05\xff", 2));
        p.Close();
    });
    TIdIOHandlerSocket handler;
    handler.SocksInfo()->Version = svSocks5;
    handler.SocksInfo()->Host = "127.0.0.1";
    handler.SocksInfo()->Port = proxy.Port();
    TIdTCPClient client;
    client.SetIOHandler(&handler);
    client.SetHost("target.invalid");
    client.SetPort(80);
    EXPECT_THROW(client.OpenConnection(), EIdSocksAuthMethodError);
    EXPECT_TRUE(proxy.WaitForClosed(0, 5s));
    // The explicit length is needed because the last byte is a zero, which would end a plain C
    // string. Nothing follows these three bytes: the target's name is not sent once the proxy has
    // refused.
    EXPECT_EQ(proxy.Received(0), std::string("\x05\x01\x00", 3));
    // The connection to the proxy itself had succeeded, so the handler must close that socket when
    // the negotiation fails and not stay connected to a proxy it cannot use.
    EXPECT_FALSE(handler.HandlerConnected());
    client.SetIOHandler(nullptr);
}

} // namespace
} // namespace hostrix
