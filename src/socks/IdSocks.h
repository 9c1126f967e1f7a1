// SOCKS proxy settings of a socket I/O handler.
#pragma once

#include "core/IdComponent.h"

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

class TIdSocksInfo : public TIdComponent
{
public:
    using TIdComponent::TIdComponent;

    TSocksAuthentication Authentication = saNoAuthentication; // SOCKS 5 method to offer
    std::string Host;                                         // the proxy
    std::string Password;
    int Port = 1080;
    std::string Username;
    TSocksVersion Version = svNoSocks;

    // The I/O handler that uses these settings; set by the handler when it takes them.
    TIdIOHandler* AttachedHandler = nullptr;
};

} // namespace hostrix
