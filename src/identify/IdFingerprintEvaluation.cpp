#include "identify/IdFingerprintEvaluation.h"

#include "identify/IdServerIdentifier.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace hostrix {

namespace {

bool Names(const TIdLayerIdentity& ALayer, const std::string& AProduct)
{
    return ALayer.Product == AProduct || std::find(ALayer.Members.begin(), ALayer.Members.end(),
                                                   AProduct) != ALayer.Members.end();
}

// With `AEarly` the early stop is measured too.
TIdEvaluationRow RowOf(const TIdFingerprintDatabase& ADatabase, const TIdTranscript& ATranscript,
                       bool AEarly)
{
    const TIdServerIdentifier identifier(&ADatabase);
    const TIdServerIdentity all = identifier.IdentifyReplies(ATranscript.Replies);
    const TIdServerIdentity early = AEarly ? identifier.IdentifyAsAsked(ATranscript.Replies) : all;
    TIdEvaluationRow row;
    row.Product = ATranscript.Meta.Product;
    row.Variant = ATranscript.Meta.Variant;
    row.Backend = ATranscript.Meta.Backend;
    row.Answer = all.Product;
    row.Nearest = all.Candidates.empty() ? "unknown" : all.Candidates.front().Product;
    row.Confidence = all.Confidence;
    row.OriginNamed = all.Origin.has_value();
    if (all.Origin) {
        row.Origin = all.Origin->Product;
        row.OriginConfidence = all.Origin->Confidence;
    } else if (!row.Backend.empty()) {
        // A front's origin not named: what it came nearest to, if anything was passed on.
        const TIdFeatures features = ExtractFeatures(ATranscript.Replies);
        const TIdMatch match = ADatabase.Match(features);
        if (!match.Passed.empty()) {
            const TIdMatch origin = ADatabase.MatchOrigin(features, match.Passed, match.Nearest);
            row.Origin = "(" + origin.Nearest + ")";
            row.OriginConfidence = origin.Confidence;
        }
    }
    row.Probes = early.Probes;
    row.EarlySame = early.Product == all.Product &&
                    early.Origin.has_value() == all.Origin.has_value() &&
                    (!all.Origin || early.Origin->Product == all.Origin->Product);
    TIdLayerIdentity outer;
    outer.Product = all.Product;
    outer.Members = all.Members;
    // Named, or its family named (the family stands for every member).
    const TIdFingerprintProduct* product = ADatabase.Find(row.Product);
    row.Correct = Names(outer, row.Product) || (product != nullptr && !product->Family.empty() &&
                                                all.Product == product->Family);
    row.OriginRight = !row.Backend.empty() && all.Origin && Names(*all.Origin, row.Backend);
    row.Misnamed = !row.Correct && all.Product != "unknown" && all.Confidence >= 0.8;
    return row;
}

std::string Line(const TIdEvaluationRow& ARow)
{
    char text[400];
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", ARow.OriginConfidence);
    const std::string origin =
        ARow.Origin.empty() ? std::string("-") : ARow.Origin + " " + confidence;
    // The variant, and the origin a front stood before unless the variant's name says it.
    const bool said = ARow.Variant.find('@') != std::string::npos;
    const std::string variant =
        ARow.Variant + (ARow.Backend.empty() || said ? "" : "@" + ARow.Backend);
    std::snprintf(text, sizeof text, "%-20s %-28s %-20s %-20s %5.2f  %-26s %2d%s",
                  ARow.Product.c_str(), variant.c_str(), ARow.Answer.c_str(), ARow.Nearest.c_str(),
                  ARow.Confidence, origin.c_str(), ARow.Probes,
                  ARow.EarlySame ? "" : " (early stop differs)");
    return text;
}

std::string Percent(int APart, std::size_t AWhole)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d of %zu (%.1f %%)", APart, AWhole,
                  AWhole > 0 ? 100.0 * APart / static_cast<double>(AWhole) : 0.0);
    return text;
}

} // namespace

TIdEvaluation EvaluateTranscripts(const TIdFingerprintDatabase& ADatabase,
                                  const std::vector<TIdTranscript>& ATranscripts, int AParts)
{
    TIdEvaluation result;
    result.Threshold = ADatabase.Threshold;
    std::map<std::string, TIdFingerprintDatabase> leftOut;
    std::map<std::string, TIdFingerprintDatabase> originOut;
    for (const TIdTranscript& t : ATranscripts) {
        if ((AParts & epAll) != 0) {
            result.Rows.push_back(RowOf(ADatabase, t, true));
            result.Correct += result.Rows.back().Correct ? 1 : 0;
            result.Misnamed += result.Rows.back().Misnamed ? 1 : 0;
        }
        if ((AParts & epProductLeftOut) != 0) {
            auto it = leftOut.find(t.Meta.Product);
            if (it == leftOut.end()) {
                it = leftOut.emplace(t.Meta.Product, ADatabase.Without(t.Meta.Product)).first;
            }
            TIdEvaluationRow row = RowOf(it->second, t, false);
            const TIdFingerprintProduct* backend = ADatabase.Find(t.Meta.Backend);
            row.NamesOrigin =
                !t.Meta.Backend.empty() &&
                (row.Answer == t.Meta.Backend ||
                 (backend != nullptr && !backend->Family.empty() && row.Answer == backend->Family));
            // Its family, named without it, is still right.
            const TIdFingerprintProduct* product = ADatabase.Find(t.Meta.Product);
            row.Correct =
                product != nullptr && !product->Family.empty() && row.Answer == product->Family;
            row.Misnamed = row.Answer != "unknown" && !row.NamesOrigin && !row.Correct &&
                           row.Confidence >= 0.8;
            result.LeftOutUnknown +=
                row.Answer == "unknown" || row.NamesOrigin || row.Correct ? 1 : 0;
            result.LeftOutMisnamed += row.Misnamed ? 1 : 0;
            result.LeftOutRows.push_back(row);
        }
        if ((AParts & epOriginLeftOut) != 0 && !t.Meta.Backend.empty()) {
            auto out = originOut.find(t.Meta.Backend);
            if (out == originOut.end()) {
                out = originOut.emplace(t.Meta.Backend, ADatabase.WithoutBackend(t.Meta.Backend))
                          .first;
            }
            result.OriginOutRows.push_back(RowOf(out->second, t, false));
        }
    }
    return result;
}

std::string FormatEvaluation(const TIdEvaluation& AEvaluation)
{
    const std::string header =
        "product              variant@origin               answer               "
        "nearest              conf.  origin behind              probes\n";
    std::string out = header;
    int fronts = 0, originsRight = 0, early = 0;
    std::vector<int> probes;
    for (const TIdEvaluationRow& row : AEvaluation.Rows) {
        out += Line(row) + (row.Correct ? "" : "   <- wrong") + "\n";
        fronts += row.Backend.empty() ? 0 : 1;
        originsRight += row.OriginRight ? 1 : 0;
        early += row.EarlySame ? 1 : 0;
        probes.push_back(row.Probes);
    }
    out += "\nleft out of the database:\n" + header;
    for (const TIdEvaluationRow& row : AEvaluation.LeftOutRows) {
        out += Line(row) +
               (row.Answer == "unknown" ? ""
                : row.NamesOrigin       ? "   <- its origin"
                : row.Correct           ? "   <- its family"
                                        : "   <- named") +
               "\n";
    }
    int originOutFront = 0, originOutOrigin = 0;
    out += "\nfronts, the recordings before their origin left out:\n" + header;
    for (const TIdEvaluationRow& row : AEvaluation.OriginOutRows) {
        out += Line(row) + "\n";
        originOutFront += row.Correct ? 1 : 0;
        originOutOrigin += row.OriginRight ? 1 : 0;
    }
    std::sort(probes.begin(), probes.end());
    const double median = probes.empty() ? 0
                          : probes.size() % 2 == 1
                              ? probes[probes.size() / 2]
                              : (probes[probes.size() / 2 - 1] + probes[probes.size() / 2]) / 2.0;
    char text[256];
    std::snprintf(text, sizeof text, "\nthreshold %.2f\n", AEvaluation.Threshold);
    out += text;
    out += "correct " + Percent(AEvaluation.Correct, AEvaluation.Rows.size()) +
           ", misnamed with confidence >= 0.8: " + std::to_string(AEvaluation.Misnamed) + "\n";
    out += "fronts with their origin named: " +
           Percent(originsRight, static_cast<std::size_t>(fronts)) + "\n";
    out += "left out: unknown (or its origin) " +
           Percent(AEvaluation.LeftOutUnknown, AEvaluation.LeftOutRows.size()) +
           ", misnamed with confidence >= 0.8: " + std::to_string(AEvaluation.LeftOutMisnamed) +
           "\n";
    out += "origin left out: front named " +
           Percent(originOutFront, AEvaluation.OriginOutRows.size()) + ", origin named " +
           Percent(originOutOrigin, AEvaluation.OriginOutRows.size()) + "\n";
    std::snprintf(text, sizeof text,
                  "early stop: median %.1f probes of %zu, same answer as all: ", median,
                  ServerProbes().size());
    out += text + Percent(early, AEvaluation.Rows.size()) + "\n";
    return out;
}

} // namespace hostrix
