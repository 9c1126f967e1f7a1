// TLS over OpenSSL 3: the I/O handler that runs the client side of TLS over its socket.
//
// With PassThrough on it is the plain socket handler. Switched off, every byte of the
// connection goes through TLS: before the first connect it makes the connect end with the
// TLS handshake; on an open connection (a CONNECT tunnel that stands, for example) it runs
// the handshake at once over the bytes already flowing.
//
// Safe by default: TLS 1.2 or newer, the server name sent with SNI, the chain verified
// against the system's trust store (or CAFile / CAPath), and the certificate checked
// against the host name or dotted address. Only VerifyPeer = false turns verification off.
#pragma once

#include "tcp/IdIOHandlerSocket.h"

#include <memory>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace hostrix {

// What the socket BIO of a TLS session saw last: the peer's close, or a socket error number.
struct TIdSSLSocketState
{
    TIdSocketHandle* Socket = nullptr;
    bool PeerClosed = false;
    int Error = 0;
};

class TIdSSLIOHandlerSocket : public TIdIOHandlerSocket
{
public:
    explicit TIdSSLIOHandlerSocket(TComponent* AOwner = nullptr);
    // Ends a TLS session in an orderly way, then closes the socket.
    ~TIdSSLIOHandlerSocket() override;

    // Sends the TLS close (best effort, without waiting), then closes the socket.
    void CloseHandler() override;
    // Connects like the socket handler; unless PassThrough is on, the TLS handshake follows
    // for `AHost` and is bounded by `ATimeout` in each of its waits (0 and TimeoutDefault:
    // no limit). EIdOSSLConnectError when it fails, with a second line saying why;
    // EIdReadTimeout "Read Timeout" when the peer stalls it. The socket is closed then.
    void EstablishConnection(const std::string& AHost, int APort, const std::string& ABoundIP,
                             int ABoundPort, int ABoundPortMin, int ABoundPortMax,
                             int ATimeout) override;
    // Over TLS: whether decrypted bytes, the peer's TLS close or a failure can be read
    // within `ATimeout` ms (records that are only partly there do not count).
    bool AwaitReadable(int ATimeout) override;
    // Over TLS: decrypted bytes, 0 at the peer's close, -1 on a socket error (its number
    // for SockLastError). A TLS protocol failure raises EIdOSSLDataBindingError.
    int ReceiveRaw(void* ABuffer, int ALength) override;
    // Over TLS: the count of plain bytes taken (all of them), 0 when closed, -1 on a socket
    // error; waits for the socket as long as a blocking send would.
    int SendRaw(const void* ABuffer, int ALength) override;
    bool SendsPlainBytes() const override { return ssl_ == nullptr; }

    bool PassThrough() const { return passThrough_; }
    // On: plain bytes; a TLS session that runs is ended and its connection closed, since
    // it cannot go on in clear. Off on an open plain connection: the handshake runs now
    // (for PeerHost, within the time-out of the last connect), with the failures of
    // EstablishConnection.
    virtual void SetPassThrough(bool APassThrough);
    // Whether a TLS session runs on the socket.
    bool TLSActive() const { return ssl_ != nullptr; }
    // The negotiated protocol ("TLSv1.3") and cipher; empty without a session.
    std::string ProtocolName() const;
    std::string CipherName() const;

    // The name sent with SNI and checked against the certificate: set by every connect to
    // the host it was given; set it before a handshake over a tunnel to the tunnel's target.
    std::string PeerHost;
    // PEM file or hashed folder of trusted certificates in place of the system's store.
    std::string CAFile;
    std::string CAPath;
    // False accepts any certificate for any name: the caller must say so explicitly.
    bool VerifyPeer = true;

private:
    struct TContextDeleter
    {
        void operator()(ssl_ctx_st* AContext) const;
    };

    // The context for the present settings, made when none fits them.
    ssl_ctx_st* Context();
    // Runs the client handshake over the open socket.
    void StartTLS();
    // Waits until the socket is readable (or writable, `AWrite`) within `ATimeout` ms.
    bool WaitSocket(bool AWrite, int ATimeout);
    // Frees the session without a TLS close and closes the socket.
    void Abandon();
    // OpenSSL's reason for the failure of the last call, as one line.
    std::string FailureReason(int ASSLError);
    // Reports the handshake states gathered since the last call through OnStatus.
    void ReportHandshakeStates();
    void FreeSession();

    static void InfoCallback(const ssl_st* ASSL, int AWhere, int ARet);

    bool passThrough_ = true;
    int handshakeTimeout_ = TimeoutInfinite;
    ssl_st* ssl_ = nullptr;
    std::unique_ptr<ssl_ctx_st, TContextDeleter> context_;
    std::string contextCAFile_;
    std::string contextCAPath_;
    bool contextVerifies_ = true;
    TIdSSLSocketState bioState_;
    bool handshaking_ = false;
    // A failure found while waiting for input, for the receive that follows: OpenSSL's
    // error kind (0 for none) and its reason.
    int pendingError_ = 0;
    std::string pendingReason_;
    std::vector<std::string> handshakeStates_;
};

} // namespace hostrix
