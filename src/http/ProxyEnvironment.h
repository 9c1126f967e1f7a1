// The proxy of each URL, chosen as curl chooses it: the proxies a program was given on its
// command line (hostrix-cli's --proxy and --socks options), or else the environment's
// http_proxy, https_proxy/HTTPS_PROXY and all_proxy/ALL_PROXY; the hosts that go straight to
// the target are named by the program's list (--noproxy), or else by no_proxy/NO_PROXY.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace hostrix {

enum TProxyKind
{
    pkNone,
    pkHttp,    // an HTTP proxy: absolute URLs, CONNECT for https
    pkSocks4,  // the target's address resolved on this side
    pkSocks4A, // the proxy resolves the target's name
    pkSocks5   // the proxy resolves the target's name (ATYP 3), an IPv6 literal goes as ATYP 4
};

// One proxy server.
struct TProxyServer
{
    TProxyKind Kind = pkNone;
    std::string Scheme; // as named: "http", "socks4", "socks4a", "socks5" or "socks5h"
    std::string Host;   // an IPv6 literal without its brackets
    int Port = 0;
    bool HasUser = false; // credentials were given (the password may be empty)
    std::string Username;
    std::string Password;

    // "scheme://host:port", the only form in which a proxy is ever shown: never with its
    // credentials.
    std::string Shown() const;
};

// Reads a proxy URL "[scheme://][user[:password]@]host[:port][/]" into `AServer`. The schemes
// are http (also when none is given), socks4, socks4a, socks5 and socks5h; the port is 1080
// when none is given (curl's default); user and password are percent-decoded; an IPv6 host is
// written in brackets. Gives an empty text on success, else what is wrong, never quoting the
// credentials.
std::string ParseProxyUrl(const std::string& AText, TProxyServer& AServer);

// Whether `AHost` is in the no-proxy list `AList` (curl's NO_PROXY): entries are separated by
// commas or blanks; "*" as the whole list names every host. A host name matches an entry
// equal to it or to one of its parent domains, with or without a leading dot, in any case
// ("example.com" and ".example.com" both name example.com and www.example.com, never
// badexample.com); trailing dots are ignored. An IPv4 address or an IPv6 literal (with or
// without brackets) matches only address entries: equal addresses, or a CIDR block
// "ADDRESS/BITS" of its family. Names are never resolved.
bool NoProxyMatches(const std::string& AHost, const std::string& AList);

// Where the requests for one URL go, and what decided it.
struct TProxyRoute
{
    TProxyServer Http;  // an HTTP proxy, or Kind pkNone
    TProxyServer Socks; // a SOCKS proxy (the way to Http when both are given), or pkNone
    // The options or variables that named the proxies; with no proxy, the no-proxy list that
    // excluded the host ("--noproxy", "no_proxy", "NO_PROXY"), or empty when none was named.
    std::string Source;

    bool Direct() const { return Http.Kind == pkNone && Socks.Kind == pkNone; }
};

// Gives the value of an environment variable, or null when it is not set.
using TEnvironmentLookup = std::function<const char*(const char*)>;

// The proxy settings of one run, and the route they give each URL.
class TProxyChoice
{
public:
    // Takes the command line's proxies (`AHttp` from --proxy, `ASocks` from --socks4,
    // --socks4a or --socks5 named `ASocksOption`) and `ANoProxy` from --noproxy. Without a
    // command-line proxy the environment is read through `AGetEnv`. Gives an empty text, or
    // one line naming the variable that holds no usable proxy URL (never with the no-proxy
    // list "*", which leaves every variable unused).
    std::string Configure(const TProxyServer& AHttp, const TProxyServer& ASocks,
                          const std::string& ASocksOption,
                          const std::optional<std::string>& ANoProxy,
                          const TEnvironmentLookup& AGetEnv);

    // The route for a URL of `AScheme` ("http" or "https", any case) to `AHost`.
    TProxyRoute RouteFor(const std::string& AScheme, const std::string& AHost) const;
    // Whether any route may go through a SOCKS proxy.
    bool MayUseSocks() const;
    // Whether any route may go through a proxy at all.
    bool MayUseProxy() const;

private:
    struct TCandidate
    {
        TProxyServer Server;
        std::string Name; // the option or variable
    };
    // Reads the first of `ANames` that is set; an empty value names no proxy.
    static std::string ReadVariable(std::initializer_list<const char*> ANames,
                                    const TEnvironmentLookup& AGetEnv, TCandidate& AInto);

    bool commandLine_ = false;
    TProxyRoute commandLineRoute_;
    TCandidate http_;
    TCandidate https_;
    TCandidate all_;
    std::optional<std::string> noProxy_;
    std::string noProxyName_;
};

} // namespace hostrix
