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

} // namespace

std::string FormatIdentityLine(const TIdServerIdentity& AIdentity)
{
    const TIdTlsIdentity& tls = AIdentity.Tls;
    // Over TLS: the stack after the product, a terminator between them.
    std::string layers;
    if (tls.Probed) {
        if (tls.Terminator == "unknown") {
            layers += " behind a TLS terminator";
        } else if (!tls.Terminator.empty()) {
            layers += " behind " + tls.Terminator + " (" + Fixed2(tls.TerminatorConfidence) + ")";
        }
        layers += tls.Stack == "unknown" ? std::string(" over an unknown TLS stack")
                                         : " over " + TlsStackDisplayName(tls.Stack) + " (" +
                                               Fixed2(tls.Confidence) + ")";
    }
    if (AIdentity.Product == "unknown") {
        return "  behaves like: unknown" + layers + "\n";
    }
    std::string product = AIdentity.Product + " (" + Fixed2(AIdentity.Confidence) + ")";
    if (!tls.Family.empty() && !AIdentity.Candidates.empty()) {
        // Products that share their HTTP/2 code: the family, its nearest member named.
        product = tls.Family + " family (" + AIdentity.Candidates.front().Product + " " +
                  Fixed2(AIdentity.Confidence) + ")";
    }
    std::string line = "  behaves like: " + product + layers + ", Server header " +
                       ServerHeaderVerdictName(AIdentity.ServerHeader);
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
