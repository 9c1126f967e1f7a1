/*
 * Turns option texts into the settings the queries run with, and refuses combinations that cannot
 * work together. SplitEndpoint, SplitShard and ParseResolveEntry depend on their text alone, so
 * the same code can first test a value and later store it. CheckCliOptions works on options that
 * are already filled: it settles the proxies early, because the --identify check asks them for
 * routes, and leaves the choice of standard input as host list until near the end. The first fault
 * stops it with ECliUsage, and `AOptions` may then be partly completed.
 */
#include "cli/CliOptionChecks.h"

#include "cli/CliFiles.h"
#include "http/IdURI.h"
#include "report/SurveyReport.h"
#include "tcp/IdAddressMap.h"

#include <utility>

namespace hostrix {

namespace {

// An unset variable and an empty one give the same empty text.
std::string FromEnvironment(const TEnvironmentLookup& AGetEnv, const char* AName)
{
    const char* value = AGetEnv(AName);
    return value != nullptr ? value : "";
}

// A proxy of the command line as the choice of proxies takes it.
TProxyServer CommandLineProxy(TProxyKind AKind, const char* AScheme, const TCliEndpoint& AEndpoint,
                              const std::string& AUser, const std::string& APassword)
{
    TProxyServer server;
    server.Kind = AKind;
    server.Scheme = AScheme;
    server.Host = AEndpoint.Host;
    // The brackets set an IPv6 host apart from its port but are no part of the address: '[::1]'
    // has 5 characters, so substr(1, 3) leaves '::1'. The size is tested first because front() and
    // back() need a text that is not empty.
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
    // Both servers go to Configure even when their option was not given; they then stay as
    // constructed.
    TProxyServer http;
    if (AOptions.Proxy.Given()) {
        http = CommandLineProxy(pkHttp, "http", AOptions.Proxy, AOptions.ProxyUser,
                                AOptions.ProxyPassword);
    }
    TProxyServer socks;
    std::string socksOption;
    switch (AOptions.SocksVersion) {
    case csSocks4:
        // The SOCKS 4 protocol carries a user name but no password, so an empty one is passed here
        // and for 4A.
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
    try {
        const TIdURI uri = ParseHostText(
            AText,
            {.Schemes = {}, .AllowPath = false, .AllowCredentials = false, .RequirePort = true});
        // Reached only when the parser accepted the text, so a refused one leaves `AEndpoint` as
        // it was. Only EIdInvalidHost becomes a returned text; std::stoi therefore relies on the
        // port being a number by now.
        AEndpoint.Host = uri.Host;
        AEndpoint.Port = std::stoi(uri.Port);
        return {};
    } catch (const EIdInvalidHost& e) {
        return "invalid HOST:PORT '" + AText + "': " + e.Message();
    }
}

// `AHttps` only supplies the default scheme. Raises EIdInvalidHost for a text that names no host,
// which each caller handles in its own way.
TIdURI CliTargetOf(const std::string& AText, bool AHttps)
{
    return ParseHostText(AText, {.DefaultScheme = AHttps ? "https" : "http"});
}

TCliResolveEntry ParseResolveEntry(const std::string& AText)
{
    const std::string form = " (HOST:PORT:ADDR[,ADDR...])";
    // The port ends at the first ":" after the host (after its "]" for an IPv6 host).
    const std::size_t hostEnd = !AText.empty() && AText.front() == '[' ? AText.find(']') : 0;
    const std::size_t portStart =
        hostEnd == std::string::npos ? std::string::npos : AText.find(':', hostEnd);
    const std::size_t portEnd =
        portStart == std::string::npos ? std::string::npos : AText.find(':', portStart + 1);
    if (portEnd == std::string::npos) {
        throw ECliUsage("no addresses in '" + AText + "'" + form);
    }
    TCliResolveEntry entry;
    try {
        const TIdURI uri = ParseHostText(
            AText.substr(0, portEnd),
            {.Schemes = {}, .AllowPath = false, .AllowCredentials = false, .RequirePort = true});
        entry.Host = uri.Host;
        entry.Port = std::stoi(uri.Port);
    } catch (const EIdInvalidHost& e) {
        throw ECliUsage("invalid HOST:PORT in '" + AText + "': " + e.Message() + form);
    }
    std::string rest = AText.substr(portEnd + 1);
    // Splits at commas only, since IPv6 addresses contain colons. Empty pieces are kept, so 'A,,B'
    // gives three entries and the map below judges the middle one too. Without a comma, substr(0,
    // npos) takes all that is left and the loop ends.
    for (;;) {
        const std::size_t comma = rest.find(',');
        entry.Addresses.push_back(rest.substr(0, comma));
        if (comma == std::string::npos) {
            break;
        }
        rest.erase(0, comma + 1);
    }
    // The map checks that each address is a dotted IPv4 or an IPv6 address.
    try {
        // The map is a temporary one: only an exception from Add matters, and the entry itself is
        // what the caller gets.
        TIdAddressMap().Add(entry.Host, entry.Port, entry.Addresses);
    } catch (const EIdException& e) {
        throw ECliUsage(e.Message() + " in '" + AText + "'" + form);
    }
    return entry;
}

std::string SplitShard(const std::string& AText, int& AIndex, int& ACount)
{
    const std::string fault = "expected K/N with 1 <= K <= N, got '" + AText + "'";
    const std::size_t slash = AText.find('/');
    if (slash == std::string::npos) {
        return fault;
    }
    const auto number = [](const std::string& ADigits, int& AValue) {
        // At most nine digits, so the largest value, 999999999, fits a 32-bit int and std::stoi
        // cannot overflow. Signs and blanks are refused as well.
        if (ADigits.empty() || ADigits.size() > 9 ||
            ADigits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        AValue = std::stoi(ADigits);
        return true;
    };
    int index = 0;
    int count = 0;
    // Since K is at least 1 and at most N, an N of 0 is ruled out too. '3/4' passes; '0/4' and
    // '5/4' fail the range, and '1/2/3' fails because '2/3' is not all digits.
    if (!number(AText.substr(0, slash), index) || !number(AText.substr(slash + 1), count) ||
        index < 1 || index > count) {
        return fault;
    }
    // Written only after every test has passed, so a fault leaves the caller's values alone.
    AIndex = index;
    ACount = count;
    return {};
}

void CheckCliOptions(TCliOptions& AOptions, const TCliGivenTexts& AGiven,
                     const TEnvironmentLookup& AGetEnv)
{
    if (!AGiven.Proxy.empty()) {
        // The returned fault is not looked at: ReadCliOptions has already run this function on the
        // same text as the option's validator. Another caller must test the text before it gets
        // here.
        SplitEndpoint(AGiven.Proxy, AOptions.Proxy);
        AOptions.ProxyPassword = FromEnvironment(AGetEnv, "HOSTRIX_PROXY_PASSWORD");
    }
    const std::pair<const std::string*, TCliSocksVersion> socks[] = {
        {&AGiven.Socks4, csSocks4}, {&AGiven.Socks4A, csSocks4A}, {&AGiven.Socks5, csSocks5}};
    // ReadCliOptions lets at most one of these options through. If several texts were set, the
    // last one in the table would win, as all share one endpoint and one version.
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
    // A HOST argument that names no host is wrong usage, before any query.
    for (const std::string& host : AOptions.Hosts) {
        try {
            // Called for its exception alone; the parsed target is dropped.
            CliTargetOf(host, AOptions.Https);
        } catch (const EIdInvalidHost& e) {
            throw ECliUsage("invalid host '" + host + "': " + e.Message() +
                            " (see hostrix-cli --help)");
        }
    }
    for (const std::string& entry : AOptions.Resolve) {
        AOptions.ResolveEntries.push_back(ParseResolveEntry(entry));
    }
    if (!AOptions.File.empty()) {
        CheckHostFile(AOptions.File);
    }
    CheckSurveyOptions(AOptions.Survey, AGiven.Survey, AOptions.Json, AOptions.Summary,
                       AOptions.ReportFile, !AOptions.Hosts.empty() || !AOptions.File.empty());
    // The names of files this run reads, gathered so that the output file can be checked against
    // them. Names of options that were not given go in as empty texts.
    std::vector<std::string> inputs = AOptions.Survey.FromFiles;
    inputs.push_back(AOptions.File);
    inputs.push_back(AOptions.Survey.CompareFile);
    CheckOutputFile(AOptions.Survey.OutputFile, inputs);
    // Every host of the list is checked, whatever the shard, so that every shard of one
    // list sees it alike; a line of the file that names no host is that line's failed query.
    for (const std::string& host : AOptions.Hosts) {
        try {
            // With `false` the default scheme is http, so only a host that brings its own https
            // scheme counts. One such host is enough to end the search.
            if (CliTargetOf(host, false).Protocol == "https") {
                AOptions.HttpsHosts = true;
                break;
            }
        } catch (const EIdInvalidHost&) {
        }
    }
    const std::pair<bool, const char*> tlsOptions[] = {{AGiven.InsecureGiven, "--insecure"},
                                                       {AGiven.CaFileGiven, "--cacert"}};
    // A host list read later may hold https:// hosts.
    for (const auto& [given, name] : tlsOptions) {
        if (given && !AOptions.Https && !AOptions.FollowHttps && !AOptions.HttpsHosts &&
            AOptions.File.empty()) {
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
            TIdURI target;
            try {
                target = CliTargetOf(host, AOptions.Https);
            } catch (const EIdInvalidHost&) {
                continue;
            }
            // The route is asked for with the scheme as well as the host, so the target is parsed
            // with the same --https default as above. A single host with a route that is not
            // direct refuses the whole run.
            const TProxyRoute route = AOptions.Proxies.RouteFor(target.Protocol, target.Host);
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
    // Files given with --from are input enough, so such a run needs no host and leaves standard
    // input alone.
    if (AOptions.Hosts.empty() && AOptions.File.empty() && AOptions.Survey.FromFiles.empty()) {
        // A list piped in needs no -f.
        if (!AOptions.Survey.StdinIsList) {
            throw ECliUsage("no HOST given (see hostrix-cli --help)");
        }
        AOptions.File = "-";
        AOptions.Survey.HostsFromStdin = true;
    }
    if (!AGiven.Shard.empty()) {
        // The text was tested by the option's validator, as with the proxies. Without --shard both
        // numbers keep the values they had before the call.
        SplitShard(AGiven.Shard, AOptions.ShardIndex, AOptions.ShardCount);
    }
}

} // namespace hostrix
