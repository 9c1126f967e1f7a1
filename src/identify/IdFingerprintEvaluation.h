// How well recordings are identified: every recording against the database, and each
// product's recordings against the database without that product (leave-one-product-out).
#pragma once

#include "IdFingerprint.h"

#include <string>
#include <vector>

namespace hostrix {

struct TIdEvaluationRow
{
    std::string Product;
    std::string Variant;
    std::string Answer; // product named, or "unknown"
    std::string Nearest;
    double Confidence = 0;
    bool Correct = false;  // the answer names the product (all rows but leave-one-out)
    bool Misnamed = false; // another product named with confidence >= 0.8
};

struct TIdEvaluation
{
    std::vector<TIdEvaluationRow> Rows;        // every recording, full database
    std::vector<TIdEvaluationRow> LeftOutRows; // every recording, its product left out
    int Correct = 0;
    int Misnamed = 0;
    int LeftOutUnknown = 0; // held-out recordings answered "unknown"
    double Threshold = 0;
};

TIdEvaluation EvaluateTranscripts(const TIdFingerprintDatabase& ADatabase,
                                  const std::vector<TIdTranscript>& ATranscripts);

// The two tables and the summary lines, as hostrix-fingerprint evaluate prints them.
std::string FormatEvaluation(const TIdEvaluation& AEvaluation);

} // namespace hostrix
