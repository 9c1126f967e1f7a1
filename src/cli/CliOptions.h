// The command line of hostrix-cli: what it asks for, and how it is read.
#pragma once

#include "cli/ProxyEnvironment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostrix {

inline constexpr const char* CliVersionText = "hostrix-cli 2.21";

// A proxy or SOCKS server given as HOST:PORT.
struct TCliEndpoint
{
    std::string Host;
    int Port = 0;
    bool Given() const { return !Host.empty(); }
};

enum TCliSocksVersion
{
    csNone,
    csSocks4,
    csSocks4A,
    csSocks5
};

struct TCliOptions
{
    std::vector<std::string> Hosts; // HOST arguments, then the hosts of File
    std::string File;               // "-" for standard input; empty when not given
    int Jobs = 1;
    bool Json = false;
    bool Chain = false;
    bool Verbose = false;
    int Timeout = 15000;   // ReadTimeout, also the connect time-out
    int MaxRedirects = 14; // redirects followed; RedirectMaximum counts the first reply too
    TCliEndpoint Proxy;
    std::string ProxyUser;
    std::string ProxyPassword; // from HOSTRIX_PROXY_PASSWORD
    TCliSocksVersion SocksVersion = csNone;
    TCliEndpoint Socks;
    std::string SocksUser;
    std::string SocksPassword;          // from HOSTRIX_SOCKS_PASSWORD
    std::optional<std::string> NoProxy; // --noproxy LIST: hosts that no proxy carries
    TProxyChoice Proxies;     // the proxy of each URL: the options above, else the environment
    bool Https = false;       // query "https://" + HOST
    bool FollowHttps = false; // follow redirects to https
    bool Insecure = false;    // accept any certificate for any name
    std::string CaFile;       // trusted CAs in place of the system's store
    bool Identify = false;    // probe each host and name the server software it behaves like
    bool IdentifyAll = false; // --identify=full: every probe, no early stop
    int ProbeTimeout = 2000;  // each probe's connect and each of its waits (ms)
    int ShardIndex = 1;       // with ShardCount: Hosts keeps the ShardIndex-th of every
    int ShardCount = 1;       // ShardCount input hosts (1-based)
    bool HttpsHosts = false;  // a HOST is an https:// URL
    bool Summary = false;     // after the last query, the figures of the whole survey
    std::string ReportFile;   // write the survey as an HTML page there; empty: none
    // --resolve HOST:PORT:ADDR[,ADDR...] entries, checked, in the order given.
    std::vector<std::string> Resolve;
    // Cookie files in curl's format: loaded into every worker's store before its first
    // query (-b), and the union of the stores written after the last query (-c).
    std::string CookieFile;
    std::string CookieText; // what CookieFile held when the options were read
    std::string CookieJar;
    // Whether the queries need the TLS handler.
    bool UsesTls() const { return Https || FollowHttps || HttpsHosts; }
};

// What one HOST text asks for: blanks (spaces, tabs) around it go; a leading "http://" or
// "https://" (any case) names the scheme, otherwise it is "https" with `AHttps` and "http"
// without. `Host` is the text after "scheme://", as the query sends it.
struct TCliTarget
{
    std::string Scheme; // "http" or "https"
    std::string Host;
    std::string Url() const { return Scheme + "://" + Host; }
};
TCliTarget CliTargetOf(const std::string& AText, bool AHttps);

// What reading the command line decided.
enum TCliParseResult
{
    cpRun,   // options are in TCliOptions
    cpDone,  // help or version was printed to standard output
    cpUsage, // one line naming the fault was printed to standard error
};

// Reads the command line and the host file into `AOptions`.
TCliParseResult ParseCliOptions(int argc, char** argv, TCliOptions& AOptions);

} // namespace hostrix
