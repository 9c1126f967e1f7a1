#include "cli/CliOptions.h"

#include "core/IdGlobal.h"
#include "http/IdURI.h"
#include "report/SurveyReport.h"
#include "ssl/IdSSLOpenSSL.h"
#include "tcp/IdAddressMap.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace hostrix {

namespace {

constexpr const char* Description =
    "Sends an HTTP HEAD request for http://HOST and prints the reply's Server value, with the\n"
    "same lines as the Hostrix window. Each HOST is one query, in order, on one client whose\n"
    "cookies and authentication scheme carry over from one HOST to the next. A HOST that\n"
    "starts with http:// or https:// (any case) is queried as that URL, https:// over TLS as\n"
    "with --https; blanks around a HOST are ignored. The lines and \"host\" in --json show\n"
    "each HOST as given, \"url\" the URL queried.\n";

constexpr const char* Footer =
    "With --jobs N > 1 every worker has its own client: state carries over only between the\n"
    "queries that one worker runs. Output stays in input order.\n"
    "Ctrl-C lets the queries in flight end, prints what is done and exits 130; a second\n"
    "Ctrl-C ends at once.\n"
    "Cookies: -b FILE loads a cookie file in curl's format (as curl -c writes it) into\n"
    "every worker before its first query; a missing FILE is wrong usage, unless it is also\n"
    "the -c FILE (a jar that this run starts). -c FILE writes the cookies of all workers\n"
    "after the last query (mode 0600, replaced in one step); -v warns of lines of the -b\n"
    "FILE that are no cookie.\n"
    "Passwords come from the environment only: HOSTRIX_PROXY_PASSWORD for --proxy-user,\n"
    "HOSTRIX_SOCKS_PASSWORD for --socks-user.\n"
    "\n"
    "Proxies from the environment, as curl reads them, when neither --proxy nor --socks4,\n"
    "--socks4a or --socks5 is given: http_proxy for http URLs (only in lower case: a CGI\n"
    "program's HTTP_PROXY can come from a request), https_proxy or HTTPS_PROXY for https URLs\n"
    "(through CONNECT), else all_proxy or ALL_PROXY; each a URL http://, socks4://,\n"
    "socks4a://, socks5:// or socks5h:// (both let the proxy resolve names), port 1080 when\n"
    "none is given, user:password@ (percent-encoded) for the proxy's credentials, which are\n"
    "never printed. no_proxy or NO_PROXY lists the hosts that go straight to the target:\n"
    "names with their subdomains (example.com, .example.com), IPv4 and IPv6 addresses,\n"
    "CIDR blocks (10.0.0.0/8, fe80::/10), or * for every host; --noproxy LIST replaces it,\n"
    "and is the only list that exempts hosts from --proxy and the --socks options. Each URL\n"
    "of a query, redirects included, gets its own choice; -v tells it.\n"
    "Without --https or --follow-https no TLS is used, as in the window: a redirect to https\n"
    "shows the Server value of the redirect reply. With --follow-https a redirect to https\n"
    "that cannot be followed (refused certificate, no answer) shows the error line for its\n"
    "URL. Every query that ran TLS tells the certificate's facts: --json in \"tls\", --chain\n"
    "in one more line per TLS hop (protocol, subject CN, issuer CN, days until it expires).\n"
    "\n"
    "Exit status:\n"
    "  0    every query showed the Server value\n"
    "  1    a query showed the error line\n"
    "  2    wrong usage\n"
    "  3    the --report file could not be written\n"
    "  130  stopped by Ctrl-C\n"
    "\n"
    "Examples:\n"
    "  hostrix-cli example.com                      one host\n"
    "  hostrix-cli example.com example.org:8080     several hosts, one client\n"
    "  hostrix-cli -f hosts.txt -j 32 --json        a batch, one JSON object a line\n"
    "  hostrix-cli --chain example.com              every redirect hop after the lines\n"
    "  hostrix-cli -v example.com                   status events and errors on stderr\n"
    "  hostrix-cli --timeout 3000 --max-redirects 3 example.com\n"
    "  HOSTRIX_PROXY_PASSWORD=pw hostrix-cli --proxy proxy:3128 --proxy-user me example.com\n"
    "  hostrix-cli --socks5 127.0.0.1:1080 --socks-user me example.com\n"
    "  https_proxy=http://me:pw@proxy:3128 no_proxy=.lan,10.0.0.0/8 hostrix-cli -v \\\n"
    "      https://example.com/ intranet.lan   the first through the proxy, the second not\n"
    "  hostrix-cli --noproxy '*' example.com        ignore every proxy variable\n"
    "  hostrix-cli --https --cacert ca.pem example.com\n"
    "  hostrix-cli --follow-https --json example.com   every hop with its own Server\n"
    "  hostrix-cli --identify -j 32 -f hosts.txt    also the software each host behaves like\n"
    "  hostrix-cli https://example.com/ http://example.org:8080   URLs as pasted\n"
    "  hostrix-cli -j 64 --json --summary --report survey.html -f hosts.txt\n"
    "                                               the figures of a survey, and a page of them\n"
    "  hostrix-cli '[::1]:8080'                     an IPv6 address, in brackets\n"
    "  hostrix-cli --resolve localhost:8080:[::1],127.0.0.1 localhost:8080\n"
    "                                               connect to these addresses instead\n"
    "  hostrix-cli -b cookies.txt -c cookies.txt example.com   cookies shared with curl\n"
    "\n"
    "Sharded surveys: --shard K/N keeps the K-th of every N hosts (counted over the HOST\n"
    "arguments, then the file's hosts), so N runs split one list without talking to each\n"
    "other and their outputs together are the whole survey:\n"
    "  parallel hostrix-cli --json --shard {}/4 -f hosts.txt ::: 1 2 3 4\n"
    "  hostrix-cli --json --shard $((JOB_COMPLETION_INDEX+1))/8 -f hosts.txt   (Indexed Job)\n";

// Checks and splits HOST:PORT; the message names what is wrong.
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

// Checks and splits K/N (1 <= K <= N); the message names what is wrong.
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

bool StartsWithText(const std::string& AText, const std::string& APrefix)
{
    return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

CLI::Validator EndpointCheck()
{
    return CLI::Validator(
        [](std::string& AText) {
            TCliEndpoint unused;
            return SplitEndpoint(AText, unused);
        },
        "HOST:PORT");
}

CLI::Validator ResolveCheck()
{
    return CLI::Validator(
        [](std::string& AText) {
            TIdAddressMap unused;
            return unused.AddEntry(AText) ? std::string()
                                          : "expected HOST:PORT:ADDR[,ADDR...] with PORT 1 to "
                                            "65535 and IP addresses (IPv6 in brackets), got '" +
                                                AText + "'";
        },
        "");
}

CLI::Validator ShardCheck()
{
    return CLI::Validator(
        [](std::string& AText) {
            int index = 0;
            int count = 0;
            return SplitShard(AText, index, count);
        },
        "");
}

// Reads hosts one a line; blank lines and lines starting with '#' are skipped, and the CR of
// a CR LF line end goes.
bool ReadHostFile(const std::string& AName, std::vector<std::string>& AHosts)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (AName != "-") {
        file.open(AName);
        if (!file) {
            std::fprintf(stderr, "hostrix-cli: --file: cannot read '%s': %s\n", AName.c_str(),
                         std::strerror(errno));
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t\v\f") == std::string::npos || line[0] == '#') {
            continue;
        }
        AHosts.push_back(line);
    }
    if (in->bad()) {
        std::fprintf(stderr, "hostrix-cli: --file: cannot read '%s'\n", AName.c_str());
        return false;
    }
    return true;
}

// Whether `AName` can be read; says why not in one line otherwise.
bool CheckReadable(const char* AOption, const std::string& AName)
{
    errno = 0;
    std::ifstream file(AName, std::ios::binary);
    // Opening a folder succeeds; reading it does not.
    if (file) {
        file.peek();
    }
    if (!file || file.bad()) {
        const int error = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "hostrix-cli: %s: cannot read '%s': %s\n", AOption, AName.c_str(),
                     std::strerror(error));
        return false;
    }
    return true;
}

// Whether `AName` holds a CA certificate that the TLS handler can load; says why not in one
// line otherwise. Checked before any query, so that a bad file is a usage error.
bool CheckCAFile(const std::string& AName)
{
    if (!CheckReadable("--cacert", AName)) {
        return false;
    }
    const std::string problem = TIdSSLIOHandlerSocket::CAFileProblem(AName);
    if (!problem.empty()) {
        std::fprintf(stderr, "hostrix-cli: --cacert: no certificate in '%s': %s\n", AName.c_str(),
                     problem.c_str());
        return false;
    }
    return true;
}

// Reads the -b file into CookieText. A file that does not exist is wrong usage (a mistyped
// name would otherwise go unnoticed), except when it is also the -c file: a jar that this
// run starts. Says why in one line otherwise.
bool ReadCookieFile(TCliOptions& AOptions)
{
    std::error_code error;
    const bool exists = std::filesystem::exists(AOptions.CookieFile, error);
    if (!exists && !error) {
        if (AOptions.CookieFile == AOptions.CookieJar) {
            return true;
        }
        std::fprintf(stderr, "hostrix-cli: --cookie: no such file '%s' (see hostrix-cli --help)\n",
                     AOptions.CookieFile.c_str());
        return false;
    }
    if (!CheckReadable("--cookie", AOptions.CookieFile)) {
        return false;
    }
    std::ifstream file(AOptions.CookieFile, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    AOptions.CookieText = text.str();
    return true;
}

// Whether the folder of the -c file exists, so that a long batch does not end without
// its cookies; says why not in one line otherwise.
bool CheckJarFolder(const std::string& AName)
{
    const std::filesystem::path folder = std::filesystem::path(AName).parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder.empty() ? "." : folder, error)) {
        std::fprintf(stderr, "hostrix-cli: --cookie-jar: no folder '%s' for '%s'\n", folder.c_str(),
                     AName.c_str());
        return false;
    }
    if (std::filesystem::is_directory(AName, error)) {
        std::fprintf(stderr, "hostrix-cli: --cookie-jar: '%s' is a folder\n", AName.c_str());
        return false;
    }
    return true;
}

std::string FromEnvironment(const char* AName)
{
    const char* value = std::getenv(AName);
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
std::string ChooseProxies(TCliOptions& AOptions)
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
    return AOptions.Proxies.Configure(http, socks, socksOption, AOptions.NoProxy,
                                      [](const char* AName) { return std::getenv(AName); });
}

} // namespace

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

TCliParseResult ParseCliOptions(int argc, char** argv, TCliOptions& AOptions)
{
    CLI::App app{Description, "hostrix-cli"};
    app.footer(Footer);
    app.set_version_flag("--version", CliVersionText, "Print the version and exit");
    app.get_formatter()->column_width(34);

    std::string proxy;
    std::string socks4;
    std::string socks4a;
    std::string socks5;
    std::string shard;

    app.add_option("HOST", AOptions.Hosts,
                   "Host name, dotted IPv4 address or IPv6 address in brackets, optionally "
                   ":PORT");
    app.add_option("-f,--file", AOptions.File,
                   "Read hosts one a line after the HOST arguments ('-': standard input; blank "
                   "lines and lines starting with # are skipped)")
        ->type_name("FILE");
    app.add_option("-j,--jobs", AOptions.Jobs, "Run up to N queries at once (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    app.add_flag("--json", AOptions.Json, "Print one JSON object a line per host");
    app.add_flag("--chain", AOptions.Chain,
                 "After the lines of each query, one indented line per reply read: status, "
                 "URL, Server value");
    app.add_flag("-v,--verbose", AOptions.Verbose,
                 "Status events and dropped exceptions on standard error");
    app.add_option("--timeout", AOptions.Timeout,
                   "Read and connect time-out in ms (default 15000; 0: no limit)")
        ->type_name("MS")
        ->check(CLI::Range(0, 86400000));
    app.add_option("--max-redirects", AOptions.MaxRedirects,
                   "Follow at most N redirects (default 14, the window's limit)")
        ->type_name("N")
        ->check(CLI::Range(0, 1000));

    app.add_option("--resolve", AOptions.Resolve,
                   "Connect to these addresses (tried as a name's addresses are) for HOST:PORT "
                   "instead of resolving HOST, which the Host header and TLS still use; "
                   "repeatable")
        ->type_name("HOST:PORT:ADDR[,ADDR...]")
        ->allow_extra_args(false)
        ->check(ResolveCheck());
    app.add_option("--shard", shard,
                   "Keep only the K-th of every N hosts (1 <= K <= N), so that N runs split "
                   "one list")
        ->type_name("K/N")
        ->check(ShardCheck());

    app.add_flag("--summary", AOptions.Summary,
                 "After the last query, a summary of the survey: hosts queried, answered and "
                 "failed, products by Server value, failures by exception class, with "
                 "--identify the products by behaviour, with TLS the certificates that expire "
                 "within 30 days or have expired (standard output; standard error with --json)");
    app.add_option("--report", AOptions.ReportFile,
                   "After the last query, write the survey as one self-contained HTML page "
                   "(charts and a sortable table of every host) to that file, replacing it at once")
        ->type_name("FILE.html");

    std::string identifyMode;
    CLI::Option* identifyOption =
        app.add_flag("--identify{on}", identifyMode,
                     "Also probe each host directly (plain HTTP, a few small requests, stopping "
                     "once the answer is settled; --identify=full asks every probe) and name the "
                     "server software it behaves like, whatever its Server header says")
            ->check(CLI::IsMember({"on", "full"}));
    app.add_option("--probe-timeout", AOptions.ProbeTimeout,
                   "Time-out of each identification probe in ms (default 2000)")
        ->type_name("MS")
        ->check(CLI::Range(1, 86400000))
        ->needs(identifyOption);

    CLI::Option* proxyOption =
        app.add_option("--proxy", proxy, "Send the queries through this HTTP proxy")
            ->type_name("HOST:PORT")
            ->check(EndpointCheck());
    app.add_option("--proxy-user", AOptions.ProxyUser,
                   "User name for the proxy (password: HOSTRIX_PROXY_PASSWORD)")
        ->type_name("NAME")
        ->needs(proxyOption);
    CLI::Option* socks4Option = app.add_option("--socks4", socks4, "Connect through SOCKS 4")
                                    ->type_name("HOST:PORT")
                                    ->check(EndpointCheck());
    CLI::Option* socks4aOption =
        app.add_option("--socks4a", socks4a, "Connect through SOCKS 4A (the proxy resolves)")
            ->type_name("HOST:PORT")
            ->check(EndpointCheck());
    CLI::Option* socks5Option = app.add_option("--socks5", socks5, "Connect through SOCKS 5")
                                    ->type_name("HOST:PORT")
                                    ->check(EndpointCheck());
    socks4Option->excludes(socks4aOption)->excludes(socks5Option);
    socks4aOption->excludes(socks5Option);
    std::string noProxy;
    CLI::Option* noProxyOption =
        app.add_option("--noproxy", noProxy,
                       "Hosts that go straight to the target, as in NO_PROXY (which it "
                       "replaces): names, .domains, addresses, CIDR blocks, or * for all")
            ->type_name("LIST");
    CLI::Option* socksUserOption =
        app.add_option("--socks-user", AOptions.SocksUser,
                       "SOCKS user name (SOCKS 5 password: HOSTRIX_SOCKS_PASSWORD)")
            ->type_name("NAME");

    app.add_option("-b,--cookie", AOptions.CookieFile,
                   "Load cookies from FILE (curl's cookie file format) before the first query")
        ->type_name("FILE");
    app.add_option("-c,--cookie-jar", AOptions.CookieJar,
                   "Write every cookie to FILE (curl's format, mode 0600) after the last query; "
                   "with --jobs the cookies of all workers")
        ->type_name("FILE");

    CLI::Option* httpsOption =
        app.add_flag("--https", AOptions.Https,
                     "Query https://HOST instead of http://HOST (verifies the "
                     "certificate against the system's CAs); a HOST given as a URL keeps its "
                     "own scheme");
    app.add_flag("--follow-https", AOptions.FollowHttps,
                 "Follow redirects to https and show the final server");
    CLI::Option* insecureOption =
        app.add_flag("--insecure", AOptions.Insecure,
                     "UNSAFE: accept any TLS certificate for any name (no verification)");
    CLI::Option* cacertOption =
        app.add_option("--cacert", AOptions.CaFile,
                       "Trust the CA certificates in this PEM file instead of the system's")
            ->type_name("FILE");
    // The probes go straight to the host: never around a proxy or SOCKS route the user chose,
    // and never in plain text where the query asked for TLS.
    identifyOption->excludes(proxyOption)
        ->excludes(socks4Option)
        ->excludes(socks4aOption)
        ->excludes(socks5Option)
        ->excludes(httpsOption);

    try {
        app.parse(argc, argv);
        AOptions.Identify = identifyOption->count() > 0;
        AOptions.IdentifyAll = identifyMode == "full";
        if (socksUserOption->count() > 0 &&
            socks4Option->count() + socks4aOption->count() + socks5Option->count() == 0) {
            throw CLI::RequiresError("--socks-user", "--socks4, --socks4a or --socks5");
        }
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return cpDone;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", CliVersionText);
        return cpDone;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "hostrix-cli: %s (see hostrix-cli --help)\n", e.what());
        return cpUsage;
    }

    if (!proxy.empty()) {
        SplitEndpoint(proxy, AOptions.Proxy);
        AOptions.ProxyPassword = FromEnvironment("HOSTRIX_PROXY_PASSWORD");
    }
    const std::pair<const std::string*, TCliSocksVersion> socks[] = {
        {&socks4, csSocks4}, {&socks4a, csSocks4A}, {&socks5, csSocks5}};
    for (const auto& [text, version] : socks) {
        if (!text->empty()) {
            SplitEndpoint(*text, AOptions.Socks);
            AOptions.SocksVersion = version;
            AOptions.SocksPassword = FromEnvironment("HOSTRIX_SOCKS_PASSWORD");
        }
    }
    if (noProxyOption->count() > 0) {
        AOptions.NoProxy = noProxy;
    }
    const std::string proxyFault = ChooseProxies(AOptions);
    if (!proxyFault.empty()) {
        std::fprintf(stderr, "hostrix-cli: %s (see hostrix-cli --help)\n", proxyFault.c_str());
        return cpUsage;
    }
    if (!AOptions.File.empty() && !ReadHostFile(AOptions.File, AOptions.Hosts)) {
        return cpUsage;
    }
    // Every host of the list is checked, whatever the shard, so that every shard of one
    // list refuses it alike.
    std::string httpsHost;
    for (const std::string& host : AOptions.Hosts) {
        if (CliTargetOf(host, false).Scheme == "https") {
            AOptions.HttpsHosts = true;
            httpsHost = host;
            break;
        }
    }
    for (const CLI::Option* option : {insecureOption, cacertOption}) {
        if (option->count() > 0 && !AOptions.Https && !AOptions.FollowHttps &&
            !AOptions.HttpsHosts) {
            std::fprintf(stderr,
                         "hostrix-cli: %s requires --https or --follow-https (or an https:// "
                         "HOST) (see hostrix-cli --help)\n",
                         option->get_name().c_str());
            return cpUsage;
        }
    }
    // The probes speak plain HTTP: never to a host that asked for TLS.
    if (AOptions.Identify && AOptions.HttpsHosts) {
        std::fprintf(stderr,
                     "hostrix-cli: --identify probes in plain HTTP and excludes the https:// "
                     "HOST '%s' (see hostrix-cli --help)\n",
                     httpsHost.c_str());
        return cpUsage;
    }
    if (!AOptions.ReportFile.empty()) {
        if (const std::string problem = ReportFileProblem(AOptions.ReportFile); !problem.empty()) {
            std::fprintf(stderr, "hostrix-cli: --report: %s\n", problem.c_str());
            return cpUsage;
        }
    }
    // Nor to a host that a proxy from the environment would carry.
    if (AOptions.Identify) {
        for (const std::string& host : AOptions.Hosts) {
            const TCliTarget target = CliTargetOf(host, AOptions.Https);
            const TProxyRoute route =
                AOptions.Proxies.RouteFor(target.Scheme, TIdURI(target.Url()).Host);
            if (!route.Direct()) {
                std::fprintf(stderr,
                             "hostrix-cli: --identify probes hosts directly, but %s names a "
                             "proxy for '%s' (add it to --noproxy) (see hostrix-cli --help)\n",
                             route.Source.c_str(), host.c_str());
                return cpUsage;
            }
        }
    }
    if (cacertOption->count() > 0 && !CheckCAFile(AOptions.CaFile)) {
        return cpUsage;
    }
    if (!AOptions.CookieFile.empty() && !ReadCookieFile(AOptions)) {
        return cpUsage;
    }
    if (!AOptions.CookieJar.empty() && !CheckJarFolder(AOptions.CookieJar)) {
        return cpUsage;
    }
    if (AOptions.Hosts.empty() && AOptions.File.empty()) {
        std::fputs("hostrix-cli: no HOST given (see hostrix-cli --help)\n", stderr);
        return cpUsage;
    }
    if (!shard.empty()) {
        SplitShard(shard, AOptions.ShardIndex, AOptions.ShardCount);
        std::vector<std::string> kept;
        for (std::size_t i = static_cast<std::size_t>(AOptions.ShardIndex - 1);
             i < AOptions.Hosts.size(); i += static_cast<std::size_t>(AOptions.ShardCount)) {
            kept.push_back(AOptions.Hosts[i]);
        }
        AOptions.Hosts = std::move(kept);
    }
    return cpRun;
}

} // namespace hostrix
