// Identifies the server software of a host from how it answers the probe set, and checks
// its Server header against that answer.
#pragma once

#include "identify/IdFingerprint.h"
#include "tcp/IdAddressMap.h"

#include <string>
#include <vector>

namespace hostrix {

enum TIdServerHeaderVerdict
{
    shAgrees,    // the Server value names the product the behaviour matches
    shDisagrees, // it names another (or the behaviour matches no known product)
    shAbsent     // no reply carried one
};

// "agrees", "disagrees", "absent".
const char* ServerHeaderVerdictName(TIdServerHeaderVerdict AVerdict);

struct TIdServerIdentity
{
    std::string Product = "unknown"; // "unknown" below the database's threshold
    double Confidence = 0;
    TIdServerHeaderVerdict ServerHeader = shAbsent;
    std::string ClaimedServer;            // the Server value, when present
    std::vector<TIdCandidate> Candidates; // best first
    int Probes = 0;
    double ElapsedMs = 0;
};

class TIdServerIdentifier
{
public:
    // Matches against `ADatabase` (not owned), or the built-in database.
    explicit TIdServerIdentifier(const TIdFingerprintDatabase* ADatabase = nullptr);

    // Runs the probes against `AHost`:`APort`, one after the other.
    TIdServerIdentity Identify(const std::string& AHost, int APort);
    // The same for a host text of a query: "host", "host:port", with an optional "http://"
    // and credentials before and a path after (port 80 by default). Raises EIdException for
    // another scheme: the probes speak plain HTTP only.
    TIdServerIdentity IdentifyHostText(const std::string& AHostText);
    // Identifies from replies already read (recordings).
    TIdServerIdentity IdentifyReplies(const std::vector<TIdProbeReply>& AReplies) const;

    // Each probe's connect and each of its waits (ms).
    int ProbeTimeout = DefaultProbeTimeout;
    // Every probe of ServerProbes(), instead of stopping once the answer cannot change.
    bool Full = false;
    // Candidates kept in the result besides the best one.
    int MaxCandidates = 3;
    // Addresses the probes connect to for host:port pairs, in place of resolving the host
    // (the Host lines still name it).
    TIdAddressMap AddressMap;

private:
    const TIdFingerprintDatabase& db_;
};

} // namespace hostrix
