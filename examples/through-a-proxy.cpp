// through-a-proxy: fetches a URL with a GET request through an HTTP proxy or a SOCKS 5 proxy
// and prints the body of the reply.
//
//   through-a-proxy http HOST:PORT URL      an HTTP proxy, such as tinyproxy or squid
//   through-a-proxy socks5 HOST:PORT URL    a SOCKS 5 proxy (RFC 1928), such as dante
//
// When the proxy wants credentials, set PROXY_USER and PROXY_PASSWORD in the environment: they
// are sent to the proxy only (Basic authentication to an HTTP proxy, RFC 1929 to a SOCKS 5
// proxy) and never printed. Exits with 1 when the proxy or the target fails.
#include <cstdlib>
#include <hostrix/core/IdException.h>
#include <hostrix/http/IdHTTP.h>
#include <hostrix/socks/IdSocks.h>
#include <hostrix/tcp/IdIOHandlerSocket.h>
#include <iostream>
#include <string>

using namespace hostrix;

int main(int argc, char** argv)
{
    const std::string kind = argc == 4 ? argv[1] : "";
    const std::string proxy = argc == 4 ? argv[2] : "";
    const std::size_t colon = proxy.rfind(':');
    if ((kind != "http" && kind != "socks5") || colon == std::string::npos) {
        std::cerr << "usage: through-a-proxy http|socks5 HOST:PORT URL\n";
        return 2;
    }
    const std::string proxyHost = proxy.substr(0, colon);
    const int proxyPort = std::atoi(proxy.c_str() + colon + 1);
    const char* user = std::getenv("PROXY_USER");
    const char* password = std::getenv("PROXY_PASSWORD");

    TIdHTTP http;
    http.ReadTimeout = 10000; // ms; also bounds each wait of the SOCKS negotiation
    if (kind == "http") {
        http.ProxyParams->SetProxyServer(proxyHost);
        http.ProxyParams->SetProxyPort(proxyPort);
        if (user != nullptr) {
            http.ProxyParams->ProxyUsername = user;
            http.ProxyParams->ProxyPassword = password != nullptr ? password : "";
            http.ProxyParams->BasicAuthentication = true;
        }
    } else {
        // The socket handler runs the SOCKS negotiation after its connect to the proxy. The
        // client owns it and frees it with itself.
        auto* handler = TComponent::Create<TIdIOHandlerSocket>(http);
        TIdSocksInfo& socks = *handler->SocksInfo();
        socks.Version = svSocks5;
        socks.Host = proxyHost;
        socks.Port = proxyPort;
        if (user != nullptr) {
            socks.Authentication = saUsernamePassword;
            socks.Username = user;
            socks.Password = password != nullptr ? password : "";
        }
        http.SetIOHandler(handler);
    }

    TStringStream reply;
    try {
        http.PerformRequest(hmGet, argv[3], nullptr, &reply);
    } catch (const EIdException& e) {
        // EIdHTTPProtocolException "407 ..." from an HTTP proxy that refused the credentials,
        // EIdSocksAuthError from a SOCKS proxy that did, EIdSocketError when it is down...
        std::cerr << "through-a-proxy: " << e.Message() << '\n';
        return 1;
    }
    std::cout << reply.DataString();
    return 0;
}
