#include "cli/CliOptionChecks.h"

#include "cli/CliFiles.h"
#include "core/IdGlobal.h"
#include "http/IdURI.h"
#include "report/SurveyReport.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace hostrix {

namespace {

std::string FromEnvironment(const TEnvironmentLookup& AGetEnv, const char* AName)
{
    const char* value = AGetEnv(AName);
    return value != nullptr ? value : "";
}

bool StartsWithText(const std::string& AText, const std::string& APrefix)
{
    return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

// A proxy of the command line as the choice of proxies takes it.
TProxyServer CommandLineProxy(TProxyKind AKind, const char* AScheme, const TCliEndpoint& AEndpoint,
                              const std::string& AUser, const std::string& APassword)
{
    TProxyServer server;
    server.Kind = AKind;
    server.Scheme = AScheme;
    server.Host = AEndpoint.Host;
    if (server.Host.size() >= 2 && server.Host.front() == '[' && server.Host.back() == ']') {
        server.Host = server.Host.substr(1, server.Host.size() - 2);
    }
    server.Port = AEndpoint.Port;
    server.HasUser = !AUser.empty();
    server.Username = AUser;
    server.Password = APassword;
    return server;
}

// Fills AOptions.Proxies from the proxy options and the environment; gives what is wrong.
std::string ChooseProxies(TCliOptions& AOptions, const TEnvironmentLookup& AGetEnv)
{
    TProxyServer http;
    if (AOptions.Proxy.Given()) {
        http = CommandLineProxy(pkHttp, "http", AOptions.Proxy, AOptions.ProxyUser,
                                AOptions.ProxyPassword);
    }
    TProxyServer socks;
    std::string socksOption;
    switch (AOptions.SocksVersion) {
    case csSocks4:
        socks = CommandLineProxy(pkSocks4, "socks4", AOptions.Socks, AOptions.SocksUser, "");
        socksOption = "--socks4";
        break;
    case csSocks4A:
        socks = CommandLineProxy(pkSocks4A, "socks4a", AOptions.Socks, AOptions.SocksUser, "");
        socksOption = "--socks4a";
        break;
    case csSocks5:
        socks = CommandLineProxy(pkSocks5, "socks5", AOptions.Socks, AOptions.SocksUser,
                                 AOptions.SocksPassword);
        socksOption = "--socks5";
        break;
    case csNone:
        break;
    }
    return AOptions.Proxies.Configure(http, socks, socksOption, AOptions.NoProxy, AGetEnv);
}

} // namespace

std::string SplitEndpoint(const std::string& AText, TCliEndpoint& AEndpoint)
{
    const std::size_t colon = AText.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return "expected HOST:PORT, got '" + AText + "'";
    }
    const std::string port = AText.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || errno != 0 || value < 1 || value > 65535) {
        return "port must be 1 to 65535 in '" + AText + "'";
    }
    AEndpoint.Host = AText.substr(0, colon);
    AEndpoint.Port = static_cast<int>(value);
    return {};
}

std::string SplitShard(const std::string& AText, int& AIndex, int& ACount)
{
    const std::string fault = "expected K/N with 1 <= K <= N, got '" + AText + "'";
    const std::size_t slash = AText.find('/');
    if (slash == std::string::npos) {
        return fault;
    }
    const auto number = [](const std::string& ADigits, int& AValue) {
        if (ADigits.empty() || ADigits.size() > 9 ||
            ADigits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        AValue = std::stoi(ADigits);
        return true;
    };
    int index = 0;
    int count = 0;
    if (!number(AText.substr(0, slash), index) || !number(AText.substr(slash + 1), count) ||
        index < 1 || index > count) {
        return fault;
    }
    AIndex = index;
    ACount = count;
    return {};
}

TCliTarget CliTargetOf(const std::string& AText, bool AHttps)
{
    const std::size_t first = AText.find_first_not_of(" \t");
    const std::string text = first == std::string::npos
                                 ? std::string()
                                 : AText.substr(first, AText.find_last_not_of(" \t") + 1 - first);
    for (const char* scheme : {"http", "https"}) {
        const std::string prefix = std::string(scheme) + "://";
        if (StartsWithText(text, prefix)) {
            return {scheme, text.substr(prefix.size())};
        }
    }
    return {AHttps ? "https" : "http", text};
}

void CheckCliOptions(TCliOptions& AOptions, const TCliGivenTexts& AGiven,
                     const TEnvironmentLookup& AGetEnv)
{
    if (!AGiven.Proxy.empty()) {
        SplitEndpoint(AGiven.Proxy, AOptions.Proxy);
        AOptions.ProxyPassword = FromEnvironment(AGetEnv, "HOSTRIX_PROXY_PASSWORD");
    }
    const std::pair<const std::string*, TCliSocksVersion> socks[] = {
        {&AGiven.Socks4, csSocks4}, {&AGiven.Socks4A, csSocks4A}, {&AGiven.Socks5, csSocks5}};
    for (const auto& [text, version] : socks) {
        if (!text->empty()) {
            SplitEndpoint(*text, AOptions.Socks);
            AOptions.SocksVersion = version;
            AOptions.SocksPassword = FromEnvironment(AGetEnv, "HOSTRIX_SOCKS_PASSWORD");
        }
    }
    AOptions.NoProxy = AGiven.NoProxy;
    const std::string proxyFault = ChooseProxies(AOptions, AGetEnv);
    if (!proxyFault.empty()) {
        throw ECliUsage(proxyFault + " (see hostrix-cli --help)");
    }
    if (!AOptions.File.empty()) {
        ReadHostFile(AOptions.File, AOptions.Hosts);
    }
    // Every host of the list is checked, whatever the shard, so that every shard of one
    // list sees it alike.
    for (const std::string& host : AOptions.Hosts) {
        if (CliTargetOf(host, false).Scheme == "https") {
            AOptions.HttpsHosts = true;
            break;
        }
    }
    const std::pair<bool, const char*> tlsOptions[] = {{AGiven.InsecureGiven, "--insecure"},
                                                       {AGiven.CaFileGiven, "--cacert"}};
    for (const auto& [given, name] : tlsOptions) {
        if (given && !AOptions.Https && !AOptions.FollowHttps && !AOptions.HttpsHosts) {
            throw ECliUsage(std::string(name) +
                            " requires --https or --follow-https (or an https:// HOST) (see "
                            "hostrix-cli --help)");
        }
    }
    if (!AOptions.ReportFile.empty()) {
        if (const std::string problem = ReportFileProblem(AOptions.ReportFile); !problem.empty()) {
            throw ECliUsage("--report: " + problem);
        }
    }
    // Nor to a host that a proxy from the environment would carry.
    if (AOptions.Identify) {
        for (const std::string& host : AOptions.Hosts) {
            const TCliTarget target = CliTargetOf(host, AOptions.Https);
            const TProxyRoute route =
                AOptions.Proxies.RouteFor(target.Scheme, TIdURI(target.Url()).Host);
            if (!route.Direct()) {
                throw ECliUsage("--identify probes hosts directly, but " + route.Source +
                                " names a proxy for '" + host +
                                "' (add it to --noproxy) (see hostrix-cli --help)");
            }
        }
    }
    if (AGiven.CaFileGiven) {
        CheckCAFile(AOptions.CaFile);
    }
    if (!AOptions.CookieFile.empty()) {
        AOptions.CookieText = ReadCookieFile(AOptions.CookieFile, AOptions.CookieJar);
    }
    if (!AOptions.CookieJar.empty()) {
        CheckJarFolder(AOptions.CookieJar);
    }
    if (AOptions.Hosts.empty() && AOptions.File.empty()) {
        throw ECliUsage("no HOST given (see hostrix-cli --help)");
    }
    if (!AGiven.Shard.empty()) {
        SplitShard(AGiven.Shard, AOptions.ShardIndex, AOptions.ShardCount);
        std::vector<std::string> kept;
        for (std::size_t i = static_cast<std::size_t>(AOptions.ShardIndex - 1);
             i < AOptions.Hosts.size(); i += static_cast<std::size_t>(AOptions.ShardCount)) {
            kept.push_back(AOptions.Hosts[i]);
        }
        AOptions.Hosts = std::move(kept);
    }
}

} // namespace hostrix
