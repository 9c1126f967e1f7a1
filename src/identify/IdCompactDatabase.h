// A fingerprint database compiled into the library: every text once, the structure as numbers,
// so that loading it at start-up parses nothing. The build writes it from
// data/identify/fingerprints.json (tools/fingerprint/CompileFingerprints.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostrix {

// Items, in order (a text is the index of one in Offsets/Lengths, a count precedes its items):
//   products; per product: name, version, family, tokens, token..., rewrites, rewrite...,
//   keeps, keep..., variants; per variant: variant, front (0 or 1), backend, passes,
//   pass..., features, (key, value)...; then weights, key...
// Numbers: the threshold, then each weight in the order of the weights' keys.
struct TIdCompactDatabase
{
    const char* Texts; // every text, one after another
    const std::uint32_t* Offsets;
    const std::uint32_t* Lengths;
    std::size_t TextCount;
    const std::uint32_t* Items;
    std::size_t ItemCount;
    const double* Numbers;
    std::size_t NumberCount;
};

} // namespace hostrix
