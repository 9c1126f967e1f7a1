// The probes that tell server products apart by behaviour, and how one is sent and its reply
// read. Each probe is one request on a connection of its own, written as raw bytes through a
// TIdTCPClient (some are malformed on purpose, which TIdHTTP refuses to send) and read with
// the HTTP client's reply reader. No probe carries a body or changes anything on the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostrix {

class TIdAddressMap;
struct TIdProbeTls;

// What became of one probe.
enum TIdProbeOutcome
{
    poReply,   // at least one byte of a reply came
    poClosed,  // the server closed the connection without a byte
    poTimeout, // nothing came within the probe time-out
    poReset,   // the connection was reset (or another socket error) before a byte came
    poRefused  // the connect failed or timed out
};

// The name of an outcome as it is written into transcripts ("reply", "closed", …), and back
// (an unknown name gives poClosed).
const char* ProbeOutcomeName(TIdProbeOutcome AOutcome);
TIdProbeOutcome ProbeOutcomeFromName(const std::string& AName);

struct TIdProbe
{
    std::string Name; // also the transcript's file name
    bool Head;        // the reply to it carries no body
    // The request bytes; "@HOST@" stands for the Host value.
    std::string Request;
};

// The fixed probe set, in the order it is run (at most 12).
const std::vector<TIdProbe>& ServerProbes();

// One probe's reply as it came off the wire.
struct TIdProbeReply
{
    std::string Probe;
    TIdProbeOutcome Outcome = poClosed;
    std::string Raw; // every received byte, at most MaxProbeReplySize
    double ElapsedMs = 0;
};

inline constexpr int DefaultProbeTimeout = 2000;
// Bytes kept of one reply; the reading stops there.
inline constexpr std::int64_t MaxProbeReplySize = 64 * 1024;

// The Host value for a probe of `AHost`:`APort` (the port only when it is not 80).
std::string ProbeHostValue(const std::string& AHost, int APort);

// Connects to `AHost`:`APort`, sends the probe and reads its reply: the status line and
// header block with the reply reader, then the body as the reply frames it (up to the close
// for a reply that is no HTTP reply). The connect and every wait are bounded by
// `ATimeout` ms. With `AAddressMap`, addresses given there for `AHost`:`APort` are
// connected to in place of resolving the host. With `ATls` the probe goes over TLS: a
// certificate that fails the checks `ATls` asks for makes it refused, before the request is
// sent. Never raises for what the server does.
TIdProbeReply RunProbe(const TIdProbe& AProbe, const std::string& AHost, int APort,
                       int ATimeout = DefaultProbeTimeout,
                       const TIdAddressMap* AAddressMap = nullptr,
                       const TIdProbeTls* ATls = nullptr);

// A reply's pieces, read back from its raw bytes with the same reply reader.
struct TIdParsedReply
{
    bool IsHttp = false;                  // the first line starts with "HTTP/"
    std::string StatusLine;               // without its line end
    std::string Version;                  // first token of the status line
    std::int32_t StatusCode = -1;         // as ParseStatusCode reads it
    std::string Reason;                   // the text after the code, exactly
    std::vector<std::string> HeaderLines; // as they came, without line ends
    std::string Body;                     // what followed the header block (or all, when no HTTP)
    bool BareLF = false;                  // the status line ended with LF alone

    // The value of the first header line of that name (case-insensitive), trimmed; empty
    // when there is none. `AFound` tells whether there is one.
    std::string Value(const std::string& AName, bool* AFound = nullptr) const;
};

TIdParsedReply ParseProbeReply(const std::string& ARaw, bool AHead);

} // namespace hostrix
