// The probes that tell server products apart by behaviour, and how one is sent and its reply
// read. Each probe is one request on a connection of its own (the first may go on a query's
// kept-alive connection), written as raw bytes through a
// TIdTCPClient (some are malformed on purpose, which TIdHTTP refuses to send); its reply is
// read as bytes and framed by ParseProbeReply. No probe carries a body or changes anything on the
// server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hostrix {

class TIdAddressMap;
class TIdTCPClient;
class TIdTCPConnection;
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
    // A well-formed HTTP/1.1 request that a server answers alike on a fresh connection and
    // after another request on a kept-alive one: it may go on a connection left open.
    bool WellFormed = false;
};

// The fixed probe set, in the order it is asked.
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
// A probe's whole round trip (connect, request, reply) ends after this many probe time-outs,
// however the server trickles its bytes.
inline constexpr int ProbeDeadlineFactor = 3;
// How long a probe waits after a complete reply for more bytes still in flight before it
// ends its connection (ms): a server that answers one request twice is read, not cut off.
inline constexpr int ProbeLingerMs = 15;
// Bytes kept of one reply; the reading stops there.
inline constexpr std::int64_t MaxProbeReplySize = 64 * 1024;

// Points `AClient` at `AHost`:`APort` with the read time-out `ATimeout` ms, through the
// addresses of `AAddressMap` when it holds any for them.
void AimProbeClient(TIdTCPClient& AClient, const std::string& AHost, int APort, int ATimeout,
                    const TIdAddressMap* AAddressMap);
// Makes the connection's close a reset alone instead of a FIN. A server that closed first then
// leaves no TIME_WAIT behind for the probe's address pair, so a batch of probes to one server
// does not run into its own earlier connections; the reply has been read in full (or given up)
// by then.
void AbortConnection(TIdTCPConnection& AConnection);
// Milliseconds from `AStart` to now.
double ElapsedMsSince(std::chrono::steady_clock::time_point AStart);

// The Host value for a probe of `AHost`:`APort` (the port only when it is not 80).
std::string ProbeHostValue(const std::string& AHost, int APort);

// Connects to `AHost`:`APort`, sends the probe and reads its reply until its framing says it
// is whole (then a further ProbeLingerMs for bytes in flight), the server closes, or the
// reply passes MaxProbeReplySize. The connect and every wait are bounded by `ATimeout` ms,
// the whole probe by `ADeadline` ms (0: ProbeDeadlineFactor times `ATimeout`). With
// `AAddressMap`, addresses given there for `AHost`:`APort` are connected to in place of
// resolving the host. With `ATls` the probe goes over TLS: a certificate that fails the
// checks `ATls` asks for makes it refused, before the request is sent. Never raises for what
// the server does.
TIdProbeReply RunProbe(const TIdProbe& AProbe, const std::string& AHost, int APort,
                       int ATimeout = DefaultProbeTimeout,
                       const TIdAddressMap* AAddressMap = nullptr, int ADeadline = 0,
                       const TIdProbeTls* ATls = nullptr);
// As RunProbe, on `AConnection` to `AHost`:`APort`, left open by an exchange whose reply was
// read in full and kept it alive (a query's, nothing of it left unread), in place of a
// connection of its own; the probe ends the connection. When the server had closed it before
// a byte of the reply came, the probe is asked again on a connection of its own, within the
// same deadline. For a WellFormed probe only.
TIdProbeReply RunProbeOn(TIdTCPConnection& AConnection, const TIdProbe& AProbe,
                         const std::string& AHost, int APort, int ATimeout = DefaultProbeTimeout,
                         const TIdAddressMap* AAddressMap = nullptr, int ADeadline = 0);

// A reply's pieces, read from its bytes.
struct TIdParsedReply
{
    bool IsHttp = false;                  // the first line starts with "HTTP/"
    std::string StatusLine;               // of the final reply, without its line end
    std::string Version;                  // first token of the status line
    std::int32_t StatusCode = -1;         // its second token as a number; -1 when none
    std::string Reason;                   // the text after the code, exactly
    std::vector<std::string> HeaderLines; // as they came, without line ends (folds joined)
    std::string Body;                     // decoded (chunks joined), or all bytes when no HTTP
    bool BareLF = false;                  // the first line ended with LF alone
    std::vector<int> Interim;             // codes of interim (1xx) replies before the final one
    // The bytes hold the whole reply as its framing says (length, chunks, a bodiless reply);
    // a reply framed by the close, or no HTTP reply, is never complete.
    bool Complete = false;
    std::size_t Length = 0; // bytes the reply took (interim ones included); the rest follows it

    // The value of the first header line of that name (case-insensitive), trimmed; empty
    // when there is none. `AFound` tells whether there is one.
    std::string Value(const std::string& AName, bool* AFound = nullptr) const;
};

// Reads a reply (status line, header block, body) from `ARaw`, the bytes as received, after
// any interim replies; `AHead`: the request was HEAD, so no body follows. Never raises:
// a cut or malformed reply gives what could be read.
TIdParsedReply ParseProbeReply(const std::string& ARaw, bool AHead);

} // namespace hostrix
