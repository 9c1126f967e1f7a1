// The probes of a TLS port. The TLS stack is told from the structure of what it answers to
// ClientHellos written as raw bytes (extension order of a ServerHello and of a
// HelloRetryRequest, the alert to a malformed hello, whether TLS 1.3 is spoken), never from
// the cipher it picks, which is configuration. One real handshake through the TLS handler
// offers ALPN "h2,http/1.1"; the HTTP probes then run over TLS, with the certificate checks
// of a query.
#pragma once

#include "IdProbeSet.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {

class TIdAddressMap;
class TIdSSLIOHandlerSocket;
class TIdSSLSession;
class TIdTCPClient;
class TIdTCPConnection;
struct TIdSSLConnectionInfo;

// How the probes of a TLS port make their handshakes: the trust settings of a query
// (TIdSSLIOHandlerSocket's CAFile, CAPath, VerifyPeer) and the ALPN protocols offered.
struct TIdProbeTls
{
    std::string CAFile;
    std::string CAPath;
    bool VerifyPeer = true;
    std::vector<std::string> Alpn;
    // A session of an earlier probe of the same port whose checks passed, resumed by the
    // handshakes (not owned; null: full handshakes). Its handshake offered TLS 1.3, as a
    // query's does: a TLS 1.2 session tells that the server speaks no 1.3, and is resumed
    // with TLS 1.2 alone.
    const TIdSSLSession* Resume = nullptr;
    // The key exchange groups of the probes' handshakes (TIdSSLIOHandlerSocket::Groups), fixed
    // so that what they cost and what they see does not hang on the machine's OpenSSL
    // configuration; X25519 first, the cheapest key share. The query keeps the system's.
    std::string Groups = "X25519:P-256:P-384:P-521";
};

// A ClientHello written as bytes; "@SNI@" is never in it: the server name is added per host.
struct TIdTlsHelloProbe
{
    std::string Name;
    bool Tls13;     // offers TLS 1.3 (supported_versions) besides 1.2
    bool KeyShare;  // sends an X25519 key share (without: the server must ask again)
    bool BadLength; // the extensions' length is one byte longer than what follows
};

// The fixed set of raw ClientHellos, in the order they run.
const std::vector<TIdTlsHelloProbe>& TlsHelloProbes();

// The record bytes of a probe's ClientHello for `AHost` (a name goes into SNI, an address
// does not, RFC 6066 section 3).
std::string TlsHelloBytes(const TIdTlsHelloProbe& AProbe, const std::string& AHost);

// What the first flight of a server says about its stack.
struct TIdServerFlight
{
    // "hello", "retry" (a HelloRetryRequest), "alert", "other" (bytes that are no TLS
    // records) or "cut" (the first handshake message did not come whole).
    std::string Kind = "cut";
    std::string RecordVersion;    // of the first record, 4 hex digits ("0303")
    std::string Version;          // chosen: supported_versions, else the legacy version
    std::vector<int> Extensions;  // of the ServerHello, in their order
    bool SessionIdEchoed = false; // the legacy session id came back
    std::string Alert;            // "level:description" of an alert
    // The rest of the server's first flight, as records: after a TLS 1.3 ServerHello the
    // record types up to the first encrypted one ("20,23s": a change_cipher_spec, then an
    // encrypted record under 256 bytes; "b" for a larger one, which holds the certificate);
    // after a TLS 1.2 ServerHello the handshake message types up to ServerHelloDone, "|"
    // between records ("2,11|12|14").
    std::string Flight;
    bool Complete = false; // enough bytes came to tell the above
};

// Reads the server's bytes of a hello probe; never raises.
TIdServerFlight ParseServerFlight(const std::string& ARaw);

// One probe of raw bytes: connects to `AHost`:`APort` (through TLS with `ATls`, whose
// checks are made but whose failure is left to the caller through `AInfo`), sends
// `ARequest` and reads until `AComplete` says the reply is whole, the peer closes, or
// `ATimeout` ms have passed since the connect (each wait and the whole read). With `AInfo`
// the facts of the TLS session are stored there, and `ABeforeSend` may replace the request
// once they are known (an empty text sends nothing). With `AKeepSession` the session is kept
// there at the end when it can be resumed and its checks passed. Never raises for what the
// server does.
TIdProbeReply
RunRawProbe(const std::string& AName, const std::string& ARequest, const std::string& AHost,
            int APort, int ATimeout, const TIdAddressMap* AAddressMap, const TIdProbeTls* ATls,
            const std::function<bool(const std::string&)>& AComplete,
            TIdSSLConnectionInfo* AInfo = nullptr,
            const std::function<std::string(const TIdSSLConnectionInfo&)>& ABeforeSend = nullptr,
            std::unique_ptr<TIdSSLSession>* AKeepSession = nullptr);

// Gives `AClient` a TLS handler (owned by the client) made the way probes make their
// handshakes: `ATls`'s trust settings, ALPN, groups and session, resumption with the session's
// version alone, no close_notify (a probe resets its connection). `AVerifyPeer` false: the
// checks are made all the same, and the caller decides from ConnectionInfo.
TIdSSLIOHandlerSocket* AttachProbeTls(TIdTCPClient& AClient, const TIdProbeTls& ATls,
                                      bool AVerifyPeer);

// Sends the connection's writes at once (TCP_NODELAY). After a resumed handshake the client's
// Finished is the last thing the server got; with Nagle's algorithm the request would wait
// for its ACK, which the server delays (40 ms on Linux).
void SendWithoutDelay(TIdTCPConnection& AConnection);

// Runs one raw ClientHello probe (plain TCP) and stops once its first flight is read.
TIdProbeReply RunTlsHelloProbe(const TIdTlsHelloProbe& AProbe, const std::string& AHost, int APort,
                               int ATimeout = DefaultProbeTimeout,
                               const TIdAddressMap* AAddressMap = nullptr);

// The plain-HTTP request sent to the TLS port: what a server says to a client that speaks no
// TLS.
const TIdProbe& PlainHttpToTlsProbe();

} // namespace hostrix
