#include "cli/QueryBatch.h"

#include "cli/IdentityOutput.h"
#include "cli/SurveyOutput.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "tcp/IdFinally.h"
#include "tcp/IdIOHandlerSocket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unistd.h>

namespace hostrix {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex ErrorLogLock;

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

nlohmann::ordered_json CodeOrNull(std::int32_t ACode)
{
    return ACode >= 0 ? nlohmann::ordered_json(ACode) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json TextOrNull(const std::string& AText)
{
    return AText.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(AText);
}

nlohmann::ordered_json TimeOrNull(std::time_t ATime)
{
    return ATime != 0 ? nlohmann::ordered_json(FormatUtcIso8601(ATime))
                      : nlohmann::ordered_json(nullptr);
}

// The "tls" object of a hop or a query.
nlohmann::ordered_json TlsJson(const TIdSSLConnectionInfo& AInfo)
{
    return {{"version", TextOrNull(AInfo.Version)},
            {"cipher", TextOrNull(AInfo.Cipher)},
            {"alpn", TextOrNull(AInfo.Alpn)},
            {"subject", TextOrNull(AInfo.Subject)},
            {"issuer", TextOrNull(AInfo.Issuer)},
            {"san", AInfo.SubjectAltNames},
            {"not_before", TimeOrNull(AInfo.NotBefore)},
            {"not_after", TimeOrNull(AInfo.NotAfter)},
            {"serial", TextOrNull(AInfo.SerialNumber)},
            {"sha256", TextOrNull(AInfo.Sha256)},
            {"verified", AInfo.Verified}};
}

// "    TLSv1.3, CN=localhost, issuer CN=Example CA, 89 days left"
std::string TlsChainLine(const TIdSSLConnectionInfo& AInfo, std::time_t ANow)
{
    const auto commonName = [](const std::string& AName) {
        return AName.empty() ? std::string("-") : "CN=" + AName;
    };
    std::string line = "    " + AInfo.Version + ", " + commonName(AInfo.SubjectCommonName) +
                       ", issuer " + commonName(AInfo.IssuerCommonName) + ", ";
    if (AInfo.NotAfter == 0) {
        return line + "no expiry date\n";
    }
    // Whole days, counted toward zero: a certificate that ends within a day has 0 left.
    const long long days = (static_cast<long long>(AInfo.NotAfter) - ANow) / 86400;
    const auto count = [](long long ADays) {
        return std::to_string(ADays) + (ADays == 1 ? " day" : " days");
    };
    if (AInfo.NotAfter < ANow) {
        return line + "expired " + count(-days) + " ago\n";
    }
    return line + count(days) + " left\n";
}

} // namespace

void TErrorLog::WriteLine(const std::string& AText)
{
    const std::lock_guard<std::mutex> guard(ErrorLogLock);
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
    std::fputs(AText.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void TErrorLog::ShowProgress(const std::string& AText)
{
    const std::lock_guard<std::mutex> guard(ErrorLogLock);
    std::fputs("\r\033[K", stderr);
    std::fputs(AText.c_str(), stderr);
    progressShown_ = !AText.empty();
    std::fflush(stderr);
}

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
    if (options_.Identify && NothingAnswered(result.Outcome)) {
        result.Identity = TIdServerIdentity(); // unknown, and not a probe sent
    } else if (options_.Identify) {
        TIdServerIdentifier identifier;
        identifier.ProbeTimeout = options_.ProbeTimeout;
        identifier.Full = options_.IdentifyAll;
        // The probes go where the query went.
        for (const std::string& entry : options_.Resolve) {
            identifier.AddressMap.AddEntry(entry);
        }
        result.Identity = identifier.IdentifyHostText(target.Host);
    }
    return result;
}

std::string FormatQueryText(const TQueryResult& AResult, bool AChain, std::time_t ANow)
{
    std::string text;
    for (const std::string& line : AResult.Outcome.Lines) {
        text += line;
        text += '\n';
    }
    if (AChain) {
        for (const TQueryHop& hop : AResult.Hops) {
            text += "  ";
            text += hop.Status >= 0 ? std::to_string(hop.Status) : std::string("-");
            text += ' ';
            text += hop.Url;
            if (!hop.Server.empty()) {
                text += ' ';
                text += hop.Server;
            }
            text += '\n';
            if (hop.Tls) {
                text += TlsChainLine(*hop.Tls, ANow);
            }
        }
    }
    if (AResult.Identity) {
        text += FormatIdentityLine(*AResult.Identity);
    }
    return text;
}

std::string FormatQueryJson(const std::string& AHost, const TQueryResult& AResult)
{
    const TServerQueryOutcome& outcome = AResult.Outcome;
    nlohmann::ordered_json object;
    object["host"] = AHost;
    object["url"] = AResult.Url;
    object["server"] = TextOrNull(outcome.Server);
    object["status"] = AResult.Hops.empty() ? nlohmann::ordered_json(nullptr)
                                            : CodeOrNull(AResult.Hops.back().Status);
    if (outcome.ErrorClass.empty()) {
        object["error"] = nullptr;
    } else {
        object["error"] = {{"class", outcome.ErrorClass}, {"message", outcome.ErrorMessage}};
    }
    // Only a query that ran TLS tells it: the facts of its last reply, null when that one
    // came in clear.
    if (std::any_of(AResult.Hops.begin(), AResult.Hops.end(),
                    [](const TQueryHop& AHop) { return AHop.Tls.has_value(); })) {
        const TQueryHop& last = AResult.Hops.back();
        object["tls"] = last.Tls ? TlsJson(*last.Tls) : nlohmann::ordered_json(nullptr);
    }
    object["elapsed_ms"] = std::round(AResult.ElapsedMs * 1000.0) / 1000.0;
    object["hops"] = nlohmann::ordered_json::array();
    for (const TQueryHop& hop : AResult.Hops) {
        nlohmann::ordered_json entry = {{"url", hop.Url},
                                        {"status", CodeOrNull(hop.Status)},
                                        {"server", TextOrNull(hop.Server)},
                                        {"location", TextOrNull(hop.Location)}};
        if (hop.Tls) {
            entry["tls"] = TlsJson(*hop.Tls);
        }
        object["hops"].push_back(std::move(entry));
    }
    if (AResult.Identity) {
        object["identity"] = IdentityJson(*AResult.Identity);
    }
    // Bytes that are not UTF-8 (a server value in another code page) become U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int RunQueryBatch(const TCliOptions& AOptions, const std::atomic<bool>& AStop)
{
    const std::size_t total = AOptions.Hosts.size();
    std::vector<std::optional<TQueryResult>> results(total);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;    // the first host that no worker has taken
    std::size_t running = 0; // workers that still run
    TErrorLog log;

    if (AOptions.Verbose && !AOptions.CookieText.empty()) {
        TIdCookieManager check;
        for (const TIdCookieFileProblem& problem : check.LoadCookieText(AOptions.CookieText)) {
            log.WriteLine("hostrix-cli: --cookie: " + AOptions.CookieFile + " line " +
                          std::to_string(problem.Line) + " skipped: " + problem.Reason);
        }
    }
    std::vector<std::string> jars; // each worker's cookies at its end, for -c
    bool jarFailed = false;

    const auto work = [&] {
        TQueryWorker worker(AOptions, log);
        TIdFinally keepCookies([&] {
            if (AOptions.CookieJar.empty()) {
                return;
            }
            std::string text;
            try {
                text = worker.CookieFileText();
            } catch (const EIdException& e) {
                // Without the local time offset no expiry can be judged; this worker's
                // cookies are not written rather than written wrong.
                log.WriteLine("hostrix-cli: --cookie-jar: " + e.Message());
                const std::lock_guard<std::mutex> guard(lock);
                jarFailed = true;
                return;
            }
            const std::lock_guard<std::mutex> guard(lock);
            jars.push_back(std::move(text));
        });
        for (;;) {
            std::size_t index;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (next == total || AStop.load()) {
                    break;
                }
                index = next++;
            }
            TQueryResult result = worker.Run(AOptions.Hosts[index]);
            const std::lock_guard<std::mutex> guard(lock);
            results[index] = std::move(result);
            changed.notify_all();
        }
        const std::lock_guard<std::mutex> guard(lock);
        --running;
        changed.notify_all();
    };

    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(AOptions.Jobs), total);
    running = workers;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        threads.emplace_back(work);
    }

    const bool progress = !AOptions.File.empty() && ::isatty(STDERR_FILENO) == 1;
    const Clock::time_point start = Clock::now();
    Clock::time_point shown = start - std::chrono::seconds(1);
    bool anyError = false;
    std::size_t printed = 0;
    const bool survey = AOptions.Summary || !AOptions.ReportFile.empty();
    std::vector<TSurveyHost> surveyed;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        std::string output;
        for (; printed < total && results[printed].has_value(); ++printed) {
            const TQueryResult& result = *results[printed];
            anyError = anyError || !result.Outcome.ServerFound;
            output += AOptions.Json ? FormatQueryJson(AOptions.Hosts[printed], result)
                                    : FormatQueryText(result, AOptions.Chain);
            if (survey) {
                surveyed.push_back(SurveyHostOf(AOptions.Hosts[printed], result));
            }
            results[printed].reset();
        }
        // Workers only take hosts in order and finish what they took, so once none runs,
        // everything taken has been printed.
        const bool finished = running == 0;
        guard.unlock();
        if (!output.empty()) {
            std::fwrite(output.data(), 1, output.size(), stdout);
            std::fflush(stdout);
        }
        // Redrawn at most ten times a second.
        if (progress && (finished || Clock::now() - shown >= std::chrono::milliseconds(100))) {
            shown = Clock::now();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            char line[96];
            std::snprintf(line, sizeof line, "%zu/%zu done, %.1f queries/s", printed, total,
                          seconds > 0 ? static_cast<double>(printed) / seconds : 0.0);
            log.ShowProgress(finished ? "" : line);
        }
        guard.lock();
        if (finished) {
            break;
        }
        changed.wait_for(guard, std::chrono::milliseconds(100));
    }
    guard.unlock();
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (!AOptions.CookieJar.empty()) {
        // The union of the workers' stores; a cookie that two workers hold comes from the
        // one that ended last.
        TIdCookieManager jar;
        for (const std::string& text : jars) {
            jar.LoadCookieText(text);
        }
        try {
            jar.SaveCookieFile(AOptions.CookieJar);
        } catch (const EIdException& e) {
            log.WriteLine("hostrix-cli: --cookie-jar: " + e.Message());
            jarFailed = true;
        }
    }
    const bool surveyWritten = !survey || WriteSurveyOutputs(AOptions, surveyed);
    if (AStop.load()) {
        return 130;
    }
    if (!surveyWritten) {
        return 3;
    }
    return anyError || jarFailed ? 1 : 0;
}

} // namespace hostrix
