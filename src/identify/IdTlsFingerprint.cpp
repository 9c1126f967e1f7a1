// The TLS probe run, its features, TLS recordings and the TLS databases.
#include "identify/IdTlsFingerprint.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"
#include "identify/IdServerIdentifier.h"
#include "ssl/IdSSLOpenSSL.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace hostrix {

// The TLS database text built into the library (generated from
// data/identify/fingerprints-tls.json).
extern const char* const BuiltinTlsFingerprints;

namespace {

namespace fs = std::filesystem;

using TClock = std::chrono::steady_clock;

// Returns the first reply of that name, as a pointer into the vector: it dangles once the vector
// grows or goes away. Null means the run holds no such probe, which callers keep apart from a
// probe that was recorded as timed out.
const TIdProbeReply* FindReply(const std::vector<TIdProbeReply>& AReplies, const std::string& AName)
{
    for (const TIdProbeReply& reply : AReplies) {
        if (reply.Probe == AName) {
            return &reply;
        }
    }
    return nullptr;
}

// Stands in for a probe that was not sent, recorded as a timeout without bytes. Ask additionally
// sets ElapsedMs to -1 so that its caller can tell such an entry from a real timeout.
TIdProbeReply Skipped(const std::string& AName)
{
    TIdProbeReply reply;
    reply.Probe = AName;
    reply.Outcome = poTimeout;
    return reply;
}

// {51, 43} becomes "51,43" in the given order, and an empty list becomes an empty string.
std::string Joined(const std::vector<int>& AValues)
{
    std::string out;
    for (int v : AValues) {
        out += (out.empty() ? "" : ",") + std::to_string(v);
    }
    return out;
}

// Keys of "h2-head" start with "h2."; the malformed-frame probes use their own name, as in
// "h2-bad-ping.goaway". The outcome is written in every case, the frame facts only after a reply,
// and the settings, window, status and header features only for the head probe.
void AddHttp2Features(TIdFeatures& AOut, const TIdProbeReply& AReply)
{
    const bool head = AReply.Probe == "h2-head";
    const std::string p = head ? std::string("h2.") : AReply.Probe + ".";
    AOut[p + "outcome"] = ProbeOutcomeName(AReply.Outcome);
    if (AReply.Outcome != poReply) {
        return;
    }
    const TIdHttp2Facts facts = ParseHttp2Reply(AReply.Raw);
    AOut[p + "frames"] = facts.Frames;
    AOut[p + "goaway"] = std::to_string(facts.GoAwayError);
    // Digits are removed before hashing, so debug texts that differ only in numbers give the same
    // feature. Without debug text the key is absent.
    if (!facts.GoAwayDebug.empty()) {
        AOut[p + "debug"] = FeatureHash(WithoutDigits(facts.GoAwayDebug));
    }
    AOut[p + "rst"] = std::to_string(facts.ResetError);
    if (!head) {
        return;
    }
    // The pairs (3, 100) and (4, 65535) become "3:100,4:65535". The server's order is kept, so the
    // same settings sent in another order are a different value.
    std::string settings;
    for (const auto& [id, value] : facts.Settings) {
        settings +=
            (settings.empty() ? "" : ",") + std::to_string(id) + ":" + std::to_string(value);
    }
    AOut[p + "settings"] = settings;
    AOut[p + "window"] = std::to_string(facts.WindowUpdate);
    AOut[p + "status"] = facts.Status;
    // The Server field is left out of the order and the encodings: it is what a disguise
    // changes.
    std::string order;
    std::string hpack;
    // Counts header fields while the loop walks the encoding letters. A table size update, 'u',
    // belongs to no field and must not advance it, or the later letters would be matched to the
    // wrong names. With "uiaA" and the names ":status", "server", "date", the lowercase a is
    // dropped and "uiA" remains.
    std::size_t field = 0;
    for (const char c : facts.Hpack) {
        if (c == 'u') {
            hpack += c;
            continue;
        }
        const bool server =
            field < facts.HeaderNames.size() && facts.HeaderNames[field] == "server";
        if (!server) {
            hpack += c;
        }
        ++field;
    }
    for (const std::string& name : facts.HeaderNames) {
        if (name != "server") {
            order += name + ",";
        }
    }
    AOut[p + "order"] = order;
    // When the inflater refused the block, the fixed word "bad" replaces whatever letters were
    // gathered up to that point.
    AOut[p + "hpack"] = facts.BadHeaderBlock ? "bad" : hpack;
}

// A version outside these four is passed through as its hex text, so it still shows up in the
// result.
std::string TlsVersionName(const std::string& AHex)
{
    if (AHex == "0304") {
        return "TLSv1.3";
    }
    if (AHex == "0303") {
        return "TLSv1.2";
    }
    if (AHex == "0302") {
        return "TLSv1.1";
    }
    if (AHex == "0301") {
        return "TLSv1";
    }
    return AHex;
}

// One entry per probe name; a repeated name would overwrite the earlier one. ReadTlsTranscript
// takes the outcome and the elapsed time back from here, while the bytes themselves come from the
// probe's own file.
nlohmann::json ProbeNotes(const std::vector<TIdProbeReply>& AReplies)
{
    nlohmann::json notes = nlohmann::json::object();
    for (const TIdProbeReply& reply : AReplies) {
        notes[reply.Probe] = {{"outcome", ProbeOutcomeName(reply.Outcome)},
                              {"bytes", reply.Raw.size()},
                              {"elapsed_ms", reply.ElapsedMs}};
    }
    return notes;
}

// The names of every TLS probe, in the order they run.
std::vector<std::string> TlsProbeNames()
{
    // ReadTlsTranscript restores replies in this order and reads no probe whose name is missing
    // here. Later lookups go by name through FindReply.
    std::vector<std::string> names;
    for (const TIdHttp2Probe& probe : Http2Probes()) {
        names.push_back(probe.Name);
    }
    for (const TIdTlsHelloProbe& probe : TlsHelloProbes()) {
        names.push_back(probe.Name);
    }
    names.push_back(PlainHttpToTlsProbe().Name);
    return names;
}

// Only these variants become database entries. Build still uses the recordings of other variants
// as samples when it chooses the thresholds.
bool Learns(const std::string& AVariant)
{
    return AVariant == "default" || AVariant == "removed" || AVariant == "tuned";
}

// Creates the product on its first recording and appends a variant on each call, without looking
// for duplicates. The version is the one given by the first recording; later calls do not change
// it.
void AddVariant(TIdFingerprintDatabase& ADb, const std::string& AProduct,
                const std::string& AVersion, const std::string& AVariant, TIdFeatures AFeatures)
{
    auto it = std::find_if(ADb.Products.begin(), ADb.Products.end(),
                           [&](const TIdFingerprintProduct& p) { return p.Name == AProduct; });
    if (it == ADb.Products.end()) {
        TIdFingerprintProduct product;
        product.Name = AProduct;
        product.Version = AVersion;
        ADb.Products.push_back(std::move(product));
        // push_back may move the elements and invalidate the iterator, so it is taken anew.
        it = ADb.Products.end() - 1;
    }
    TIdFingerprintVariant variant;
    variant.Variant = AVariant;
    variant.Features = std::move(AFeatures);
    it->Variants.push_back(std::move(variant));
}

// Leave-one-out: the smallest threshold above the confidence of every sample whose entry
// was left out (rounded up to 0.05, plus 0.05), within the database's bounds.
void ChooseThreshold(TIdFingerprintDatabase& ADb,
                     const std::vector<std::pair<std::string, TIdFeatures>>& ASamples)
{
    double highest = 0;
    for (const TIdFingerprintProduct& product : ADb.Products) {
        // Only samples of the product that was just removed are matched against the rest, so each
        // confidence found here belongs to a wrong name. Samples of a name that has no entry in
        // the database add nothing.
        const TIdFingerprintDatabase rest = ADb.Without(product.Name);
        for (const auto& [name, features] : ASamples) {
            if (name == product.Name) {
                highest = std::max(highest, rest.Match(features).Confidence);
            }
        }
    }
    // A highest wrong confidence of 0.62 gives ceil(12.4) = 13, then 13 / 20 = 0.65, plus 0.05 =
    // 0.70. With no samples the sum is 0.05. The bounds are applied last, to either result.
    ADb.Threshold =
        std::clamp(std::ceil(highest * 20) / 20 + 0.05, TIdFingerprintDatabase::MinThreshold,
                   TIdFingerprintDatabase::MaxThreshold);
}

// Every stack feature is a whole structural answer: each counts the same.
void UniformWeights(TIdFingerprintDatabase& ADb)
{
    // Only keys already present are set, so ComputeWeights must have filled the table first.
    // Prepare follows because the weights have changed.
    for (auto& [key, weight] : ADb.Weights) {
        weight = 1.0;
    }
    ADb.Prepare();
}

// Sorting by name makes the order of the products independent of the order of the recordings. It
// must run after the last AddVariant, so that the weights are computed over all variants.
void Finish(TIdFingerprintDatabase& ADb)
{
    std::sort(ADb.Products.begin(), ADb.Products.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    ADb.ComputeWeights();
}

} // namespace

// Limits of zero or less select the defaults: with a timeout of 5000 ms and no total, the whole
// run gets 20 * 5000 = 100000 ms. The clock starts at construction, not at the first probe.
// deadline_ is computed from timeout_, so timeout_ has to be declared before it in the class.
TIdTlsProber::TIdTlsProber(std::string AHost, int APort, const TIdProbeTls& ATls, int ATimeout,
                           int ATotal, const TIdAddressMap* AAddressMap,
                           std::function<void()> ABeforeProbe)
    : host_(std::move(AHost)), port_(APort), tls_(ATls),
      timeout_(ATimeout > 0 ? ATimeout : DefaultProbeTimeout),
      deadline_(TClock::now() + std::chrono::milliseconds(ATotal > 0 ? ATotal : 20 * timeout_)),
      map_(AAddressMap), before_(std::move(ABeforeProbe))
{
}

// Destroying session_ needs the complete session type, which is available in this source file.
TIdTlsProber::~TIdTlsProber() = default;

// Time for the next probe: what is left of the total, at most one timeout and at least 0. With a
// timeout of 5000 ms, 12 s left give 5000, 1.2 s left give 1200, and a passed deadline gives 0,
// which callers take as "do not ask".
int TIdTlsProber::Budget() const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, timeout_));
}

// Has to run before Ask and AskHttp2Frames, which depend on the handshake flag, the ALPN choice
// and the session it stores. With a stack database the hellos stop once the stack is settled; with
// null all of them are asked. A certificate that fails a requested check ends the run with an
// exception.
void TIdTlsProber::RunTlsLayer(const TIdFingerprintDatabase* AStacks)
{
    // Calling an empty std::function throws, so the optional callback is wrapped into one that can
    // be called in any case.
    const auto before = [this]() {
        if (before_) {
            before_();
        }
    };
    TIdSSLConnectionInfo info;
    // The first handshake's session is resumed by the later ones: a full handshake costs
    // several times a probe's round trip.
    Run.Tls = {RunHttp2HeadProbe(host_, port_, timeout_, map_, tls_, &info, &session_, before)};
    const TIdProbeOutcome first = Run.Tls.front().Outcome;
    // A negotiated version in the connection facts is the sign that the handshake finished, even
    // when no HTTP/2 reply followed.
    Run.Handshake = !info.Version.empty();
    Run.Version = info.Version;
    Run.Alpn = info.Alpn;
    // Thrown before any hello goes out, so a peer that fails the requested check gets no further
    // probes. A connection that never finished its handshake does not count as a failed check and
    // goes on below.
    if (Run.Handshake && tls_.VerifyPeer && !info.Verified) {
        throw EIdOSSLConnectError(RSOSSLConnectError + std::string("\n") + info.VerifyFailure);
    }
    // A timeout after a finished handshake does not count as silence: the port spoke TLS and only
    // the HTTP/2 reply is missing.
    const bool silent = first == poRefused || (first == poTimeout && !Run.Handshake);
    AskTlsHellos(Run, AStacks, [&](const TIdTlsHelloProbe& AProbe) {
        // The budget is read anew for each hello, as the earlier ones used up time. Once the port
        // has refused or the time is gone, the remaining hellos are entered as timeouts without a
        // connection.
        const int left = Budget();
        if (left <= 0 || first == poRefused) {
            return Skipped(AProbe.Name);
        }
        before();
        return RunTlsHelloProbe(AProbe, host_, port_, left, map_);
    });
    // A port that refuses, or stalls every hello, gets no more probes.
    bool answered = !silent;
    // One reply or one close among the hellos is enough to lift the silence, so a port that
    // stalled the first handshake but answers a hand-made hello still gets the plain-HTTP probe.
    for (const TIdProbeReply& reply : Run.Tls) {
        answered = answered || reply.Outcome == poReply || reply.Outcome == poClosed;
    }
    const int left = Budget();
    if (answered && left > 0) {
        before();
        Run.Tls.push_back(RunProbe(PlainHttpToTlsProbe(), host_, port_, left, map_));
    } else {
        // The probe is entered even when it was not sent, so after this method the run holds an
        // entry for it either way.
        Run.Tls.push_back(Skipped(PlainHttpToTlsProbe().Name));
    }
}

// Sends one HTTP probe over a fresh TLS connection that resumes the kept session. Without a
// finished handshake or without time nothing is sent, and the reply carries ElapsedMs -1 as the
// mark of a probe not asked.
TIdProbeReply TIdTlsProber::Ask(const TIdProbe& AProbe, int ADeadline)
{
    const int left = Budget();
    if (!Run.Handshake || left <= 0) {
        TIdProbeReply reply = Skipped(AProbe.Name);
        reply.ElapsedMs = -1;
        return reply;
    }
    if (before_) {
        before_();
    }
    // The session is set on a copy, so tls_ keeps the caller's own Resume, which serves as the
    // fallback when the first handshake left no session. The prober still owns session_; the copy
    // only borrows its pointer.
    TIdProbeTls resumed = tls_;
    resumed.Resume = session_ ? session_.get() : tls_.Resume;
    // ADeadline can shorten the time but not extend it: 3000 with 1200 ms left gives 1200, and
    // zero or less means all that is left.
    const int deadline = ADeadline > 0 ? std::min(ADeadline, left) : left;
    return RunProbe(AProbe, host_, port_, left, map_, deadline, &resumed);
}

// Does nothing unless the first handshake chose "h2", so it has to follow RunTlsLayer. Its replies
// are appended after those of the hellos and the plain-HTTP probe.
void TIdTlsProber::AskHttp2Frames()
{
    const int left = Budget();
    if (Run.Alpn != "h2" || left <= 0) {
        return;
    }
    TIdProbeTls resumed = tls_;
    resumed.Resume = session_ ? session_.get() : tls_.Resume;
    for (TIdProbeReply& reply : RunHttp2FrameProbes(host_, port_, left, map_, resumed, before_)) {
        Run.Tls.push_back(std::move(reply));
    }
}

TIdTlsRun RunTlsProbes(const std::string& AHost, int APort, const TIdProbeTls& ATls, int ATimeout,
                       int ATotal, const TIdAddressMap* AAddressMap)
{
    TIdTlsProber prober(AHost, APort, ATls, ATimeout, ATotal, AAddressMap);
    // No stack database is passed, so every hello is asked and a recording made from this run can
    // be replayed against any database later.
    prober.RunTlsLayer();
    prober.AskHttp2Frames();
    for (const TIdProbe& probe : ServerProbes()) {
        TIdProbeReply reply = prober.Ask(probe);
        // The -1 mark is meant for the caller of Ask. A probe that was not asked goes into the run
        // as an ordinary skipped entry, so each server probe has its place in the list.
        prober.Run.Http.push_back(reply.ElapsedMs < 0 ? Skipped(probe.Name) : std::move(reply));
    }
    // Run is a member of a local object and not a local itself, so without std::move the return
    // would copy it.
    return std::move(prober.Run);
}

// Shared by the live run and the replay; AAsk decides whether a hello goes to the network or is
// looked up. A negative ElapsedMs means there is no answer to add, and the hello is passed over.
// The settled test runs after each added reply, because that reply may be the one that decides.
void AskTlsHellos(TIdTlsRun& ARun, const TIdFingerprintDatabase* AStacks,
                  const std::function<TIdProbeReply(const TIdTlsHelloProbe&)>& AAsk)
{
    for (const TIdTlsHelloProbe& probe : TlsHelloProbes()) {
        TIdProbeReply reply = AAsk(probe);
        if (reply.ElapsedMs < 0) {
            continue;
        }
        ARun.Tls.push_back(std::move(reply));
        if (AStacks != nullptr && TlsHellosSettled(*AStacks, ARun)) {
            break;
        }
    }
}

// Cuts a full recording down to the hellos a live run would have asked with this database. The
// hello replies are removed from a copy, the other replies stay, and AskTlsHellos adds the hellos
// back one by one until they settle.
TIdTlsRun TlsHellosAsAsked(const TIdFingerprintDatabase& AStacks, const TIdTlsRun& ARun)
{
    TIdTlsRun asked = ARun;
    std::erase_if(asked.Tls, [](const TIdProbeReply& AReply) {
        return std::any_of(
            TlsHelloProbes().begin(), TlsHelloProbes().end(),
            [&AReply](const TIdTlsHelloProbe& AHello) { return AHello.Name == AReply.Probe; });
    });
    // The lookup reads the untouched ARun, since the copy has lost its hellos and is growing
    // during the call.
    AskTlsHellos(asked, &AStacks, [&ARun](const TIdTlsHelloProbe& AProbe) {
        const TIdProbeReply* reply = FindReply(ARun.Tls, AProbe.Name);
        // Only the -1 matters here: AskTlsHellos drops the entry, so its outcome is never looked
        // at.
        return reply != nullptr ? *reply : TIdProbeReply{AProbe.Name, poClosed, "", -1};
    });
    return asked;
}

// Stopping early must not change the result, so three things have to be known: whether TLS 1.3 is
// spoken, whether TLS 1.2 is, and a stack match clear enough for Settles.
bool TlsHellosSettled(const TIdFingerprintDatabase& AStacks, const TIdTlsRun& ARun)
{
    // Gives a reply only if bytes were read. The two flags below use FindReply directly instead,
    // because a refused or timed-out hello has also been asked and will not be repeated.
    const auto answer = [&ARun](const char* AName) -> const TIdProbeReply* {
        const TIdProbeReply* reply = FindReply(ARun.Tls, AName);
        return reply != nullptr && reply->Outcome == poReply ? reply : nullptr;
    };
    // Whether 1.3 is spoken is known once the hello of 1.3 with a key share was asked, once
    // the one without got a TLS 1.3 answer, or when the real handshake, which offered 1.3
    // with a key share, settled on 1.2. Whether 1.2 is: once the hello of 1.2 alone was asked,
    // or one offering 1.3 as well got a TLS 1.2 ServerHello.
    bool tls13Known = FindReply(ARun.Tls, "tls13") != nullptr || ARun.Version == "TLSv1.2";
    bool tls12Known = FindReply(ARun.Tls, "tls12") != nullptr;
    for (const char* name : {"tls13", "tls13-retry"}) {
        if (const TIdProbeReply* reply = answer(name)) {
            // A "tls13-retry" answered by a retry of version 0304 settles 1.3 before "tls13" is
            // asked; a hello of version 0303 settles 1.2. An alert has neither kind and leaves
            // both flags as they were.
            const TIdServerFlight flight = ParseServerFlight(reply->Raw);
            const bool hello = flight.Kind == "hello" || flight.Kind == "retry";
            tls13Known = tls13Known || (hello && flight.Version == "0304");
            tls12Known = tls12Known || (hello && flight.Version == "0303");
        }
    }
    // The match is evaluated last, so it is computed only once both versions are known.
    return tls13Known && tls12Known &&
           TIdServerIdentifier::Settles(AStacks.Match(ExtractStackFeatures(ARun)));
}

TIdFeatures ExtractStackFeatures(const TIdTlsRun& ARun)
{
    // Few features, each a whole structural answer: what the ServerHello's extensions are
    // and in what order (with the version and whether the session id came back), how the
    // rest of the flight is cut into records, and the answer to the malformed hello.
    TIdFeatures features;
    for (const TIdTlsHelloProbe& probe : TlsHelloProbes()) {
        const TIdProbeReply* reply = FindReply(ARun.Tls, probe.Name);
        // A hello that was not asked leaves no key at all, whereas one that failed gets the name
        // of its outcome as its value.
        if (reply == nullptr) {
            continue;
        }
        const std::string p = "tls." + probe.Name + ".";
        std::string answer = ProbeOutcomeName(reply->Outcome);
        std::string flight = "-";
        if (reply->Outcome == poReply) {
            const TIdServerFlight f = ParseServerFlight(reply->Raw);
            answer = f.Kind;
            if (f.Kind == "alert") {
                // An alert is told apart by its record version as well as by the alert itself.
                answer += ":" + f.RecordVersion + ":" + f.Alert;
            } else if (f.Kind == "hello" || f.Kind == "retry") {
                // server_name comes back only when a name was sent (RFC 6066 section 3): it
                // tells the host text, not the stack.
                std::vector<int> extensions = f.Extensions;
                std::erase(extensions, 0);
                // Version 0304 with the extensions 0, 51, 43 and an echoed session id gives
                // "hello:0304:51,43:echo". The order is the server's own and is not sorted,
                // because it is part of what tells stacks apart.
                answer +=
                    ":" + f.Version + ":" + Joined(extensions) + (f.SessionIdEchoed ? ":echo" : "");
                flight = f.Flight;
            }
        }
        // The malformed hello has a single feature, under a key of its own, and no flight.
        if (probe.BadLength) {
            features[p + "answer"] = answer;
            continue;
        }
        features[p + "hello"] = answer;
        // A hello that offers 1.3 without a key share gets no flight key: a server choosing 1.3
        // has to ask for a share first, so the rest of its flight does not follow.
        if (probe.KeyShare || !probe.Tls13) {
            features[p + "flight"] = flight;
        }
    }
    return features;
}

// Joins the HTTP replies, the answer to plain HTTP and the HTTP/2 facts. The stack features are
// left out, so the match rests on how the server behaves and not on the shape of its ServerHello.
TIdFeatures ExtractTlsProductFeatures(const TIdTlsRun& ARun)
{
    TIdFeatures features = ExtractFeatures(ARun.Http);
    if (const TIdProbeReply* plain = FindReply(ARun.Tls, PlainHttpToTlsProbe().Name)) {
        for (auto& [key, value] : ExtractFeatures({*plain})) {
            features[key] = value;
        }
    }
    // The choice is a feature of its own, "none" included, so a server without HTTP/2 still
    // differs from one that has it. The probe features below are added only when "h2" was chosen.
    features["h2.alpn"] = ARun.Alpn.empty() ? "none" : ARun.Alpn;
    if (ARun.Alpn == "h2") {
        for (const TIdHttp2Probe& probe : Http2Probes()) {
            if (const TIdProbeReply* reply = FindReply(ARun.Tls, probe.Name)) {
                AddHttp2Features(features, *reply);
            }
        }
    }
    return features;
}

// Takes only what the end of the TLS connection decides itself. The replies in Http are left out,
// because behind a terminator they show the origin.
TIdFeatures ExtractFrontFeatures(const TIdTlsRun& ARun)
{
    TIdFeatures features;
    if (const TIdProbeReply* plain = FindReply(ARun.Tls, PlainHttpToTlsProbe().Name)) {
        features = ExtractFeatures({*plain});
    }
    features["h2.alpn"] = ARun.Alpn.empty() ? "none" : ARun.Alpn;
    // The terminator's own TLS set-up is part of it.
    for (const auto& [key, value] : ExtractStackFeatures(ARun)) {
        features[key] = value;
    }
    return features;
}

// Only a hello or a retry proves a version; alerts, closes and timeouts add nothing. The set drops
// duplicates and sorts the hex text downwards, so 0303 and 0304 come out as "TLSv1.3", "TLSv1.2".
std::vector<std::string> SpokenTlsVersions(const TIdTlsRun& ARun)
{
    std::set<std::string, std::greater<>> versions;
    for (const char* name : {"tls13", "tls13-retry", "tls12"}) {
        const TIdProbeReply* reply = FindReply(ARun.Tls, name);
        if (reply != nullptr && reply->Outcome == poReply) {
            const TIdServerFlight flight = ParseServerFlight(reply->Raw);
            if (flight.Kind == "hello" || flight.Kind == "retry") {
                versions.insert(flight.Version);
            }
        }
    }
    std::vector<std::string> out;
    for (const std::string& hex : versions) {
        out.push_back(TlsVersionName(hex));
    }
    return out;
}

// Splits a run in two: the raw bytes of each TLS probe go to a file named after it, and what bytes
// cannot show (outcome, time, version, ALPN, handshake) goes to tls.json. Stack, family and
// terminator are not known to a run; ReadTlsTranscript takes them from meta.json.
void WriteTlsTranscript(const std::string& ADir, const TIdTlsRun& ARun, int AProbeTimeout)
{
    WriteTranscript(ADir, ARun.Http, AProbeTimeout);
    for (const TIdProbeReply& reply : ARun.Tls) {
        WriteTranscriptFile((fs::path(ADir) / (reply.Probe + ".bin")).string(), reply.Raw);
    }
    nlohmann::ordered_json notes;
    notes["probe_timeout_ms"] = AProbeTimeout;
    notes["version"] = ARun.Version;
    notes["alpn"] = ARun.Alpn;
    notes["handshake"] = ARun.Handshake;
    notes["probes"] = ProbeNotes(ARun.Tls);
    WriteTranscriptFile((fs::path(ADir) / "tls.json").string(), notes.dump(2) + "\n");
}

// Starts from the plain-HTTP transcript and adds the TLS part. Both JSON files are optional, and
// missing keys fall back to empty or false. Malformed JSON or a value of the wrong type is
// reported as an EIdException that names the folder.
TIdTlsTranscript ReadTlsTranscript(const std::string& ADir)
{
    const TIdTranscript plain = ReadTranscript(ADir);
    TIdTlsTranscript transcript;
    transcript.Dir = ADir;
    transcript.Meta = plain.Meta;
    transcript.Run.Http = plain.Replies;
    const fs::path dir(ADir);
    try {
        if (fs::exists(dir / "meta.json")) {
            const nlohmann::json meta =
                nlohmann::json::parse(ReadTranscriptFile((dir / "meta.json").string()));
            transcript.Stack = meta.value("stack", std::string());
            transcript.Family = meta.value("family", std::string());
            transcript.Terminator = meta.value("terminator", false);
        }
        nlohmann::json notes = nlohmann::json::object();
        if (fs::exists(dir / "tls.json")) {
            notes = nlohmann::json::parse(ReadTranscriptFile((dir / "tls.json").string()));
        }
        transcript.Run.Version = notes.value("version", std::string());
        transcript.Run.Alpn = notes.value("alpn", std::string());
        transcript.Run.Handshake = notes.value("handshake", false);
        const nlohmann::json probes = notes.value("probes", nlohmann::json::object());
        for (const std::string& name : TlsProbeNames()) {
            const fs::path file = dir / (name + ".bin");
            const auto note = probes.find(name);
            if (!fs::exists(file) && note == probes.end()) {
                continue; // not run (the h2 probes of a server without h2)
            }
            TIdProbeReply reply;
            reply.Probe = name;
            if (fs::exists(file)) {
                reply.Raw = ReadTranscriptFile(file.string());
            }
            if (note != probes.end() && note->is_object()) {
                // The noted outcome wins over the bytes: a probe that timed out after part of a
                // reply stays a timeout, although its file is not empty.
                reply.Outcome = ProbeOutcomeFromName(note->value("outcome", std::string()));
                reply.ElapsedMs = note->value("elapsed_ms", 0.0);
            } else {
                // Without a note only the file can tell: bytes count as a reply, an empty file as
                // a close.
                reply.Outcome = reply.Raw.empty() ? poClosed : poReply;
            }
            transcript.Run.Tls.push_back(std::move(reply));
        }
    } catch (const nlohmann::json::exception& e) {
        throw EIdException(RSIdentifyBadJson, {ADir, std::string(e.what())});
    }
    return transcript;
}

std::vector<TIdTlsTranscript> ReadTlsTranscriptTree(const std::string& ARoot)
{
    std::vector<TIdTlsTranscript> result;
    for (const std::string& dir : TranscriptFolders(ARoot)) {
        result.push_back(ReadTlsTranscript(dir));
        // Runs on the element already stored in the result, so the change is made to the
        // transcript that is returned.
        NameFromFolder(result.back().Meta, dir);
    }
    return result;
}

// The root has to be an object, but each part may be missing: a database without "fronts" loads
// with an empty one. JSON errors are turned into the library's own exception, while the
// EIdException thrown inside the block passes the handler unchanged.
TIdTlsDatabase TIdTlsDatabase::FromJson(const std::string& AText)
{
    TIdTlsDatabase db;
    try {
        const nlohmann::json root = nlohmann::json::parse(AText);
        if (!root.is_object()) {
            throw EIdException(RSIdentifyBadDatabase, {std::string("no object")});
        }
        const auto part = [&root](const char* AKey) {
            const auto it = root.find(AKey);
            // The part is written back to text because the plain database reads its JSON from a
            // string.
            return TIdFingerprintDatabase::FromJson(it != root.end() ? it->dump() : "{}");
        };
        db.Stacks = part("stacks");
        db.Products = part("products");
        db.Fronts = part("fronts");
        db.Terminators = root.value("terminators", std::vector<std::string>());
        db.Families = root.value("families", std::map<std::string, std::string>());
    } catch (const nlohmann::json::exception& e) {
        throw EIdException(RSIdentifyBadDatabase, {std::string(e.what())});
    }
    return db;
}

TIdTlsDatabase TIdTlsDatabase::LoadFile(const std::string& APath)
{
    return FromJson(ReadTranscriptFile(APath));
}

// Parsed on the first call and kept until the program ends, so the reference may be held.
// Initialisation of a local static is thread-safe, and if parsing throws, the next call tries
// again.
const TIdTlsDatabase& TIdTlsDatabase::Builtin()
{
    static const TIdTlsDatabase db = FromJson(BuiltinTlsFingerprints);
    return db;
}

// Each part arrives as text and is parsed again, so that it nests as an object and not as a quoted
// string. ordered_json keeps the keys in the order they are set here.
std::string TIdTlsDatabase::ToJson() const
{
    nlohmann::ordered_json root;
    root["stacks"] = nlohmann::ordered_json::parse(Stacks.ToJson());
    root["products"] = nlohmann::ordered_json::parse(Products.ToJson());
    root["fronts"] = nlohmann::ordered_json::parse(Fronts.ToJson());
    root["terminators"] = Terminators;
    root["families"] = Families;
    return root.dump(1) + "\n";
}

// Each recording gives samples for the thresholds, and the ones that Learns accepts also give
// entries. Stacks and Fronts learn from servers and terminators alike, Products only from servers
// that end TLS themselves.
TIdTlsDatabase TIdTlsDatabase::Build(const std::vector<TIdTlsTranscript>& ATranscripts)
{
    TIdTlsDatabase db;
    std::vector<std::pair<std::string, TIdFeatures>> stackSamples;
    std::vector<std::pair<std::string, TIdFeatures>> productSamples;
    for (const TIdTlsTranscript& t : ATranscripts) {
        const std::string& product = t.Meta.Product;
        if (!t.Family.empty()) {
            db.Families[product] = t.Family;
        }
        const bool front = t.Terminator;
        if (front && std::find(db.Terminators.begin(), db.Terminators.end(), product) ==
                         db.Terminators.end()) {
            db.Terminators.push_back(product);
        }
        const std::string stack = t.Stack.empty() ? "unknown" : t.Stack;
        // Samples are taken before the Learns test, so the threshold also has to hold against the
        // variants that the database does not learn.
        stackSamples.emplace_back(stack, ExtractStackFeatures(t.Run));
        if (!front) {
            productSamples.emplace_back(product, ExtractTlsProductFeatures(t.Run));
        }
        if (!Learns(t.Meta.Variant)) {
            continue;
        }
        AddVariant(db.Stacks, stack, "", product + "/" + t.Meta.Variant,
                   ExtractStackFeatures(t.Run));
        // Servers that end TLS themselves are entered here too: IdentifyTlsLayer needs the
        // origin's own score to see whether a terminator fits clearly better.
        AddVariant(db.Fronts, product, t.Meta.Version, t.Meta.Variant, ExtractFrontFeatures(t.Run));
        if (front) {
            continue;
        }
        AddVariant(db.Products, product, t.Meta.Version, t.Meta.Variant,
                   ExtractTlsProductFeatures(t.Run));
        // A family is answered as over plain HTTP: by its name, with the members alike.
        std::find_if(db.Products.Products.begin(), db.Products.Products.end(),
                     [&](const TIdFingerprintProduct& p) { return p.Name == product; })
            ->Family = t.Family;
        if (t.Meta.Variant == "default") {
            // The AddVariant call above made sure that the product exists, so the search result
            // can be dereferenced without a test.
            TIdFingerprintProduct& entry =
                *std::find_if(db.Products.Products.begin(), db.Products.Products.end(),
                              [&](const TIdFingerprintProduct& p) { return p.Name == product; });
            std::vector<TIdProbeReply> replies = t.Run.Http;
            // Each reply is looked at on its own, so a server that names itself differently in
            // different replies contributes every distinct token.
            for (const TIdProbeReply& reply : replies) {
                bool present = false;
                const std::string token = ServerToken(ClaimedServer({reply}, &present));
                // A proxy passes its back end's Server lines on: they do not name it.
                if (present && !token.empty() && token != ServerToken(t.Meta.Backend) &&
                    std::find(entry.ServerTokens.begin(), entry.ServerTokens.end(), token) ==
                        entry.ServerTokens.end()) {
                    entry.ServerTokens.push_back(token);
                }
            }
        }
    }
    std::sort(db.Terminators.begin(), db.Terminators.end());
    // The order matters: ComputeWeights in Finish fills the weights, UniformWeights then levels
    // those of the stacks, and the thresholds come last because they are measured by matching with
    // the final weights. Fronts gets no chosen threshold, since IdentifyTlsLayer judges its scores
    // by limits of its own.
    Finish(db.Stacks);
    UniformWeights(db.Stacks);
    Finish(db.Products);
    Finish(db.Fronts);
    ChooseThreshold(db.Stacks, stackSamples);
    ChooseThreshold(db.Products, productSamples);
    return db;
}

// Works on a copy and takes the product out of all three places that could name it: products,
// fronts and terminators. Stacks and families stay as they are.
TIdTlsDatabase TIdTlsDatabase::WithoutProduct(const std::string& AProduct) const
{
    TIdTlsDatabase db = *this;
    db.Products = Products.Without(AProduct);
    db.Fronts = Fronts.Without(AProduct);
    std::erase(db.Terminators, AProduct);
    return db;
}

// The uniform weights are set again on the reduced database, so that it matches by the same rule
// as the full one.
TIdTlsDatabase TIdTlsDatabase::WithoutStack(const std::string& AStack) const
{
    TIdTlsDatabase db = *this;
    db.Stacks = Stacks.Without(AStack);
    UniformWeights(db.Stacks);
    return db;
}

// A name that is not in the table, "unknown" included, is returned as it is.
std::string TlsStackDisplayName(const std::string& AStack)
{
    static const std::map<std::string, std::string> names = {
        {"openssl", "OpenSSL"}, {"go", "Go crypto/tls"}, {"jsse", "JSSE"},
        {"gnutls", "GnuTLS"},   {"mbedtls", "Mbed TLS"}, {"wolfssl", "wolfSSL"}};
    const auto it = names.find(AStack);
    return it != names.end() ? it->second : AStack;
}

TIdTlsIdentity IdentifyTlsLayer(const TIdTlsDatabase& ADatabase, const TIdTlsRun& ARun,
                                const std::string& AOrigin)
{
    TIdTlsIdentity tls;
    tls.Probed = true;
    tls.Alpn = ARun.Alpn;
    tls.Versions = SpokenTlsVersions(ARun);
    const TIdMatch stack = ADatabase.Stacks.Match(ExtractStackFeatures(ARun));
    tls.Stack = stack.Product;
    tls.Confidence = stack.Confidence;
    // At most the first three candidates are kept; the min guards against a shorter list.
    tls.Candidates.assign(stack.Candidates.begin(),
                          stack.Candidates.begin() +
                              std::min<std::size_t>(stack.Candidates.size(), 3));

    // A terminator: the HTTP behaviour is the origin's, but how the port answers plain HTTP and
    // ALPN is not how that origin answers over TLS itself, and it is how a recorded terminator
    // does. An origin never recorded over TLS could be ending TLS itself: no terminator then.
    if (AOrigin != "unknown" && ADatabase.Products.Find(AOrigin) != nullptr) {
        // best becomes the first terminator in this list, which relies on Score putting the
        // highest score first. The origin's own score stays 0 when Fronts has no entry for it.
        const std::vector<TIdCandidate> fronts = ADatabase.Fronts.Score(ExtractFrontFeatures(ARun));
        double origin = 0;
        const TIdCandidate* best = nullptr;
        double share = 0;
        for (const TIdCandidate& c : fronts) {
            if (c.Product == AOrigin) {
                origin = c.Score;
            }
            if (std::find(ADatabase.Terminators.begin(), ADatabase.Terminators.end(), c.Product) !=
                ADatabase.Terminators.end()) {
                if (best == nullptr) {
                    best = &c;
                }
                // The best one adds exp(0) = 1, and the others add less the further they fall
                // behind. Alone, a score of 0.95 is divided by 1 and stays 0.95; with an equal
                // twin the sum is 2 and the confidence drops to 0.475.
                share += std::exp((c.Score - best->Score) / TIdFingerprintDatabase::Temperature);
            }
        }
        // A good score alone is not enough, as the origin may answer the same way itself. A best
        // of 0.95 passes against an origin of 0.80, but not against 0.88, because 0.98 would have
        // to be exceeded.
        if (best != nullptr && best->Score >= 0.9 && best->Score > origin + 0.1) {
            // Terminators that answer alike (stunnel and hitch on OpenSSL's defaults) leave
            // which one it is unknown; that one ends TLS before the origin is known.
            tls.TerminatorConfidence = best->Score / share;
            // "unknown" still says that a terminator is there, only not which; an empty name means
            // that none was found. ProductRow tells the two apart by that.
            tls.Terminator = tls.TerminatorConfidence >= TIdTlsIdentity::TerminatorThreshold
                                 ? best->Product
                                 : "unknown";
        }
    }

    return tls;
}

} // namespace hostrix
