#include "query/ServerQuery.h"

#include "core/IdGlobal.h"
#include "tcp/IdBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace hostrix {

namespace {

// The class name of `AError` as written in the source, without the namespace.
std::string ClassNameOf(const std::exception& AError)
{
    const char* mangled = typeid(AError).name();
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    if (const std::size_t colons = name.rfind("::"); colons != std::string::npos) {
        name.erase(0, colons + 2);
    }
    return name;
}

// Whether the connection of the reply just read may carry another request as the reply
// says (RFC 9112 section 9.3): the client's own rules left it open, and the server speaks
// HTTP/1.1 without "close", or HTTP/1.0 with "keep-alive", and sent nothing more.
bool KeptAlive(TIdHTTP& AHttp)
{
    TIdHTTPResponse& reply = AHttp.LastResponse();
    const std::string connection = LowerCase(Trim(reply.Connection));
    const bool alive =
        reply.StatusLine.rfind("HTTP/1.1 ", 0) == 0
            ? connection.find("close") == std::string::npos
            : reply.StatusLine.rfind("HTTP/1.0 ", 0) == 0 && SameText(connection, "keep-alive");
    return alive && AHttp.InputQueue().QueuedSize() == 0 && AHttp.IsConnected();
}

} // namespace

std::string QueryErrorLine(const std::string& AUrl)
{
    return "\"" + AUrl + "\" címre kapcsolódáskor hiba lépett fel!";
}

std::string QueryServerLine(const std::string& AHost)
{
    return "\"" + AHost + "\" HTTP szervere:";
}

void ConfigureQueryClient(TIdHTTP& AHttp)
{
    AHttp.ReadTimeout = 15000;
    AHttp.MaxLineAction = maException;
    AHttp.MaxLineLength = 16384;
    AHttp.HandleRedirects = true;
    AHttp.RedirectMaximum = 15;
    AHttp.AllowCookies = true;
    AHttp.AuthRetries = 3;
    AHttp.ProtocolVersion = pv1_1;
    AHttp.HTTPOptions = TIdHTTPOptions{hoForceEncodeParams};
    AHttp.SetPort(80);
    AHttp.ProxyParams->SetProxyServer("");
    AHttp.ProxyParams->SetProxyPort(0);
    AHttp.ProxyParams->BasicAuthentication = false;

    TIdHTTPRequest& request = AHttp.Request();
    request.Accept = "text/html, */*";
    request.AcceptLanguage = "en";
    request.ContentLanguage = "en";
    request.ContentType = "text/html";
    request.SetContentLength(-1);
    request.ContentRangeStart = 0;
    request.ContentRangeEnd = 0;
    request.BasicAuthentication = false;
    request.UserAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
}

TServerQueryOutcome RunServerQuery(TIdHTTP& AHttp, const std::string& AHost,
                                   const std::string& AScheme, bool AKeepConnection)
{
    TServerQueryOutcome outcome;
    if (!Trim(AHost).empty()) {
        // Whatever failed, the lines are told by whether a "Server" value was read.
        try {
            AHttp.SendHeadRequest(AScheme + "://" + AHost);
        } catch (const std::exception& e) {
            outcome.ErrorClass = ClassNameOf(e);
            outcome.ErrorMessage = e.what();
        } catch (...) {
            outcome.ErrorClass = "unknown";
        }
    }

    const std::string& server = AHttp.LastResponse().Server;
    if (!server.empty()) {
        outcome.ServerFound = true;
        outcome.Server = server;
        outcome.Lines = {QueryServerLine(AHost), server};
    } else {
        outcome.Lines = {QueryErrorLine(AScheme + "://" + AHost)};
    }

    // The next query always starts on a new connection (unless the caller keeps this one,
    // and ends it), and a query that reads no header block must not show this one's server.
    outcome.ConnectionKept = AKeepConnection && outcome.ErrorClass.empty() && KeptAlive(AHttp);
    if (!outcome.ConnectionKept) {
        AHttp.CloseConnection();
    }
    AHttp.LastResponse().Server.clear();
    return outcome;
}

} // namespace hostrix
