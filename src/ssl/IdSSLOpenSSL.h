/// @file
/// TLS over OpenSSL 3: the I/O handler that runs the client side of TLS over its socket.
///
/// With PassThrough on it is the plain socket handler. Switched off, every byte of the
/// connection goes through TLS: before the first connect it makes the connect end with the
/// TLS handshake; on an open connection (a CONNECT tunnel that stands, for example) it runs
/// the handshake at once over the bytes already flowing.
///
/// Safe by default: TLS 1.2 or newer, the server name sent with SNI, the chain verified
/// against the system's trust store (or CAFile / CAPath), and the certificate checked
/// against the host name or dotted address (its subjectAltName only: a certificate without one
/// matches no name). Only VerifyPeer = false turns verification off.
#pragma once

#include "../tcp/IdIOHandlerSocket.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct x509_store_ctx_st;

namespace hostrix {

/// A TLS session kept for resuming it on a later connection to the same server and name
/// (RFC 8446 section 2.2, RFC 5077): the resumed handshake skips the certificate and the
/// server's signature, and keeps the checks the first one passed.
class TIdSSLSession
{
public:
    explicit TIdSSLSession(ssl_session_st* ASession) : session_(ASession) {}
    ~TIdSSLSession();
    TIdSSLSession(const TIdSSLSession&) = delete;
    TIdSSLSession& operator=(const TIdSSLSession&) = delete;
    ssl_session_st* Handle() const { return session_; }

private:
    ssl_session_st* session_;
};

/// What a TLS session agreed on and what the server's certificate says. Texts are empty (times
/// 0) when there is no session or the server sent no certificate.
struct TIdSSLConnectionInfo
{
    std::string Version; ///< "TLSv1.3"
    std::string Cipher;  ///< OpenSSL's name of the cipher suite
    std::string Alpn;    ///< the protocol agreed by ALPN; empty when none was
    /// The names as RFC 2253 writes them ("CN=localhost,O=Example"), bytes outside printable
    /// ASCII escaped.
    std::string Subject;
    std::string Issuer;
    /// The last commonName of each, as UTF-8 with control characters replaced by '?'.
    std::string SubjectCommonName;
    std::string IssuerCommonName;
    /// The subjectAltName entries in their order, as OpenSSL prints them ("DNS:localhost",
    /// "IP Address:127.0.0.1").
    std::vector<std::string> SubjectAltNames;
    std::time_t NotBefore = 0; ///< seconds since 1970-01-01 00:00 UTC
    std::time_t NotAfter = 0;
    std::string SerialNumber; ///< upper-case hex, as `openssl x509 -serial` prints it
    std::string Sha256;       ///< SHA-256 of the DER certificate: upper-case hex pairs, ':' between
    /// Whether the chain and the name passed the checks that VerifyPeer makes; with VerifyPeer
    /// off they are made all the same, and only this field tells their result.
    bool Verified = false;
    /// Why Verified is false, in one line ("certificate has expired"); empty when it is true.
    std::string VerifyFailure;
    /// The handshake resumed an earlier session (ResumeSession).
    bool Resumed = false;
};

/// What the socket BIO of a TLS session saw last: the peer's close, or a socket error number.
struct TIdSSLSocketState
{
    TIdSocketHandle* Socket = nullptr;
    bool PeerClosed = false;
    int Error = 0;
};

/// The TLS I/O handler (OpenSSL 3). Install it on a client (TIdTCPConnection::SetIOHandler)
/// to fetch https:// URLs; TIdHTTP switches PassThrough per request, so http:// URLs work
/// with it installed too.
///
/// Safe by default: TLS 1.2 or newer, SNI, the chain checked against the system's trust store
/// (or CAFile / CAPath) and the certificate against the host name or address. A failed check
/// raises EIdOSSLConnectError before any byte of the request is sent; only VerifyPeer = false
/// turns the checks off. ConnectionInfo() tells what the session agreed on. Time-outs are
/// those of the connection (ms). One thread at a time.
class TIdSSLIOHandlerSocket : public TIdIOHandlerSocket
{
public:
    explicit TIdSSLIOHandlerSocket(TComponent* AOwner = nullptr);
    /// Ends a TLS session in an orderly way, then closes the socket.
    ~TIdSSLIOHandlerSocket() override;

    /// Sends the TLS close (best effort, without waiting), then closes the socket.
    void CloseHandler() override;
    /// Connects like the socket handler; unless PassThrough is on, the TLS handshake follows
    /// for `AHost` and is bounded by `ATimeout` in each of its waits (0 and TimeoutDefault:
    /// no limit). EIdOSSLConnectError when it fails, with a second line saying why;
    /// EIdReadTimeout "Read Timeout" when the peer stalls it. The socket is closed then.
    void EstablishConnection(const std::string& AHost, int APort, const std::string& ABoundIP,
                             int ABoundPort, int ABoundPortMin, int ABoundPortMax,
                             int ATimeout) override;
    /// Over TLS: whether decrypted bytes, the peer's TLS close or a failure can be read
    /// within `ATimeout` ms (records that are only partly there do not count).
    bool AwaitReadable(int ATimeout) override;
    /// Over TLS: decrypted bytes, 0 at the peer's close, -1 on a socket error (its number
    /// for SockLastError). A TLS protocol failure raises EIdOSSLDataBindingError.
    int ReceiveRaw(void* ABuffer, int ALength) override;
    /// Over TLS: the count of plain bytes taken (all of them), 0 when closed, -1 on a socket
    /// error; waits for the socket as long as a blocking send would.
    int SendRaw(const void* ABuffer, int ALength) override;
    bool SendsPlainBytes() const override { return ssl_ == nullptr; }

    bool PassThrough() const { return passThrough_; }
    /// On: plain bytes; a TLS session that runs is ended and its connection closed, since
    /// it cannot go on in clear. Off on an open plain connection: the handshake runs now
    /// (for PeerHost, within the time-out of the last connect), with the failures of
    /// EstablishConnection.
    virtual void SetPassThrough(bool APassThrough);
    /// Whether a TLS session runs on the socket.
    bool TLSActive() const { return ssl_ != nullptr; }
    /// The negotiated protocol ("TLSv1.3") and cipher; empty without a session.
    std::string ProtocolName() const;
    std::string CipherName() const;
    /// The facts of the running session; all empty without one.
    TIdSSLConnectionInfo ConnectionInfo() const;
    /// The running session for ResumeSession of a later connection, when the server made it
    /// resumable (TLS 1.3 sends its tickets after the handshake: ask after reading); null
    /// otherwise.
    std::unique_ptr<TIdSSLSession> ResumableSession() const;
    /// Empty when `AFileName` holds at least one PEM certificate that OpenSSL reads, as CAFile
    /// needs; otherwise why not, in one line.
    static std::string CAFileProblem(const std::string& AFileName);

    /// The name sent with SNI and checked against the certificate: set by every connect to
    /// the host it was given; set it before a handshake over a tunnel to the tunnel's target.
    /// A trailing dot ("localhost.") is neither sent nor compared (RFC 6066 section 3). With
    /// VerifyPeer on, a handshake without a name fails before it starts.
    std::string PeerHost;
    /// PEM file or hashed folder of trusted certificates in place of the system's store.
    std::string CAFile;
    std::string CAPath;
    /// False accepts any certificate for any name: the caller must say so explicitly.
    bool VerifyPeer = true;
    /// A session of an earlier connection to the same server and PeerHost, offered for
    /// resumption at the next handshake (not owned; null offers none). Only a session of a
    /// connection whose checks passed may be given: a resumed handshake does not repeat them.
    const TIdSSLSession* ResumeSession = nullptr;
    /// With ResumeSession: offer only that session's protocol version when it is TLS 1.2, for
    /// a server known to speak no TLS 1.3 (a TLS 1.2 session cannot be resumed by 1.3, RFC 8446
    /// section 2.2).
    bool ResumeVersionOnly = false;
    /// Whether closing the connection sends close_notify (RFC 8446 section 6.1); off for a
    /// connection that is reset right after, where it would only cost the peer work.
    bool SendCloseNotify = true;
    /// Protocols offered by ALPN (RFC 7301), most wanted first ("h2", "http/1.1"); empty, the
    /// default, offers none. ConnectionInfo().Alpn tells the one the server chose. Names of
    /// 1 to 255 bytes; another length fails the handshake before it starts.
    std::vector<std::string> AlpnProtocols;

private:
    struct TContextDeleter
    {
        void operator()(ssl_ctx_st* AContext) const;
    };

    /// The context for the present settings, made when none fits them.
    ssl_ctx_st* Context();
    /// Runs the client handshake over the open socket.
    void StartTLS();
    /// Waits until the socket is readable (or writable, `AWrite`) within `ATimeout` ms.
    bool WaitSocket(bool AWrite, int ATimeout);
    /// Frees the session without a TLS close and closes the socket.
    void Abandon();
    /// OpenSSL's reason for the failure of the last call, as one line.
    std::string FailureReason(int ASSLError);
    /// Reports the handshake states gathered since the last call through OnStatus.
    void ReportHandshakeStates();
    void FreeSession();

    static void InfoCallback(const ssl_st* ASSL, int AWhere, int ARet);
    /// With VerifyPeer off: keeps the first failure of the checks and lets the handshake go on.
    static int RecordingVerifyCallback(int AOk, x509_store_ctx_st* AStore);

    bool passThrough_ = true;
    int handshakeTimeout_ = TimeoutInfinite;
    ssl_st* ssl_ = nullptr;
    std::unique_ptr<ssl_ctx_st, TContextDeleter> context_;
    std::string contextCAFile_;
    std::string contextCAPath_;
    bool contextVerifies_ = true;
    TIdSSLSocketState bioState_;
    bool handshaking_ = false;
    /// A failure found while waiting for input, for the receive that follows: OpenSSL's
    /// error kind (0 for none) and its reason.
    int pendingError_ = 0;
    std::string pendingReason_;
    std::vector<std::string> handshakeStates_;
    /// The first failure of the checks that VerifyPeer off let pass (0: none), and whether a
    /// name was given to check.
    long verifyError_ = 0;
    bool nameChecked_ = false;
};

} // namespace hostrix
