// Identifies the server software of a host from how it answers the probe set, and checks
// its Server header against that answer.
#pragma once

#include "../tcp/IdAddressMap.h"
#include "IdFingerprint.h"
#include "IdTlsFingerprint.h"

#include <functional>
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
    TIdTlsIdentity Tls; // the TLS layer, for a host probed over TLS
};

class TIdServerIdentifier
{
public:
    // Matches against `ADatabase` (not owned), or the built-in database.
    explicit TIdServerIdentifier(const TIdFingerprintDatabase* ADatabase = nullptr);

    // Runs the probes against `AHost`:`APort`, one after the other.
    TIdServerIdentity Identify(const std::string& AHost, int APort);
    // The same for a host text of a query, read as ParseHostText reads it ("host",
    // "host:port", or an http or https URL; port 80 by default, 443 for https, whose probes
    // run over TLS as IdentifyTls runs them). Raises EIdInvalidHost for a text that names no
    // host or another scheme.
    TIdServerIdentity IdentifyHostText(const std::string& AHostText);
    // Identifies from replies already read (recordings).
    TIdServerIdentity IdentifyReplies(const std::vector<TIdProbeReply>& AReplies) const;
    // The same over TLS: the TLS probes and the HTTP probes over TLS against `AHost`:`APort`,
    // with the certificate checks of Tls. Raises EIdOSSLConnectError when the certificate
    // fails them (as a query would); no HTTP probe is sent then.
    TIdServerIdentity IdentifyTls(const std::string& AHost, int APort);
    // Identifies a recorded TLS run.
    TIdServerIdentity IdentifyTlsRun(const TIdTlsRun& ARun) const;

    // Each probe's connect and each of its waits (ms).
    int ProbeTimeout = DefaultProbeTimeout;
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
    const TIdFingerprintDatabase& db_;
};

} // namespace hostrix
