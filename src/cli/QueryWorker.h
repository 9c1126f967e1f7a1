// One worker of hostrix-cli: a query client with the options' settings, and what a query
// found.
#pragma once

#include "cli/CliOptions.h"
#include "cli/ErrorLog.h"
#include "http/IdCookieManager.h"
#include "identify/IdServerIdentifier.h"
#include "query/ServerQuery.h"
#include "ssl/IdSSLOpenSSL.h"

#include <chrono>
#include <cstdint>
#include <functional>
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
    // Why the query failed, in a few words ("refused: 127.0.0.1:1"); empty when it showed a
    // Server value and raised nothing.
    std::string Reason;
    int Attempts = 0; // the queries it took with --retries; 0 without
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

    // Queries `AHost` as given (a host text of the command line or of the host file). A text
    // that names no host gives a failed result whose reason says so; so does anything else
    // that goes wrong: no host text and no reply ends the run.
    TQueryResult Run(const std::string& AHost);
    // Called before each probe of --identify connects (the survey's pace).
    void SetBeforeProbe(std::function<void()> ABeforeProbe)
    {
        beforeProbe_ = std::move(ABeforeProbe);
    }
    // The worker's cookies as the text of a cookie file; empty without -b and -c.
    std::string CookieFileText();

private:
    // Sets the proxy and SOCKS settings for the connection to `ATarget`'s URL.
    void SelectProxy(const TIdURI& ATarget);
    TQueryResult Query(const std::string& AHost, const TIdURI& ATarget);
    // The reason of a failed query, from what the client raised and where it was going.
    std::string FailureReason(const TServerQueryOutcome& AOutcome) const;
    // Installs the TLS handler for a list line that asks for https, keeping the SOCKS route.
    void EnsureTls();

    const TCliOptions& options_;
    TErrorLog& log_;
    std::unique_ptr<TIdCookieManager> cookies_;   // only with -b or -c
    std::unique_ptr<TIdIOHandlerSocket> handler_; // only with SOCKS or TLS
    TIdSSLIOHandlerSocket* tls_ = nullptr;        // handler_ when it is the TLS handler
    std::unique_ptr<TIdHTTP> http_;
    std::vector<TQueryHop>* hops_ = nullptr;
    std::string label_;         // "[HOST] ", the host of the query in -v lines
    std::string lastRouteLine_; // the last -v line about a proxy in this query
    TProxyRoute lastRoute_;     // the route of the URL requested last
    std::chrono::steady_clock::time_point deadline_{}; // with --max-time, the query's end
    std::function<void()> beforeProbe_;
    // The TLS session of the query's last reply (its checks passed), and where it went: the
    // probes of that host resume it instead of making a handshake of their own.
    std::unique_ptr<TIdSSLSession> lastSession_;
    std::string lastSessionHost_;
    std::string lastSessionPort_;
};

} // namespace hostrix
