/// @file
/// A byte filter between a connection and its I/O handler. Intercepts form a chain through
/// NestedIntercept: received bytes pass the inner intercept first, outgoing bytes last.
#pragma once

#include "../core/IdBaseComponent.h"
#include "../core/Streams.h"

#include <functional>

namespace hostrix {

class TIdConnectionIntercept;

using TIdInterceptNotifyEvent = std::function<void(TIdConnectionIntercept* ASender)>;
/// The handler may rewrite the stream (its size is the new byte count).
using TIdInterceptStreamEvent =
    std::function<void(TIdConnectionIntercept* ASender, TStream* AStream)>;

class TIdConnectionIntercept : public TIdBaseComponent
{
public:
    explicit TIdConnectionIntercept(TComponent* AOwner = nullptr);

    /// Hand the call on to NestedIntercept, if any.
    virtual void PassAttach(TComponent* AConnection);
    virtual void PassDetach();
    virtual void PassReceived(TStream* AStream);
    virtual void PassOutgoing(TStream* AStream);

    /// Sets AttachedConnection, raises OnConnect, then passes the attach on.
    virtual void AttachTo(TComponent* AConnection);
    /// Passes the detach on, raises OnDisconnect, then clears AttachedConnection.
    virtual void DetachFrom();
    /// `AStream` is positioned at its start. The nested intercept filters first, then
    /// OnReceive (after which the stream is rewound).
    virtual void FilterReceived(TStream* AStream);
    /// OnSend filters first (after which the stream is rewound), then the nested intercept.
    virtual void FilterOutgoing(TStream* AStream);

    TIdConnectionIntercept* NestedIntercept() const { return nestedIntercept_; }
    /// Stores the next intercept of the chain (not owned) and asks to be told of its removal.
    void SetNestedIntercept(TIdConnectionIntercept* AIntercept);

    TComponent* AttachedConnection = nullptr;
    bool ClientSide = true;
    TIdInterceptNotifyEvent OnConnect;
    TIdInterceptNotifyEvent OnDisconnect;
    TIdInterceptStreamEvent OnReceive;
    TIdInterceptStreamEvent OnSend;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TIdConnectionIntercept* nestedIntercept_ = nullptr;
};

} // namespace hostrix
