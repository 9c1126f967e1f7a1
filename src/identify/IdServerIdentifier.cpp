#include "identify/IdServerIdentifier.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"
#include "http/IdURI.h"
#include "identify/IdProbeSet.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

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
    case shUnverified:
        return "unverified";
    }
    return "absent";
}

std::string FamilyOthers(const std::string& AFamily)
{
    static const std::map<std::string, std::string> others = {
        {"go-net-http", "another Go server"},
        {"node-http", "another Node.js server"},
        {"python-basehttp", "another server on Python's http.server"},
    };
    const auto it = others.find(AFamily);
    return it != others.end() ? it->second : "another " + AFamily + " server";
}

namespace {

TIdLayerIdentity LayerOf(const TIdMatch& AMatch, int AMaxCandidates)
{
    TIdLayerIdentity layer;
    layer.Product = AMatch.Product;
    layer.Confidence = AMatch.Confidence;
    const std::size_t keep = std::min(AMatch.Candidates.size(),
                                      static_cast<std::size_t>(std::max(0, AMaxCandidates)) + 1);
    layer.Candidates.assign(AMatch.Candidates.begin(), AMatch.Candidates.begin() + keep);
    layer.Members = AMatch.Members;
    return layer;
}

// How far the best answer stands ahead of the best candidate outside it (its family).
double LeadOf(const TIdMatch& AMatch)
{
    if (AMatch.Candidates.empty()) {
        return 0;
    }
    const double best = AMatch.Candidates.front().Score;
    for (const TIdCandidate& c : AMatch.Candidates) {
        if (c.Product != AMatch.Candidates.front().Product &&
            std::find(AMatch.Members.begin(), AMatch.Members.end(), c.Product) ==
                AMatch.Members.end()) {
            return best - c.Score;
        }
    }
    return best;
}

} // namespace

TIdServerIdentifier::TIdServerIdentifier(const TIdFingerprintDatabase* ADatabase)
    : db_(ADatabase != nullptr ? *ADatabase : TIdFingerprintDatabase::Builtin())
{
}

TIdServerIdentity TIdServerIdentifier::Identify(const std::string& AHost, int APort,
                                                TIdTCPConnection* AKept)
{
    const TIdAddressMap* map = AddressMap.Empty() ? nullptr : &AddressMap;
    return IdentifyWith([&](const TIdProbe& AProbe, int ADeadline) {
        if (BeforeProbe) {
            BeforeProbe();
        }
        // Only the first probe may take the kept connection: it is not kept waiting.
        TIdTCPConnection* kept = std::exchange(AKept, nullptr);
        if (kept != nullptr && AProbe.WellFormed) {
            return RunProbeOn(*kept, AProbe, AHost, APort, ProbeTimeout, map, ADeadline);
        }
        return RunProbe(AProbe, AHost, APort, ProbeTimeout, map, ADeadline);
    });
}

TIdServerIdentity
TIdServerIdentifier::IdentifyAsAsked(const std::vector<TIdProbeReply>& AReplies) const
{
    return IdentifyWith([&AReplies](const TIdProbe& AProbe, int) {
        for (const TIdProbeReply& reply : AReplies) {
            if (reply.Probe == AProbe.Name) {
                return reply;
            }
        }
        return TIdProbeReply{AProbe.Name, poClosed, "", -1}; // not recorded: skipped below
    });
}

TIdServerIdentity TIdServerIdentifier::IdentifyWith(
    const std::function<TIdProbeReply(const TIdProbe&, int)>& AAsk) const
{
    const auto start = std::chrono::steady_clock::now();
    const int timeout = ProbeTimeout > 0 ? ProbeTimeout : DefaultProbeTimeout;
    const double hostDeadline = static_cast<double>(timeout) * HostDeadlineFactor;
    std::vector<TIdProbeReply> replies;
    std::optional<TLayers> settled; // the answer of the replies so far, once worked out
    int asked = 0;
    for (const TIdProbe& probe : ServerProbes()) {
        const double left = hostDeadline - ElapsedMsSince(start);
        if (left < timeout) {
            break; // a probe starts only with a whole time-out left
        }
        const int deadline =
            static_cast<int>(std::min(left, static_cast<double>(timeout) * ProbeDeadlineFactor));
        TIdProbeReply reply = AAsk(probe, std::max(1, deadline));
        if (reply.ElapsedMs < 0) {
            continue; // a recording that never asked it
        }
        ++asked;
        replies.push_back(std::move(reply));
        settled.reset();
        if (asked == 1 && replies.back().Outcome == poRefused) {
            break; // nothing listens there
        }
        if (!Full && SettledLayers(replies, settled)) {
            break;
        }
    }
    TIdServerIdentity identity =
        IdentityOf(replies, settled ? *settled : LayersOf(ExtractFeatures(replies)));
    identity.Probes = asked;
    identity.ElapsedMs = ElapsedMsSince(start);
    return identity;
}

bool TIdServerIdentifier::Settled(const std::vector<TIdProbeReply>& AReplies) const
{
    std::optional<TLayers> layers;
    return SettledLayers(AReplies, layers);
}

TIdServerIdentifier::TLayers TIdServerIdentifier::LayersOf(const TIdFeatures& AFeatures) const
{
    TLayers layers;
    layers.Outer = db_.Match(AFeatures);
    if (layers.Outer.Product != "unknown" && !layers.Outer.Passed.empty()) {
        layers.Origin = db_.MatchOrigin(AFeatures, layers.Outer.Passed, layers.Outer.Nearest);
    }
    return layers;
}

bool TIdServerIdentifier::SettledLayers(const std::vector<TIdProbeReply>& AReplies,
                                        std::optional<TLayers>& ALayers) const
{
    if (static_cast<int>(AReplies.size()) < MinProbes) {
        return false;
    }
    bool forwardableAsked = false;
    for (const TIdProbeReply& reply : AReplies) {
        forwardableAsked = forwardableAsked || reply.Probe == "missing-page";
    }
    if (!forwardableAsked) {
        return false; // whether an origin stands behind is not known yet
    }
    ALayers = LayersOf(ExtractFeatures(AReplies));
    return Settles(ALayers->Outer) && (!ALayers->Origin || Settles(*ALayers->Origin));
}

bool TIdServerIdentifier::Settles(const TIdMatch& AMatch)
{
    return AMatch.Product != "unknown" && AMatch.Confidence >= StopConfidence &&
           LeadOf(AMatch) >= StopLead;
}

TIdServerIdentity TIdServerIdentifier::IdentifyHostText(const std::string& AHostText,
                                                        TIdTCPConnection* AKept)
{
    TIdURI uri;
    try {
        uri = ParseHostText(AHostText, {.Schemes = {"http", "https"}});
    } catch (const EIdInvalidHost& e) {
        throw EIdInvalidHost(RSIdentifyInvalidHost, {e.Message()});
    }
    return IdentifyTarget(uri, AKept);
}

TIdServerIdentity TIdServerIdentifier::IdentifyTarget(const TIdURI& ATarget,
                                                      TIdTCPConnection* AKept)
{
    const bool https = SameText(ATarget.Protocol, "https");
    const int port = ATarget.Port.empty() ? (https ? 443 : 80) : std::stoi(ATarget.Port);
    return https ? IdentifyTls(ATarget.Host, port) : Identify(ATarget.Host, port, AKept);
}

TIdServerIdentity
TIdServerIdentifier::IdentifyReplies(const std::vector<TIdProbeReply>& AReplies) const
{
    return IdentityOf(AReplies, LayersOf(ExtractFeatures(AReplies)));
}

TIdServerIdentity TIdServerIdentifier::IdentityOf(const std::vector<TIdProbeReply>& AReplies,
                                                  const TLayers& ALayers) const
{
    TIdServerIdentity identity;
    identity.Probes = static_cast<int>(AReplies.size());
    const TIdMatch& match = ALayers.Outer;
    const TIdLayerIdentity outer = LayerOf(match, MaxCandidates);
    identity.Product = outer.Product;
    identity.Confidence = outer.Confidence;
    identity.Candidates = outer.Candidates;
    identity.Members = outer.Members;
    if (ALayers.Origin) {
        const TIdMatch& origin = *ALayers.Origin;
        // The same product (or family) behind itself is one server whose own page differs
        // (custom errors), or one whose front and origin cannot be told apart.
        // A product never recorded as a front whose page is unlike its own may stand before
        // an origin, or may only be set up differently: its origin is named when confident.
        const bool inferred = !db_.RecordedAsFront(match.Nearest);
        if (origin.Product != "unknown" && origin.Nearest != match.Nearest &&
            (origin.Family.empty() || origin.Family != match.Family) &&
            (!inferred || origin.Confidence >= InferredOriginConfidence)) {
            identity.Origin = LayerOf(origin, MaxCandidates);
        }
    }

    bool present = false;
    identity.ClaimedServer = ClaimedServer(AReplies, &present);
    if (!present) {
        identity.ServerHeader = shAbsent;
        return identity;
    }
    if (identity.Product == "unknown") {
        identity.ServerHeader = shUnverified;
        return identity;
    }
    // The Server value may name the front or, passed on, the origin (or a family member).
    std::vector<std::string> names = {match.Nearest};
    names.insert(names.end(), match.Members.begin(), match.Members.end());
    if (identity.Origin) {
        names.push_back(identity.Origin->Candidates.empty()
                            ? identity.Origin->Product
                            : identity.Origin->Candidates[0].Product);
        names.insert(names.end(), identity.Origin->Members.begin(), identity.Origin->Members.end());
    }
    const std::string token = ServerToken(identity.ClaimedServer);
    // Before an origin nobody can name, the value may well be the origin's own.
    identity.ServerHeader = !match.Passed.empty() && !identity.Origin ? shUnverified : shDisagrees;
    for (const std::string& name : names) {
        const TIdFingerprintProduct* product = db_.Find(name);
        if (product != nullptr && !token.empty() &&
            (std::find(product->ServerTokens.begin(), product->ServerTokens.end(), token) !=
                 product->ServerTokens.end() ||
             token == ServerToken(product->Name))) {
            identity.ServerHeader = shAgrees;
        }
    }
    return identity;
}

} // namespace hostrix
