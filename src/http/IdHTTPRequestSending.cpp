// Preparing and sending a request: the target URL, the endpoint (target, proxy or CONNECT
// tunnel), the connection, and the request line and header block (RFC 2616 section 5).
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"

#include <algorithm>
#include <string>
#include <utility>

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

// Refuses a request whose fields hold CR or LF: such a text would end its header line early
// and let the rest go out as header lines (or a request) of its own (RFC 7230 section 3.2).
void CheckRequestFields(TIdHTTPRequest& ARequest, const TIdProxyConnectionInfo& AProxy)
{
    const std::pair<const char*, const std::string*> fields[] = {
        {"RequestUri", &ARequest.RequestUri},
        {"Connection", &ARequest.Connection},
        {"ContentVersion", &ARequest.ContentVersion},
        {"ContentEncoding", &ARequest.ContentEncoding},
        {"ContentLanguage", &ARequest.ContentLanguage},
        {"ContentType", &ARequest.ContentType},
        {"CacheControl", &ARequest.CacheControl},
        {"Pragma", &ARequest.Pragma},
        {"ProxyConnection", &ARequest.ProxyConnection},
        {"Host", &ARequest.Host},
        {"Accept", &ARequest.Accept},
        {"AcceptCharSet", &ARequest.AcceptCharSet},
        {"AcceptEncoding", &ARequest.AcceptEncoding},
        {"AcceptLanguage", &ARequest.AcceptLanguage},
        {"From", &ARequest.From},
        {"Referer", &ARequest.Referer},
        {"UserAgent", &ARequest.UserAgent},
        {"Username", &ARequest.Username},
        {"Password", &ARequest.Password},
        {"ProxyUsername", &AProxy.ProxyUsername},
        {"ProxyPassword", &AProxy.ProxyPassword},
    };
    const auto breaks = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
    };
    for (const auto& [name, value] : fields) {
        if (breaks(*value)) {
            throw EIdException(RSHTTPFieldLineBreak, {std::string(name)});
        }
    }
    const TIdHeaderList& custom = ARequest.CustomHeaders();
    for (int i = 0; i < custom.Count(); ++i) {
        if (breaks(custom[i])) {
            throw EIdException(RSHTTPFieldLineBreak, {std::string("CustomHeaders")});
        }
    }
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
    std::string text = ARequest.RequestUri;
    TIdURI::NormalizeSlashes(text);
    TIdURIReference reference = TIdURIReference::Parse(text);
    const std::string oldProtocol = TargetUrl->Protocol;
    const std::string oldHost = TargetUrl->Host;
    const std::string oldPort = TargetUrl->Port;

    // The URL is resolved against the present target (RFC 3986 section 5.2), so a Location
    // and a caller's relative URL mean what they mean to every other client.
    TIdURIReference base;
    base.HasScheme = true;
    base.Scheme = oldProtocol.empty() ? std::string("http") : oldProtocol;
    base.HasAuthority = true;
    base.Authority = oldPort.empty() ? oldHost : oldHost + ":" + oldPort;
    base.Path = TargetUrl->Path + TargetUrl->FileName;
    base.HasQuery = !TargetUrl->Query.empty();
    base.Query = TargetUrl->Query.substr(base.HasQuery && TargetUrl->Query.front() == '?' ? 1 : 0);
    if (reference.HasScheme && !reference.HasAuthority && SameText(reference.Scheme, base.Scheme)) {
        reference.HasScheme = false; // "http:g" from an http page (RFC 3986 section 5.2.2)
    }
    TIdURIReference target = ResolveReference(base, reference);
    // This client speaks HTTP only: a URL of another protocol is never sent as an HTTP
    // request, whichever port the target had.
    if (!SameText(target.Scheme, "http") && !SameText(target.Scheme, "https")) {
        throw EIdUnknownProtocol("");
    }
    target.HasAuthority = true; // a URL without one ("https:g") stays on the target's host
    // The request-target is an absolute path (RFC 9112 section 3.2.1), percent-encoded; the
    // fragment is never sent (RFC 9110 section 7.1).
    if (target.Path.empty() || target.Path.front() != '/') {
        target.Path.insert(0, "/");
    }
    // A line break is refused as in every other field rather than sent encoded: a URL that
    // holds one was not meant as it reads.
    if (target.Path.find_first_of("\r\n") != std::string::npos ||
        target.Query.find_first_of("\r\n") != std::string::npos) {
        throw EIdException(RSHTTPFieldLineBreak, {std::string("RequestUri")});
    }
    target.Path = PercentEncodeUrlPart(target.Path, false);
    target.Query = PercentEncodeUrlPart(target.Query, true);
    target.HasFragment = false;
    const TIdURI parsed(target.Recompose());
    // RFC 6874 zone ids ("[fe80::1%25lo]") name an interface of one machine; they are not
    // taken from a URL, whether the host is connected to here or by a proxy.
    if (!parsed.Host.empty() && parsed.Host.front() == '[' &&
        parsed.Host.find('%') != std::string::npos) {
        throw EIdException(RSIPv6ZoneIdRefused, {parsed.Host});
    }

    TargetUrl->Path = parsed.Path;
    TargetUrl->FileName = parsed.FileName;
    TargetUrl->Query = parsed.Query;
    TargetUrl->Fragment = reference.Fragment;
    TargetUrl->Protocol = parsed.Protocol;
    if (!parsed.Host.empty()) {
        // An absolute URL without a port means its protocol's default port (RFC 3986
        // section 3.2.3, RFC 9110 section 4.2).
        TargetUrl->Host = parsed.Host;
        TargetUrl->Port = parsed.Port;
        if (parsed.Port.empty()) {
            TargetUrl->Port = SameText(parsed.Protocol, "https") ? "443" : "80";
        }
    } else if (!parsed.Port.empty()) {
        // A URL without a host ("http://", "http://:81") stays on the target's host.
        TargetUrl->Port = parsed.Port;
    } else {
        const std::int32_t oldPortNumber = StrToIntDef(oldPort, 0);
        if (oldPortNumber == 0 || oldPortNumber == 80 || oldPortNumber == 443) {
            TargetUrl->Port = SameText(parsed.Protocol, "https") ? "443" : "80";
        }
    }
    // Credentials belong to the origin they were given for (RFC 6454: protocol, host and
    // port): a redirect to another origin carries neither them nor a scheme or the Basic
    // flag made from them, unless its URL names its own. The request cycle gives the caller's
    // settings back when the request ends.
    const bool otherOrigin = !SameText(oldProtocol, TargetUrl->Protocol) ||
                             !SameText(oldHost, TargetUrl->Host) || oldPort != TargetUrl->Port;
    if (otherOrigin && RedirectsSoFar > 1 && parsed.Username.empty()) {
        ARequest.Username.clear();
        ARequest.Password.clear();
        ARequest.BasicAuthentication = false;
        ARequest.ActiveAuthentication.reset();
        credentialsDropped_ = true;
    }
    if (!parsed.Username.empty()) {
        ARequest.Username = parsed.Username;
        ARequest.Password = parsed.Password;
    }
    TargetUrl->Username = ARequest.Username;
    TargetUrl->Password = ARequest.Password;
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
        ARequest.SetContentLength(size);
    } else {
        ARequest.SetContentLength(-1);
    }
    ARequest.Host =
        TargetUrl->Port == "80" ? TargetUrl->Host : TargetUrl->Host + ":" + TargetUrl->Port;
}

TIdHTTPConnectionKind TIdCustomHTTP::SelectEndpoint()
{
    if (OnSelectProxy) {
        OnSelectProxy(this, *TargetUrl);
    }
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

    // Without a TLS handler the tunnel would carry the request in plain text: refused
    // before anything is sent.
    if (SameText(TargetUrl->Protocol, "HTTPS") && tls == nullptr) {
        throw EIdIOHandlerPropInvalid(RSIOHandlerPropInvalid);
    }
    if (!SameText(Host(), ProxyParams->ProxyServer()) || Port() != ProxyParams->ProxyPort()) {
        if (IsConnected()) {
            CloseConnection();
        }
    }
    host_ = ProxyParams->ProxyServer();
    port_ = ProxyParams->ProxyPort();
    if (SameText(TargetUrl->Protocol, "HTTPS")) {
        tls->SetPassThrough(true);
        return ckProxyTLS;
    }
    if (tls != nullptr) {
        tls->SetPassThrough(true);
    }
    return ckProxy;
}

void TIdCustomHTTP::ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse)
{
    CheckRequestFields(ARequest, *ProxyParams);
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
    // Challenges are bounded by AuthRetries (in the evaluation); every other refusal by
    // RedirectMaximum attempts, after which the last reply fails the set-up.
    int refusals = 0;
    for (;;) {
        EnsureConnected(reply);
        WriteRequestHead(tunnel, nullptr);
        reply.StatusLine = ReadTextLine("\n");
        if (!reply.StatusLine.empty()) {
            // A proxy that does not speak HTTP must not have its bytes taken for a tunnel.
            if (!reply.StatusLineValid()) {
                CloseConnection();
                throw EIdHTTPProtocolException(-1, RSHTTPInvalidStatusLine, "");
            }
            tunnel.ReadHeaderBlock();
            StoreResponseCookies(connect, reply);
        } else {
            reply.StatusLine = "HTTP/1.0 200 OK";
            reply.Connection = "close";
        }
        const std::int32_t code = reply.ParseStatusCode();
        if (code == 200) {
            break;
        }
        if (code != 407 && ++refusals >= RedirectMaximum) {
            // RFC 7231 section 4.3.6: a 2xx reply to CONNECT has no body to read.
            if (code / 100 == 2) {
                throw EIdHTTPProtocolException(code, reply.StatusLine, "");
            }
            tunnel.RaiseResponseError();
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
    // Bytes that came before the request is sent answer no request of this client: the last
    // reply ran on past the end its framing gave. A request on that connection would read
    // them as its own reply, so it goes out on a new one.
    if (IsConnected() && InputQueue().Size() > 0) {
        CloseConnection();
    }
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
    // The codings that ReadResponseBody decodes; a value the caller set stays.
    if (HTTPOptions.Contains(hoDecompress) && request.Verb != hmConnect &&
        request.HeaderLines().FindName("Accept-Encoding") < 0) {
        request.HeaderLines().SetValueOf("Accept-Encoding", "gzip, deflate");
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
