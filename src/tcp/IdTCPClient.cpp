/*
 * Opens a client connection in a fixed order: find or make an I/O handler, prepare it, connect,
 * attach the intercept, then announce the connection. An exception from any step after the handler
 * is chosen closes the socket and reaches the caller unchanged.
 */
#include "tcp/IdTCPClient.h"

#include "core/IdException.h"
#include "core/IdFinally.h"
#include "tcp/IdIOHandlerSocket.h"

namespace hostrix {

TIdTCPClient::TIdTCPClient(TComponent* AOwner) : TIdTCPConnection(AOwner)
{
}

void TIdTCPClient::ChangeHost(const std::string& AHost)
{
    host_ = AHost;
}

void TIdTCPClient::ChangePort(int APort)
{
    port_ = APort;
}

void TIdTCPClient::NotifyConnected()
{
    if (OnConnected) {
        OnConnected(this);
    }
}

void TIdTCPClient::OpenConnection(int ATimeout)
{
    if (IOHandler() == nullptr) {
        auto* handler = TComponent::Create<TIdIOHandlerSocket>(*this);
        SetIOHandler(handler);
        // Only a handler made here takes over the client's OnStatus; an assigned one keeps its
        // own.
        handler->OnStatus = OnStatus;
        OwnsIOHandler = true;
    } else if (IOHandler()->HandlerConnected()) {
        // Thrown outside the try block, so the connection already open is not closed by the catch.
        throw EIdAlreadyConnected(RSAlreadyConnected);
    }
    try {
        IOHandler()->OpenHandler();
        IOHandler()->ReadTimeout = ReadTimeout;
        IOHandler()->ReadDeadline = ReadDeadline;
        ResetInputState();
        // The handler borrows the map for this connect only; the guard below takes the pointer
        // back on success and failure alike.
        IOHandler()->AddressMap = AddressMap.Empty() ? nullptr : &AddressMap;
        TIdFinally forget([this] {
            if (IOHandler() != nullptr) {
                IOHandler()->AddressMap = nullptr;
            }
        });
        IOHandler()->EstablishConnection(host_, port_, BoundIP, BoundPort, BoundPortLow,
                                         BoundPortHigh, ATimeout);
        if (Intercept() != nullptr) {
            Intercept()->AttachTo(this);
        }
        ReportStatus(hsConnected, {host_});
        NotifyConnected();
    } catch (...) {
        CloseSocketOnly();
        throw;
    }
}

std::string TIdTCPClient::ConnectAndReadAll()
{
    OpenConnection(TimeoutDefault);
    // Set up only after a successful open; it closes the connection even when the read throws.
    TIdFinally close([this] { CloseConnection(); });
    return ReadUntilClosed();
}

} // namespace hostrix
