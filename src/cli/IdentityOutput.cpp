#include "cli/IdentityOutput.h"

#include <cmath>
#include <cstdio>

namespace hostrix {

namespace {

double Rounded(double AValue, double AScale)
{
    return std::round(AValue * AScale) / AScale;
}

// "gunicorn (0.88)", or "go-net-http (0.97): caddy or another Go server".
std::string LayerText(const std::string& AProduct, double AConfidence,
                      const std::vector<std::string>& AMembers)
{
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", AConfidence);
    std::string text = AProduct + " (" + confidence + ")";
    if (!AMembers.empty()) {
        text += ": ";
        for (std::size_t i = 0; i < AMembers.size(); ++i) {
            text += (i > 0 ? ", " : "") + AMembers[i];
        }
        text += " or " + FamilyOthers(AProduct);
    }
    return text;
}

// The layer's fields; the verdict on the Server header (the host's only) after the confidence.
void AddLayer(nlohmann::ordered_json& AObject, const std::string& AProduct, double AConfidence,
              const std::vector<TIdCandidate>& ACandidates,
              const std::vector<std::string>& AMembers, const char* AVerdict = nullptr)
{
    AObject["product"] = AProduct;
    AObject["confidence"] = Rounded(AConfidence, 1000);
    if (AVerdict != nullptr) {
        AObject["server_header"] = AVerdict;
    }
    AObject["candidates"] = nlohmann::ordered_json::array();
    for (const TIdCandidate& candidate : ACandidates) {
        AObject["candidates"].push_back(
            {{"product", candidate.Product}, {"score", Rounded(candidate.Score, 1000)}});
    }
    if (!AMembers.empty()) {
        AObject["members"] = AMembers;
    }
}

} // namespace

std::string FormatIdentityLine(const TIdServerIdentity& AIdentity)
{
    if (AIdentity.Product == "unknown") {
        return "  behaves like: unknown\n";
    }
    std::string line =
        "  behaves like: " + LayerText(AIdentity.Product, AIdentity.Confidence, AIdentity.Members);
    if (AIdentity.Origin) {
        line += " in front of " + LayerText(AIdentity.Origin->Product, AIdentity.Origin->Confidence,
                                            AIdentity.Origin->Members);
    }
    line += std::string(", Server header ") + ServerHeaderVerdictName(AIdentity.ServerHeader);
    if (AIdentity.ServerHeader == shDisagrees) {
        line += ": claims " + AIdentity.ClaimedServer;
    }
    return line + "\n";
}

nlohmann::ordered_json IdentityJson(const TIdServerIdentity& AIdentity)
{
    nlohmann::ordered_json object;
    AddLayer(object, AIdentity.Product, AIdentity.Confidence, AIdentity.Candidates,
             AIdentity.Members, ServerHeaderVerdictName(AIdentity.ServerHeader));
    object["origin"] = nullptr;
    if (AIdentity.Origin) {
        nlohmann::ordered_json origin;
        AddLayer(origin, AIdentity.Origin->Product, AIdentity.Origin->Confidence,
                 AIdentity.Origin->Candidates, AIdentity.Origin->Members);
        object["origin"] = origin;
    }
    object["probes"] = AIdentity.Probes;
    object["elapsed_ms"] = Rounded(AIdentity.ElapsedMs, 1000);
    return object;
}

} // namespace hostrix
