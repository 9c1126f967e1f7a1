// URL parsing, composing, reference resolution, MergeUrlPath and percent-encoding. Input: a URL,
// then NUL, a base path, NUL, a path.
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "fuzz/FuzzSupport.h"
#include "http/IdURI.h"

#include <cstdlib>

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const std::string url = input.Until('\0');
    const std::string base = input.Until('\0');
    const std::string path = input.Rest();

    TIdURI uri(url);
    try {
        const std::string plain = uri.ComposeUrl();
        const std::string full = uri.CurrentUrl();
        // Composing adds to what the parts hold and never loses the host.
        if (full.find(uri.Host) == std::string::npos || plain.size() > full.size()) {
            std::abort();
        }
    } catch (const EIdURIException&) {
        if (!uri.Protocol.empty() && !uri.Host.empty()) {
            std::abort();
        }
    }

    for (const char delimiter : {'/', '\\'}) {
        const std::string merged = MergeUrlPath(base, path, delimiter);
        // Merging only ever drops segments: it never grows past base and path together
        // (plus one delimiter between them).
        if (merged.size() > base.size() + path.size() + 1) {
            std::abort();
        }
    }
    // A target resolved from a path has no dot segments left, and encoding what is encoded changes
    // nothing.
    const TIdURIReference reference = TIdURIReference::Parse(url);
    const TIdURIReference target = ResolveReference(TIdURIReference::Parse(base), reference);
    if (!reference.Path.empty() && RemoveDotSegments(target.Path) != target.Path) {
        std::abort();
    }
    const std::string encoded = PercentEncodeUrlPart(path, false);
    if (PercentEncodeUrlPart(encoded, false) != encoded) {
        std::abort();
    }
    return 0;
}
