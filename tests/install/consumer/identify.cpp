// identify-of HOST[:PORT] probes http://HOST[:PORT] and prints the Server value its replies
// claimed, a blank and the number of probes sent, or the error's message on standard error.
#include <hostrix/core/IdException.h>
#include <hostrix/identify/IdServerIdentifier.h>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: identify-of HOST[:PORT]\n";
        return 2;
    }
    try {
        hostrix::TIdServerIdentifier identifier;
        identifier.ProbeTimeout = 2000;
        const hostrix::TIdServerIdentity identity = identifier.IdentifyHostText(argv[1]);
        std::cout << identity.ClaimedServer << ' ' << identity.Probes << '\n';
        return 0;
    } catch (const hostrix::EIdException& e) {
        std::cerr << e.Message() << '\n';
        return 1;
    }
}
