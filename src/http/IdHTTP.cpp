// The HTTP client object: construction, destruction, the cookie-store writer and the
// reactions to the component model and to the closing of the connection.
#include "http/IdHTTP.h"

#include "http/IdCookieManager.h"

#include <string>

namespace hostrix {

const std::array<const char*, 2> ProtocolVersionText = {"1.0", "1.1"};

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AClient)
    : Client(AClient), ExchangeRequest(std::make_unique<TIdHTTPRequest>(AClient)),
      ExchangeResponse(std::make_unique<TIdHTTPResponse>(AClient))
{
}

TIdHTTPProtocol::~TIdHTTPProtocol() = default;

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner)
    : TIdTCPClient(AOwner), TargetUrl(std::make_unique<TIdURI>())
{
    SetPort(80);
    CurrentExchange = std::make_unique<TIdHTTPProtocol>(this);
    ProxyParams = std::make_unique<TIdProxyConnectionInfo>();
    ProxyParams->ResetFields();
}

TIdCustomHTTP::~TIdCustomHTTP()
{
    if (cookieManager_ != nullptr && !OwnsCookieStore) {
        cookieManager_->RemoveFreeNotification(this);
    }
    CurrentExchange.reset();
    TargetUrl.reset();
    ProxyParams.reset();
}

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AManager)
{
    // Assigning the store in place would otherwise free it before taking it.
    if (AManager == cookieManager_) {
        return;
    }
    if (cookieManager_ != nullptr) {
        TIdCookieManager* old = cookieManager_;
        cookieManager_ = nullptr;
        old->RemoveFreeNotification(this);
        if (OwnsCookieStore) {
            delete old; // owned by this client as a component; leaves its owner's list first
        }
    }
    cookieManager_ = AManager;
    OwnsCookieStore = false;
    if (AManager != nullptr) {
        AManager->FreeNotification(this);
    }
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation Operation)
{
    TIdTCPClient::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent != nullptr && AComponent == cookieManager_) {
        cookieManager_ = nullptr;
        OwnsCookieStore = false;
    }
}

void TIdCustomHTTP::ChangeHost(const std::string& AHost)
{
    TIdTCPClient::ChangeHost(AHost);
    TargetUrl->Host = AHost;
}

void TIdCustomHTTP::ChangePort(int APort)
{
    TIdTCPClient::ChangePort(APort);
    TargetUrl->Port = std::to_string(APort);
}

void TIdCustomHTTP::NotifyDisconnected()
{
    TIdTCPClient::NotifyDisconnected();
    if (CurrentExchange == nullptr) {
        return;
    }
    TIdHTTPRequest& request = Request();
    if (request.ActiveAuthentication != nullptr &&
        request.ActiveAuthentication->StepCount() == request.ActiveAuthentication->StepIndex) {
        request.ActiveAuthentication.reset();
    }
    if (ProxyParams != nullptr && ProxyParams->ActiveAuthentication != nullptr) {
        ProxyParams->ActiveAuthentication->Restart();
    }
}

} // namespace hostrix
