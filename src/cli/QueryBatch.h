// The queries of one run of hostrix-cli: workers with a client each, results in input order,
// the progress line and the stop on Ctrl-C.
#pragma once

#include "cli/CliOptions.h"
#include "http/IdCookieManager.h"
#include "http/ServerQuery.h"
#include "identify/IdServerIdentifier.h"
#include "ssl/IdSSLOpenSSL.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostrix {

class TIdIOHandlerSocket;

// One reply that a query read.
struct TQueryHop
{
    std::string Url;                         // the target the request went to
    std::int32_t Status;                     // -1 when the status line carried no code
    std::string Server;                      // empty when the reply had no "Server" value
    std::string Location;                    // empty when the reply had no "Location" value
    std::optional<TIdSSLConnectionInfo> Tls; // when the reply came over TLS
};

struct TQueryResult
{
    TServerQueryOutcome Outcome;
    std::string Url;             // the URL queried
    std::vector<TQueryHop> Hops; // in the order read
    double ElapsedMs = 0;
    std::optional<TIdServerIdentity> Identity; // with --identify
};

// Writes lines to standard error, one writer at a time.
class TErrorLog
{
public:
    // Writes `AText` and a line end; clears a progress line first when one is shown.
    void WriteLine(const std::string& AText);
    // Shows `AText` as the progress line in place of the previous one; empty clears it.
    void ShowProgress(const std::string& AText);

private:
    bool progressShown_ = false;
};

// The query client of one worker: the window's client with the options' settings. Its state
// carries over from one query to the next.
class TQueryWorker
{
public:
    TQueryWorker(const TCliOptions& AOptions, TErrorLog& ALog);
    ~TQueryWorker();
    TQueryWorker(const TQueryWorker&) = delete;
    TQueryWorker& operator=(const TQueryWorker&) = delete;

    TQueryResult Run(const std::string& AHost);
    // The worker's cookies as the text of a cookie file; empty without -b and -c.
    std::string CookieFileText();

private:
    // Sets the proxy and SOCKS settings for the connection to `ATarget`'s URL.
    void SelectProxy(const TIdURI& ATarget);

    const TCliOptions& options_;
    TErrorLog& log_;
    std::unique_ptr<TIdCookieManager> cookies_;   // only with -b or -c
    std::unique_ptr<TIdIOHandlerSocket> handler_; // only with SOCKS or TLS
    TIdSSLIOHandlerSocket* tls_ = nullptr;        // handler_ when it is the TLS handler
    std::unique_ptr<TIdHTTP> http_;
    std::vector<TQueryHop>* hops_ = nullptr;
    const std::string* host_ = nullptr;
    std::string lastRouteLine_; // the last -v line about a proxy in this query
};

// The lines that the window shows after the query, then with `AChain` one indented line per
// hop, each hop that ran TLS followed by a line with its certificate's facts (days until it
// expires counted from `ANow`); each line ends with "\n".
std::string FormatQueryText(const TQueryResult& AResult, bool AChain,
                            std::time_t ANow = std::time(nullptr));
// One JSON object and "\n": "host" is `AHost` as given, "url" the URL queried.
std::string FormatQueryJson(const std::string& AHost, const TQueryResult& AResult);

// Runs every host of `AOptions`, printing each result in input order as soon as it and all
// before it are done. Once `AStop` is set no further query starts; the ones in flight end and
// are printed. Gives the exit status.
int RunQueryBatch(const TCliOptions& AOptions, const std::atomic<bool>& AStop);

} // namespace hostrix
