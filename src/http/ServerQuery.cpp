#include "http/ServerQuery.h"

#include <algorithm>

namespace hostrix {

namespace {

bool IsBlank(const std::string& AText)
{
    return std::all_of(AText.begin(), AText.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    });
}

} // namespace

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

TServerQueryOutcome RunServerQuery(TIdHTTP& AHttp, const std::string& AHost)
{
    if (!IsBlank(AHost)) {
        try {
            AHttp.SendHeadRequest("http://" + AHost);
        } catch (...) {
            // Whatever failed, the outcome is told by whether a "Server" value was read.
        }
    }

    TServerQueryOutcome outcome;
    const std::string& server = AHttp.LastResponse().Server;
    if (!server.empty()) {
        outcome.ServerFound = true;
        outcome.Lines = {"\"" + AHost + "\" HTTP szervere:", server};
    } else {
        outcome.Lines = {"\"http://" + AHost + "\" címre kapcsolódáskor hiba lépett fel!"};
    }

    // The next query always starts on a new connection, and a query that reads no header
    // block must not show this one's server.
    AHttp.CloseConnection();
    AHttp.LastResponse().Server.clear();
    return outcome;
}

} // namespace hostrix
