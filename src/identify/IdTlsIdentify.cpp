// Identification of a TLS port: the product from the HTTP probes over TLS and the HTTP/2
// exchange, the stack from the raw hellos, a TLS terminator as the front before its origin.
#include "identify/IdServerIdentifier.h"

#include <algorithm>
#include <chrono>

namespace hostrix {

namespace {

// The Server verdict of `AClaimed` for `AProduct` of `ADatabase`, or for any member of the
// family `AFamily` names.
TIdServerHeaderVerdict Verdict(const TIdTlsDatabase& ADatabase, const std::string& AProduct,
                               const std::string& AFamily, const std::string& AClaimed,
                               bool APresent)
{
    if (!APresent) {
        return shAbsent;
    }
    const std::string token = ServerToken(AClaimed);
    for (const TIdFingerprintProduct& product : ADatabase.Products.Products) {
        const auto family = ADatabase.Families.find(product.Name);
        const bool member =
            product.Name == AProduct ||
            (!AFamily.empty() && family != ADatabase.Families.end() && family->second == AFamily);
        if (!member || token.empty()) {
            continue;
        }
        const auto& tokens = product.ServerTokens;
        if (std::find(tokens.begin(), tokens.end(), token) != tokens.end() ||
            token == ServerToken(product.Name)) {
            return shAgrees;
        }
    }
    return shDisagrees;
}

} // namespace

TIdServerIdentity TIdServerIdentifier::IdentifyTls(const std::string& AHost, int APort)
{
    const auto start = std::chrono::steady_clock::now();
    const TIdTlsRun run = RunTlsProbes(AHost, APort, Tls, ProbeTimeout, TotalTimeout,
                                       AddressMap.Empty() ? nullptr : &AddressMap);
    TIdServerIdentity identity = IdentifyTlsRun(run);
    identity.ElapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return identity;
}

TIdServerIdentity TIdServerIdentifier::IdentifyTlsRun(const TIdTlsRun& ARun) const
{
    const TIdTlsDatabase& tlsDb = TlsDatabase != nullptr ? *TlsDatabase : TIdTlsDatabase::Builtin();
    // What the HTTP probes over TLS say by themselves, as they would over plain HTTP.
    TIdServerIdentity origin = ARun.Handshake ? IdentifyReplies(ARun.Http) : TIdServerIdentity();
    const TIdTlsIdentity tls = IdentifyTlsLayer(tlsDb, ARun, origin.Product);
    const TIdMatch match = tlsDb.Products.Match(ExtractTlsProductFeatures(ARun));
    TIdServerIdentity identity;
    identity.Tls = tls;
    if (!tls.Terminator.empty() || (match.Product == "unknown" && origin.Product != "unknown")) {
        // Behind a terminator, or for a product never recorded over TLS, the HTTP layer is
        // named as over plain HTTP.
        identity = origin;
        identity.Tls = tls;
    } else {
        identity.Product = match.Product;
        identity.Confidence = match.Confidence;
        // Products that share their HTTP/2 code answer alike: the family is what is known.
        const auto family = tlsDb.Families.find(match.Product);
        if (family != tlsDb.Families.end()) {
            identity.Tls.Family = family->second;
            identity.Product = family->second;
        }
        const std::size_t keep = std::min(match.Candidates.size(),
                                          static_cast<std::size_t>(std::max(0, MaxCandidates)) + 1);
        identity.Candidates.assign(match.Candidates.begin(), match.Candidates.begin() + keep);
        bool present = false;
        identity.ClaimedServer = ClaimedServer(ARun.Http, &present);
        identity.ServerHeader =
            Verdict(tlsDb, match.Product, identity.Tls.Family, identity.ClaimedServer, present);
    }
    identity.Probes = 0;
    for (const auto* replies : {&ARun.Http, &ARun.Tls}) {
        identity.Probes += static_cast<int>(
            std::count_if(replies->begin(), replies->end(),
                          [](const TIdProbeReply& AReply) { return AReply.ElapsedMs > 0; }));
    }
    return identity;
}

} // namespace hostrix
