/*
 * Runs a chain of byte filters in which each link does its own event and hands the call to its
 * nested link, the Pass methods being the single place that tests for the chain's end. Attach and
 * outgoing bytes go from this link inwards, while detach and received bytes start at the
 * innermost, so what the last filter did to sent data is the first thing met on receipt.
 */
#include "tcp/IdIntercept.h"

namespace hostrix {

TIdConnectionIntercept::TIdConnectionIntercept(TComponent* AOwner) : TIdBaseComponent(AOwner)
{
}

void TIdConnectionIntercept::PassAttach(TComponent* AConnection)
{
    if (nestedIntercept_ != nullptr) {
        nestedIntercept_->AttachTo(AConnection);
    }
}

void TIdConnectionIntercept::PassDetach()
{
    if (nestedIntercept_ != nullptr) {
        nestedIntercept_->DetachFrom();
    }
}

void TIdConnectionIntercept::PassReceived(TStream* AStream)
{
    if (nestedIntercept_ != nullptr) {
        nestedIntercept_->FilterReceived(AStream);
    }
}

void TIdConnectionIntercept::PassOutgoing(TStream* AStream)
{
    if (nestedIntercept_ != nullptr) {
        nestedIntercept_->FilterOutgoing(AStream);
    }
}

void TIdConnectionIntercept::AttachTo(TComponent* AConnection)
{
    AttachedConnection = AConnection;
    if (OnConnect) {
        OnConnect(this);
    }
    PassAttach(AConnection);
}

void TIdConnectionIntercept::DetachFrom()
{
    // The nested link detaches first, and OnDisconnect can still read AttachedConnection because
    // it is cleared last.
    PassDetach();
    if (OnDisconnect) {
        OnDisconnect(this);
    }
    AttachedConnection = nullptr;
}

void TIdConnectionIntercept::FilterReceived(TStream* AStream)
{
    PassReceived(AStream);
    if (OnReceive) {
        OnReceive(this, AStream);
        AStream->SetPosition(0);
    }
}

void TIdConnectionIntercept::FilterOutgoing(TStream* AStream)
{
    if (OnSend) {
        OnSend(this, AStream);
        // A handler may leave the position anywhere, and the nested filter expects the stream at
        // its start.
        AStream->SetPosition(0);
    }
    PassOutgoing(AStream);
}

void TIdConnectionIntercept::SetNestedIntercept(TIdConnectionIntercept* AIntercept)
{
    nestedIntercept_ = AIntercept;
    if (AIntercept != nullptr) {
        AIntercept->FreeNotification(this);
    }
}

void TIdConnectionIntercept::Notification(TComponent* AComponent, TOperation Operation)
{
    TIdBaseComponent::Notification(AComponent, Operation);
    // Without this the Pass methods would follow a dangling pointer once the nested component is
    // gone.
    if (Operation == opRemove && AComponent == nestedIntercept_) {
        nestedIntercept_ = nullptr;
    }
}

} // namespace hostrix
