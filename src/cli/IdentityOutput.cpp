#include "cli/IdentityOutput.h"

#include <cmath>
#include <cstdio>

namespace hostrix {

namespace {

double Rounded(double AValue, double AScale)
{
    return std::round(AValue * AScale) / AScale;
}

std::string Fixed2(double AValue)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", AValue);
    return text;
}

// "gunicorn (0.88)", or "go-net-http (0.97): caddy or another Go server"; `AOver` (the TLS
// stack of the layer) goes before the members.
std::string LayerText(const std::string& AProduct, double AConfidence,
                      const std::vector<std::string>& AMembers, const std::string& AOver = "")
{
    std::string text = AProduct + " (" + Fixed2(AConfidence) + ")" + AOver;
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
    const TIdTlsIdentity& tls = AIdentity.Tls;
    // Over TLS the stack follows the layer that ends TLS: the outer one.
    std::string over;
    if (tls.Probed) {
        over = tls.Stack == "unknown" ? std::string(" over an unknown TLS stack")
                                      : " over " + TlsStackDisplayName(tls.Stack) + " (" +
                                            Fixed2(tls.Confidence) + ")";
    }
    std::string line = "  behaves like: ";
    if (!tls.Terminator.empty()) {
        line += tls.Terminator == "unknown"
                    ? "a TLS terminator" + over
                    : LayerText(AIdentity.Product, AIdentity.Confidence, {}, over);
    } else if (AIdentity.Product == "unknown") {
        return line + "unknown" + over + "\n";
    } else {
        line += LayerText(AIdentity.Product, AIdentity.Confidence, AIdentity.Members, over);
    }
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
    if (const TIdTlsIdentity& tls = AIdentity.Tls; tls.Probed) {
        nlohmann::ordered_json layer;
        layer["stack"] = tls.Stack;
        layer["confidence"] = Rounded(tls.Confidence, 1000);
        layer["alpn"] =
            tls.Alpn.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(tls.Alpn);
        layer["versions"] = tls.Versions;
        layer["terminator"] = tls.Terminator.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(tls.Terminator);
        if (!tls.Terminator.empty()) {
            layer["terminator_confidence"] = Rounded(tls.TerminatorConfidence, 1000);
        }
        layer["family"] =
            tls.Family.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(tls.Family);
        layer["candidates"] = nlohmann::ordered_json::array();
        for (const TIdCandidate& candidate : tls.Candidates) {
            layer["candidates"].push_back(
                {{"stack", candidate.Product}, {"score", Rounded(candidate.Score, 1000)}});
        }
        object["tls"] = layer;
    }
    return object;
}

} // namespace hostrix
