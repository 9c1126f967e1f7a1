// SOCKS settings and the SOCKS 4, 4A and 5 negotiation: the exact bytes on the wire against a
// scripted proxy, every refusal, proxies that stop answering, and real proxies on loopback.
#include "socks/IdSocks.h"

#include "core/IdException.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdTCPClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <typeindex>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Builds a byte string from integers so that zero bytes survive: B({5, 1, 0}) has length 3, while
// a plain literal would end at the NUL. Values up to 255 fit, as each is narrowed to one char.
std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (const int b : bytes) {
        s += static_cast<char>(b);
    }
    return s;
}

// One exchange of a scripted proxy: it reads what the client must send, then answers.
struct Step
{
    // The proxy uses only the length of this text to know how much to read. Whether the bytes are
    // right is checked by the tests, which compare them with Wire().
    std::string fromClient;
    // An empty answer means the proxy sends nothing at this step and goes on to the next one.
    std::string answer;
};

enum class TEnd
{
    Close,
    Reset
};

// A proxy that runs `steps` and then closes (or resets) the connection. With `fragmented`
// every answer goes out one byte per send.
ScriptedServer::Script Proxy(std::vector<Step> steps, TEnd end = TEnd::Close,
                             bool fragmented = false)
{
    // The steps are captured by value because the script runs after Proxy has returned.
    return [steps, end, fragmented](ScriptedPeer& p) {
        for (const Step& step : steps) {
            // A short read means the client stopped sending, so the remaining answers are dropped
            // and the script goes straight to its ending.
            if (p.ReadBytes(step.fromClient.size()).size() < step.fromClient.size()) {
                break;
            }
            if (!step.answer.empty()) {
                if (fragmented) {
                    p.SendInFragments(step.answer, {1}, 1ms);
                } else {
                    p.Send(step.answer);
                }
            }
        }
        if (end == TEnd::Reset) {
            p.Reset();
        } else {
            p.Close();
        }
    };
}

// Joins the client's half of all steps, which gives the value that Wire() must have after a
// complete negotiation.
std::string WireOf(const std::vector<Step>& steps)
{
    std::string wire;
    for (const Step& step : steps) {
        wire += step.fromClient;
    }
    return wire;
}

// A TCP client whose socket I/O handler goes through a scripted proxy.
struct ThroughProxy
{
    // The proxy is the first member and is already listening when the body runs, so its port can
    // be written into the SOCKS settings. The handler is attached here, and Connect only has to
    // add the target.
    explicit ThroughProxy(ScriptedServer::Script script) : proxy(std::move(script))
    {
        Socks().Host = "127.0.0.1";
        Socks().Port = proxy.Port();
        // The negotiation waits without a limit of its own; a receive limit on the socket
        // turns a fault that would hang the test into a failure.
        handler.OnStatus = [this](TIdComponent*, TIdStatus status, const std::string&) {
            // The limit is set at this status because the socket must exist but the negotiation
            // must not have begun. Its 10 seconds lie above the 5000 ms read timeout, so the
            // client's own timeout comes first.
            if (status == hsConnecting) {
                const timeval limit{10, 0};
                ::setsockopt(handler.SocketBinding()->OsSocket(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                             sizeof limit);
            }
        };
        client.SetIOHandler(&handler);
        client.ReadTimeout = 5000;
    }
    // Detaches the handler while both objects still exist. The members then go in reverse order:
    // client, handler, proxy.
    ~ThroughProxy() { client.SetIOHandler(nullptr); }

    TIdSocksInfo& Socks() { return *handler.SocksInfo(); }

    void Connect(const std::string& host, int port)
    {
        client.SetHost(host);
        client.SetPort(port);
        client.OpenConnection();
    }

    std::string Read(std::size_t n)
    {
        std::string bytes(n, '\0');
        client.ReadBytes(bytes.data(), static_cast<std::int64_t>(n));
        return bytes;
    }

    // Everything the proxy received, once the connection has ended on both sides.
    std::string Wire()
    {
        // A client that is still connected has to close first, or the wait below could run into
        // its 5 seconds. After a failed connect the handler is already disconnected and nothing is
        // closed here.
        if (handler.HandlerConnected()) {
            client.CloseConnection();
        }
        // Index 0 is the first connection the proxy accepted. Waiting for its end before reading
        // the record makes sure that late bytes are included.
        EXPECT_TRUE(proxy.WaitForClosed(0, 5s));
        return proxy.Received(0);
    }

    ScriptedServer proxy;
    TIdIOHandlerSocket handler;
    TIdTCPClient client;
};

struct Outcome
{
    // std::type_index has no default constructor, so typeid(void) serves as the mark for "nothing
    // was thrown".
    std::type_index type = typeid(void);
    std::string text;
};

// The class and text of the exception that the connect raised; typeid(void) for none.
Outcome ConnectOutcome(ThroughProxy& t, const std::string& host = "target.test", int port = 80)
{
    try {
        t.Connect(host, port);
    } catch (const EIdException& e) {
        // The exception is caught by reference, so typeid gives its dynamic class. Tests that
        // compare this value demand the exact class, and a derived one would not match. Exceptions
        // outside EIdException pass through to the test framework.
        return {typeid(e), e.Message()};
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

TEST(SocksInfo, StartsWithoutProxyAndAssignCopiesEverySetting)
{
    TIdSocksInfo fresh;
    EXPECT_EQ(fresh.Authentication, saNoAuthentication);
    EXPECT_EQ(fresh.Host, "");
    EXPECT_EQ(fresh.Password, "");
    EXPECT_EQ(fresh.Port, 1080);
    EXPECT_EQ(fresh.Username, "");
    EXPECT_EQ(fresh.Version, svNoSocks);
    EXPECT_EQ(fresh.AttachedHandler, nullptr);

    TIdSocksInfo source;
    // Each value differs from the default checked above, so a setting that Assign left out would
    // show up as its old default.
    source.Authentication = saUsernamePassword;
    source.Host = "proxy.test";
    source.Password = "pw";
    source.Port = 1081;
    source.Username = "user";
    source.Version = svSocks4A;
    fresh.Assign(&source);
    EXPECT_EQ(fresh.Authentication, saUsernamePassword);
    EXPECT_EQ(fresh.Host, "proxy.test");
    EXPECT_EQ(fresh.Password, "pw");
    EXPECT_EQ(fresh.Port, 1081);
    EXPECT_EQ(fresh.Username, "user");
    EXPECT_EQ(fresh.Version, svSocks4A);
}

TEST(SocksInfo, AssignRefusesAnyOtherSource)
{
    TIdSocksInfo target;
    target.Host = "kept";
    TComponent other;
    try {
        target.Assign(&other);
        ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TIdSocksInfo");
    }
    try {
        target.Assign(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a nil to a TIdSocksInfo");
    }
    // Both refused calls must leave the target as it was, so a failed Assign may not clear or
    // partly overwrite the settings.
    EXPECT_EQ(target.Host, "kept");
}

TEST(SocksInfo, NoSocksTouchesNoHandler)
{
    // A handler without a socket fails every send and receive.
    TIdIOHandlerSocket unconnected;
    TIdSocksInfo socks;
    socks.AttachedHandler = &unconnected;
    EXPECT_NO_THROW(socks.NegotiateSocks("target.test", 80));
    // The counterpart to the call above: with the same unconnected handler, SOCKS 5 must fail at
    // once. This shows that the first call passed because it did no I/O, not because the handler
    // tolerates it.
    socks.Version = svSocks5;
    EXPECT_THROW(socks.NegotiateSocks("target.test", 80), EIdClosedSocket);
}

// ---------------------------------------------------------------------------------------------

TEST(Socks4, SendsTheRequestAndLeavesTheTargetsBytesToTheCaller)
{
    struct Case
    {
        const char* name;
        TSocksVersion version;
        std::string user;
        std::string host;
        int port;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"address, no user id", svSocks4, "", "10.0.0.1", 80, B({4, 1, 0, 80, 10, 0, 0, 1, 0})},
        {"name resolved on this side", svSocks4, "bob", "LOCALHOST", 8080,
         B({4, 1, 0x1f, 0x90, 127, 0, 0, 1}) + "bob" + B({0})},
        {"user id cut to 255 bytes", svSocks4, std::string(300, 'u'), "10.0.0.1", 80,
         B({4, 1, 0, 80, 10, 0, 0, 1}) + std::string(255, 'u') + B({0})},
        {"4A names the host", svSocks4A, "u", "h", 80,
         B({4, 1, 0, 80, 0, 0, 0, 1, 'u', 0, 'h', 0})},
    };
    for (const Case& c : cases) {
        for (const bool fragmented : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fragmented ? ", reply in fragments" : ""));
            // The reply is exactly eight bytes, with code 90 for success, and "DATA" follows in
            // the same answer. A client that reads more than eight bytes during the negotiation
            // would swallow part of the target's data, and the Read below would fail.
            ThroughProxy t(Proxy({{c.request, B({0, 90, 0, 80, 10, 0, 0, 1}) + "DATA"}},
                                 TEnd::Close, fragmented));
            t.Socks().Version = c.version;
            t.Socks().Username = c.user;
            ASSERT_NO_THROW(t.Connect(c.host, c.port));
            EXPECT_EQ(t.Read(4), "DATA");
            EXPECT_EQ(t.Wire(), c.request);
        }
    }
}

TEST(Socks4, MapsEveryRefusalToItsException)
{
    struct Case
    {
        int code;
        std::type_index type;
        std::string text;
    };
    // Codes 91 to 93 have their own exceptions. 0 and 94 lie outside the known range on either
    // side and must both end in the unknown error, so 0 may not be taken for success.
    const std::vector<Case> cases = {
        {91, typeid(EIdSocksRequestFailed), "Request rejected or failed."},
        {92, typeid(EIdSocksRequestServerFailed),
         "Request rejected because SOCKS server cannot connect."},
        {93, typeid(EIdSocksRequestIdentFailed),
         "Request rejected because the client program and identd report different user-ids."},
        {0, typeid(EIdSocksUnknownError), "Unknown socks error."},
        {94, typeid(EIdSocksUnknownError), "Unknown socks error."},
    };
    const std::string request = B({4, 1, 0, 80, 10, 0, 0, 1, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ThroughProxy t(Proxy({{request, B({0, c.code, 0, 0, 0, 0, 0, 0})}}));
        t.Socks().Version = svSocks4;
        const Outcome o = ConnectOutcome(t, "10.0.0.1");
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.text, c.text);
        // A refusal must also end the TCP connection to the proxy, not only raise the exception.
        EXPECT_FALSE(t.handler.HandlerConnected());
    }
}

TEST(Socks4, FailsCleanlyWhenTheReplyIsCutShort)
{
    const std::string request = B({4, 1, 0, 80, 10, 0, 0, 1, 0});
    struct Case
    {
        const char* name;
        ScriptedServer::Script script;
        std::type_index type;
    };
    // Zero and three bytes are both short of the eight-byte reply and count as no response. Code
    // 90 in the three-byte case must not be enough for success, although it has already arrived.
    const std::vector<Case> cases = {
        {"closed without a reply", Proxy({{request, ""}}), typeid(EIdSocksServerRespondError)},
        {"three bytes, then closed", Proxy({{request, B({0, 90, 0})}}),
         typeid(EIdSocksServerRespondError)},
        // A socket failure of the receive itself passes through.
        {"reset", Proxy({{request, ""}}, TEnd::Reset), typeid(EIdSocketError)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThroughProxy t(c.script);
        t.Socks().Version = svSocks4;
        EXPECT_EQ(ConnectOutcome(t, "10.0.0.1").type, c.type);
        EXPECT_FALSE(t.handler.HandlerConnected());
    }
}

TEST(Socks4, RefusesANulByteThatWouldEndAFieldEarly)
{
    // Bytes after the NUL would reach the target as if the caller had sent them.
    struct Case
    {
        TSocksVersion version;
        std::string user;
        std::string host;
    };
    // The lengths 7 and 3 are passed explicitly because a std::string made from the bare literal
    // would stop at the NUL, and the case would test nothing but "h" or "u".
    const std::vector<Case> cases = {
        {svSocks4A, "u", std::string("h\0GET /", 7)},
        {svSocks4, std::string("u\0x", 3), "10.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // An empty script closes the connection without reading or answering, so the expected
        // exception has to come from the client's own check of the field.
        ThroughProxy t(Proxy({}));
        t.Socks().Version = c.version;
        t.Socks().Username = c.user;
        EXPECT_EQ(ConnectOutcome(t, c.host).type, typeid(EIdSocksRequestFailed));
        EXPECT_EQ(t.Wire(), "");
    }
}

TEST(Socks4, RefusesAnIPv6TargetBeforeSendingAnything)
{
    for (const TSocksVersion version : {svSocks4, svSocks4A}) {
        // The address is tried bare, in brackets and in a longer form. 4A is held to the same rule
        // as 4, even though its request has room for a host as text.
        for (const char* host : {"::1", "[::1]", "2001:db8::8:800:200c:417a"}) {
            SCOPED_TRACE(std::to_string(version) + " " + host);
            ThroughProxy t(Proxy({}));
            t.Socks().Version = version;
            const Outcome o = ConnectOutcome(t, host);
            EXPECT_EQ(o.type, typeid(EIdSocksIPv6TargetError));
            EXPECT_EQ(o.text, "SOCKS 4 and 4A cannot connect to an IPv6 address.");
            EXPECT_FALSE(t.handler.HandlerConnected());
            EXPECT_EQ(t.Wire(), "");
        }
    }
}

// ---------------------------------------------------------------------------------------------

const std::string kOffer = B({5, 1, 0});
// Version 5, one method, method 2 for user name and password. The client offers a single method,
// the one set in Authentication, and does not add 0 as an alternative.
const std::string kOfferPassword = B({5, 1, 2});
// Version 5, command 1, a reserved 0, address type 3 for a domain name and its length:
// "target.test" has 11 bytes. The port follows without a terminator, 80 as 0, 80.
const std::string kConnectTarget = B({5, 1, 0, 3, 11}) + "target.test" + B({0, 80});
const std::string kBoundIPv4 = B({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});

TEST(Socks5, NegotiatesAndLeavesTheTargetsBytesToTheCaller)
{
    struct Case
    {
        const char* name;
        TSocksAuthentication auth;
        std::string user;
        std::string password;
        std::string host;
        int port;
        // Serves twice: as the script of the proxy and, through WireOf, as the exact bytes
        // expected from the client.
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"no authentication",
         saNoAuthentication,
         "",
         "",
         "target.test",
         80,
         {{kOffer, B({5, 0})}, {kConnectTarget, kBoundIPv4 + "DATA"}}},
        {"an address goes as a domain name",
         saNoAuthentication,
         "",
         "",
         "10.0.0.1",
         8080,
         {{kOffer, B({5, 0})},
          {B({5, 1, 0, 3, 8}) + "10.0.0.1" + B({0x1f, 0x90}), kBoundIPv4 + "DATA"}}},
        {"an IPv6 literal goes as its 16 bytes",
         saNoAuthentication,
         "",
         "",
         "2001:db8::1",
         8080,
         {{kOffer, B({5, 0})},
          {B({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1f, 0x90}),
           kBoundIPv4 + "DATA"}}},
        {"an IPv6 literal in brackets",
         saNoAuthentication,
         "",
         "",
         "[::1]",
         80,
         {{kOffer, B({5, 0})},
          {B({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
           kBoundIPv4 + "DATA"}}},
        {"a name with colons that is no IPv6 address stays a name",
         saNoAuthentication,
         "",
         "",
         "[::g]",
         80,
         {{kOffer, B({5, 0})}, {B({5, 1, 0, 3, 5}) + "[::g]" + B({0, 80}), kBoundIPv4 + "DATA"}}},
        {"the longest host name",
         saNoAuthentication,
         "",
         "",
         std::string(255, 'h'),
         80,
         {{kOffer, B({5, 0})},
          {B({5, 1, 0, 3, 255}) + std::string(255, 'h') + B({0, 80}), kBoundIPv4 + "DATA"}}},
        {"user name and password",
         saUsernamePassword,
         "a",
         "b",
         "target.test",
         80,
         {{kOfferPassword, B({5, 2})},
          {B({1, 1, 'a', 1, 'b'}), B({1, 0})},
          {kConnectTarget, kBoundIPv4 + "DATA"}}},
        {"empty user name and password",
         saUsernamePassword,
         "",
         "",
         "target.test",
         80,
         {{kOfferPassword, B({5, 2})},
          {B({1, 0, 0}), B({1, 0})},
          {kConnectTarget, kBoundIPv4 + "DATA"}}},
    };
    for (const Case& c : cases) {
        for (const bool fragmented : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fragmented ? ", replies in fragments" : ""));
            ThroughProxy t(Proxy(c.steps, TEnd::Close, fragmented));
            t.Socks().Version = svSocks5;
            t.Socks().Authentication = c.auth;
            t.Socks().Username = c.user;
            t.Socks().Password = c.password;
            ASSERT_NO_THROW(t.Connect(c.host, c.port));
            // The four bytes come right behind the connect reply, so they are complete only if the
            // negotiation stopped reading exactly at the end of that reply.
            EXPECT_EQ(t.Read(4), "DATA");
            EXPECT_EQ(t.Wire(), WireOf(c.steps));
        }
    }
}

TEST(Socks5, ReadsTheBoundAddressOfEveryTypeAndNothingMore)
{
    struct Case
    {
        const char* name;
        std::string reply;
    };
    // The replies differ in length, and the client has to work it out from the type byte: 10 bytes
    // for IPv4, 5 + 9 + 2 = 16 for the name, 4 + 16 + 2 = 22 for IPv6. For an unknown type it
    // takes one byte and the two port bytes, 7 in all.
    const std::vector<Case> cases = {
        {"IPv4", kBoundIPv4},
        {"domain name of 9 bytes", B({5, 0, 0, 3, 9}) + "proxy.lan" + B({0, 80})},
        {"IPv6", B({5, 0, 0, 4}) + std::string(16, '\x01') + B({0, 80})},
        {"unknown type", B({5, 0, 0, 9, 0xaa, 0, 80})},
    };
    for (const Case& c : cases) {
        for (const bool fragmented : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fragmented ? ", in fragments" : ""));
            ThroughProxy t(Proxy({{kOffer, B({5, 0})}, {kConnectTarget, c.reply + "DATA"}},
                                 TEnd::Close, fragmented));
            t.Socks().Version = svSocks5;
            ASSERT_NO_THROW(t.Connect("target.test", 80));
            // One byte too many or too few in the bound address would shift this text, so the
            // comparison checks the length that was consumed.
            EXPECT_EQ(t.Read(4), "DATA");
        }
    }
}

TEST(Socks5, RefusesAMethodItDidNotOffer)
{
    struct Case
    {
        TSocksAuthentication auth;
        int chosen;
    };
    // 255 is the proxy's answer that no method suits it. The other rows choose a method that
    // exists but was not offered. With a password configured, 0 must be refused too, or the client
    // would go on without the login that the settings ask for.
    for (const Case& c : std::vector<Case>{{saNoAuthentication, 2},
                                           {saNoAuthentication, 255},
                                           {saUsernamePassword, 0},
                                           {saUsernamePassword, 255}}) {
        SCOPED_TRACE(c.chosen);
        const std::string offer = c.auth == saNoAuthentication ? kOffer : kOfferPassword;
        // The "?" step makes the proxy wait for one more byte, so that anything sent after the
        // refused method would be read and show up in Wire(). When the client closes instead, the
        // short read ends the script.
        ThroughProxy t(Proxy({{offer, B({5, c.chosen})}, {"?", ""}}));
        t.Socks().Version = svSocks5;
        t.Socks().Authentication = c.auth;
        const Outcome o = ConnectOutcome(t);
        EXPECT_EQ(o.type, typeid(EIdSocksAuthMethodError));
        EXPECT_EQ(o.text, "Invalid socks authentication method.");
        EXPECT_EQ(t.Wire(), offer); // neither credentials nor a request follow
    }
}

TEST(Socks5, RejectedLoginFailsWithoutRevealingThePassword)
{
    // The login is version 1, then each text behind its length: 5 for "alice" and 6 for "s3cret".
    const std::string login = B({1, 5}) + "alice" + B({6}) + "s3cret";
    // Any status other than 0 is a refused login, and here it is 1. The last step again waits for
    // a byte that must not come, since no connect request may follow.
    ThroughProxy t(Proxy({{kOfferPassword, B({5, 2})}, {login, B({1, 1})}, {"?", ""}}));
    t.Socks().Version = svSocks5;
    t.Socks().Authentication = saUsernamePassword;
    t.Socks().Username = "alice";
    t.Socks().Password = "s3cret";
    const Outcome o = ConnectOutcome(t);
    EXPECT_EQ(o.type, typeid(EIdSocksAuthError));
    // The whole message is compared, so neither the user name nor the password can be part of it.
    EXPECT_EQ(o.text, "Authentication error to socks server.");
    EXPECT_EQ(t.Wire(), kOfferPassword + login);
    EXPECT_FALSE(t.handler.HandlerConnected());
}

TEST(Socks5, MapsEveryReplyCodeToItsException)
{
    struct Case
    {
        int code;
        std::type_index type;
        std::string text;
    };
    // Codes 1 to 8 each have their own exception class and text. 9 is the first value past them
    // and 255 the largest a byte can hold, and both must give the unknown error.
    const std::vector<Case> cases = {
        {1, typeid(EIdSocksServerGeneralError), "General SOCKS server failure."},
        {2, typeid(EIdSocksServerPermissionError), "Connection not allowed by ruleset."},
        {3, typeid(EIdSocksServerNetUnreachableError), "Network unreachable."},
        {4, typeid(EIdSocksServerHostUnreachableError), "Host unreachable."},
        {5, typeid(EIdSocksServerConnectionRefusedError), "Connection refused."},
        {6, typeid(EIdSocksServerTTLExpiredError), "TTL expired."},
        {7, typeid(EIdSocksServerCommandError), "Command not supported."},
        {8, typeid(EIdSocksServerAddressError), "Address type not supported."},
        {9, typeid(EIdSocksUnknownError), "Unknown socks error."},
        {255, typeid(EIdSocksUnknownError), "Unknown socks error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The refusals are full ten-byte replies, with an IPv4 address and port of zeros. The
        // failure therefore comes from the code in the second byte and not from a reply that was
        // cut short.
        ThroughProxy t(
            Proxy({{kOffer, B({5, 0})}, {kConnectTarget, B({5, c.code, 0, 1, 0, 0, 0, 0, 0, 0})}}));
        t.Socks().Version = svSocks5;
        const Outcome o = ConnectOutcome(t);
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.text, c.text);
        EXPECT_FALSE(t.handler.HandlerConnected());
    }
}

TEST(Socks5, AProxyThatStopsAnsweringDidNotRespond)
{
    const std::string login = B({1, 1, 'a', 1, 'b'});
    struct Case
    {
        const char* name;
        TSocksAuthentication auth;
        ScriptedServer::Script script;
    };
    // The cases stop the proxy at each reply in turn, and also in the middle of one. In the domain
    // name case the length byte promises 200 bytes but only 5 follow. A reset counts as no
    // response here, whereas the SOCKS 4 test expects the plain socket error for it.
    const std::vector<Case> cases = {
        {"closed instead of the method reply", saNoAuthentication, Proxy({{kOffer, ""}})},
        {"half a method reply", saNoAuthentication, Proxy({{kOffer, B({5})}})},
        {"closed instead of the login reply", saUsernamePassword,
         Proxy({{kOfferPassword, B({5, 2})}, {login, ""}})},
        {"closed instead of the connect reply", saNoAuthentication,
         Proxy({{kOffer, B({5, 0})}, {kConnectTarget, ""}})},
        {"connect reply cut before its address type", saNoAuthentication,
         Proxy({{kOffer, B({5, 0})}, {kConnectTarget, B({5, 0, 0})}})},
        {"bound address cut short", saNoAuthentication,
         Proxy({{kOffer, B({5, 0})}, {kConnectTarget, B({5, 0, 0, 1, 127, 0})}})},
        {"domain name longer than what follows", saNoAuthentication,
         Proxy({{kOffer, B({5, 0})}, {kConnectTarget, B({5, 0, 0, 3, 200}) + "short"}})},
        {"reset instead of the connect reply", saNoAuthentication,
         Proxy({{kOffer, B({5, 0})}, {kConnectTarget, ""}}, TEnd::Reset)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThroughProxy t(c.script);
        t.Socks().Version = svSocks5;
        t.Socks().Authentication = c.auth;
        // Set in every case, but sent only where the authentication asks for them. They match the
        // login bytes above, so the proxy reads exactly one complete login.
        t.Socks().Username = "a";
        t.Socks().Password = "b";
        const Outcome o = ConnectOutcome(t);
        EXPECT_EQ(o.type, typeid(EIdSocksServerRespondError));
        EXPECT_EQ(o.text, "Socks server did not respond.");
        EXPECT_FALSE(t.handler.HandlerConnected());
    }
}

TEST(SocksNegotiation, ASilentProxyFailsAfterTheReadTimeoutAndIsClosed)
{
    // Reads what the client sends at each step, answers, and then stays silent.
    const auto silentAfter = [](std::vector<Step> steps) -> ScriptedServer::Script {
        // Unlike Proxy, this script does not look at how much it read, and it does not close the
        // connection at the end. The copy of the steps keeps them alive after the outer lambda has
        // returned.
        return [steps](ScriptedPeer& p) {
            for (const Step& step : steps) {
                p.ReadBytes(step.fromClient.size());
                if (!step.answer.empty()) {
                    p.Send(step.answer);
                }
            }
            // The connection stays open without further data, so only the client's own time limit
            // can end its wait.
            p.NeverAnswer();
        };
    };
    const std::string socks4Request = B({4, 1, 0, 80, 127, 0, 0, 1, 0});
    struct Case
    {
        const char* name;
        TSocksVersion version;
        ScriptedServer::Script script;
    };
    const std::vector<Case> cases = {
        {"SOCKS 4, no reply", svSocks4, silentAfter({{socks4Request, ""}})},
        {"SOCKS 5, no method reply", svSocks5, silentAfter({{kOffer, ""}})},
        {"SOCKS 5, no connect reply", svSocks5,
         silentAfter({{kOffer, B({5, 0})}, {kConnectTarget, ""}})},
    };
    // Short enough to keep the test quick and well below the 10-second socket limit set by
    // ThroughProxy, so that a wait ended by that limit would miss the upper bound below.
    constexpr int kReadTimeout = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThroughProxy t(c.script);
        t.Socks().Version = c.version;
        t.client.ReadTimeout = kReadTimeout;
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = ConnectOutcome(t, c.version == svSocks4 ? "127.0.0.1" : "target.test");
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(o.type, typeid(EIdSocksServerRespondError));
        EXPECT_EQ(o.text, "Socks server did not respond.");
        // The wait must last between 900 and 2000 ms. The lower bound shows that the client really
        // waited and did not fail at once, and the upper one that the timeout was not applied
        // several times over.
        EXPECT_GE(waited, std::chrono::milliseconds(kReadTimeout - 100));
        EXPECT_LT(waited, std::chrono::milliseconds(kReadTimeout + 1000));
        EXPECT_FALSE(t.handler.HandlerConnected());
        EXPECT_TRUE(t.proxy.WaitForClosed(0, 5s)); // the client closed the socket
    }
}

TEST(Socks5, RefusesTextsLongerThanTheirLengthFieldBeforeSendingAnything)
{
    struct Case
    {
        const char* name;
        std::string user;
        std::string password;
        std::string host;
        std::type_index type;
    };
    // One byte holds lengths up to 255. 256 is the first that does not fit and would be written as
    // 0, which would make the proxy read the text itself as the next fields.
    const std::string long256(256, 'x');
    const std::vector<Case> cases = {
        {"host name", "", "", long256, typeid(EIdSocksServerAddressError)},
        {"user name", long256, "b", "target.test", typeid(EIdSocksAuthError)},
        {"password", "a", long256, "target.test", typeid(EIdSocksAuthError)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThroughProxy t(Proxy({}));
        t.Socks().Version = svSocks5;
        t.Socks().Authentication = saUsernamePassword;
        t.Socks().Username = c.user;
        t.Socks().Password = c.password;
        EXPECT_EQ(ConnectOutcome(t, c.host).type, c.type);
        // Not even the method offer may have been sent, so all three lengths have to be checked
        // before the negotiation starts, the login texts included.
        EXPECT_EQ(t.Wire(), "");
    }
}

// ---------------------------------------------------------------------------------------------
// Real proxies on loopback, connecting through them to a scripted target.

// A target that answers "ping" with "pong".
struct PingTarget
{
    // The script runs for each connection, so one target can serve several exchanges, and the
    // tests tell them apart by connection index.
    ScriptedServer server{[](ScriptedPeer& p) {
        if (p.ReadBytes(4) == "ping") {
            p.Send("pong");
        }
        p.Close();
    }};
};

// Connects through the proxy at `proxyPort` to `target` and exchanges ping and pong.
void ExpectPingPong(TIdSocksInfo& settings, std::uint16_t proxyPort, PingTarget& target)
{
    TIdIOHandlerSocket handler;
    // Host and port are set through the handler afterwards, so callers fill in only the version
    // and, where needed, the login.
    handler.SetSocksInfo(&settings);
    handler.SocksInfo()->Host = "127.0.0.1";
    handler.SocksInfo()->Port = proxyPort;
    TIdTCPClient client;
    client.SetIOHandler(&handler);
    client.ReadTimeout = 5000;
    // This is the final target, which the proxy is asked to reach. The proxy's own address stands
    // in the SOCKS settings above.
    client.SetHost("127.0.0.1");
    client.SetPort(target.server.Port());
    // A failure is reported here and not passed on, so the handler is still detached below and the
    // caller can go on with its next case.
    try {
        client.OpenConnection();
        client.WriteText("ping");
        std::string reply(4, '\0');
        client.ReadBytes(reply.data(), 4);
        EXPECT_EQ(reply, "pong");
    } catch (const EIdException& e) {
        ADD_FAILURE() << "through the proxy: " << e.Message();
    }
    client.SetIOHandler(nullptr);
}

TEST(SocksPeers, DanteRelaysSocks4AndSocks5)
{
    if (!RealServer::Available("danted")) {
        GTEST_SKIP() << "danted (package dante-server) is not installed";
    }
    RealServer proxy("danted", "danted.conf", test::DanteConfig(),
                     {"-f", "@DIR@/danted.conf", "-p", "@DIR@/pid"}, "");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::uint16_t port = proxy.Port();

    PingTarget target;
    for (const TSocksVersion version : {svSocks4, svSocks5}) {
        SCOPED_TRACE(version);
        TIdSocksInfo settings;
        settings.Version = version;
        ExpectPingPong(settings, port, target);
    }
    // Each version made its own connection to the target: index 0 came through SOCKS 4 and index 1
    // through SOCKS 5. Exactly "ping" arrived, so no bytes of the negotiation leaked to the
    // target.
    EXPECT_EQ(target.server.Received(0), "ping");
    EXPECT_EQ(target.server.Received(1), "ping");
}

// A target on [::1] that answers "ping" with "pong" on one connection.
class IPv6PingTarget
{
public:
    // Leaves port_ at 0 and starts no thread if any step fails, which is how the test learns that
    // it must be skipped. The zeroed address asks for port 0, so the system picks a free one and
    // getsockname reads it back.
    IPv6PingTarget()
    {
        listenFd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof address;
        if (listenFd_ < 0 ||
            ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 4) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin6_port);
        // Started last, in the body, when the listener is ready and all members exist, including
        // received_, which is declared after the thread. The lambda holds this, so the object must
        // stay in place until the thread has been joined.
        thread_ = std::thread([this] {
            pollfd wait{listenFd_, POLLIN, 0};
            // Gives up after 10 seconds without a connection. Without this limit accept could
            // block for good, and so would the join in Received or in the destructor.
            if (::poll(&wait, 1, 10000) != 1) {
                return;
            }
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            const timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char ping[4];
            std::size_t got = 0;
            // TCP may deliver the four bytes in pieces, so the loop collects them: "pi" and then
            // "ng" take got from 0 to 2 to 4. n starts at 1 only to enter the loop. The end of the
            // stream gives 0 and an error or timeout gives -1, and both stop it without changing
            // got.
            for (ssize_t n = 1; got < sizeof ping && n > 0; got += n > 0 ? n : 0) {
                n = ::recv(fd, ping + got, sizeof ping - got, 0);
            }
            received_.assign(ping, got);
            if (received_ == "ping") {
                ::send(fd, "pong", 4, MSG_NOSIGNAL);
            }
            ::close(fd);
        });
    }
    ~IPv6PingTarget()
    {
        // The join has to come before the close, because the thread still uses listenFd_ in poll
        // and accept. Destroying a std::thread that is still joinable would also terminate the
        // program.
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
    }

    // 0 when [::1] could not be bound.
    std::uint16_t Port() const { return port_; }
    // What the connection brought; read after the object's thread has ended.
    std::string Received()
    {
        // Joining first means that the thread has finished writing received_, so no lock is
        // needed. The call may block until the thread's time limits run out. A second call finds
        // nothing to join and returns the same text.
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string received_;
};

TEST(SocksPeers, DanteReachesAnIPv6TargetBySocks5)
{
    if (!RealServer::Available("danted")) {
        GTEST_SKIP() << "danted (package dante-server) is not installed";
    }
    IPv6PingTarget target;
    if (target.Port() == 0) {
        GTEST_SKIP() << "[::1] cannot be bound on this machine";
    }
    // Dante listens on 127.0.0.1 and goes out on ::1 too.
    std::string config = test::DanteConfig();
    // Each pass replaces the first match only, which is why the same pair is listed twice: after
    // the first pass that line reads "to: 0/0" and no longer matches, so the next pass finds the
    // second one.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"external: 127.0.0.1\n",
                                              "external: 127.0.0.1\nexternal: ::1\n"},
          {"to: 0.0.0.0/0", "to: 0/0"},
          {"to: 0.0.0.0/0", "to: 0/0"}}) {
        const std::size_t at = config.find(from);
        // Stops the test if the shared configuration no longer has the expected text. Otherwise
        // the proxy would run with settings that do not cover IPv6, and the failure would be
        // harder to place.
        ASSERT_NE(at, std::string::npos) << from;
        config.replace(at, from.size(), to);
    }
    RealServer proxy("danted", "danted.conf", config,
                     {"-f", "@DIR@/danted.conf", "-p", "@DIR@/pid"}, "");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();

    TIdIOHandlerSocket handler;
    handler.SocksInfo()->Version = svSocks5;
    handler.SocksInfo()->Host = "127.0.0.1";
    handler.SocksInfo()->Port = proxy.Port();
    TIdTCPClient client;
    client.SetIOHandler(&handler);
    client.ReadTimeout = 5000;
    // The client is given the bracketed form, so this also checks that a real proxy accepts the
    // 16-byte address made from it.
    client.SetHost("[::1]");
    client.SetPort(target.Port());
    try {
        client.OpenConnection();
        client.WriteText("ping");
        std::string reply(4, '\0');
        client.ReadBytes(reply.data(), 4);
        EXPECT_EQ(reply, "pong");
    } catch (const EIdException& e) {
        ADD_FAILURE() << "through dante to [::1]: " << e.Message();
    }
    client.SetIOHandler(nullptr);
    // Waits for the target's thread to end before it compares, so the result does not depend on
    // timing.
    EXPECT_EQ(target.Received(), "ping");
}

TEST(SocksPeers, MicrosocksRelaysSocks5WithAndWithoutPassword)
{
    if (!RealServer::Available("microsocks")) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    // Declared outside the block below so that it outlives the first proxy and numbers its
    // connections across both of them.
    PingTarget target;
    {
        RealServer proxy("microsocks", "", "", {"-i", "127.0.0.1", "-p", "@PORT@"}, "");
        ASSERT_TRUE(proxy.Running()) << proxy.Error();
        TIdSocksInfo settings;
        settings.Version = svSocks5;
        ExpectPingPong(settings, proxy.Port(), target);
    }

    RealServer proxy("microsocks", "", "",
                     {"-i", "127.0.0.1", "-p", "@PORT@", "-u", "alice", "-P", "s3cret"}, "");
    ASSERT_TRUE(proxy.Running()) << proxy.Error();
    const std::uint16_t port = proxy.Port();
    TIdSocksInfo settings;
    settings.Version = svSocks5;
    settings.Authentication = saUsernamePassword;
    settings.Username = "alice";
    settings.Password = "s3cret";
    ExpectPingPong(settings, port, target);
    // Index 1 is the login with the right password, as index 0 was the exchange through the first
    // proxy without one.
    EXPECT_EQ(target.server.Received(1), "ping");

    // A wrong password, and no password at all, are refused by the proxy.
    struct Case
    {
        TSocksAuthentication auth;
        std::string password;
        std::type_index type;
    };
    // The two rows fail at different stages. The wrong password gets as far as the login and is
    // refused there. Without authentication the client offers only method 0, which this proxy does
    // not accept, so it already fails at the choice of method.
    for (const Case& c :
         std::vector<Case>{{saUsernamePassword, "wrong", typeid(EIdSocksAuthError)},
                           {saNoAuthentication, "", typeid(EIdSocksAuthMethodError)}}) {
        SCOPED_TRACE(c.password);
        TIdIOHandlerSocket handler;
        handler.SocksInfo()->Version = svSocks5;
        handler.SocksInfo()->Host = "127.0.0.1";
        handler.SocksInfo()->Port = port;
        handler.SocksInfo()->Authentication = c.auth;
        handler.SocksInfo()->Username = "alice";
        handler.SocksInfo()->Password = c.password;
        TIdTCPClient client;
        client.SetIOHandler(&handler);
        client.SetHost("127.0.0.1");
        client.SetPort(target.server.Port());
        // Stays typeid(void) if the connect succeeds, which matches neither expected type and so
        // fails the comparison.
        std::type_index raised = typeid(void);
        try {
            client.OpenConnection();
        } catch (const EIdException& e) {
            raised = typeid(e);
        }
        EXPECT_EQ(raised, c.type);
        client.SetIOHandler(nullptr);
    }
    // Counts only the two successful exchanges. Both refused attempts must have ended at the
    // proxy, without a connection to the target.
    EXPECT_EQ(target.server.ConnectionCount(), 2);
}

} // namespace
} // namespace hostrix
