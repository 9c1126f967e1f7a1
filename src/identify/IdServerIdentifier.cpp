#include "identify/IdServerIdentifier.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"

#include <algorithm>
#include <chrono>

namespace hostrix {

const char* ServerHeaderVerdictName(TIdServerHeaderVerdict AVerdict)
{
    switch (AVerdict) {
    case shAgrees:
        return "agrees";
    case shDisagrees:
        return "disagrees";
    case shAbsent:
        return "absent";
    }
    return "absent";
}

TIdServerIdentifier::TIdServerIdentifier(const TIdFingerprintDatabase* ADatabase)
    : db_(ADatabase != nullptr ? *ADatabase : TIdFingerprintDatabase::Builtin())
{
}

TIdServerIdentity TIdServerIdentifier::Identify(const std::string& AHost, int APort)
{
    const auto start = std::chrono::steady_clock::now();
    TIdServerIdentity identity = IdentifyReplies(
        RunProbes(AHost, APort, ProbeTimeout, AddressMap.Empty() ? nullptr : &AddressMap));
    identity.ElapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return identity;
}

TIdServerIdentity TIdServerIdentifier::IdentifyHostText(const std::string& AHostText)
{
    std::string text = AHostText;
    const std::size_t scheme = text.find("://");
    bool https = false;
    if (scheme != std::string::npos && scheme < text.find_first_of("/?#")) {
        https = SameText(text.substr(0, scheme), "https");
        if (!https && !SameText(text.substr(0, scheme), "http")) {
            throw EIdException(RSIdentifyPlainHttpOnly, {text.substr(0, scheme)});
        }
        text = text.substr(scheme + 3);
    }
    text = text.substr(0, text.find_first_of("/?#"));
    // Credentials before the host are not the host's.
    text = text.substr(text.rfind('@') == std::string::npos ? 0 : text.rfind('@') + 1);
    const int defaultPort = https ? 443 : 80;
    int port = defaultPort;
    // The colons of an IPv6 address in brackets are not the port's.
    const std::size_t colon = text.rfind(':');
    const std::size_t bracket = text.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = StrToIntDef(text.substr(colon + 1), defaultPort);
        text = text.substr(0, colon);
    }
    return https ? IdentifyTls(text, port) : Identify(text, port);
}

TIdServerIdentity
TIdServerIdentifier::IdentifyReplies(const std::vector<TIdProbeReply>& AReplies) const
{
    TIdServerIdentity identity;
    identity.Probes = static_cast<int>(AReplies.size());
    const TIdMatch match = db_.Match(ExtractFeatures(AReplies));
    identity.Product = match.Product;
    identity.Confidence = match.Confidence;
    const std::size_t keep =
        std::min(match.Candidates.size(), static_cast<std::size_t>(std::max(0, MaxCandidates)) + 1);
    identity.Candidates.assign(match.Candidates.begin(), match.Candidates.begin() + keep);

    bool present = false;
    identity.ClaimedServer = ClaimedServer(AReplies, &present);
    if (!present) {
        identity.ServerHeader = shAbsent;
    } else {
        identity.ServerHeader = shDisagrees;
        if (const TIdFingerprintProduct* product = db_.Find(identity.Product)) {
            const std::string token = ServerToken(identity.ClaimedServer);
            const auto& tokens = product->ServerTokens;
            if (!token.empty() && (std::find(tokens.begin(), tokens.end(), token) != tokens.end() ||
                                   token == ServerToken(product->Name))) {
                identity.ServerHeader = shAgrees;
            }
        }
    }
    return identity;
}

} // namespace hostrix
