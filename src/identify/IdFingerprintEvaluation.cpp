#include "identify/IdFingerprintEvaluation.h"

#include <cstdio>
#include <map>

namespace hostrix {

namespace {

TIdEvaluationRow RowOf(const TIdFingerprintDatabase& ADatabase, const TIdTranscript& ATranscript)
{
    const TIdMatch match = ADatabase.Match(ExtractFeatures(ATranscript.Replies));
    TIdEvaluationRow row;
    row.Product = ATranscript.Meta.Product;
    row.Variant = ATranscript.Meta.Variant;
    row.Answer = match.Product;
    row.Nearest = match.Nearest;
    row.Confidence = match.Confidence;
    row.Correct = match.Product == row.Product;
    row.Misnamed =
        match.Product != row.Product && match.Product != "unknown" && match.Confidence >= 0.8;
    return row;
}

std::string Line(const char* AFormat, const TIdEvaluationRow& ARow)
{
    char text[256];
    std::snprintf(text, sizeof text, AFormat, ARow.Product.c_str(), ARow.Variant.c_str(),
                  ARow.Answer.c_str(), ARow.Confidence, ARow.Nearest.c_str());
    return text;
}

} // namespace

TIdEvaluation EvaluateTranscripts(const TIdFingerprintDatabase& ADatabase,
                                  const std::vector<TIdTranscript>& ATranscripts)
{
    TIdEvaluation result;
    result.Threshold = ADatabase.Threshold;
    std::map<std::string, TIdFingerprintDatabase> leftOut;
    for (const TIdTranscript& t : ATranscripts) {
        result.Rows.push_back(RowOf(ADatabase, t));
        result.Correct += result.Rows.back().Correct ? 1 : 0;
        result.Misnamed += result.Rows.back().Misnamed ? 1 : 0;
        auto it = leftOut.find(t.Meta.Product);
        if (it == leftOut.end()) {
            it = leftOut.emplace(t.Meta.Product, ADatabase.Without(t.Meta.Product)).first;
        }
        result.LeftOutRows.push_back(RowOf(it->second, t));
        result.LeftOutUnknown += result.LeftOutRows.back().Answer == "unknown" ? 1 : 0;
    }
    return result;
}

std::string FormatEvaluation(const TIdEvaluation& AEvaluation)
{
    std::string out =
        "product                  variant        answer                   confidence  nearest\n";
    for (const TIdEvaluationRow& row : AEvaluation.Rows) {
        out +=
            Line("%-24s %-14s %-24s %10.2f  %s", row) + (row.Correct ? "" : "   <- wrong") + "\n";
    }
    out += "\nleft out of the database:\n";
    for (const TIdEvaluationRow& row : AEvaluation.LeftOutRows) {
        out += Line("%-24s %-14s %-24s %10.2f  %s", row) +
               (row.Answer == "unknown" ? "" : "   <- named") + "\n";
    }
    const double n = static_cast<double>(AEvaluation.Rows.size());
    char text[512];
    std::snprintf(text, sizeof text,
                  "\nthreshold %.2f\ncorrect %d of %zu (%.1f %%), misnamed with confidence >= 0.8: "
                  "%d\nleft out: unknown %d of %zu\n",
                  AEvaluation.Threshold, AEvaluation.Correct, AEvaluation.Rows.size(),
                  n > 0 ? 100.0 * AEvaluation.Correct / n : 0.0, AEvaluation.Misnamed,
                  AEvaluation.LeftOutUnknown, AEvaluation.LeftOutRows.size());
    return out + text;
}

} // namespace hostrix
