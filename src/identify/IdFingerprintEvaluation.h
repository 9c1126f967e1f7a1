// How well recordings are identified: every recording against the database, each product's
// recordings against the database without that product (leave-one-product-out), and each
// front's recordings before an origin against the database without the recordings of fronts
// before that origin (leave-one-origin-out).
#pragma once

#include "IdFingerprint.h"

#include <string>
#include <vector>

namespace hostrix {

struct TIdEvaluationRow
{
    std::string Product;
    std::string Variant;
    std::string Backend; // the origin behind a front's recording; empty for an origin's
    std::string Answer;  // product (or family) named, or "unknown"
    std::string Nearest;
    double Confidence = 0;
    bool OriginNamed = false; // an origin was named behind it
    std::string Origin;       // that origin, or in parentheses the nearest when none was
    double OriginConfidence = 0;
    int Probes = 0;           // probes the early stop asked
    bool EarlySame = false;   // and it gave the answer of all probes
    bool Correct = false;     // the answer names the product (a family holding it counts)
    bool OriginRight = false; // a front's recording: its origin named as recorded
    bool Misnamed = false;    // another product named with confidence >= 0.8
    bool NamesOrigin = false; // left out: a front taken for the origin it stands before
};

struct TIdEvaluation
{
    std::vector<TIdEvaluationRow> Rows;          // every recording, full database
    std::vector<TIdEvaluationRow> LeftOutRows;   // every recording, its product left out
    std::vector<TIdEvaluationRow> OriginOutRows; // fronts, their origin's front recordings out
    int Correct = 0;
    int Misnamed = 0;
    // Held-out recordings answered "unknown", with their origin, or with their family.
    int LeftOutUnknown = 0;
    int LeftOutMisnamed = 0;
    double Threshold = 0;
};

// The parts of an evaluation (flags).
enum TIdEvaluationPart
{
    epAll = 1,            // Rows: every recording against the database, with the early stop
    epProductLeftOut = 2, // LeftOutRows
    epOriginLeftOut = 4,  // OriginOutRows
    epEverything = 7
};

TIdEvaluation EvaluateTranscripts(const TIdFingerprintDatabase& ADatabase,
                                  const std::vector<TIdTranscript>& ATranscripts,
                                  int AParts = epEverything);

// The tables and the summary lines, as hostrix-fingerprint evaluate prints them.
std::string FormatEvaluation(const TIdEvaluation& AEvaluation);

} // namespace hostrix
