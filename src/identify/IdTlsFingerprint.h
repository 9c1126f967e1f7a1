// Identification over TLS: the probe run of a TLS port, its features, its recordings and the
// databases that name the TLS stack and the product.
//
// Stack features ("tls.<probe>.<what>") come from the raw ClientHellos only: the kind of
// answer with the chosen version and the ServerHello's extensions in their order, how the
// rest of the first flight is cut into records, the alert (with its record version). Product
// features are those of the HTTP probes carried over TLS, the plain-HTTP request to the TLS port
// ("tls-plain-http.<what>", as for an HTTP probe) and the HTTP/2 exchange ("h2.<what>",
// "h2-<probe>.<what>"). The negotiated cipher is never a feature: it is configuration.
#pragma once

#include "IdFingerprint.h"
#include "IdHttp2Probe.h"
#include "IdTlsProbes.h"
#include "IdTranscripts.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {

// Everything the probes of one TLS port read.
struct TIdTlsRun
{
    std::vector<TIdProbeReply> Http; // the HTTP probes over TLS, in the order of ServerProbes()
    std::vector<TIdProbeReply> Tls;  // tls-plain-http, the raw hellos, the h2 probes
    std::string Version;             // of the real handshake ("TLSv1.3"); empty without one
    std::string Alpn;                // the protocol the server chose; empty for none
    bool Handshake = false;          // the real handshake completed
};

// The probes of one TLS port in steps: the TLS probes (the ALPN handshake with its h2
// HEAD, the raw hellos, plain HTTP to the TLS port), then HTTP probes over TLS asked one at
// a time and the h2 probes of malformed frames, each resuming the first handshake's session. The
// budget of the host is `ATimeout` per probe and `ATotal` ms for all of them (0: 20 probe
// time-outs); no probe is sent past it. `ABeforeProbe` is called before every probe connection.
class TIdTlsProber
{
public:
    TIdTlsProber(std::string AHost, int APort, const TIdProbeTls& ATls,
                 int ATimeout = DefaultProbeTimeout, int ATotal = 0,
                 const TIdAddressMap* AAddressMap = nullptr,
                 std::function<void()> ABeforeProbe = nullptr);
    ~TIdTlsProber();
    TIdTlsProber(const TIdTlsProber&) = delete;
    TIdTlsProber& operator=(const TIdTlsProber&) = delete;

    // Fills Run's Tls, Version, Alpn and Handshake. With `AStacks` the raw hellos stop early
    // as AskTlsHellos says; without, every one is asked. Raises EIdOSSLConnectError when
    // VerifyPeer is set and the certificate fails the checks a query makes: no HTTP byte
    // then goes to the server.
    void RunTlsLayer(const TIdFingerprintDatabase* AStacks = nullptr);
    // One HTTP probe over TLS, ended within `ADeadline` ms (0: one probe time-out) and within
    // the host's budget. Not sent without a completed handshake or once the budget is spent:
    // its ElapsedMs is then -1. Run is not changed.
    TIdProbeReply Ask(const TIdProbe& AProbe, int ADeadline = 0);
    // The HTTP/2 probes of malformed frames, added to Run's Tls, when the server chose h2 and
    // the budget allows (they tell products apart that the HTTP probes do not name).
    void AskHttp2Frames();

    TIdTlsRun Run;

private:
    int Budget() const; // ms left for the next probe, at most one probe time-out

    std::string host_;
    int port_;
    TIdProbeTls tls_;
    int timeout_;
    std::chrono::steady_clock::time_point deadline_;
    const TIdAddressMap* map_;
    std::function<void()> before_;
    std::unique_ptr<TIdSSLSession> session_; // of the first handshake, resumed by the others
};

// Every probe of a TLS port (the recordings): RunTlsLayer, the h2 frames, then every probe
// of ServerProbes(); those past the budget count as timed out. Raises as RunTlsLayer.
TIdTlsRun RunTlsProbes(const std::string& AHost, int APort, const TIdProbeTls& ATls,
                       int ATimeout = DefaultProbeTimeout, int ATotal = 0,
                       const TIdAddressMap* AAddressMap = nullptr);

// Asks the raw hellos of TlsHelloProbes() in their order through `AAsk`, adding each reply to
// ARun.Tls (one with ElapsedMs < 0 was not asked and is left out). With `AStacks` they stop
// once TlsHellosSettled; without, every hello is asked.
void AskTlsHellos(TIdTlsRun& ARun, const TIdFingerprintDatabase* AStacks,
                  const std::function<TIdProbeReply(const TIdTlsHelloProbe&)>& AAsk);
// Whether the hellos in ARun.Tls settle the stack as the HTTP probes settle a product
// (TIdServerIdentifier::Settles against `AStacks`) and tell whether TLS 1.3 and TLS 1.2 are
// spoken: the hellos not asked could change neither.
bool TlsHellosSettled(const TIdFingerprintDatabase& AStacks, const TIdTlsRun& ARun);

// A recorded run with only the hellos AskTlsHellos would ask of it with `AStacks`.
TIdTlsRun TlsHellosAsAsked(const TIdFingerprintDatabase& AStacks, const TIdTlsRun& ARun);

// From the hellos in ARun.Tls (one not asked adds nothing).
TIdFeatures ExtractStackFeatures(const TIdTlsRun& ARun);
TIdFeatures ExtractTlsProductFeatures(const TIdTlsRun& ARun);
// The features that tell who ends the TLS session: the answer to plain HTTP, the ALPN choice
// and the stack features.
TIdFeatures ExtractFrontFeatures(const TIdTlsRun& ARun);
// "TLSv1.3", "TLSv1.2" as the raw hellos found them spoken, newest first (a TLS 1.2 answer to
// a hello that offers 1.3 as well tells that 1.2 is spoken).
std::vector<std::string> SpokenTlsVersions(const TIdTlsRun& ARun);

// A recording of a TLS port: the HTTP probes as <probe>.http and probes.json (as for plain
// HTTP), the TLS probes as <probe>.bin and tls.json {"probe_timeout_ms", "version", "alpn",
// "handshake", "probes": {...}}; meta.json adds "stack" (the TLS library), "terminator": true
// for a TLS terminator (whose "backend" is the origin behind it) and "family" (products that
// share their HTTP/2 code).
struct TIdTlsTranscript
{
    std::string Dir;
    TIdTranscriptMeta Meta;
    std::string Stack;
    std::string Family;
    bool Terminator = false;
    TIdTlsRun Run;
};

void WriteTlsTranscript(const std::string& ADir, const TIdTlsRun& ARun, int AProbeTimeout);
TIdTlsTranscript ReadTlsTranscript(const std::string& ADir);
// Every recording under `ARoot` laid out as <product>/<variant>/, sorted by path.
std::vector<TIdTlsTranscript> ReadTlsTranscriptTree(const std::string& ARoot);

// The stack and product databases of TLS ports (data/identify/fingerprints-tls.json):
// {"stacks": database, "products": database, "fronts": database, "families": {product:
// family}}, each database in the form of fingerprints.json.
struct TIdTlsDatabase
{
    TIdFingerprintDatabase Stacks;   // a "product" per TLS stack
    TIdFingerprintDatabase Products; // origin servers over TLS
    TIdFingerprintDatabase Fronts;   // every recording's front features, terminators included
    std::vector<std::string> Terminators;
    std::map<std::string, std::string> Families;

    static TIdTlsDatabase FromJson(const std::string& AText);
    static TIdTlsDatabase LoadFile(const std::string& APath);
    static const TIdTlsDatabase& Builtin();
    std::string ToJson() const;

    // From the recordings of variants "default", "removed" and "tuned" (never "forged");
    // thresholds by leave-one-product-out (products) and leave-one-stack-out (stacks).
    static TIdTlsDatabase Build(const std::vector<TIdTlsTranscript>& ATranscripts);
    // The same without one product, or without one stack.
    TIdTlsDatabase WithoutProduct(const std::string& AProduct) const;
    TIdTlsDatabase WithoutStack(const std::string& AStack) const;
};

// The TLS layer of an answer.
struct TIdTlsIdentity
{
    bool Probed = false;           // the host was probed over TLS
    std::string Stack = "unknown"; // openssl, go, jsse, gnutls, mbedtls, wolfssl or unknown
    double Confidence = 0;
    std::vector<TIdCandidate> Candidates;
    std::string Alpn; // chosen by the server for "h2,http/1.1"; empty: none
    std::vector<std::string> Versions;
    // A TLS terminator before the origin (stunnel, hitch): it ends the session, the HTTP
    // behaviour is the origin's. Empty when the server ends TLS itself; "unknown" when
    // recorded terminators answer alike (confidence below TerminatorThreshold).
    std::string Terminator;
    double TerminatorConfidence = 0;
    static constexpr double TerminatorThreshold = 0.8;
    // The family of products sharing their HTTP/2 code ("go-net-http") that the behaviour
    // matches: the answer names the family, its best member first among the candidates.
    std::string Family;
};

// How the stack is written in text: "OpenSSL", "Go crypto/tls", "JSSE", "GnuTLS", "Mbed TLS",
// "wolfSSL", "unknown".
std::string TlsStackDisplayName(const std::string& AStack);

// The TLS layer of a run matched against `ADatabase`. `AOrigin` is the product the HTTP probes
// over TLS name by themselves (as over plain HTTP): when the database knows how that product
// answers over TLS and this port answers otherwise, as a recorded terminator does, the
// terminator is named.
TIdTlsIdentity IdentifyTlsLayer(const TIdTlsDatabase& ADatabase, const TIdTlsRun& ARun,
                                const std::string& AOrigin = "unknown");

} // namespace hostrix
