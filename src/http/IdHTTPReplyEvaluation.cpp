// What a reply means for its request: redirects (RFC 2616 section 10.3), challenges of the
// server and the proxy (RFC 7235), failures, and the reply's cookies.
#include "core/IdException.h"
#include "core/IdFinally.h"
#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"

#include <string>

namespace hostrix {

namespace {

// Drains the reply's body within 4000 ms per wait. A drain that fails (a time-out, a cut or
// malformed body) is dropped, but it leaves the connection at an unknown place of the byte
// stream, so the connection is closed.
void DrainWithinFourSeconds(TIdHTTPProtocol& exchange)
{
    TIdCustomHTTP& client = *exchange.Client;
    const int old = client.ReadTimeout;
    client.ReadTimeout = 4000;
    TIdFinally restore([&] { client.ReadTimeout = old; });
    try {
        exchange.DrainResponseBody();
    } catch (const EIdException&) {
        client.CloseConnection();
    }
}

// The first registered scheme among the challenge lines; an empty reference for none.
TIdAuthenticationClass FirstRegisteredScheme(const TIdHeaderList& challenges)
{
    for (int i = 0; i < challenges.Count(); ++i) {
        std::string line = challenges[i];
        const std::string name = CutToken(line, " ", true, true);
        if (TIdAuthenticationClass found = FindAuthScheme(name)) {
            return found;
        }
    }
    return {};
}

} // namespace

TIdHTTPNextStep TIdHTTPProtocol::EvaluateResponse()
{
    TIdHTTPRequest& request = *ExchangeRequest;
    TIdHTTPResponse& response = *ExchangeResponse;
    const std::int32_t code = response.ParseStatusCode();
    const std::int32_t kind = code / 100;

    // Only a redirection reply sends the request elsewhere (RFC 9110 section 15.4); the
    // "Location" of a 201 names what was made and is an ordinary header of the reply.
    if (kind == 3 && code != 304) {
        std::string dest = response.Location;
        TIdHTTPMethod method = request.Verb;
        TIdHTTPNextStep result;
        if (Client->HandleRedirects && Client->RedirectsSoFar < Client->RedirectMaximum) {
            if (!Client->ConfirmRedirect(dest, method, Client->RedirectsSoFar)) {
                RaiseResponseError();
            }
            request.RequestUri = dest;
            request.Verb = method;
            result = nsFollow;
        } else {
            result = nsDone;
            if (!Client->ConfirmRedirect(dest, method, Client->RedirectsSoFar)) {
                RaiseResponseError();
            }
            // A request that answered a challenge on its way here, or whose redirects went
            // round in a loop, did not reach what it asked for: it fails instead of
            // completing with a redirect reply.
            if (Client->HandleRedirects &&
                (Client->ServerAuthAttempts + Client->ProxyAuthAttempts > 0 ||
                 Client->UrlRequestedBefore())) {
                RaiseResponseError();
            }
            response.Location = dest;
        }
        if (Client->IsConnected()) {
            DrainWithinFourSeconds(*this);
        }
        return result;
    }

    TIdHTTPNextStep result = nsUndefined;
    bool inProcessRetry = false;
    if (kind != 2) {
        result = nsFollow;
        if (code == 401) {
            if (Client->ServerAuthAttempts < Client->AuthRetries &&
                Client->HandleServerChallenge(request, response)) {
                inProcessRetry = Client->HTTPOptions.Contains(hoInProcessAuth);
            } else {
                if (request.ActiveAuthentication != nullptr) {
                    request.ActiveAuthentication->Restart();
                }
                RaiseResponseError();
            }
        } else if (code == 407) {
            if (Client->ProxyAuthAttempts < Client->AuthRetries &&
                Client->HandleProxyChallenge(request, response)) {
                inProcessRetry = Client->HTTPOptions.Contains(hoInProcessAuth);
            } else {
                if (Client->ProxyParams->ActiveAuthentication != nullptr) {
                    Client->ProxyParams->ActiveAuthentication->Restart();
                }
                RaiseResponseError();
            }
        } else {
            RaiseResponseError();
        }
    }
    if (Client->IsConnected()) {
        if (inProcessRetry) {
            DrainWithinFourSeconds(*this);
            result = nsRetryAuthorized;
        } else {
            Client->ReadResponseBody(response);
            result = nsDone;
        }
    }
    return result;
}

void TIdHTTPProtocol::RaiseResponseError()
{
    TIdHTTPResponse& response = *ExchangeResponse;
    TStringStream body;
    TStream* oldSink = response.BodySink;
    const int oldTimeout = Client->ReadTimeout;
    TIdFinally restore([&] {
        response.BodySink = oldSink;
        Client->ReadTimeout = oldTimeout;
    });
    Client->ReadTimeout = 2000;
    response.BodySink = &body;
    try {
        Client->ReadResponseBody(response);
    } catch (const EIdHTTPDecodeError&) {
        // The reply's failure is what the caller is told, with what of its body decoded.
    }
    throw EIdHTTPProtocolException(response.ParseStatusCode(), response.StatusLine,
                                   body.DataString());
}

bool TIdCustomHTTP::ConfirmRedirect(std::string& ADest, TIdHTTPMethod& AMethod, int ACount)
{
    bool handled = HandleRedirects;
    if (OnRedirect) {
        int count = ACount; // a change by the handler goes nowhere
        OnRedirect(this, ADest, count, handled, AMethod);
    }
    return handled;
}

bool TIdCustomHTTP::RunAuthSteps(TIdAuthentication& AScheme, std::string& AUsername,
                                 std::string& APassword, const TIdOnAuthorization& AEvent,
                                 TIdHTTPRequest* ABasicFlagOwner)
{
    bool handled = false;
    for (;;) {
        switch (AScheme.NextStep()) {
        case adSendRequest:
            return true;
        case adGiveUp:
            return false;
        case adAskCaller:
            AScheme.AssignUsername(AUsername);
            AScheme.AssignPassword(APassword);
            AEvent(this, &AScheme, handled);
            if (!handled) {
                return false;
            }
            if (ABasicFlagOwner != nullptr) {
                ABasicFlagOwner->BasicAuthentication = true;
            }
            AUsername = AScheme.Username();
            APassword = AScheme.Password();
            break;
        }
    }
}

bool TIdCustomHTTP::HandleServerChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse)
{
    ++ServerAuthAttempts;
    if (ARequest.ActiveAuthentication == nullptr) {
        TIdAuthenticationClass schemeClass = FirstRegisteredScheme(AResponse.WWWAuthenticate());
        if (!schemeClass) {
            return false;
        }
        if (OnSelectAuthorization) {
            OnSelectAuthorization(this, schemeClass, AResponse.WWWAuthenticate());
        }
        ARequest.ActiveAuthentication = schemeClass.Create();
        if (ARequest.ActiveAuthentication == nullptr) {
            return false; // the handler chose no class
        }
    }
    if (!OnAuthorization) {
        return false;
    }
    TIdAuthentication& scheme = *ARequest.ActiveAuthentication;
    scheme.AssignUsername(ARequest.Username);
    scheme.AssignPassword(ARequest.Password);
    scheme.Parameters.SetValueOf("Authorization", scheme.AuthorizationValue());
    scheme.TakeChallenge(AResponse.WWWAuthenticate());
    return RunAuthSteps(scheme, ARequest.Username, ARequest.Password, OnAuthorization, &ARequest);
}

bool TIdCustomHTTP::HandleProxyChallenge(TIdHTTPRequest& /*ARequest*/, TIdHTTPResponse& AResponse)
{
    ++ProxyAuthAttempts;
    if (ProxyParams->ActiveAuthentication == nullptr) {
        TIdAuthenticationClass schemeClass = FirstRegisteredScheme(AResponse.ProxyAuthenticate());
        if (!schemeClass) {
            return false;
        }
        if (OnSelectProxyAuthorization) {
            OnSelectProxyAuthorization(this, schemeClass, AResponse.ProxyAuthenticate());
        }
        ProxyParams->ActiveAuthentication = schemeClass.Create();
        if (ProxyParams->ActiveAuthentication == nullptr) {
            return false;
        }
    }
    // The caller's credentials stay as set: the retry uses them, or asks the handler when
    // there are none.
    TIdAuthentication& scheme = *ProxyParams->ActiveAuthentication;
    scheme.Restart();
    if (!OnProxyAuthorization) {
        return false;
    }
    scheme.AssignUsername(ProxyParams->ProxyUsername);
    scheme.AssignPassword(ProxyParams->ProxyPassword);
    scheme.TakeChallenge(AResponse.ProxyAuthenticate());
    return RunAuthSteps(scheme, ProxyParams->ProxyUsername, ProxyParams->ProxyPassword,
                        OnProxyAuthorization, nullptr);
}

void TIdCustomHTTP::StoreResponseCookies(TIdHTTPRequest& /*ARequest*/, TIdHTTPResponse& AResponse)
{
    if (cookieManager_ == nullptr && AllowCookies) {
        SetCookieManager(TComponent::Create<TIdCookieManager>(*this));
        OwnsCookieStore = true;
    }
    if (cookieManager_ == nullptr) {
        return;
    }
    TStringList values;
    AResponse.HeaderLines().CollectValues("Set-cookie", &values);
    // The path of the request that the reply answers gives a cookie its default path.
    const std::string requestPath = TargetUrl->Path + TargetUrl->FileName;
    for (int i = 0; i < values.Count(); ++i) {
        cookieManager_->AddServerCookie(values[i], TargetUrl->Host, requestPath);
    }
    values.Clear();
    AResponse.HeaderLines().CollectValues("Set-cookie2", &values);
    for (int i = 0; i < values.Count(); ++i) {
        cookieManager_->AddServerCookie2(values[i], TargetUrl->Host, requestPath);
    }
}

} // namespace hostrix
