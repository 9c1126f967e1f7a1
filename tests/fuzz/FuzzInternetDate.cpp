// The Internet date reader: the whole reader and its two halves.
#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <cmath>
#include <cstdlib>
#include <string>

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string rest = text;
    const TDateTime raw = ParseRawInternetDate(rest);
    const TDateTime offset = ParseUtcOffset(rest);
    // The zone offset of a "+hhmm" text is less than a day either way.
    if (!std::isfinite(raw) || !std::isfinite(offset) || std::fabs(offset) >= 1.0) {
        std::abort();
    }
    if (!std::isfinite(ParseInternetDate(text))) {
        std::abort();
    }
    return 0;
}
