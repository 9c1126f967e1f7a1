// A probe's reply as the bytes a server sent. The first byte chooses HEAD or GET. The parser
// must never fail, never read past the bytes, and call a reply whole only when the bytes it
// took already make it whole.
#include "identify/IdProbeSet.h"

#include <cstdlib>
#include <string>

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool head = (data[0] & 1) != 0;
    const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    const TIdParsedReply reply = ParseProbeReply(raw, head);
    if (reply.Length > raw.size() || reply.Body.size() > raw.size()) {
        std::abort();
    }
    if (reply.Complete && !ParseProbeReply(raw.substr(0, reply.Length), head).Complete) {
        std::abort();
    }
    return 0;
}
