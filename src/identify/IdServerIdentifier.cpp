#include "identify/IdServerIdentifier.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"
#include "http/IdURI.h"
#include "identify/IdProbeSet.h"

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
    std::vector<TIdProbeReply> replies;
    for (const TIdProbe& probe : ServerProbes()) {
        if (BeforeProbe) {
            BeforeProbe();
        }
        replies.push_back(RunProbe(probe, AHost, APort, ProbeTimeout,
                                   AddressMap.Empty() ? nullptr : &AddressMap));
    }
    TIdServerIdentity identity = IdentifyReplies(replies);
    identity.ElapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return identity;
}

TIdServerIdentity TIdServerIdentifier::IdentifyHostText(const std::string& AHostText)
{
    TIdURI uri;
    try {
        uri = ParseHostText(AHostText, {.Schemes = {"http", "https"}});
    } catch (const EIdInvalidHost& e) {
        throw EIdInvalidHost(RSIdentifyInvalidHost, {e.Message()});
    }
    const bool https = uri.Protocol == "https";
    const int port = uri.Port.empty() ? (https ? 443 : 80) : std::stoi(uri.Port);
    return https ? IdentifyTls(uri.Host, port) : Identify(uri.Host, port);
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
