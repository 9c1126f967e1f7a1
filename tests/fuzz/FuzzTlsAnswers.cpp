// What a server answers the TLS probes: the first byte chooses the reader (a ServerHello
// flight, or HTTP/2 frames with their header block given to libnghttp2's inflater), the rest
// is the answer. Both take any bytes and never read past them.
#include "fuzz/FuzzSupport.h"
#include "identify/IdHttp2Probe.h"
#include "identify/IdTlsProbes.h"

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const std::uint8_t which = input.Byte();
    const std::string answer = input.Rest();
    if ((which & 1) == 0) {
        const TIdServerFlight flight = ParseServerFlight(answer);
        if (flight.Complete && flight.Kind == "cut") {
            __builtin_trap(); // a whole answer is never a cut one
        }
    } else {
        ParseHttp2Reply(answer);
    }
    return 0;
}
