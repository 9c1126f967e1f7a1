// How well TLS recordings are identified: the product (every recording, and with its product
// left out) and the stack (every recording, and with its stack left out: an unseen stack must
// come out unknown).
#pragma once

#include "IdFingerprintEvaluation.h"
#include "IdTlsFingerprint.h"

namespace hostrix {

struct TIdTlsEvaluation
{
    TIdEvaluation Products; // origin recordings; a terminator's rows name its origin
    TIdEvaluation Stacks;   // every recording; Product holds the stack
};

// `APlain` is the plain-HTTP database the identification falls back on; leaving a product out
// leaves it out of both.
TIdTlsEvaluation
EvaluateTlsTranscripts(const TIdTlsDatabase& ADatabase,
                       const std::vector<TIdTlsTranscript>& ATranscripts,
                       const TIdFingerprintDatabase& APlain = TIdFingerprintDatabase::Builtin());

// Both tables, as hostrix-fingerprint evaluate-tls prints them.
std::string FormatTlsEvaluation(const TIdTlsEvaluation& AEvaluation);

} // namespace hostrix
