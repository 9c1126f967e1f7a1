// The connection object: its parts, the handler and intercept it uses, the connected test
// and the notice of a closed peer. Reading and writing live in IdTCPConnectionInput.cpp and
// IdTCPConnectionOutput.cpp.
#include "tcp/IdTCPConnection.h"

#include "core/IdException.h"
#include "tcp/IdIOHandlerSocket.h"

namespace hostrix {

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner)
    : TIdComponent(AOwner), greetingReply_(std::make_unique<TIdRFCReply>()),
      lastReply_(std::make_unique<TIdRFCReply>()),
      receiveChunk_(std::make_unique<TIdSimpleBuffer>()),
      inputQueue_(std::make_unique<TIdManagedBuffer>([this](TIdSimpleBuffer*, std::int64_t ACount) {
          ReportWork(wmRead, static_cast<std::int32_t>(ACount));
      }))
{
}

TIdTCPConnection::~TIdTCPConnection()
{
    ForgetEndpointsOfOwnedHandler();
    CloseSocketOnly();
    if (OwnsIOHandler) {
        FreeOwnedIOHandler();
    }
    inputQueue_.reset();
    receiveChunk_.reset();
    lastReply_.reset();
    greetingReply_.reset();
    pendingOutput_.reset();
}

void TIdTCPConnection::NotifyDisconnected()
{
    if (OnDisconnected) {
        OnDisconnected(this);
    }
}

void TIdTCPConnection::ResetInputState()
{
    inputQueue_->ResetQueue();
    SocketClosed = false;
}

void TIdTCPConnection::CheckPeerClosed(bool ARaiseIfDisconnected, bool AIgnoreBuffer)
{
    bool disconnected = false;
    if (SocketClosed || ioHandler_ == nullptr) {
        if (ioHandler_ != nullptr) {
            if (ioHandler_->HandlerConnected()) {
                CloseSocketOnly();
                ReportStatus(hsDisconnected);
                NotifyDisconnected();
            }
            disconnected = true;
        }
    } else {
        disconnected = !ioHandler_->HandlerConnected();
    }
    if (disconnected && ARaiseIfDisconnected && (inputQueue_->Size() == 0 || AIgnoreBuffer)) {
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    }
}

bool TIdTCPConnection::IsConnected()
{
    CheckPeerClosed(false, false);
    return ioHandler_ != nullptr && ioHandler_->HandlerConnected();
}

void TIdTCPConnection::CloseSocketOnly()
{
    if (ioHandler_ == nullptr) {
        return;
    }
    SocketClosed = true;
    if (!ComponentState().Contains(csDesigning)) {
        if (intercept_ != nullptr) {
            intercept_->DetachFrom();
        }
        // The intercept's handler may have taken the handler away.
        if (ioHandler_ != nullptr) {
            ioHandler_->CloseHandler();
        }
    }
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AHandler)
{
    if (AHandler == ioHandler_) {
        return;
    }
    if (ioHandler_ != nullptr && OwnsIOHandler) {
        FreeOwnedIOHandler();
    }
    ioHandler_ = AHandler;
    socketHandler_ = dynamic_cast<TIdIOHandlerSocket*>(AHandler);
    if (AHandler != nullptr) {
        AHandler->FreeNotification(this);
    }
}

void TIdTCPConnection::ForgetEndpointsOfOwnedHandler()
{
    // The handler goes right after its socket: the endpoints a connect left unread need not
    // be read at the close (they are while the socket is open, whoever asks).
    if (OwnsIOHandler && socketHandler_ != nullptr && socketHandler_->SocketBinding() != nullptr) {
        socketHandler_->SocketBinding()->ForgetEndpointsAtClose();
    }
}

void TIdTCPConnection::FreeOwnedIOHandler()
{
    TIdIOHandler* handler = ioHandler_;
    ioHandler_ = nullptr;
    socketHandler_ = nullptr;
    OwnsIOHandler = false;
    if (handler == nullptr) {
        return;
    }
    if (TComponent* owner = handler->Owner()) {
        owner->RemoveComponent(handler).reset();
    } else {
        std::unique_ptr<TIdIOHandler>(handler).reset();
    }
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AIntercept)
{
    intercept_ = AIntercept;
    if (AIntercept != nullptr) {
        AIntercept->FreeNotification(this);
    }
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation Operation)
{
    TIdComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) {
        return;
    }
    if (AComponent == intercept_) {
        intercept_ = nullptr;
    }
    if (AComponent == ioHandler_) {
        ioHandler_ = nullptr;
        socketHandler_ = nullptr;
    }
}

} // namespace hostrix
