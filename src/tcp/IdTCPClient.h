/// @file
/// The client connection: remote host and port, an optional local binding, and the connect.
#pragma once

#include "IdAddressMap.h"
#include "IdTCPConnection.h"

#include <string>

namespace hostrix {

/// A connection that connects to Host:Port (IPv4 or IPv6; a host name is resolved first, or
/// taken from AddressMap, and its addresses are raced as RFC 8305 says), optionally from a
/// local address or port.
///
/// The connect raises EIdSocketError (11001 for a host that does not resolve, 10061 for a
/// refused connection), EIdConnectTimeout when a time-out passed, EIdConnectException for a
/// failed connect with a time-out. Thread-safety: one thread at a time, as every component.
class TIdTCPClient : public TIdTCPConnection
{
public:
    explicit TIdTCPClient(TComponent* AOwner = nullptr);

    /// The host to connect to: a name, a dotted IPv4 address or an IPv6 address (with or
    /// without brackets).
    const std::string& Host() const { return host_; }
    void SetHost(const std::string& AHost) { ChangeHost(AHost); }
    /// The port to connect to.
    int Port() const { return port_; }
    void SetPort(int APort) { ChangePort(APort); }

    /// The setters of Host and Port; they store the value.
    virtual void ChangeHost(const std::string& AHost);
    virtual void ChangePort(int APort);
    /// Raises OnConnected.
    virtual void NotifyConnected();
    /// Connects to Host:Port, making a socket I/O handler (owned, with a copy of OnStatus)
    /// when none is assigned. `ATimeout`: TimeoutDefault or 0 connect on the calling thread,
    /// TimeoutInfinite on a connect thread without limit, a positive value on a connect
    /// thread with that limit. EIdAlreadyConnected when the handler is connected already.
    /// Any later failure closes the socket before it leaves; the handler stays assigned.
    /// Reports hsConnected from the client, then raises OnConnected.
    virtual void OpenConnection(int ATimeout = TimeoutDefault);
    /// Connects, reads everything until the peer closes, and closes the connection (also
    /// when the read fails).
    virtual std::string ConnectAndReadAll();

    std::string BoundIP;   ///< local address; empty for any
    int BoundPort = 0;     ///< local port; 0 for any
    int BoundPortHigh = 0; ///< local port range; 0 for none
    int BoundPortLow = 0;
    TNotifyEvent OnConnected;
    /// Addresses to connect to for host:port pairs, in place of resolving the host (which the
    /// connection still names everywhere else). Consulted for the host actually connected
    /// to: the target, or the proxy when one is used.
    TIdAddressMap AddressMap;

protected:
    std::string host_;
    int port_ = 0;
};

} // namespace hostrix
