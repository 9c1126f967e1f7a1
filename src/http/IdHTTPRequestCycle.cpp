// One request to its end: passes of send, read and evaluate until the reply completes it.
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "socket/IdWinSock2.h"

#include <algorithm>
#include <string>

namespace hostrix {

void TIdCustomHTTP::PerformRequest(TIdHTTPMethod AMethod, const std::string& AUrl, TStream* ASource,
                                   TStream* ASink)
{
    const std::int64_t sinkStart = ASink != nullptr ? ASink->Position() : 0;
    ServerAuthAttempts = 0;
    ProxyAuthAttempts = 0;
    TIdHTTPRequest& request = Request();
    TIdHTTPResponse& response = LastResponse();
    request.RequestUri = AUrl;
    request.Verb = AMethod;
    request.BodySource = ASource;
    response.BodySink = ASink;
    // The caller's credentials, given back when a redirect to another origin dropped them.
    const std::string username = request.Username;
    const std::string password = request.Password;
    const bool basicAuthentication = request.BasicAuthentication;
    credentialsDropped_ = false;
    requestedUrls_.clear();

    // A failure other than a reply the client refused (a time-out, a reset, a cut reply)
    // leaves the connection in an unknown place of the byte stream: it is never reused.
    // A body that no sink took is still on the connection, and the next request on it would
    // read those bytes as its own reply: such a connection is not reused either.
    const auto bodyLeftUnread = [&] {
        return ASink == nullptr && response.BodyFraming() != bfNone;
    };
    const auto finish = [&](bool failed) {
        RedirectsSoFar = 0;
        if (credentialsDropped_) {
            // A scheme made since belongs to the other origin.
            credentialsDropped_ = false;
            request.Username = username;
            request.Password = password;
            request.BasicAuthentication = basicAuthentication;
            request.ActiveAuthentication.reset();
        }
        if (failed || bodyLeftUnread() || !response.ConnectionReusable()) {
            CloseConnection();
        }
    };

    try {
        for (bool done = false; !done;) {
            ++RedirectsSoFar;
            ApplyRequestUrl(request);
            const std::string url = TargetUrl->Protocol + "://" + TargetUrl->Host + ":" +
                                    TargetUrl->Port + TargetUrl->Path + TargetUrl->FileName +
                                    TargetUrl->Query;
            urlRequestedBefore_ = std::find(requestedUrls_.begin(), requestedUrls_.end(), url) !=
                                  requestedUrls_.end();
            requestedUrls_.push_back(url);
            response.RequestVerb = request.Verb;
            // RFC 9110 section 15.2: interim replies are read and passed over, up to the
            // final one. 101 is never asked for; it ends the request as any refused reply.
            for (int interim = 0;; ++interim) {
                response.StatusLine =
                    interim == 0 ? SendAndReadStatusLine(request, response) : ReadStatusLine();
                if (!response.StatusLineValid()) {
                    CloseConnection();
                    throw EIdHTTPProtocolException(-1, RSHTTPInvalidStatusLine, "");
                }
                CurrentExchange->ReadHeaderBlock();
                StoreResponseCookies(request, response);
                const std::int32_t code = response.ParseStatusCode();
                if (code < 100 || code > 199 || code == 101) {
                    break;
                }
                if (interim == MaxInterimReplies) {
                    CloseConnection();
                    throw EIdHTTPProtocolException(code, RSHTTPTooManyInterimReplies, "");
                }
            }

            switch (CurrentExchange->EvaluateResponse()) {
            case nsFollow:
                // The attempt counts stay: they bound the challenges of the whole request, so
                // servers that answer with redirects and challenges in turn cannot keep it
                // going, nor can a challenge that keeps coming on a lost connection.
                if (ASink != nullptr) {
                    ASink->SetPosition(sinkStart);
                    ASink->SetSize(sinkStart);
                }
                break;
            case nsDone:
                done = true;
                break;
            case nsUndefined:
                throw EIdException(RSHTTPUnknownResponseCode);
            case nsRetryAuthorized:
                // The retry goes to the URL that was challenged, which after redirects is no
                // longer the caller's.
                --RedirectsSoFar;
                request.RequestUri = TargetUrl->CurrentUrl();
                break;
            }
        }
    } catch (const EIdHTTPProtocolException&) {
        try {
            finish(false);
        } catch (...) {
        }
        throw;
    } catch (...) {
        try {
            finish(true);
        } catch (...) {
            // The request's own failure is the one the caller needs to see.
        }
        throw;
    }
    finish(false);
}

std::string TIdCustomHTTP::SendAndReadStatusLine(TIdHTTPRequest& ARequest,
                                                 TIdHTTPResponse& AResponse)
{
    // A kept-alive connection that the peer closes just as the request goes out gives no
    // reply at all. A request that changes nothing and carries no body is then sent once
    // more on a new connection (RFC 7230 section 6.3.1).
    const bool safe = ARequest.Verb == hmHead || ARequest.Verb == hmGet ||
                      ARequest.Verb == hmOptions || ARequest.Verb == hmTrace;
    const bool reusing =
        safe && ARequest.BodySource == nullptr && IsConnected() && AResponse.ConnectionReusable();
    ConnectAndSend(ARequest, AResponse);
    try {
        return ReadStatusLine();
    } catch (const EIdConnClosedGracefully&) {
        if (!reusing) {
            throw;
        }
    } catch (const EIdSocketError& e) {
        if (!reusing || e.SocketErrorCode != WSAECONNRESET) {
            throw;
        }
    }
    CloseConnection();
    ConnectAndSend(ARequest, AResponse);
    return ReadStatusLine();
}

void TIdCustomHTTP::SendHeadRequest(const std::string& AUrl)
{
    PerformRequest(hmHead, AUrl, nullptr, nullptr);
}

} // namespace hostrix
