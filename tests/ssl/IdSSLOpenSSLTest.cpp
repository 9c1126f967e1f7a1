// The TLS I/O handler on a TCP client, against nginx serving TLS on loopback and scripted
// peers in front of it.
#include "ssl/IdSSLOpenSSL.h"

#include "core/DateTime.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "support/ScriptedServer.h"
#include "support/TlsHandshakeServer.h"
#include "support/TlsNginx.h"
#include "tcp/IdTCPClient.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::ScriptedPeer;
using test::ScriptedServer;
using test::TestCertificates;
using test::TlsNginx;

// A TCP client with a TLS handler that trusts the test CA.
struct TlsClient
{
    // Nothing is connected here and pass-through stays on. A test picks the moment of the
    // handshake: SetPassThrough(false) before OpenConnection makes it part of the connect, and
    // after it the handshake runs over the open connection.
    explicit TlsClient(std::uint16_t port, const std::string& host = "127.0.0.1")
    {
        tls = TComponent::Create<TIdSSLIOHandlerSocket>(client);
        // A test that needs other trust settings overwrites this before its handshake.
        tls->CAFile = TestCertificates::Get().CaFile;
        // The lambda holds the address of this object, so a TlsClient has to stay where it was
        // built.
        tls->OnStatus = [this](TIdComponent*, TIdStatus, const std::string& text) {
            statuses.push_back(text);
        };
        client.SetIOHandler(tls);
        client.SetHost(host);
        client.SetPort(port);
        // A reply that never comes ends in EIdReadTimeout instead of a hanging test.
        client.ReadTimeout = 5000;
    }

    // Sends a HEAD request that asks the server to close, and gives the status line.
    std::string Head()
    {
        // "Connection: close" lets callers read on to the server's close without knowing a length.
        // A HEAD reply has no body, so after the status line only header lines and the blank line
        // are left to read.
        client.WriteText("HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        return client.ReadTextLine();
    }

    TIdTCPClient client;
    TIdSSLIOHandlerSocket* tls = nullptr;
    // Status texts in the order they arrived, so back() is the last step reported.
    std::vector<std::string> statuses;
};

// The other tests build on these defaults: a handshake verifies the peer unless a test switches
// VerifyPeer off.
TEST(SSLIOHandler, PassThroughIsOnUntilSwitchedOff)
{
    TIdSSLIOHandlerSocket tls;
    EXPECT_TRUE(tls.PassThrough());
    EXPECT_TRUE(tls.VerifyPeer);
    EXPECT_FALSE(tls.TLSActive());
    // A switch on a handler without a connection only sets the mode.
    tls.SetPassThrough(false);
    EXPECT_FALSE(tls.PassThrough());
    EXPECT_FALSE(tls.TLSActive());
}

TEST(SSLIOHandler, PassThroughCarriesPlainBytes)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        // The peer answers after all five bytes of "hello" are in, so once the client has "world"
        // the check of Received() does not race with the peer.
        peer.ReadBytes(5);
        peer.Send("world\n");
    });
    TIdTCPClient client;
    auto* tls = TComponent::Create<TIdSSLIOHandlerSocket>(client);
    client.SetIOHandler(tls);
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.ReadTimeout = 5000;
    client.OpenConnection();
    client.WriteText("hello");
    EXPECT_EQ(client.ReadTextLine(), "world");
    EXPECT_FALSE(tls->TLSActive());
    EXPECT_EQ(server.Received(), "hello");
}

// Pass-through is switched off before the connect, so OpenConnection returns with the handshake
// already done and TLSActive() can be checked at once.
TEST(SSLIOHandler, HandshakeReadWriteAndThePeersCloseOverTLS)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    // The page behind "/", which the 200 status expected below rests on.
    nginx.WriteFile("index.html", "index\n");
    TlsClient c(nginx.TlsPort);
    c.tls->SetPassThrough(false);
    c.client.OpenConnection(5000);
    ASSERT_TRUE(c.tls->TLSActive());
    // The test never set PeerHost: the connect took it from the client's host, and it is the name
    // the certificate is checked against.
    EXPECT_EQ(c.tls->PeerHost, "127.0.0.1");
    // Which of the two versions is agreed depends on the OpenSSL and nginx in use, so either one
    // passes.
    EXPECT_TRUE(c.tls->ProtocolName() == "TLSv1.3" || c.tls->ProtocolName() == "TLSv1.2")
        << c.tls->ProtocolName();
    EXPECT_FALSE(c.tls->CipherName().empty());
    // The handshake's progress went out as status texts.
    ASSERT_GE(c.statuses.size(), 3u);
    bool handshakeStatus = false;
    for (const std::string& text : c.statuses) {
        // rfind with position 0 tests for a prefix. Other status texts, such as those of the TCP
        // connect, may stand in the list too.
        handshakeStatus = handshakeStatus || text.rfind("SSL status: \"", 0) == 0;
    }
    EXPECT_TRUE(handshakeStatus);
    EXPECT_EQ(c.statuses.back(), "SSL status: \"SSL negotiation finished successfully\"");

    EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
    std::string line;
    // Reads the header lines up to the blank one. With no body after it, the next read meets the
    // server's close and nothing else.
    do {
        line = c.client.ReadTextLine();
    } while (!line.empty());
    // nginx ends the TLS session and the connection: that reads as a graceful close.
    EXPECT_THROW(c.client.ReadTextLine(), EIdConnClosedGracefully);
    EXPECT_FALSE(c.client.IsConnected());
}

TEST(SSLIOHandler, ReadTimeoutLimitsEachWaitForDecryptedBytes)
{
    // The handshake completes, then nothing more comes.
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    TlsClient c(nginx.TlsPort);
    // Shorter than the 5000 set by TlsClient, since this test has to sit through the whole wait.
    c.client.ReadTimeout = 300;
    c.tls->SetPassThrough(false);
    c.client.OpenConnection(5000);
    // No request was sent, so nginx has nothing to answer. A TLS 1.3 server may still send session
    // tickets after the handshake; they carry no application data, and the read has to time out
    // all the same.
    EXPECT_THROW(c.client.ReadTextLine(), EIdReadTimeout);
    // An explicit time-out that passes gives an empty line instead.
    EXPECT_EQ(c.client.ReadTextLine("\n", 100), "");
    EXPECT_TRUE(c.client.LastLineTimedOut);
    // Neither kind of time-out closes the connection.
    EXPECT_TRUE(c.client.IsConnected());
}

// The way protocols upgrade a clear connection: talk in clear first, then switch to TLS on the
// same socket.
TEST(SSLIOHandler, SwitchedOffOnAnOpenConnectionTheHandshakeRunsOverIt)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    const std::uint16_t target = nginx.TlsPort;
    // A greeting in clear, then the scripted peer carries the bytes to nginx's TLS port.
    ScriptedServer relay([target](ScriptedPeer& peer) {
        peer.Send("READY\r\n");
        peer.Relay(target);
    });
    TlsClient c(relay.Port());
    c.client.OpenConnection(5000);
    EXPECT_EQ(c.client.ReadTextLine(), "READY");
    EXPECT_FALSE(c.tls->TLSActive());
    // On an open connection the switch itself runs the handshake and returns when it is done; a
    // failure would be thrown from here, not from OpenConnection.
    c.tls->SetPassThrough(false);
    ASSERT_TRUE(c.tls->TLSActive());
    EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
    // Only TLS records went through the relay: a handshake record first, no request text.
    const std::string received = relay.Received();
    ASSERT_GE(received.size(), 3u);
    // 0x16 is the record type for a handshake and 0x03 the major version byte, as at the start of
    // a ClientHello. The relay's own "READY" is not in the record, which holds what the client
    // sent.
    EXPECT_EQ(received.substr(0, 2), "\x16\x03");
    EXPECT_EQ(received.find("HEAD"), std::string::npos);

    // Back to pass-through: the session cannot go on in clear, so the connection ends.
    c.tls->SetPassThrough(true);
    EXPECT_FALSE(c.tls->TLSActive());
    EXPECT_FALSE(c.client.IsConnected());
}

// The intercept and the work events sit above the encryption: they must see the request and reply
// as text, with the sizes of the text and not of the TLS records.
TEST(SSLIOHandler, InterceptsAndWorkEventsSeeThePlainBytes)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    TlsClient c(nginx.TlsPort);
    TIdConnectionIntercept intercept;
    std::string sent;
    std::string received;
    intercept.OnSend = [&](TIdConnectionIntercept*, TStream* s) {
        sent += s->ReadString(s->Size());
    };
    intercept.OnReceive = [&](TIdConnectionIntercept*, TStream* s) {
        received += s->ReadString(s->Size());
    };
    c.client.SetIntercept(&intercept);
    std::int64_t readWork = 0;
    c.client.OnWork = [&](TIdComponent*, TWorkMode mode, std::int32_t count) {
        if (mode == wmRead) {
            // The latest count replaces the one before and is not added to it, because the events
            // report a running total.
            readWork = count;
        }
    };
    c.tls->SetPassThrough(false);
    c.client.OpenConnection(5000);
    EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
    // The rest of the reply, up to the server's TLS close, is counted as read work.
    const std::string rest = c.client.ReadUntilClosed();
    // The status line was taken by Head(), so the rest holds the header lines and the blank line
    // that ends them.
    EXPECT_NE(rest.find("\r\n\r\n"), std::string::npos) << rest;
    EXPECT_EQ(sent, "HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    // ReadTextLine drops the line end, so "\r\n" is put back before comparing with the raw bytes
    // the intercept saw.
    EXPECT_EQ(received, "HTTP/1.1 200 OK\r\n" + rest);
    // The 17 bytes of "HTTP/1.1 200 OK\r\n" were read as a line before and are not part of this
    // count.
    EXPECT_EQ(readWork, static_cast<std::int64_t>(rest.size()));
    // The intercept is declared after the client and so destroyed before it; detaching it keeps
    // the client from holding a pointer to a dead object.
    c.client.SetIntercept(nullptr);
}

TEST(SSLIOHandler, AWholeFileSendGoesThroughTLS)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    const std::uint16_t target = nginx.TlsPort;
    ScriptedServer relay([target](ScriptedPeer& peer) { peer.Relay(target); });
    const std::string file = nginx.Www() + "/request.txt";
    // The temporary stream is closed at the end of this statement, so the whole request is on disk
    // before the file is sent.
    std::ofstream(file) << "HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    TlsClient c(relay.Port());
    c.tls->SetPassThrough(false);
    c.client.OpenConnection(5000);
    c.client.WriteFileContents(file, true);
    EXPECT_EQ(c.client.ReadTextLine(), "HTTP/1.1 200 OK");
    // A file handed straight to the socket would go out in clear, and the relay would then have
    // recorded "HEAD".
    EXPECT_EQ(relay.Received().find("HEAD"), std::string::npos);
}

TEST(SSLIOHandler, VerificationSettings)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    const TestCertificates& certs = TestCertificates::Get();
    // A folder of one's own, hashed as OpenSSL looks certificates up.
    const std::string folder = certs.Dir + "/trusted";
    std::filesystem::create_directories(folder);
    // Overwriting lets the test run again when the folder is left from an earlier round.
    std::filesystem::copy_file(certs.CaFile, folder + "/ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    // A CA folder is searched by file names made from a hash of the subject. Rehash creates those
    // names; ca.pem alone would not be found.
    ASSERT_EQ(std::system(("openssl rehash " + folder + " >/dev/null 2>&1").c_str()), 0);

    struct Case
    {
        const char* name;
        std::string caFile;
        std::string caPath;
        bool verify;
        std::uint16_t port;
        const char* failure; // second line of the refusal; null when the connect succeeds
    };
    // With both caFile and caPath empty the system's store decides, which is why the first case
    // fails. The last two cases connect to servers whose certificates would be refused if
    // VerifyPeer were on.
    const std::vector<Case> cases = {
        {"system store does not know the test CA", "", "", true, nginx.TlsPort,
         "unable to get local issuer certificate"},
        {"CA folder", "", folder, true, nginx.TlsPort, nullptr},
        {"expired certificate", certs.CaFile, "", true, nginx.ExpiredPort,
         "certificate has expired"},
        {"verification skipped explicitly", "", "", false, nginx.UnknownIssuerPort, nullptr},
        {"skipping also skips the name", "", "", false, nginx.OtherNamePort, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TlsClient c(k.port);
        // Assigned even when empty, to take away the test CA that TlsClient has set; otherwise the
        // system store and CA folder cases would pass or fail for the wrong reason.
        c.tls->CAFile = k.caFile;
        c.tls->CAPath = k.caPath;
        c.tls->VerifyPeer = k.verify;
        c.tls->SetPassThrough(false);
        if (k.failure == nullptr) {
            c.client.OpenConnection(5000);
            EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
            continue;
        }
        try {
            c.client.OpenConnection(5000);
            // ADD_FAILURE records the failure and goes on, so one bad case does not hide the ones
            // after it.
            ADD_FAILURE() << "no exception";
        } catch (const EIdOSSLConnectError& e) {
            // The message has two lines: the fixed text, then OpenSSL's reason. The expired case
            // gives "Error connecting with SSL.\ncertificate has expired".
            EXPECT_EQ(e.Message(), std::string("Error connecting with SSL.\n") + k.failure);
        }
        EXPECT_FALSE(c.tls->TLSActive());
        // A refused certificate ends the TCP connection too, so no caller can go on in clear over
        // it.
        EXPECT_FALSE(c.client.IsConnected());
    }
}

TEST(SSLIOHandler, AMissingCAFileCannotBeLoaded)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    TlsClient c(nginx.TlsPort);
    c.tls->CAFile = TestCertificates::Get().Dir + "/no-such-file.pem";
    c.tls->SetPassThrough(false);
    // A CA file that cannot be loaded has its own exception type, apart from the
    // EIdOSSLConnectError of a failed verification. Another type would leave this block and fail
    // the test.
    try {
        c.client.OpenConnection(5000);
        FAIL() << "no exception";
    } catch (const EIdOSSLLoadingRootCertError& e) {
        // Only the start is compared; the text after it may vary.
        EXPECT_EQ(e.Message().rfind("Could not load root certificate.", 0), 0u) << e.Message();
    }
    EXPECT_FALSE(c.client.IsConnected());
}

TEST(SSLIOHandler, AVerifyingHandshakeWithoutANameFailsBeforeItStarts)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    // The certificate is for other.example, from the trusted CA: only a name check refuses it.
    const std::uint16_t target = nginx.OtherNamePort;
    // "." counts as no name as well: nothing is left of it once the trailing dot is dropped.
    for (const char* name : {"", "."}) {
        SCOPED_TRACE(std::string("PeerHost '") + name + "'");
        ScriptedServer relay([target](ScriptedPeer& peer) { peer.Relay(target); });
        TlsClient c(relay.Port());
        c.client.OpenConnection(5000);
        // Set after the connect, because a connect can fill in PeerHost from the client's host.
        c.tls->PeerHost = name;
        try {
            c.tls->SetPassThrough(false);
            ADD_FAILURE() << "no exception";
        } catch (const EIdOSSLConnectError& e) {
            EXPECT_EQ(e.Message(), "Error connecting with SSL.\n"
                                   "No host name to verify the certificate against.");
        }
        EXPECT_FALSE(c.tls->TLSActive());
        EXPECT_FALSE(c.client.IsConnected());
        // An empty record proves little while the relay is still running, so it is stopped first.
        relay.Stop();
        // Not even a ClientHello left.
        EXPECT_EQ(relay.Received(), "");
    }

    // Without verification the handshake runs, without SNI, and the facts say that the
    // certificate would not have passed.
    ScriptedServer relay([target](ScriptedPeer& peer) { peer.Relay(target); });
    TlsClient c(relay.Port());
    // Has to be off before SetPassThrough(false), which runs the handshake at once and would
    // refuse the empty name.
    c.tls->VerifyPeer = false;
    c.client.OpenConnection(5000);
    c.tls->PeerHost.clear();
    c.tls->SetPassThrough(false);
    ASSERT_TRUE(c.tls->TLSActive());
    // The checks are still made with VerifyPeer off; their result is reported here instead of
    // ending the connection.
    EXPECT_FALSE(c.tls->ConnectionInfo().Verified);
    EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
    c.client.ReadUntilClosed();
    // The line starts with the server name the client sent; nginx logs "-" for an empty value, so
    // no SNI was sent. The next test finds "localhost" in the same place.
    EXPECT_EQ(nginx.AccessLog(1), "- \"HEAD / HTTP/1.1\"\n");
}

TEST(SSLIOHandler, NamesAreSentAndCheckedWithoutTheirTrailingDot)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    // A plain connection first, as under a tunnel, so that no name has to be resolved.
    TlsClient c(nginx.TlsPort);
    c.client.OpenConnection(5000);
    // The dot marks a fully qualified name. Certificates and SNI carry names without it, so it has
    // to go for both: Verified shows the check, the access log the name sent.
    c.tls->PeerHost = "localhost.";
    c.tls->SetPassThrough(false);
    EXPECT_TRUE(c.tls->ConnectionInfo().Verified);
    EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
    c.client.ReadUntilClosed();
    EXPECT_EQ(nginx.AccessLog(1), "localhost \"HEAD / HTTP/1.1\"\n");

    // The dot opens no other name.
    TlsClient other(nginx.OtherNamePort);
    other.client.OpenConnection(5000);
    other.tls->PeerHost = "localhost.";
    try {
        // This server's certificate is for other.example. Dropping the dot turns "localhost." into
        // "localhost", which still does not match.
        other.tls->SetPassThrough(false);
        ADD_FAILURE() << "no exception";
    } catch (const EIdOSSLConnectError& e) {
        EXPECT_EQ(e.Message(), "Error connecting with SSL.\nhostname mismatch");
    }
}

TEST(SSLIOHandler, ConnectionInfoTellsWhatOpensslSaysOfTheCertificate)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    const TestCertificates& certs = TestCertificates::Get();
    // A handler that never connected gives empty facts and does not throw.
    EXPECT_EQ(TIdSSLIOHandlerSocket().ConnectionInfo().Version, "");

    struct Case
    {
        const char* name;
        std::uint16_t port;
        // The certificate file that the server on this port presents; the openssl tool reads it to
        // give the expected values.
        std::string file;
        std::string host;
        bool verify;
        bool verified;
    };
    // "verify" is the setting and "verified" the outcome, which do not depend on each other: the
    // second case skips verification and still reports true. All these certificates have the
    // commonName "localhost", yet the last two fail for the host "localhost", so the commonName
    // does not count as a name match.
    const std::vector<Case> cases = {
        {"verified", nginx.TlsPort, certs.Server, "127.0.0.1", true, true},
        {"not verified but would pass", nginx.TlsPort, certs.Server, "localhost", false, true},
        {"expired", nginx.ExpiredPort, certs.Expired, "127.0.0.1", false, false},
        {"unknown CA", nginx.UnknownIssuerPort, certs.UnknownIssuer, "127.0.0.1", false, false},
        {"other name", nginx.OtherNamePort, certs.OtherName, "localhost", false, false},
        {"commonName only", nginx.NoAltNamePort, certs.NoAltName, "localhost", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const test::OpensslFacts expected = test::ReadWithOpenssl(k.file);
        ASSERT_EQ(expected.Error, "");
        TlsClient c(k.port);
        c.tls->VerifyPeer = k.verify;
        c.client.OpenConnection(5000);
        c.tls->PeerHost = k.host;
        c.tls->SetPassThrough(false);
        const TIdSSLConnectionInfo info = c.tls->ConnectionInfo();
        EXPECT_EQ(info.Version, c.tls->ProtocolName());
        EXPECT_EQ(info.Cipher, c.tls->CipherName());
        // No protocols were offered, so the server has none to choose.
        EXPECT_EQ(info.Alpn, "");
        EXPECT_EQ(info.Subject, expected.Subject);
        EXPECT_EQ(info.Issuer, expected.Issuer);
        EXPECT_EQ(info.SubjectAltNames, expected.AltNames);
        // The times are turned into the same text form as the tool's facts before they are
        // compared.
        EXPECT_EQ(FormatUtcIso8601(info.NotBefore), expected.NotBefore);
        EXPECT_EQ(FormatUtcIso8601(info.NotAfter), expected.NotAfter);
        EXPECT_EQ(info.SerialNumber, expected.Serial);
        EXPECT_EQ(info.Sha256, expected.Sha256);
        EXPECT_EQ(info.SubjectCommonName, "localhost");
        EXPECT_EQ(info.Verified, k.verified);
    }
}

// ALPN is offered only when asked for; the server's choice is in ConnectionInfo, and after
// "h2" the server speaks HTTP/2 (its first frame is SETTINGS, RFC 9113 section 3.4).
TEST(SSLIOHandler, AlpnOffersTheProtocolsGivenAndTellsTheChoice)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    struct Case
    {
        const char* name;
        std::vector<std::string> offered;
        const char* chosen;
    };
    const Case cases[] = {
        {"none offered", {}, ""},
        {"h2 first", {"h2", "http/1.1"}, "h2"},
        {"http/1.1 only", {"http/1.1"}, "http/1.1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TlsClient c(nginx.TlsPort);
        // The offer travels in the ClientHello, so it has to be set before the handshake runs.
        c.tls->AlpnProtocols = k.offered;
        c.tls->SetPassThrough(false);
        c.client.OpenConnection(5000);
        EXPECT_EQ(c.tls->ConnectionInfo().Alpn, k.chosen);
        if (std::string(k.chosen) == "h2") {
            // An HTTP/2 client opens with this fixed preface, followed by a SETTINGS frame of its
            // own.
            c.client.WriteText("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
            // An empty SETTINGS frame: three length bytes of 0, type 4, flags 0 and four bytes for
            // stream 0. The size is passed because the literal contains zero bytes.
            c.client.WriteBytes("\0\0\0\4\0\0\0\0\0", 9, true);
            unsigned char head[9] = {};
            c.client.ReadBytes(head, 9);
            // The server's frame header has the same layout: byte 3 is the type, and bytes 5 to 8
            // are the stream, whose OR is 0 only when all four are 0.
            EXPECT_EQ(head[3], 4) << "frame type";
            EXPECT_EQ(head[5] | head[6] | head[7] | head[8], 0) << "stream";
        } else {
            EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
        }
    }
    // A name the wire cannot carry ends the connect before any byte of TLS is sent.
    for (const std::string& bad : {std::string(), std::string(256, 'a')}) {
        TlsClient c(nginx.TlsPort);
        // ALPN puts one length byte before each name, so a name has 1 to 255 bytes; 0 and 256 lie
        // just outside. The valid "h2" in front shows that one bad name refuses the whole list.
        c.tls->AlpnProtocols = {"h2", bad};
        c.tls->SetPassThrough(false);
        try {
            c.client.OpenConnection(5000);
            ADD_FAILURE() << "connected with an ALPN name of " << bad.size() << " bytes";
        } catch (const EIdOSSLConnectError& e) {
            EXPECT_NE(std::string(e.what()).find(RSOSSLBadAlpnProtocol), std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(c.tls->TLSActive());
    }
}

// A session taken from one connection is resumed by the next ones to the same server, which
// keep the first one's checks; without it every handshake is a full one. A resumed
// connection that the server ends first (no close_notify goes back) leaves it resumable.
TEST(SSLIOHandler, ASessionIsResumedWhenOffered)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    nginx.WriteFile("index.html", "index\n");
    // Declared outside the loop because it must outlive the connections that use it: ResumeSession
    // takes a plain pointer and the test stays the owner.
    std::unique_ptr<TIdSSLSession> session;
    // Round 0 makes a full handshake and takes the session, round 1 offers none and is full again,
    // round 2 resumes and reads to the server's close, and round 3 shows that the same session
    // still resumes after that.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TlsClient c(nginx.TlsPort);
        c.tls->ResumeSession = round >= 2 ? session.get() : nullptr;
        c.tls->SetPassThrough(false);
        c.client.OpenConnection(5000);
        EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
        const TIdSSLConnectionInfo info = c.tls->ConnectionInfo();
        EXPECT_EQ(info.Resumed, round >= 2);
        // A resumed handshake brings no new certificate, so the verification result and the
        // certificate's facts have to come from the session.
        EXPECT_TRUE(info.Verified) << info.VerifyFailure;
        EXPECT_EQ(info.SubjectCommonName, "localhost");
        if (round == 0) {
            // Taken after the reply has been read: in TLS 1.3 the tickets for resumption come
            // after the handshake and are only processed by a read.
            session = c.tls->ResumableSession();
            ASSERT_NE(session, nullptr);
        }
        if (round == 2) {
            try {
                // Ends through the exception for the server's close. A time-out is not caught here
                // and would fail the test.
                for (;;) {
                    c.client.ReadTextLine();
                }
            } catch (const EIdConnClosedGracefully&) {
            }
        }
    }
    // Without a session there is none to take.
    TIdSSLIOHandlerSocket idle;
    EXPECT_EQ(idle.ResumableSession(), nullptr);
}

// Groups puts its first group in the key share; a list OpenSSL refuses keeps the system's.
TEST(SSLIOHandler, GroupsChooseTheKeyShareOffered)
{
    test::TlsHandshakeServer server;
    ASSERT_EQ(server.Error(), "");
    struct Case
    {
        const char* groups;
        const char* agreed; // null: the same as without Groups
    };
    // The first case must stay first and without Groups: its result is the baseline for the cases
    // with null. "prime256v1" is OpenSSL's name for P-256.
    const Case cases[] = {{"", nullptr},
                          {"P-256:X25519", "prime256v1"},
                          {"X25519:P-256", "X25519"},
                          {"no-such-group", nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.groups);
        TlsClient c(server.Port());
        c.tls->Groups = k.groups;
        c.tls->SetPassThrough(false);
        c.client.OpenConnection(5000);
        EXPECT_EQ(c.Head(), "HTTP/1.1 200 OK");
    }
    const std::vector<test::TlsHandshake> handshakes = server.Handshakes();
    // The server records one handshake per connection, in order, so entry i belongs to case i. The
    // size is checked before anything is indexed.
    ASSERT_EQ(handshakes.size(), std::size(cases));
    const std::string systems = handshakes[0].Group;
    for (std::size_t i = 1; i < handshakes.size(); ++i) {
        SCOPED_TRACE(cases[i].groups);
        // For "no-such-group" this expects the group of handshake 0: a refused list neither fails
        // the connect nor changes the offer.
        EXPECT_EQ(handshakes[i].Group, cases[i].agreed != nullptr ? cases[i].agreed : systems);
    }
}

TEST(SSLIOHandler, CAFileProblemTellsWhyAFileHoldsNoCertificate)
{
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_EQ(certs.Error, "");
    const std::string empty = certs.Dir + "/empty.pem";
    const std::string text = certs.Dir + "/text.pem";
    // Opening the stream creates the empty file. The call to flush() makes this an expression;
    // without it the line would declare a new variable named empty.
    std::ofstream(empty).flush();
    std::ofstream(text) << "not a certificate\n";
    // An empty result means that the file can be used.
    EXPECT_EQ(TIdSSLIOHandlerSocket::CAFileProblem(certs.CaFile), "");
    // An empty file, plain text, a PEM file that holds a key but no certificate, a missing file
    // and a folder: each has to give a reason.
    for (const std::string& file :
         {empty, text, certs.Key, certs.Dir + "/missing.pem", certs.Dir}) {
        SCOPED_TRACE(file);
        const std::string problem = TIdSSLIOHandlerSocket::CAFileProblem(file);
        EXPECT_NE(problem, "");
        // The reason has to stay on one line, so line breaks in it count as a failure.
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
}

} // namespace
} // namespace hostrix
