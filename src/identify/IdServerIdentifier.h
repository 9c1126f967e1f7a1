// Identifies the server software of a host from how it answers the probe set, and checks
// its Server header against that answer.
#pragma once

#include "../tcp/IdAddressMap.h"
#include "IdFingerprint.h"
#include "IdTlsFingerprint.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hostrix {

class TIdTCPConnection;
class TIdURI;

enum TIdServerHeaderVerdict
{
    shAgrees,    // the Server value names the product the behaviour matches (or its origin)
    shDisagrees, // it names another
    shAbsent,    // no reply carried one
    shUnverified // there is one, but the behaviour matches no known product to check it by
};

// "agrees", "disagrees", "absent", "unverified".
const char* ServerHeaderVerdictName(TIdServerHeaderVerdict AVerdict);

// What one layer of a host behaves like.
struct TIdLayerIdentity
{
    std::string Product = "unknown"; // a product or a family; "unknown" below the threshold
    double Confidence = 0;
    std::vector<TIdCandidate> Candidates; // best first
    // When the answer is a family of products that share their HTTP code: its members that
    // answered alike, best first (Product is the family's name). Empty otherwise.
    std::vector<std::string> Members;
};

// "another Go server" for "go-net-http": how the text names the family's other members.
std::string FamilyOthers(const std::string& AFamily);

struct TIdServerIdentity
{
    // The outermost layer: the server that answered, or the front (cache, reverse proxy,
    // load balancer) before an origin.
    std::string Product = "unknown"; // "unknown" below the database's threshold
    double Confidence = 0;
    TIdServerHeaderVerdict ServerHeader = shAbsent;
    std::string ClaimedServer;            // the Server value, when present
    std::vector<TIdCandidate> Candidates; // best first
    std::vector<std::string> Members;     // as TIdLayerIdentity::Members
    // The origin behind a front, named from the replies the front passed on; absent when
    // nothing was passed on or the origin is unknown.
    std::optional<TIdLayerIdentity> Origin;
    // Probes asked: connections made, but for a first probe on the query's kept connection.
    int Probes = 0;
    double ElapsedMs = 0;
    TIdTlsIdentity Tls; // the TLS layer, for a host probed over TLS
};

class TIdServerIdentifier
{
public:
    // Matches against `ADatabase` (not owned), or the built-in database.
    explicit TIdServerIdentifier(const TIdFingerprintDatabase* ADatabase = nullptr);

    // Runs the probes against `AHost`:`APort`, one after the other, the most telling first,
    // until the answer is settled (every probe with Full). None follows a first probe whose
    // connect failed, and none starts unless a whole probe time-out is left before
    // HostDeadlineFactor probe time-outs have passed. `AKept` (not owned): a plain connection
    // to the host left open by a query whose reply kept it alive (see RunProbeOn); the first
    // probe goes on it when that is a WellFormed one, and ends it. Otherwise it is left to
    // the caller.
    TIdServerIdentity Identify(const std::string& AHost, int APort,
                               TIdTCPConnection* AKept = nullptr);
    // The same for a host text of a query, read as ParseHostText reads it ("host",
    // "host:port", or an http or https URL; port 80 by default, 443 for https, whose probes
    // run over TLS as IdentifyTls runs them, never on `AKept`). Raises EIdInvalidHost for a
    // text that names no host or another scheme.
    TIdServerIdentity IdentifyHostText(const std::string& AHostText,
                                       TIdTCPConnection* AKept = nullptr);
    // The same for a host text ParseHostText has read already (http or https).
    TIdServerIdentity IdentifyTarget(const TIdURI& ATarget, TIdTCPConnection* AKept = nullptr);
    // Identifies from replies already read (recordings), all of them.
    TIdServerIdentity IdentifyReplies(const std::vector<TIdProbeReply>& AReplies) const;
    // The same over TLS against `AHost`:`APort`, with the certificate checks of Tls: the TLS
    // probes (the raw hellos stopped once the stack is settled, AskTlsHellos), then the HTTP
    // probes over TLS asked and stopped as Identify asks and stops them (all with Full),
    // within TotalTimeout. The HTTP layers are named as over plain HTTP; a
    // TLS terminator is the outer layer, with the HTTP behaviour's as Origin. Raises
    // EIdOSSLConnectError when the certificate fails the checks (as a query would); no HTTP
    // probe is sent then.
    TIdServerIdentity IdentifyTls(const std::string& AHost, int APort);
    // Identifies a recorded TLS run, its hellos and HTTP probes taken as IdentifyTls would ask
    // them.
    TIdServerIdentity IdentifyTlsRun(const TIdTlsRun& ARun) const;
    // As Identify over replies already read: takes them in the order of asking and stops
    // where Identify would (Probes tells how many it took).
    TIdServerIdentity IdentifyAsAsked(const std::vector<TIdProbeReply>& AReplies) const;
    // Whether the answer from these replies can no longer change: both layers named clearly
    // ahead of the next candidate, and a probe a front would pass on has been asked.
    bool Settled(const std::vector<TIdProbeReply>& AReplies) const;

    // The whole identification of a host ends after this many probe time-outs.
    static constexpr int HostDeadlineFactor = 8;
    // The early stop: at least this many probes, and a confidence and a lead over the next
    // candidate of at least these.
    static constexpr int MinProbes = 3;
    static constexpr double StopConfidence = 0.9;
    static constexpr double StopLead = 0.1;
    // The least confidence of an origin behind a product never recorded as a front.
    static constexpr double InferredOriginConfidence = 0.8;
    // Whether a match names its product (or family) that clearly: StopConfidence, and StopLead
    // ahead of the best candidate outside its family.
    static bool Settles(const TIdMatch& AMatch);

    // Each probe's connect and each of its waits (ms).
    int ProbeTimeout = DefaultProbeTimeout;
    // Every probe of ServerProbes(), instead of stopping once the answer cannot change.
    bool Full = false;
    // Candidates kept in the result besides the best one.
    int MaxCandidates = 3;
    // Addresses the probes connect to for host:port pairs, in place of resolving the host
    // (the Host lines still name it).
    TIdAddressMap AddressMap;
    // Called before each probe connects (a survey's pace counts probes as queries).
    std::function<void()> BeforeProbe;
    // The trust settings of the probes over TLS (those of a query: CAFile, VerifyPeer).
    TIdProbeTls Tls;
    // All probes of one TLS host together (ms); 0: 20 probe time-outs.
    int TotalTimeout = 0;
    // The TLS databases; null: the built-in one.
    const TIdTlsDatabase* TlsDatabase = nullptr;

private:
    // The outer layer's match, and the origin's when the outer passed probes on.
    struct TLayers
    {
        TIdMatch Outer;
        std::optional<TIdMatch> Origin;
    };
    TLayers LayersOf(const TIdFeatures& AFeatures) const;
    // Settled, keeping in `ALayers` the answer it worked out (when it got that far).
    bool SettledLayers(const std::vector<TIdProbeReply>& AReplies,
                       std::optional<TLayers>& ALayers) const;
    TIdServerIdentity IdentityOf(const std::vector<TIdProbeReply>& AReplies,
                                 const TLayers& ALayers) const;
    // Asks probe after probe through `AAsk` (given the probe and its deadline in ms) until
    // settled, refused or out of time.
    TIdServerIdentity
    IdentifyWith(const std::function<TIdProbeReply(const TIdProbe&, int)>& AAsk) const;

    // The answer for a TLS run whose HTTP replies are those `AHttp` was made from.
    TIdServerIdentity TlsIdentityOf(const TIdTlsRun& ARun, const TIdServerIdentity& AHttp) const;

    const TIdFingerprintDatabase& db_;
};

} // namespace hostrix
