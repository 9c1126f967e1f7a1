// server-of HOST[:PORT] prints the "Server" value of the reply to a HEAD request for
// http://HOST[:PORT]/, or the error's message on standard error.
#include <hostrix/core/IdException.h>
#include <hostrix/http/IdHTTP.h>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: server-of HOST[:PORT]\n";
        return 2;
    }
    try {
        hostrix::TIdHTTP http;
        http.SendHeadRequest("http://" + std::string(argv[1]) + "/");
        std::cout << http.LastResponse().Server << '\n';
        return 0;
    } catch (const hostrix::EIdException& e) {
        std::cerr << e.Message() << '\n';
        return 1;
    }
}
