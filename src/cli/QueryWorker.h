// One worker of hostrix-cli: a query client with the options' settings, and what a query
// found.
#pragma once

#include "cli/CliOptions.h"
#include "cli/ErrorLog.h"
#include "http/IdCookieManager.h"
#include "identify/IdServerIdentifier.h"
#include "query/ServerQuery.h"
#include "ssl/IdSSLOpenSSL.h"

#include <cstdint>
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

} // namespace hostrix
