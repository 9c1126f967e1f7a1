// which-server: tells which web server software a host runs, from the "Server" header of its
// reply to a HEAD request.
//
//   which-server HOST[:PORT]        for example: which-server 127.0.0.1:8080
//
// Prints the Server value and exits with 0; exits with 1 when the host cannot be reached, does
// not answer within 10 s, or names no server, with the reason on standard error.
#include <hostrix/core/IdException.h>
#include <hostrix/http/IdHTTP.h>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: which-server HOST[:PORT]\n";
        return 2;
    }
    hostrix::TIdHTTP http;
    http.ReadTimeout = 10000; // ms: bounds the connect and each wait for the reply
    try {
        http.SendHeadRequest("http://" + std::string(argv[1]) + "/");
    } catch (const hostrix::EIdHTTPProtocolException& e) {
        // The server answered with an error status (404, 500, ...): its header block, and so
        // its Server value, was read all the same.
        std::cerr << "which-server: " << e.Message() << '\n';
    } catch (const hostrix::EIdException& e) {
        // Unknown host, connection refused, time-out, a reply that is no HTTP...
        std::cerr << "which-server: " << e.Message() << '\n';
        return 1;
    }
    const std::string& server = http.LastResponse().Server;
    if (server.empty()) {
        std::cerr << "which-server: the reply has no Server header\n";
        return 1;
    }
    std::cout << server << '\n';
    return 0;
}
