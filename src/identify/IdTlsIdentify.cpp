// Identification of a TLS port: the stack from the raw hellos, the HTTP layers from the HTTP
// probes over TLS as over plain HTTP, a product never recorded over plain HTTP from the
// HTTP/2 exchange, and a TLS terminator as the front before its origin.
#include "identify/IdProbeSet.h"
#include "identify/IdServerIdentifier.h"

#include <algorithm>
#include <chrono>

namespace hostrix {

namespace {

// The Server verdict of `AClaimed` for the product `AMatch` names (any member of its family)
// in `ADatabase`.
TIdServerHeaderVerdict Verdict(const TIdFingerprintDatabase& ADatabase, const TIdMatch& AMatch,
                               const std::string& AClaimed, bool APresent)
{
    if (!APresent) {
        return shAbsent;
    }
    if (AMatch.Product == "unknown") {
        return shUnverified;
    }
    const std::string token = ServerToken(AClaimed);
    for (const TIdFingerprintProduct& product : ADatabase.Products) {
        const bool member = product.Name == AMatch.Nearest ||
                            (!AMatch.Family.empty() && product.Family == AMatch.Family);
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

// Whether the h2 probes of malformed frames are asked: for every probe, or when the HTTP
// probes name nothing (only the recordings over TLS may then, and these frames tell their
// products apart).
bool AsksHttp2Frames(bool AFull, const TIdServerIdentity& AHttp)
{
    return AFull || AHttp.Product == "unknown";
}

} // namespace

TIdServerIdentity TIdServerIdentifier::IdentifyTls(const std::string& AHost, int APort)
{
    // Loaded before the clock starts, as the plain database is (by the constructor).
    const TIdTlsDatabase& tlsDb = TlsDatabase != nullptr ? *TlsDatabase : TIdTlsDatabase::Builtin();
    const auto start = std::chrono::steady_clock::now();
    TIdTlsProber prober(AHost, APort, Tls, ProbeTimeout, TotalTimeout,
                        AddressMap.Empty() ? nullptr : &AddressMap, BeforeProbe);
    prober.RunTlsLayer(Full ? nullptr : &tlsDb.Stacks);
    TIdServerIdentity http;
    if (prober.Run.Handshake) {
        http = IdentifyWith([&prober](const TIdProbe& AProbe, int ADeadline) {
            TIdProbeReply reply = prober.Ask(AProbe, ADeadline);
            if (reply.ElapsedMs >= 0) {
                prober.Run.Http.push_back(reply);
            }
            return reply;
        });
        if (AsksHttp2Frames(Full, http)) {
            prober.AskHttp2Frames();
        }
    }
    TIdServerIdentity identity = TlsIdentityOf(prober.Run, http);
    identity.ElapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return identity;
}

TIdServerIdentity TIdServerIdentifier::IdentifyTlsRun(const TIdTlsRun& ARun) const
{
    if (Full) {
        return TlsIdentityOf(ARun,
                             ARun.Handshake ? IdentifyReplies(ARun.Http) : TIdServerIdentity());
    }
    // The replies a live identification would have asked for: the hellos up to where they
    // stop, the HTTP probes the first ones in the order of asking, up to where they stop.
    const TIdTlsDatabase& tlsDb = TlsDatabase != nullptr ? *TlsDatabase : TIdTlsDatabase::Builtin();
    TIdTlsRun asked = TlsHellosAsAsked(tlsDb.Stacks, ARun);
    if (!ARun.Handshake) {
        return TlsIdentityOf(asked, TIdServerIdentity());
    }
    const TIdServerIdentity http = IdentifyAsAsked(ARun.Http);
    asked.Http.clear();
    if (!AsksHttp2Frames(Full, http)) {
        std::erase_if(asked.Tls, [](const TIdProbeReply& AReply) {
            return AReply.Probe != Http2Probes().front().Name &&
                   std::any_of(Http2Probes().begin(), Http2Probes().end(),
                               [&AReply](const TIdHttp2Probe& AProbe) {
                                   return AProbe.Name == AReply.Probe;
                               });
        });
    }
    for (const TIdProbe& probe : ServerProbes()) {
        if (static_cast<int>(asked.Http.size()) == http.Probes) {
            break;
        }
        for (const TIdProbeReply& reply : ARun.Http) {
            if (reply.Probe == probe.Name) {
                asked.Http.push_back(reply);
                break;
            }
        }
    }
    return TlsIdentityOf(asked, http);
}

TIdServerIdentity TIdServerIdentifier::TlsIdentityOf(const TIdTlsRun& ARun,
                                                     const TIdServerIdentity& AHttp) const
{
    const TIdTlsDatabase& tlsDb = TlsDatabase != nullptr ? *TlsDatabase : TIdTlsDatabase::Builtin();
    // The product the HTTP behaviour names, as the TLS databases know it (a family's member).
    const std::string named = AHttp.Product == "unknown" || AHttp.Candidates.empty()
                                  ? AHttp.Product
                                  : AHttp.Candidates.front().Product;
    const TIdTlsIdentity tls = IdentifyTlsLayer(tlsDb, ARun, named);
    TIdServerIdentity identity;
    if (!tls.Terminator.empty()) {
        // The terminator ends TLS; the HTTP behaviour (and the Server value) is its origin's.
        identity.Product = tls.Terminator;
        identity.Confidence = tls.TerminatorConfidence;
        if (tls.Terminator != "unknown") {
            identity.Candidates = {{tls.Terminator, tls.TerminatorConfidence}};
        }
        identity.Origin =
            TIdLayerIdentity{AHttp.Product, AHttp.Confidence, AHttp.Candidates, AHttp.Members};
        identity.ServerHeader = AHttp.ServerHeader;
        identity.ClaimedServer = AHttp.ClaimedServer;
    } else if (AHttp.Product != "unknown" || !ARun.Handshake) {
        identity = AHttp;
    } else {
        // A product never recorded over plain HTTP (or not named by its HTTP replies alone):
        // the recordings over TLS, with the HTTP/2 exchange.
        const TIdMatch match = tlsDb.Products.Match(ExtractTlsProductFeatures(ARun));
        identity.Product = match.Product;
        identity.Confidence = match.Confidence;
        const std::size_t keep = std::min(match.Candidates.size(),
                                          static_cast<std::size_t>(std::max(0, MaxCandidates)) + 1);
        identity.Candidates.assign(match.Candidates.begin(), match.Candidates.begin() + keep);
        if (match.Product != "unknown") {
            identity.Members = match.Members;
        }
        bool present = false;
        identity.ClaimedServer = ClaimedServer(ARun.Http, &present);
        identity.ServerHeader = Verdict(tlsDb.Products, match, identity.ClaimedServer, present);
    }
    identity.Tls = tls;
    if (!identity.Members.empty()) {
        identity.Tls.Family = identity.Product;
    }
    identity.Probes = AHttp.Probes;
    identity.Probes += static_cast<int>(
        std::count_if(ARun.Tls.begin(), ARun.Tls.end(),
                      [](const TIdProbeReply& AReply) { return AReply.ElapsedMs > 0; }));
    return identity;
}

} // namespace hostrix
