// A whole reply fed to the HTTP client as the bytes a server sends. The first byte chooses
// the request (HEAD or GET), redirect following, credentials, the protocol version, a sink
// for the body and how many bytes each receive gives; the second a proxy (with its
// credentials), an https target and a second request on the same client. The rest is the
// reply stream, continued over reconnects.
#include "core/IdException.h"
#include "core/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "http/IdHTTP.h"
#include "tcp/IdMemoryIOHandler.h"

#include <cstdlib>

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::KeepSocketStack();
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::uint8_t more = input.Byte();
    const int piece = (flags >> 5) == 7 ? 32768 : 1 + (flags >> 5) * 3;

    TIdMemoryIOHandler handler;
    handler.Fragment = piece;
    handler.Feed(input.Rest());
    handler.FeedClose();
    TIdHTTP http;
    http.SetIOHandler(&handler);
    http.ReadTimeout = 1000;
    http.HandleRedirects = (flags & 2) != 0;
    if ((flags & 4) != 0) {
        http.Request().Username = "user";
        http.Request().Password = "secret";
        http.HTTPOptions.Include(hoInProcessAuth);
    }
    if ((flags & 8) != 0) {
        http.ProtocolVersion = pv1_0;
    }
    if ((more & 1) != 0) {
        http.ProxyParams->SetProxyServer("proxy.example");
        http.ProxyParams->SetProxyPort(8080);
        http.ProxyParams->ProxyUsername = "puser";
        http.ProxyParams->ProxyPassword = "psecret";
    }
    const std::string url =
        (more & 2) != 0 ? "https://fuzz.example/a" : "http://fuzz.example/a/b?c";
    TStringStream sink;
    for (int request = (more & 4) != 0 ? 2 : 1; request > 0; --request) {
        try {
            http.PerformRequest((flags & 1) != 0 ? hmGet : hmHead, url, nullptr,
                                (flags & 16) != 0 ? &sink : nullptr);
        } catch (const EIdException&) {
            // Every refusal of a reply is an exception of the library's tree.
        }
    }
    // The peer's bytes bound what the client keeps: nothing grows beyond what was sent.
    if (sink.Size() > static_cast<std::int64_t>(size)) {
        std::abort();
    }
    http.SetIOHandler(nullptr);
    return 0;
}
