#include "cli/QueryWorker.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "tcp/IdIOHandlerSocket.h"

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
    http.Request().UserAgent = ApplicationTitle;
    http.ReadTimeout = options_.Timeout;
    http.RedirectMaximum = options_.MaxRedirects + 1;
    for (const std::string& entry : options_.Resolve) {
        http.AddressMap.AddEntry(entry);
    }

    if (!options_.CookieFile.empty() || !options_.CookieJar.empty()) {
        cookies_ = std::make_unique<TIdCookieManager>();
        // The lines skipped were told once, before the workers started.
        cookies_->LoadCookieText(options_.CookieText);
        http.SetCookieManager(cookies_.get());
    }

    if (options_.Verbose) {
        http.OnStatus = [this](TIdComponent*, TIdStatus, const std::string& AText) {
            log_.WriteLine("[" + *host_ + "] " + AText);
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
    if (options_.Proxies.MayUseProxy() || options_.Verbose) {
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
        }
    };
}

TQueryWorker::~TQueryWorker()
{
    if (handler_) {
        http_->SetIOHandler(nullptr);
    }
}

void TQueryWorker::SelectProxy(const TIdURI& ATarget)
{
    const TProxyRoute route = options_.Proxies.RouteFor(ATarget.Protocol, ATarget.Host);
    TIdHTTP& http = *http_;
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
            log_.WriteLine("[" + *host_ + "] " + line);
            lastRouteLine_ = std::move(line);
        }
    }
}

std::string TQueryWorker::CookieFileText()
{
    return cookies_ ? cookies_->CookieFileText() : std::string();
}

TQueryResult TQueryWorker::Run(const std::string& AHost)
{
    TQueryResult result;
    hops_ = &result.Hops;
    host_ = &AHost;
    lastRouteLine_.clear();
    const Clock::time_point start = Clock::now();
    const TCliTarget target = CliTargetOf(AHost, options_.Https);
    result.Url = target.Url();
    result.Outcome = RunServerQuery(*http_, target.Host, target.Scheme);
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
    if (options_.Verbose && !result.Outcome.ErrorClass.empty()) {
        // Socket error texts hold a line break; the log keeps one line per event.
        std::string message = result.Outcome.ErrorMessage;
        for (std::size_t at = message.find("\r\n"); at != std::string::npos;
             at = message.find("\r\n", at)) {
            message.replace(at, 2, " ");
        }
        log_.WriteLine("[" + AHost + "] " + result.Outcome.ErrorClass + ": " + message);
    }
    hops_ = nullptr;
    if (options_.Identify) {
        TIdServerIdentifier identifier;
        identifier.ProbeTimeout = options_.ProbeTimeout;
        // The probes go where the query went.
        for (const std::string& entry : options_.Resolve) {
            identifier.AddressMap.AddEntry(entry);
        }
        identifier.Tls.CAFile = options_.CaFile;
        identifier.Tls.VerifyPeer = !options_.Insecure;
        // An https host is probed over TLS; so is the final hop of --follow-https when it
        // went to https.
        std::string probed = target.Url();
        if (options_.FollowHttps && SameText(http_->TargetUrl->Protocol, "https") &&
            !result.Hops.empty()) {
            probed = result.Hops.back().Url;
        }
        try {
            result.Identity = identifier.IdentifyHostText(probed);
        } catch (const EIdOSSLConnectError&) {
            // The certificate fails the query's checks: no probe goes over that TLS, as no
            // query would; the query's own line tells why.
            result.Identity = TIdServerIdentity();
        }
    }
    return result;
}

} // namespace hostrix
