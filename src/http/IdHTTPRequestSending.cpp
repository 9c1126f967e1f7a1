// Preparing and sending a request: the target URL, the endpoint (target, proxy or CONNECT
// tunnel), the connection, and the request line and header block (RFC 2616 section 5).
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"

#include <string>

namespace hostrix {

namespace {

// The method word of the request line, trailing blank included.
std::string MethodWord(TIdHTTPMethod AMethod)
{
    switch (AMethod) {
    case hmHead:
        return "HEAD ";
    case hmGet:
        return "GET ";
    case hmPost:
        return "POST ";
    case hmOptions:
        return "OPTIONS ";
    case hmTrace:
        return "TRACE ";
    case hmPut:
        return "PUT ";
    case hmDelete:
        // RFC 2616 section 9.7; a request line without a method would be no request at all.
        return "DELETE ";
    case hmConnect:
        return "CONNECT ";
    }
    return {};
}

// Whether the bytes of the connection run over TLS (not merely through a TLS handler that
// passes them through in clear).
bool RunsOverTLS(TIdIOHandler* AHandler)
{
    const auto* tls = dynamic_cast<TIdSSLIOHandlerSocket*>(AHandler);
    return tls != nullptr && tls->TLSActive();
}

} // namespace

void TIdCustomHTTP::ApplyRequestUrl(TIdHTTPRequest& ARequest)
{
    TIdURI parsed(ARequest.RequestUri);
    // A port of the target belongs to its host: a URL naming another host without a port
    // goes to the default port of its protocol, not to the port of the previous host.
    const bool otherHost = !parsed.Host.empty() && !SameText(parsed.Host, TargetUrl->Host);
    // Credentials belong to the host they were given for: a redirect to another host does
    // not carry them (nor a scheme made from them) unless its URL names its own.
    if (otherHost && RedirectsSoFar > 1 && parsed.Username.empty()) {
        ARequest.Username.clear();
        ARequest.Password.clear();
        ARequest.ActiveAuthentication.reset();
    }
    if (!parsed.Username.empty()) {
        ARequest.Username = parsed.Username;
        ARequest.Password = parsed.Password;
    }
    TargetUrl->Username = ARequest.Username;
    TargetUrl->Password = ARequest.Password;
    TargetUrl->Path = MergeUrlPath(TargetUrl->Path, parsed.Path, '/');
    TargetUrl->FileName = parsed.FileName;
    TargetUrl->Query = parsed.Query;
    if (!parsed.Host.empty()) {
        TargetUrl->Host = parsed.Host;
    }
    TargetUrl->Protocol = parsed.Protocol.empty() ? std::string("http") : parsed.Protocol;
    if (!parsed.Port.empty()) {
        TargetUrl->Port = parsed.Port;
    } else {
        const std::int32_t oldPort = StrToIntDef(TargetUrl->Port, 0);
        if (otherHost || oldPort == 0 || oldPort == 80 || oldPort == 443) {
            if (SameText(TargetUrl->Protocol, "http")) {
                TargetUrl->Port = "80";
            } else if (SameText(TargetUrl->Protocol, "https")) {
                TargetUrl->Port = "443";
            } else {
                throw EIdUnknownProtocol("");
            }
        }
    }
    ARequest.RequestUri = TargetUrl->Path + TargetUrl->FileName + TargetUrl->Query;
    if (ARequest.Verb == hmOptions && parsed.FileName == "*") {
        ARequest.RequestUri = "*";
    }
    const TIdHTTPMethod verb = ARequest.Verb;
    if ((verb == hmOptions || verb == hmTrace || verb == hmPut || verb == hmDelete) &&
        ProtocolVersion != pv1_1) {
        throw EIdException(RSHTTPMethodRequiresVersion);
    }
    if (verb == hmPost || verb == hmPut) {
        // A POST or PUT without a body source sends an empty body.
        const std::int64_t size = ARequest.BodySource != nullptr ? ARequest.BodySource->Size() : 0;
        ARequest.SetContentLength(static_cast<std::int32_t>(size));
    } else {
        ARequest.SetContentLength(-1);
    }
    ARequest.Host =
        TargetUrl->Port == "80" ? TargetUrl->Host : TargetUrl->Host + ":" + TargetUrl->Port;
}

TIdHTTPConnectionKind TIdCustomHTTP::SelectEndpoint()
{
    auto* tls = dynamic_cast<TIdSSLIOHandlerSocket*>(IOHandler());
    if (ProxyParams->ProxyServer().empty()) {
        const std::int32_t targetPort = StrToInt(TargetUrl->Port);
        if (!SameText(Host(), TargetUrl->Host) || Port() != targetPort) {
            if (IsConnected()) {
                CloseConnection();
            }
            const std::string targetHost = TargetUrl->Host;
            SetHost(targetHost);
            SetPort(targetPort);
        }
        if (SameText(TargetUrl->Protocol, "HTTPS")) {
            if (tls == nullptr) {
                throw EIdIOHandlerPropInvalid(RSIOHandlerPropInvalid);
            }
            // A plain connection to the same host and port is no place for a handshake.
            if (tls->PassThrough() && IsConnected()) {
                CloseConnection();
            }
            tls->SetPassThrough(false);
            return ckDirectTLS;
        }
        if (tls != nullptr) {
            tls->SetPassThrough(true);
        }
        return ckDirect;
    }

    if (!SameText(Host(), ProxyParams->ProxyServer()) || Port() != ProxyParams->ProxyPort()) {
        if (IsConnected()) {
            CloseConnection();
        }
    }
    host_ = ProxyParams->ProxyServer();
    port_ = ProxyParams->ProxyPort();
    if (SameText(TargetUrl->Protocol, "HTTPS")) {
        if (IOHandler() != nullptr) {
            if (tls == nullptr) {
                throw EIdIOHandlerPropInvalid(RSIOHandlerPropInvalid);
            }
            tls->SetPassThrough(true);
        }
        return ckProxyTLS;
    }
    if (tls != nullptr) {
        tls->SetPassThrough(true);
    }
    return ckProxy;
}

void TIdCustomHTTP::ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse)
{
    ARequest.ConnectionKind = SelectEndpoint();
    switch (ARequest.ConnectionKind) {
    case ckDirect:
        if (ProtocolVersion == pv1_0 && ARequest.Connection.empty()) {
            ARequest.Connection = "keep-alive";
        }
        break;
    case ckProxy:
        ARequest.RequestUri = TargetUrl->CurrentUrl();
        if (ProtocolVersion == pv1_0 && ARequest.Connection.empty()) {
            ARequest.ProxyConnection = "keep-alive";
        }
        break;
    case ckDirectTLS:
    case ckProxyTLS:
        ARequest.Connection.clear();
        break;
    }
    if (ARequest.ConnectionKind == ckProxyTLS) {
        OpenTunnel(ARequest);
    } else {
        EnsureConnected(AResponse);
    }
    WriteRequestHead(*CurrentExchange, TargetUrl.get());
    if ((ARequest.Verb == hmPost || ARequest.Verb == hmPut) && ARequest.BodySource != nullptr) {
        WriteFromStream(ARequest.BodySource, true, false, 0);
    }
}

void TIdCustomHTTP::OpenTunnel(TIdHTTPRequest& ARequest)
{
    TIdHTTPProtocol tunnel(this);
    TStringStream tunnelBody;
    TIdHTTPRequest& connect = *tunnel.ExchangeRequest;
    TIdHTTPResponse& reply = *tunnel.ExchangeResponse;
    connect.UserAgent = ARequest.UserAgent;
    connect.Host = ARequest.Host;
    connect.SetContentLength(ARequest.ContentLength());
    connect.Pragma = "no-cache";
    connect.RequestUri = TargetUrl->Host + ":" + TargetUrl->Port;
    connect.Verb = hmConnect;
    connect.ProxyConnection = "keep-alive";
    reply.BodySink = &tunnelBody;
    for (;;) {
        EnsureConnected(reply);
        WriteRequestHead(tunnel, nullptr);
        reply.StatusLine = ReadTextLine("\n");
        if (!reply.StatusLine.empty()) {
            tunnel.ReadHeaderBlock();
            StoreResponseCookies(connect, reply);
        } else {
            reply.StatusLine = "HTTP/1.0 200 OK";
            reply.Connection = "close";
        }
        if (reply.ParseStatusCode() == 200) {
            break;
        }
        tunnel.EvaluateResponse();
    }
    if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocket*>(IOHandler())) {
        tls->PeerHost = TargetUrl->Host;
        tls->SetPassThrough(false);
    }
}

void TIdCustomHTTP::EnsureConnected(TIdHTTPResponse& AResponse)
{
    if (!AResponse.ConnectionReusable()) {
        CloseConnection();
    }
    PollPeerClosed(false);
    if (!IsConnected()) {
        try {
            OpenConnection(ReadTimeout);
        } catch (const EIdSSLProtocolReplyError&) {
            CloseConnection();
            throw;
        }
    }
}

void TIdCustomHTTP::WriteRequestHead(TIdHTTPProtocol& AExchange, TIdURI* AUrl)
{
    TIdHTTPRequest& request = *AExchange.ExchangeRequest;
    request.ComposeHeaderLines();
    // Proxy credentials go only to the proxy: on its own requests and on the CONNECT of a
    // tunnel, never to the target server.
    if (request.ConnectionKind == ckProxy || request.Verb == hmConnect) {
        ProxyParams->ComposeProxyAuthorization(request.HeaderLines());
    }
    if (AUrl != nullptr) {
        AttachRequestCookies(*AUrl, request);
    }
    StartWriteBuffering(-1);
    try {
        WriteTextLine(MethodWord(request.Verb) + request.RequestUri + " HTTP/" +
                      ProtocolVersionText[ProtocolVersion]);
        const TIdHeaderList& lines = request.HeaderLines();
        for (int i = 0; i < lines.Count(); ++i) {
            if (!lines[i].empty()) {
                WriteTextLine(lines[i]);
            }
        }
        WriteTextLine("");
    } catch (...) {
        DiscardWriteBuffer();
        EndWriteBuffering();
        throw;
    }
    EndWriteBuffering();
}

void TIdCustomHTTP::AttachRequestCookies(TIdURI& AUrl, TIdHTTPRequest& ARequest)
{
    if (cookieManager_ == nullptr) {
        return;
    }
    const std::string text = cookieManager_->CookieHeaderFor(AUrl, RunsOverTLS(IOHandler()));
    if (!text.empty()) {
        ARequest.HeaderLines().SetValueOf("Cookie", text);
    }
}

} // namespace hostrix
