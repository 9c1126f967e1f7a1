#include "cli/IdentityOutput.h"

#include <cmath>
#include <cstdio>

namespace hostrix {

namespace {

double Rounded(double AValue, double AScale)
{
    return std::round(AValue * AScale) / AScale;
}

} // namespace

std::string FormatIdentityLine(const TIdServerIdentity& AIdentity)
{
    if (AIdentity.Product == "unknown") {
        return "  behaves like: unknown\n";
    }
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", AIdentity.Confidence);
    std::string line = "  behaves like: " + AIdentity.Product + " (" + confidence +
                       "), Server header " + ServerHeaderVerdictName(AIdentity.ServerHeader);
    if (AIdentity.ServerHeader == shDisagrees) {
        line += ": claims " + AIdentity.ClaimedServer;
    }
    return line + "\n";
}

nlohmann::ordered_json IdentityJson(const TIdServerIdentity& AIdentity)
{
    nlohmann::ordered_json object;
    object["product"] = AIdentity.Product;
    object["confidence"] = Rounded(AIdentity.Confidence, 1000);
    object["server_header"] = ServerHeaderVerdictName(AIdentity.ServerHeader);
    object["candidates"] = nlohmann::ordered_json::array();
    for (const TIdCandidate& candidate : AIdentity.Candidates) {
        object["candidates"].push_back(
            {{"product", candidate.Product}, {"score", Rounded(candidate.Score, 1000)}});
    }
    object["probes"] = AIdentity.Probes;
    object["elapsed_ms"] = Rounded(AIdentity.ElapsedMs, 1000);
    return object;
}

} // namespace hostrix
