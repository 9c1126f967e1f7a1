/// @file
/// SOCKS proxy settings of a socket I/O handler, and the client side of the SOCKS 4, 4A and 5
/// negotiation that runs over the handler's socket once it is connected to the proxy.
#pragma once

#include "../core/IdComponent.h"

#include <string>

namespace hostrix {

enum TSocksVersion
{
    svNoSocks,
    svSocks4,
    svSocks4A,
    svSocks5
};

enum TSocksAuthentication
{
    saNoAuthentication,
    saUsernamePassword
};

class TIdIOHandler;

/// The SOCKS proxy settings of a socket I/O handler (TIdIOHandlerSocket::SocksInfo()). With
/// Version other than svNoSocks, the handler connects to Host:Port and asks the proxy for
/// the target: SOCKS 4 (the handler resolves the target), 4A and 5 (the proxy resolves it).
/// Each wait of the negotiation is bounded by the client's ReadTimeout (ms). A refusal raises
/// a class of the EIdSocksError branch.
class TIdSocksInfo : public TIdComponent
{
public:
    using TIdComponent::TIdComponent;

    /// Copies Authentication, Host, Password, Port, Username and Version from another
    /// TIdSocksInfo; any other source (null included) raises EIdException
    /// "Cannot assign a <source class> to a TIdSocksInfo".
    void Assign(const TComponent* ASource);

    /// Asks the proxy, over the connected socket of AttachedHandler, to open a connection to
    /// AHost:APort, by Version; returns when the proxy has done so. Nothing happens with
    /// svNoSocks. Every refusal raises a class of the EIdSocksError branch. Each reply is read
    /// whole, across as many receives as it takes; a reply cut short by a close fails with
    /// EIdSocksServerRespondError "Socks server did not respond.". An IPv6 literal target
    /// (with or without brackets) goes to a SOCKS 5 proxy as its 16 bytes; SOCKS 4 and 4A
    /// refuse it with EIdSocksIPv6TargetError before sending anything.
    void NegotiateSocks(const std::string& AHost, int APort);

    TSocksAuthentication Authentication = saNoAuthentication; ///< SOCKS 5 method to offer
    std::string Host;                                         ///< the proxy
    /// Sent to a SOCKS 5 proxy that asks for it and nowhere else; no message carries it.
    std::string Password;
    int Port = 1080;
    /// The user name (SOCKS 5 with saUsernamePassword) or the user id (SOCKS 4 and 4A).
    std::string Username;
    TSocksVersion Version = svNoSocks;

    /// The I/O handler that uses these settings; set by the handler when it takes them and
    /// cleared by it when it goes away.
    TIdIOHandler* AttachedHandler = nullptr;

private:
    void NegotiateSocks4(const std::string& AHost, int APort);
    void NegotiateSocks5(const std::string& AHost, int APort);
};

} // namespace hostrix
