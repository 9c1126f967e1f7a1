// Features of a server's probe replies, the fingerprint database and the matcher.
//
// A feature is a named value ("<probe>.<what>") read from one reply: outcome, status code,
// exact reason phrase, version of the status line, header names in order, their case, the
// headers a cache or proxy adds, some values (Allow, Connection, Content-Type), whether the
// reply ends the connection, and for server-made pages their length bucket and digit-free
// hashes. The Server value is never a feature: it is what a disguise changes.
//
// Layers: a front (cache, reverse proxy, load balancer) answers some probes itself and passes
// others on to its origin. Features of the kinds a front sets (outcome, version, line ends,
// connection handling, header-name case, the headers it adds) belong to the front on every
// reply; the others (status, reason, page, header order, ...) belong to whoever made the reply.
#pragma once

#include "IdTranscripts.h"

#include <map>
#include <string>
#include <vector>

namespace hostrix {

using TIdFeatures = std::map<std::string, std::string>;

// A feature value for a text: the first 12 hex digits of its FNV-1a hash.
std::string FeatureHash(const std::string& AText);
// `AText` without its decimal digits (dates, lengths and counts vary between replies).
std::string WithoutDigits(const std::string& AText);

// The features of a full probe run (replies in any order, matched by probe name).
TIdFeatures ExtractFeatures(const std::vector<TIdProbeReply>& AReplies);

// The Server value the host claims (the first reply that carries one), and whether any did.
std::string ClaimedServer(const std::vector<TIdProbeReply>& AReplies, bool* APresent = nullptr);

// The probe a feature key ("<probe>.<what>") belongs to.
std::string ProbeOfFeature(const std::string& AKey);
// Whether a feature key is of a kind the front sets on every reply it forwards.
bool IsFrontFeature(const std::string& AKey);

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
    // A recording of a front before an origin: the probes whose replies came from the origin
    // (only the front's own features of those replies describe the front).
    bool Front = false;
    std::string Backend; // the origin product it was recorded before
    std::vector<std::string> Passes;
    TIdFeatures Features;
};

struct TIdFingerprintProduct
{
    std::string Name;
    std::string Version;
    // Products that share their HTTP code (a server built on a language's HTTP library) share
    // a family name ("go-net-http"); empty when it has none.
    std::string Family;
    // Tokens of the Server values it sends itself by default (a cache or proxy: not those of
    // the back end it passes replies on from).
    std::vector<std::string> ServerTokens;
    // As a front: the kinds of feature ("order", "reason", ...) it rewrites in what it passes
    // on (they differ from the origin's own in its recordings), so they say nothing of an
    // origin behind it.
    std::vector<std::string> Rewrites;
    // As a front: the kinds of its own features ("version", "connection", ...) it keeps as the
    // origin sent them in what it passes on; there they are the origin's.
    std::vector<std::string> Keeps;
    std::vector<TIdFingerprintVariant> Variants;
};

// The answer of the matcher for one set of features.
struct TIdMatch
{
    std::string Product;                  // the best product (or family), or "unknown"
    std::string Nearest;                  // the best product even when below the threshold
    double Confidence = 0;                // in [0, 1]
    std::vector<TIdCandidate> Candidates; // every product, best first
    // When the products of one family lead and answer alike: the family's name (Product
    // then names it) and its members among the candidates, best first.
    std::string Family;
    std::vector<std::string> Members;
    // The probes whose replies came from an origin behind the best product (a front); empty
    // when it answered everything itself.
    std::vector<std::string> Passed;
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

    // A database of the recordings of every variant but "forged" (whose replies must not teach
    // the matcher anything the Server header says) and "custom-errors" (kept apart to measure
    // how well the rest carries over). A recording of a front before an origin learns which
    // probes the front passes on: those whose replies carry the origin's own status and page.
    // The threshold is chosen by leave-one-product-out (see ChooseThreshold).
    static TIdFingerprintDatabase Build(const std::vector<TIdTranscript>& ATranscripts);
    // Feature weights from how the products' values spread: a feature every product
    // answers alike tells nothing and weighs (almost) nothing.
    void ComputeWeights();
    // The smallest threshold above the confidence of every recording whose product was
    // left out of the database (rounded up to 0.05, plus a margin of 0.05), within
    // [MinThreshold, MaxThreshold]: a product so alike another that leaving it out still
    // gives a high confidence must not make every known product unknown. A front left out
    // and taken for its own origin does not count.
    void ChooseThreshold(const std::vector<TIdTranscript>& ATranscripts);

    // Similarity of the features to every product (its nearest variant), best first.
    std::vector<TIdCandidate> Score(const TIdFeatures& AFeatures) const;
    // The same without the recordings of fronts before `ABackend` (leave-one-origin-out).
    TIdFingerprintDatabase WithoutBackend(const std::string& ABackend) const;
    // Best product, confidence and candidates; "unknown" below Threshold.
    TIdMatch Match(const TIdFeatures& AFeatures) const;
    // The origin behind a front: the replies to the probes `APassed` matched on the features
    // an origin sets, against the recordings of origin servers (not of fronts).
    // Kinds the front `AFront` rewrites (see TIdFingerprintProduct::Rewrites) are left out.
    // Whether a recording shows `AProduct` as a front before an origin.
    bool RecordedAsFront(const std::string& AProduct) const;
    TIdMatch MatchOrigin(const TIdFeatures& AFeatures, const std::vector<std::string>& APassed,
                         const std::string& AFront = std::string()) const;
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
    // Products of one family whose similarity is within this of the best answer alike.
    static constexpr double FamilyMargin = 0.03;
    // Share of a reply's origin features that counts against a product when the reply is
    // taken as passed on to an origin behind it without a recording that says so.
    static constexpr double PassedCost = 0.5;
    // What a header name only one of two replies carries takes off their order's similarity:
    // of a whole reply, and of what passed through a front.
    static constexpr double NameCost = 0.05;
    static constexpr double OriginNameCost = 0.1;

private:
    // Features numbered by name and values numbered per feature, so that matching compares
    // numbers: a variant holds a value code per feature (-1: absent).
    struct TIndexedVariant
    {
        std::size_t Product;
        std::vector<int> Codes;
        std::vector<char> Asked;  // per probe: the variant's recording asked it
        std::vector<char> Passes; // per probe: a front variant's origin answered it
        bool Front = false;
        std::vector<char> Keeps; // per feature: of a kind the product keeps as a front
    };
    // What each variant's comparison gave: the similarity and the probes taken as passed on
    // (one row of Probes flags per variant, in one block).
    struct TVariantScores
    {
        std::vector<double> Score;
        std::vector<char> Passed;
        std::size_t Probes = 0;
        const char* PassedOf(std::size_t AVariant) const
        {
            return Passed.data() + AVariant * Probes;
        }
    };
    enum TScoreMode
    {
        smWhole, // the host as one layer, or a front with its origin behind
        smOrigin // only the passed probes, only the features an origin sets, origins only
    };
    TVariantScores ScoreVariants(const TIdFeatures& AFeatures, TScoreMode AMode,
                                 const std::vector<char>* AOnly,
                                 const std::vector<std::string>* ASkipKinds = nullptr) const;
    TIdMatch MatchFrom(const TVariantScores& AScores, TScoreMode AMode) const;
    std::map<std::string, std::size_t> featureIds_;
    std::vector<std::map<std::string, int>> valueCodes_;
    std::vector<double> weights_;
    std::vector<TIndexedVariant> variants_;
    std::map<std::string, std::size_t> probeIds_;
    std::vector<std::size_t> featureProbe_;               // per feature: its probe
    std::vector<std::string> featureKinds_;               // per feature: its kind
    std::vector<std::vector<std::size_t>> probeFeatures_; // per probe: its features
    std::vector<char> featureFront_;                      // per feature: a kind the front sets
    std::vector<char> featureOrder_;  // per feature: a header order (compared tolerantly)
    std::vector<char> featureReason_; // per feature: a reason phrase
    std::vector<char> featurePage_;   // per feature: of a page the server made (body)
    std::vector<char> featureCase_;   // per feature: header-name case
    std::vector<std::vector<unsigned>> valueCase_; // per case feature: each code's cases
    // Per feature: for a header order, the numbered names of each code's value.
    std::vector<std::vector<std::vector<int>>> valueNames_;
    // The same without the hop-by-hop names (compared behind a front).
    std::vector<std::vector<std::vector<int>>> valueEndToEnd_;
    std::map<std::string, int> nameIds_; // header names of every recorded order
    std::vector<int> NameIds(const std::string& AOrder);
    std::vector<int> NameIds(const std::string& AOrder) const;
    std::vector<char> forwardable_;   // per probe: a well-formed request a front passes on
    std::vector<char> frontRecorded_; // per product: recorded as a front
};

} // namespace hostrix
