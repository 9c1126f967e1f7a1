// Features of a server's probe replies, the fingerprint database and the matcher.
//
// A feature is a named value ("<probe>.<what>") read from one reply: outcome, status code,
// exact reason phrase, version of the status line, header names in order and case, which
// headers appear and some values (Allow, Connection, Content-Type), whether the reply ends
// the connection, and for server-made pages their length bucket and digit-free hashes. The
// Server value is never a feature: it is what a disguise changes.
#pragma once

#include "identify/IdTranscripts.h"

#include <map>
#include <string>
#include <vector>

namespace hostrix {

using TIdFeatures = std::map<std::string, std::string>;

// The features of a full probe run (replies in any order, matched by probe name).
TIdFeatures ExtractFeatures(const std::vector<TIdProbeReply>& AReplies);

// The Server value the host claims (the first reply that carries one), and whether any did.
std::string ClaimedServer(const std::vector<TIdProbeReply>& AReplies, bool* APresent = nullptr);

// The probe a feature key ("<probe>.<what>") belongs to.
std::string ProbeOfFeature(const std::string& AKey);

// The product token of a Server value: lower case, up to the first "/", " " or "(".
std::string ServerToken(const std::string& AServer);

struct TIdCandidate
{
    std::string Product;
    double Score = 0; // similarity of the nearest recorded variant, in [0, 1]
};

struct TIdFingerprintVariant
{
    std::string Variant;
    TIdFeatures Features;
};

struct TIdFingerprintProduct
{
    std::string Name;
    std::string Version;
    // Tokens of the Server values it sends itself by default (a cache or proxy: not those of
    // the back end it passes replies on from).
    std::vector<std::string> ServerTokens;
    std::vector<TIdFingerprintVariant> Variants;
};

// The answer of the matcher for one set of features.
struct TIdMatch
{
    std::string Product;                  // the best product, or "unknown"
    std::string Nearest;                  // the best product even when below the threshold
    double Confidence = 0;                // in [0, 1]
    std::vector<TIdCandidate> Candidates; // every product, best first
};

class TIdFingerprintDatabase
{
public:
    // Raises EIdException on text that is no database.
    static TIdFingerprintDatabase FromJson(const std::string& AText);
    static TIdFingerprintDatabase LoadFile(const std::string& APath);
    // The database built into the library.
    static const TIdFingerprintDatabase& Builtin();
    std::string ToJson() const;

    // A database of the recordings of variants "default" and "removed" (never "forged",
    // whose replies must not teach the matcher anything the Server header says). The
    // threshold is chosen by leave-one-product-out (see ChooseThreshold).
    static TIdFingerprintDatabase Build(const std::vector<TIdTranscript>& ATranscripts);
    // Feature weights from how the products' values spread: a feature every product
    // answers alike tells nothing and weighs (almost) nothing.
    void ComputeWeights();
    // The smallest threshold above the confidence of every recording whose product was
    // left out of the database (rounded up to 0.05, plus a margin of 0.05), within
    // [MinThreshold, MaxThreshold]: a product so alike another that leaving it out still
    // gives a high confidence must not make every known product unknown.
    void ChooseThreshold(const std::vector<TIdTranscript>& ATranscripts);

    // Similarity of the features to every product (its nearest variant), best first.
    std::vector<TIdCandidate> Score(const TIdFeatures& AFeatures) const;
    // Best product, confidence and candidates; "unknown" below Threshold.
    TIdMatch Match(const TIdFeatures& AFeatures) const;
    // The same database without one product (for leave-one-product-out).
    TIdFingerprintDatabase Without(const std::string& AProduct) const;
    const TIdFingerprintProduct* Find(const std::string& AProduct) const;

    // Makes the matching index of Products and Weights; FromJson, Build, ComputeWeights
    // and Without call it. Run it again after changing either by hand.
    void Prepare();

    std::vector<TIdFingerprintProduct> Products;
    std::map<std::string, double> Weights; // per feature name; missing: DefaultWeight
    double Threshold = 0.5;

    static constexpr double DefaultWeight = 0.05;
    static constexpr double MinThreshold = 0.5;
    static constexpr double MaxThreshold = 0.8;
    // Softness of the confidence between close candidates (see Match).
    static constexpr double Temperature = 0.04;

private:
    // Features numbered by name and values numbered per feature, so that matching compares
    // numbers: a variant holds a value code per feature (-1: absent).
    struct TIndexedVariant
    {
        std::size_t Product;
        std::vector<int> Codes;
        std::vector<char> Asked; // per probe: the variant's recording asked it
    };
    std::map<std::string, std::size_t> featureIds_;
    std::vector<std::map<std::string, int>> valueCodes_;
    std::vector<double> weights_;
    std::vector<TIndexedVariant> variants_;
    std::map<std::string, std::size_t> probeIds_;
    std::vector<std::size_t> featureProbe_; // per feature: its probe
};

} // namespace hostrix
