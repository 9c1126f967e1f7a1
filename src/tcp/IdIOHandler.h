/// @file
/// The transport contract of a connection: it opens, connects, waits for input, receives,
/// sends and closes. TIdTCPConnection never touches a socket itself.
#pragma once

#include "../core/IdComponent.h"

#include <chrono>
#include <string>

namespace hostrix {

class TIdAddressMap;

class TIdIOHandler : public TIdComponent
{
public:
    explicit TIdIOHandler(TComponent* AOwner = nullptr);
    /// A handler closes itself when it is destroyed: a subclass whose CloseHandler does work
    /// calls it (or frees what it closes) in its own destructor.
    ~TIdIOHandler() override;

    /// A server-side hook; nothing here calls it.
    virtual void AcceptedHook() {}
    virtual void CloseHandler() {}
    virtual void EstablishConnection(const std::string& AHost, int APort,
                                     const std::string& ABoundIP, int ABoundPort, int ABoundPortMin,
                                     int ABoundPortMax, int ATimeout);
    virtual bool HandlerConnected() = 0;
    virtual void OpenHandler() {}
    /// Whether data (or the peer's close) can be read within `ATimeout` ms (TimeoutInfinite:
    /// no limit).
    virtual bool AwaitReadable(int ATimeout) = 0;
    /// The byte count, 0 when the peer closed, -1 on a socket error.
    virtual int ReceiveRaw(void* ABuffer, int ALength) = 0;
    /// What ReceiveRawIfReady gives when nothing (not even the peer's close) has arrived.
    static constexpr int ReceiveWouldWait = -2;
    /// Receives bytes that have arrived already, without waiting: as ReceiveRaw, or
    /// ReceiveWouldWait when there are none. A handler that cannot tell always gives
    /// ReceiveWouldWait, and the caller waits with AwaitReadable before ReceiveRaw.
    virtual int ReceiveRawIfReady(void* ABuffer, int ALength);
    /// Waits at most `ATimeout` ms (TimeoutInfinite: no limit; 0: no wait) for data or the
    /// peer's close and receives it: as ReceiveRaw, or ReceiveWouldWait when the time passed
    /// with nothing. By default AwaitReadable, then ReceiveRaw; a handler that can wait
    /// within the receive itself does it in one call.
    virtual int ReceiveRawWithin(void* ABuffer, int ALength, int ATimeout);
    /// The byte count sent, 0 when closed, -1 on a socket error.
    virtual int SendRaw(const void* ABuffer, int ALength) = 0;

    /// The ReadTimeout of the connection that connects through this handler (ms, 0 for no
    /// limit), set by the client before each connect; every wait of a negotiation that runs
    /// within the connect (SOCKS) is bounded by it.
    int ReadTimeout = 0;
    /// The ReadDeadline of that connection, set with ReadTimeout: no wait of the handler
    /// (a SOCKS negotiation, a TLS handshake, a receive) lasts past it.
    std::chrono::steady_clock::time_point ReadDeadline{};
    /// `ATimeout` (ms; TimeoutInfinite: no limit) shortened to the time left until
    /// ReadDeadline when one is set: 0 once it has passed.
    int WithinDeadline(int ATimeout) const;
    /// The addresses the connecting client gives for host:port pairs, consulted before any
    /// resolver; set by the client for the time of each connect, null otherwise.
    const TIdAddressMap* AddressMap = nullptr;
};

} // namespace hostrix
