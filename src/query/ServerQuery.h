/// @file
/// The server query that both programs run: the HTTP client as the programs configure it,
/// and one HEAD request whose outcome is told in the lines the user reads (UTF-8).
#pragma once

#include "http/IdHTTP.h"

#include <string>
#include <vector>

namespace hostrix {

/// The application title; every query sends it as the "User-Agent" value.
inline constexpr const char* ApplicationTitle = "Tamrel Hostrix 2.21";

/// Shown while a query runs.
inline constexpr const char* QueryConnectingLine = "Kapcsolódás a szeverhez...";

/// Stores in `AHttp` the settings of the programs' query client, the design-time user agent
/// included; the programs then replace that user agent with the application title.
void ConfigureQueryClient(TIdHTTP& AHttp);

/// The error line for `AUrl`: the quoted URL and " címre kapcsolódáskor hiba lépett fel!".
std::string QueryErrorLine(const std::string& AUrl);

/// The first line of an answer for `AHost`: the quoted host and " HTTP szervere:".
std::string QueryServerLine(const std::string& AHost);

struct TServerQueryOutcome
{
    bool ServerFound = false;       ///< a reply carried a "Server" value
    std::vector<std::string> Lines; ///< what the user is told, in order
    std::string Server;             ///< the "Server" value shown; empty with the error line
    /// The exception that the request raised and the query dropped: its class name without
    /// the namespace, and its message. Both empty when the request raised none.
    std::string ErrorClass;
    std::string ErrorMessage;
    /// The connection was left open (asked for with AKeepConnection).
    bool ConnectionKept = false;
};

/// Queries `AScheme` + "://" + `AHost` with a HEAD request and tells what came back: the quoted
/// host and the "Server" value, or the one error line. Every exception of the request is dropped;
/// the outcome depends only on whether a "Server" value was read (the dropped exception is
/// kept in the outcome for programs that tell it). Afterwards the connection
/// is closed and LastResponse().Server is empty. A host text that is empty or all blank is
/// not sent (the client would query the host kept from its previous request) and gives the
/// error line.
/// The error line quotes the URL queried. With `AKeepConnection` a connection that the reply
/// kept alive stays open for the caller to use and end (ConnectionKept): the request raised
/// nothing, the reply is an HTTP/1.1 one without "Connection: close" (or an HTTP/1.0 one with
/// "keep-alive"), and no byte after it has been received.
TServerQueryOutcome RunServerQuery(TIdHTTP& AHttp, const std::string& AHost,
                                   const std::string& AScheme = "http",
                                   bool AKeepConnection = false);

} // namespace hostrix
