// SOCKS 4 and 5 replies fed to the negotiation. The first byte chooses the version and the
// SOCKS 5 method; the rest is what the proxy answers.
#include "core/IdException.h"
#include "fuzz/FuzzSupport.h"
#include "socks/IdSocks.h"
#include "tcp/IdMemoryIOHandler.h"

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::KeepSocketStack();
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    TIdMemoryIOHandler handler;
    handler.Fragment = 1 + (flags >> 4);
    handler.Feed(input.Rest());
    handler.FeedClose();
    handler.EstablishConnection("", 0, "", 0, 0, 0, 0);

    TIdSocksInfo socks;
    static constexpr TSocksVersion versions[] = {svSocks4, svSocks4A, svSocks5, svSocks5};
    socks.Version = versions[flags & 3];
    socks.Authentication = (flags & 4) != 0 ? saUsernamePassword : saNoAuthentication;
    socks.Username = "user";
    socks.Password = "secret";
    socks.AttachedHandler = &handler;
    try {
        // SOCKS 4 resolves the target on this side: a dotted address keeps that local.
        const bool named = socks.Version != svSocks4 && (flags & 8) != 0;
        socks.NegotiateSocks(named ? "target.example" : "127.0.0.1", 80);
    } catch (const EIdException&) {
        // Every refusal is an exception of the library's tree.
    }
    socks.AttachedHandler = nullptr;
    return 0;
}
