// The command line of hostrix-cli: what it asks for, and how it is read.
#pragma once

#include "cli/SurveyOptions.h"
#include "core/IdException.h"
#include "http/IdURI.h"
#include "http/ProxyEnvironment.h"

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

// One --resolve entry: the addresses to connect to for Host:Port.
struct TCliResolveEntry
{
    std::string Host; // an IPv6 host in brackets
    int Port = 0;
    std::vector<std::string> Addresses;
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
    std::vector<std::string> Hosts; // HOST arguments; the hosts of File are read as needed
    std::string File;               // "-" for standard input; empty when not given
    int Jobs = 1;
    bool Json = false;
    bool Chain = false;
    bool Verbose = false;
    int Timeout = 15000;   // ReadTimeout, also the connect time-out
    int MaxRedirects = 14; // redirects followed; RedirectMaximum counts the first reply too
    int MaxTime = 0;       // bound on each whole query, redirects and TLS included (ms; 0: none)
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
    int ShardIndex = 1;       // with ShardCount: the survey keeps the hosts of shard
    int ShardCount = 1;       // ShardIndex of ShardCount (1-based), Survey.ShardBy
    bool HttpsHosts = false;  // a HOST is an https:// URL
    bool Summary = false;     // after the last query, the figures of the whole survey
    std::string ReportFile;   // write the survey as an HTML page there; empty: none
    // --resolve HOST:PORT:ADDR[,ADDR...] texts in the order given, and what they say.
    std::vector<std::string> Resolve;
    std::vector<TCliResolveEntry> ResolveEntries;
    // Cookie files in curl's format: loaded into every worker's store before its first
    // query (-b), and the union of the stores written after the last query (-c).
    std::string CookieFile;
    std::string CookieText; // what CookieFile held when the options were read
    std::string CookieJar;
    TSurveyOptions Survey;
    // Whether the queries need the TLS handler.
    bool UsesTls() const { return Https || FollowHttps || HttpsHosts; }
};

// What one HOST text asks for, read as ParseHostText reads host texts: an http URL, or an
// https URL with `AHttps` when the text names no scheme. Raises EIdInvalidHost.
TIdURI CliTargetOf(const std::string& AText, bool AHttps);

// Wrong usage of the command line or of a file it names: Message() is the one line that
// names the fault, without the program's name.
class ECliUsage : public EIdException
{
public:
    using EIdException::EIdException;
};

// What reading the command line decided.
enum TCliParseResult
{
    cpRun,   // options are in TCliOptions
    cpDone,  // help or version was printed to standard output
    cpUsage, // one line naming the fault was printed to standard error
};

// Reads the arguments after the program's name, and the files they name, into `AOptions`;
// the environment (proxies, passwords) through `AGetEnv`. Gives cpRun, or cpDone with the
// help or version text in `AText`; raises ECliUsage for wrong usage.
TCliParseResult ReadCliOptions(const std::vector<std::string>& AArgs, TCliOptions& AOptions,
                               std::string& AText, const TEnvironmentLookup& AGetEnv);

// ReadCliOptions on the program's command line and environment, printing the text (standard
// output) or "hostrix-cli: " and the fault (standard error).
TCliParseResult ParseCliOptions(int argc, char** argv, TCliOptions& AOptions);

} // namespace hostrix
