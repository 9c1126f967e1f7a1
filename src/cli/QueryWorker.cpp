#include "cli/QueryWorker.h"

#include "core/IdException.h"
#include "core/IdFinally.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "socket/IdWinSock2.h"
#include "tcp/IdIOHandlerSocket.h"

#include <algorithm>
#include <chrono>

namespace hostrix {

namespace {

using Clock = std::chrono::steady_clock;

// The URL of `AUrl` without credentials, and without the port when it is its protocol's own.
std::string HopUrl(const TIdURI& AUrl)
{
    TIdURI shown = AUrl;
    if ((shown.Protocol == "http" && shown.Port == "80") ||
        (shown.Protocol == "https" && shown.Port == "443")) {
        shown.Port.clear();
    }
    try {
        return shown.ComposeUrl();
    } catch (const EIdException&) {
        return shown.Protocol + "://" + shown.Host + shown.Path + shown.FileName + shown.Query;
    }
}

// `AUrl` ("scheme://authority..." or a host text without a scheme) without the user name
// and password of its authority.
std::string WithoutCredentials(const std::string& AUrl)
{
    const std::size_t scheme = AUrl.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(AUrl.find_first_of("/?#", start), AUrl.size());
    const std::size_t at = AUrl.rfind('@', end);
    return at == std::string::npos || at < start ? AUrl
                                                 : AUrl.substr(0, start) + AUrl.substr(at + 1);
}

// Socket error texts hold a line break; a log or reason line holds one line.
std::string OneLine(std::string AText)
{
    for (std::size_t at = AText.find("\r\n"); at != std::string::npos;
         at = AText.find("\r\n", at)) {
        AText.replace(at, 2, " ");
    }
    return AText;
}

TSocksVersion SocksVersionOf(TProxyKind AKind)
{
    switch (AKind) {
    case pkSocks4:
        return svSocks4;
    case pkSocks4A:
        return svSocks4A;
    case pkSocks5:
        return svSocks5;
    case pkNone:
    case pkHttp:
        break;
    }
    return svNoSocks;
}

// The -v line of a route: the proxies as shown (never their credentials) and what chose them.
std::string RouteText(const TProxyRoute& ARoute, const std::string& AUrl)
{
    if (ARoute.Direct()) {
        return "No proxy for " + AUrl + (ARoute.Source.empty() ? "" : " (" + ARoute.Source + ")");
    }
    std::string text = "Proxy for " + AUrl + ": ";
    if (ARoute.Http.Kind != pkNone) {
        text += ARoute.Http.Shown();
        if (ARoute.Socks.Kind != pkNone) {
            text += " through ";
        }
    }
    if (ARoute.Socks.Kind != pkNone) {
        text += ARoute.Socks.Shown();
    }
    return text + " (" + ARoute.Source + ")";
}

} // namespace

TQueryWorker::TQueryWorker(const TCliOptions& AOptions, TErrorLog& ALog)
    : options_(AOptions), log_(ALog), http_(std::make_unique<TIdHTTP>())
{
    TIdHTTP& http = *http_;
    ConfigureQueryClient(http);
    http.Request().UserAgent = options_.Survey.UserAgent.value_or(ApplicationTitle);
    for (const auto& [name, value] : options_.Survey.Headers) {
        // The request record's own fields would replace a custom line of their name.
        if (SameText(name, "Accept")) {
            http.Request().Accept = value;
        } else if (SameText(name, "Accept-Encoding")) {
            http.Request().AcceptEncoding = value;
        } else if (SameText(name, "Accept-Language")) {
            http.Request().AcceptLanguage = value;
        } else if (SameText(name, "Accept-Charset")) {
            http.Request().AcceptCharSet = value;
        } else if (SameText(name, "Referer")) {
            http.Request().Referer = value;
        } else if (SameText(name, "From")) {
            http.Request().From = value;
        } else {
            http.Request().CustomHeaders().Add(name + ": " + value);
        }
    }
    http.ReadTimeout = options_.Timeout;
    http.RedirectMaximum = options_.MaxRedirects + 1;
    for (const TCliResolveEntry& entry : options_.ResolveEntries) {
        http.AddressMap.Add(entry.Host, entry.Port, entry.Addresses);
    }

    if (!options_.CookieFile.empty() || !options_.CookieJar.empty()) {
        cookies_ = std::make_unique<TIdCookieManager>();
        // The lines skipped were told once, before the workers started.
        cookies_->LoadCookieText(options_.CookieText);
        http.SetCookieManager(cookies_.get());
    }

    if (options_.Verbose) {
        http.OnStatus = [this](TIdComponent*, TIdStatus, const std::string& AText) {
            log_.WriteLine(label_ + AText);
        };
    }

    if (options_.UsesTls()) {
        // Pass-through for http targets; the client switches it per request.
        auto tls = std::make_unique<TIdSSLIOHandlerSocket>();
        tls->VerifyPeer = !options_.Insecure;
        tls->CAFile = options_.CaFile;
        tls_ = tls.get();
        handler_ = std::move(tls);
    } else if (options_.Proxies.MayUseSocks()) {
        handler_ = std::make_unique<TIdIOHandlerSocket>();
    }
    if (options_.Proxies.MayUseProxy() || options_.Verbose || options_.MaxTime > 0) {
        http.OnSelectProxy = [this](TComponent*, const TIdURI& ATarget) { SelectProxy(ATarget); };
    }
    if (handler_) {
        handler_->OnStatus = http.OnStatus;
        http.SetIOHandler(handler_.get());
    }

    http.OnHeadersRead = [this](TComponent*, TIdHTTPResponse& AResponse) {
        hops_->push_back({HopUrl(*http_->TargetUrl), AResponse.ParseStatusCode(), AResponse.Server,
                          AResponse.Location, std::nullopt});
        if (tls_ != nullptr && tls_->TLSActive()) {
            hops_->back().Tls = tls_->ConnectionInfo();
            if (options_.Identify && (!tls_->VerifyPeer || hops_->back().Tls->Verified)) {
                lastSession_ = tls_->ResumableSession();
                lastSessionHost_ = http_->TargetUrl->Host;
                lastSessionPort_ = http_->TargetUrl->Port;
            }
        }
    };
}

TQueryWorker::~TQueryWorker()
{
    if (handler_) {
        http_->SetIOHandler(nullptr);
    }
}

void TQueryWorker::EnsureTls()
{
    if (tls_ != nullptr) {
        return;
    }
    auto tls = std::make_unique<TIdSSLIOHandlerSocket>();
    tls->VerifyPeer = !options_.Insecure;
    tls->CAFile = options_.CaFile;
    if (handler_) {
        tls->SocksInfo()->Assign(handler_->SocksInfo());
    }
    if (http_->IsConnected()) {
        http_->CloseConnection();
    }
    http_->SetIOHandler(nullptr);
    tls->OnStatus = http_->OnStatus;
    tls_ = tls.get();
    handler_ = std::move(tls);
    http_->SetIOHandler(handler_.get());
}

void TQueryWorker::SelectProxy(const TIdURI& ATarget)
{
    const TProxyRoute route = options_.Proxies.RouteFor(ATarget.Protocol, ATarget.Host);
    lastRoute_ = route;
    TIdHTTP& http = *http_;
    // The connection to this URL (and its TLS handshake) waits no longer than the query has
    // left.
    if (deadline_ != Clock::time_point{}) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        const int bound = static_cast<int>(std::clamp<long long>(left, 1, options_.MaxTime));
        http.ReadTimeout = options_.Timeout == 0 ? bound : std::min(options_.Timeout, bound);
    }
    // A proxy of another server or port drops the previous proxy's scheme and credentials.
    http.ProxyParams->SetProxyServer(route.Http.Host);
    http.ProxyParams->SetProxyPort(route.Http.Kind != pkNone ? route.Http.Port : 0);
    http.ProxyParams->ProxyUsername = route.Http.Username;
    http.ProxyParams->ProxyPassword = route.Http.Password;
    http.ProxyParams->BasicAuthentication = route.Http.HasUser;

    if (handler_) {
        TIdSocksInfo wanted;
        wanted.Version = SocksVersionOf(route.Socks.Kind);
        if (wanted.Version != svNoSocks) {
            wanted.Host = route.Socks.Host;
            wanted.Port = route.Socks.Port;
            wanted.Username = route.Socks.Username;
            if (route.Socks.HasUser && wanted.Version == svSocks5) {
                wanted.Authentication = saUsernamePassword;
                wanted.Password = route.Socks.Password;
            }
        }
        TIdSocksInfo& socks = *handler_->SocksInfo();
        const bool changed = socks.Version != wanted.Version || socks.Host != wanted.Host ||
                             socks.Port != wanted.Port || socks.Username != wanted.Username ||
                             socks.Password != wanted.Password ||
                             socks.Authentication != wanted.Authentication;
        if (changed) {
            // The connection was made the old way.
            if (http.IsConnected()) {
                http.CloseConnection();
            }
            socks.Assign(&wanted);
        }
    }

    if (options_.Verbose) {
        std::string line = RouteText(route, HopUrl(ATarget));
        if (line != lastRouteLine_) {
            log_.WriteLine(label_ + line);
            lastRouteLine_ = std::move(line);
        }
    }
}

std::string TQueryWorker::CookieFileText()
{
    return cookies_ ? cookies_->CookieFileText() : std::string();
}

namespace {

// A query that found nothing listening, or no answer in time: probes would only wait out
// their own time-outs there.
bool NothingAnswered(const TServerQueryOutcome& AOutcome)
{
    const std::string& error = AOutcome.ErrorClass;
    return error == "EIdConnectException" || error == "EIdConnectTimeout" ||
           error == "EIdReadTimeout";
}

} // namespace

TQueryResult TQueryWorker::Run(const std::string& AHost)
{
    TIdURI target;
    try {
        target = CliTargetOf(AHost, options_.Https);
    } catch (const EIdInvalidHost& e) {
        const std::size_t first = AHost.find_first_not_of(" \t");
        const std::string text =
            first == std::string::npos
                ? std::string()
                : AHost.substr(first, AHost.find_last_not_of(" \t") + 1 - first);
        TQueryResult result;
        result.Url = text.find("://") != std::string::npos
                         ? text
                         : std::string(options_.Https ? "https" : "http") + "://" + text;
        result.Outcome.Lines = {QueryErrorLine(result.Url)};
        result.Outcome.ErrorClass = "EIdInvalidHost";
        result.Outcome.ErrorMessage = e.Message();
        result.Reason = "invalid host: " + e.Message();
        return result;
    }
    const Clock::time_point start = Clock::now();
    try {
        return Query(AHost, target);
    } catch (const std::exception& e) {
        // The query itself drops every exception of the request; what is left came from
        // around it, and fails this host only.
        TQueryResult result;
        result.Url = WithoutCredentials(target.UrlText);
        result.Outcome.Lines = {QueryErrorLine(result.Url)};
        result.Outcome.ErrorClass = "unexpected";
        result.Outcome.ErrorMessage = e.what();
        result.Reason = e.what();
        result.ElapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        hops_ = nullptr;
        http_->ReadDeadline = {};
        http_->ReadTimeout = options_.Timeout;
        return result;
    }
}

TQueryResult TQueryWorker::Query(const std::string& AHost, const TIdURI& ATarget)
{
    TQueryResult result;
    hops_ = &result.Hops;
    // -v lines name the host as given, but never a password in it.
    label_ = "[" + WithoutCredentials(AHost) + "] ";
    lastSession_.reset();
    lastRouteLine_.clear();
    lastRoute_ = TProxyRoute();
    const Clock::time_point start = Clock::now();
    deadline_ = Clock::time_point{};
    if (options_.MaxTime > 0) {
        deadline_ = start + std::chrono::milliseconds(options_.MaxTime);
        http_->ReadDeadline = deadline_;
    }
    result.Url = WithoutCredentials(ATarget.UrlText);
    const std::string& scheme = ATarget.Protocol;
    // A line of a host list is checked as it is read, as the HOST arguments were before the
    // first query: the probes never go around a proxy.
    std::string refused;
    if (options_.Identify) {
        const TProxyRoute route = options_.Proxies.RouteFor(scheme, ATarget.Host);
        if (!route.Direct()) {
            refused = "--identify probes hosts directly, but " + route.Source +
                      " names a proxy for '" + AHost + "' (add it to --noproxy)";
        }
    }
    if (!refused.empty()) {
        result.Outcome.Lines = {QueryErrorLine(result.Url)};
        result.Outcome.ErrorClass = "ECliUsage";
        result.Outcome.ErrorMessage = refused;
        result.Reason = refused;
        http_->ReadDeadline = {};
        hops_ = nullptr;
        return result;
    }
    if (scheme == "https") {
        EnsureTls();
    }
    // With --identify a connection the reply kept alive may carry the first probe; it is
    // closed once the identification is done, however it ends.
    result.Outcome = RunServerQuery(*http_, ATarget.UrlText.substr(scheme.size() + 3), scheme,
                                    options_.Identify && scheme == "http");
    const TIdFinally closeKept([this, kept = result.Outcome.ConnectionKept] {
        if (kept && http_->IsConnected()) {
            http_->CloseConnection();
        }
    });
    // The password of a URL is sent, never shown.
    if (!result.Outcome.ServerFound && result.Url != ATarget.UrlText) {
        result.Outcome.Lines = {QueryErrorLine(result.Url)};
    }
    http_->ReadDeadline = {};
    http_->ReadTimeout = options_.Timeout;
    // The window's line names the host as the user gave it; the error line keeps the URL
    // queried.
    if (result.Outcome.ServerFound) {
        result.Outcome.Lines.front() = QueryServerLine(AHost);
    }
    result.ElapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Asked to follow https, a redirect to https that read no reply fails the query, however
    // the replies before it ended: the error line names the https URL.
    if (options_.FollowHttps && !result.Outcome.ErrorClass.empty() && !result.Hops.empty() &&
        SameText(http_->TargetUrl->Protocol, "https")) {
        const std::string failed = HopUrl(*http_->TargetUrl);
        if (result.Hops.back().Url != failed) {
            result.Outcome.ServerFound = false;
            result.Outcome.Server.clear();
            result.Outcome.Lines = {QueryErrorLine(failed)};
        }
    }
    if (!result.Outcome.ServerFound || !result.Outcome.ErrorClass.empty()) {
        result.Reason = FailureReason(result.Outcome);
    }
    if (options_.Verbose && !result.Outcome.ErrorClass.empty()) {
        log_.WriteLine(label_ + result.Outcome.ErrorClass + ": " +
                       OneLine(result.Outcome.ErrorMessage));
    }
    hops_ = nullptr;
    if (options_.Identify && NothingAnswered(result.Outcome)) {
        result.Identity = TIdServerIdentity(); // unknown, and not a probe sent
    } else if (options_.Identify) {
        TIdServerIdentifier identifier;
        identifier.ProbeTimeout = options_.ProbeTimeout;
        identifier.Full = options_.IdentifyAll;
        identifier.BeforeProbe = beforeProbe_;
        // The probes go where the query went.
        for (const TCliResolveEntry& entry : options_.ResolveEntries) {
            identifier.AddressMap.Add(entry.Host, entry.Port, entry.Addresses);
        }
        identifier.Tls.CAFile = options_.CaFile;
        identifier.Tls.VerifyPeer = !options_.Insecure;
        // An https host is probed over TLS; so is the final hop of --follow-https when it
        // went to https.
        std::string probed = ATarget.UrlText;
        if (options_.FollowHttps && SameText(http_->TargetUrl->Protocol, "https") &&
            !result.Hops.empty()) {
            probed = result.Hops.back().Url;
        }
        // The probes resume the query's session where it went to the host they probe, and
        // the first goes on the query's connection when that one is still open to it.
        TIdTCPConnection* kept = nullptr;
        std::optional<TIdURI> read; // the host text probed, read once
        try {
            const TIdURI& target =
                read.emplace(ParseHostText(probed, {.Schemes = {"http", "https"}}));
            const std::string port = target.Port.empty() ? "443" : target.Port;
            if (lastSession_ && SameText(target.Protocol, "https") &&
                SameText(target.Host, lastSessionHost_) &&
                port == (lastSessionPort_.empty() ? "443" : lastSessionPort_)) {
                identifier.Tls.Resume = lastSession_.get();
            }
            const TIdURI& went = *http_->TargetUrl;
            if (result.Outcome.ConnectionKept && SameText(target.Protocol, "http") &&
                SameText(went.Protocol, "http") && SameText(target.Host, went.Host) &&
                (target.Port.empty() ? "80" : target.Port) ==
                    (went.Port.empty() ? "80" : went.Port)) {
                kept = http_.get();
            }
        } catch (const EIdException&) {
            read.reset(); // IdentifyHostText below tells what is wrong with the text
        }
        if (kept == nullptr && result.Outcome.ConnectionKept && http_->IsConnected()) {
            http_->CloseConnection(); // not to the host probed
        }
        try {
            result.Identity = read ? identifier.IdentifyTarget(*read, kept)
                                   : identifier.IdentifyHostText(probed, kept);
        } catch (const EIdOSSLConnectError&) {
            // The certificate fails the query's checks: no probe goes over that TLS, as no
            // query would; the query's own line tells why.
            result.Identity = TIdServerIdentity();
        } catch (const std::exception& e) {
            // No behaviour seen, nothing named.
            result.Identity = TIdServerIdentity();
            if (options_.Verbose) {
                log_.WriteLine(label_ + "--identify: " + OneLine(e.what()));
            }
        }
    }
    return result;
}

std::string TQueryWorker::FailureReason(const TServerQueryOutcome& AOutcome) const
{
    const std::string& name = AOutcome.ErrorClass;
    const std::string message = OneLine(AOutcome.ErrorMessage);
    if (name.empty()) {
        return "no Server value in the reply";
    }
    if (deadline_ != Clock::time_point{} && Clock::now() >= deadline_) {
        return "no answer within --max-time " + std::to_string(options_.MaxTime) + " ms";
    }
    const TIdURI& url = *http_->TargetUrl;
    const std::string target = url.Host + ":" +
                               (!url.Port.empty()                 ? url.Port
                                : SameText(url.Protocol, "https") ? "443"
                                                                  : "80");
    // The first server of the route is the one connected to.
    const TProxyServer& proxy =
        lastRoute_.Socks.Kind != pkNone ? lastRoute_.Socks : lastRoute_.Http;
    const bool viaProxy = proxy.Kind != pkNone;
    const std::string proxyAt =
        (proxy.Host.find(':') != std::string::npos ? "[" + proxy.Host + "]" : proxy.Host) + ":" +
        std::to_string(proxy.Port);
    const std::string timeout = std::to_string(options_.Timeout) + " ms";
    int code = 0;
    if (const std::size_t at = AOutcome.ErrorMessage.find("Socket Error # ");
        at != std::string::npos) {
        code = StrToIntDef(AOutcome.ErrorMessage.substr(at + 15, 5), 0);
    }
    switch (code) {
    case WSAECONNREFUSED:
        return viaProxy ? "proxy " + proxyAt + " refused" : "refused: " + target;
    case WSAHOST_NOT_FOUND:
        return viaProxy ? "proxy host unknown: " + proxy.Host : "unknown host: " + url.Host;
    case WSATRY_AGAIN:
        return "name look-up failed: " + (viaProxy ? proxy.Host : url.Host);
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return viaProxy ? "proxy " + proxyAt + " unreachable" : "unreachable: " + target;
    case WSAECONNRESET:
        return "connection reset by " + (viaProxy ? "proxy " + proxyAt : target);
    default:
        break;
    }
    if (name == "EIdConnectTimeout") {
        return viaProxy ? "proxy " + proxyAt + " did not answer within --timeout " + timeout
                        : "no connection within --timeout " + timeout + ": " + target;
    }
    if (name == "EIdReadTimeout") {
        return "no reply within --timeout " + timeout;
    }
    if (name.rfind("EIdSocks", 0) == 0) {
        return "proxy " + proxyAt + ": " + message;
    }
    if (name == "EIdOSSLConnectError") {
        if (message.find("hostname mismatch") != std::string::npos) {
            return "certificate is not for " + url.Host;
        }
        if (message.find("expired") != std::string::npos) {
            return "certificate expired";
        }
        if (message.find("certificate") != std::string::npos ||
            message.find("issuer") != std::string::npos) {
            return options_.CaFile.empty() ? "certificate not trusted (use --cacert FILE)"
                                           : "certificate not trusted by the --cacert file";
        }
        return "TLS handshake failed: " + message;
    }
    return message;
}

} // namespace hostrix
