// The HTTP/2 probes of a TLS port that chose "h2" by ALPN (RFC 9113): the connection
// preface with one HEAD / (the server's SETTINGS in their order, its WINDOW_UPDATE, the
// reply's header block decoded with libnghttp2's HPACK inflater and how it was encoded), and
// two malformed frames, each on a connection of its own.
#pragma once

#include "IdTlsProbes.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hostrix {

struct TIdHttp2Probe
{
    std::string Name;
    // The client's bytes after the preface and its SETTINGS; "@AUTHORITY@" stands for the
    // :authority of the request.
    std::string Frames;
    bool Head; // reads until the reply's header block, not until a GOAWAY
};

// "h2-head", "h2-bad-ping", "h2-even-stream", in that order.
const std::vector<TIdHttp2Probe>& Http2Probes();

// The client's whole first flight of a probe for `AAuthority`.
std::string Http2ProbeBytes(const TIdHttp2Probe& AProbe, const std::string& AAuthority);

// What the server's frames of a probe say.
struct TIdHttp2Facts
{
    bool Complete = false; // the reply's header block (or a GOAWAY / RST_STREAM) came whole
    std::vector<std::pair<unsigned, unsigned>> Settings; // of its first SETTINGS frame
    long WindowUpdate = -1;               // increment of its first WINDOW_UPDATE on stream 0
    std::string Frames;                   // types (and flags) of its frames, "4/0,8/0,1/4"
    std::string Status;                   // :status of the reply
    std::vector<std::string> HeaderNames; // in their order, pseudo-headers included
    std::vector<std::string> HeaderValues;
    // How each field was encoded (RFC 7541 section 6): i indexed, a added to the table,
    // w without indexing, n never indexed, u a table size update; upper case when the
    // value is Huffman-coded.
    std::string Hpack;
    long GoAwayError = -1; // error code of a GOAWAY
    long ResetError = -1;  // error code of a RST_STREAM
    std::string GoAwayDebug;
    bool BadHeaderBlock = false; // the HPACK inflater refused it
};

// Reads the server's bytes of a probe; never raises.
TIdHttp2Facts ParseHttp2Reply(const std::string& ARaw);

// Runs the HTTP/2 probes: "h2-head" on a fresh TLS connection that offers "h2" (whose
// session facts go to `AInfo`); when the server does not choose it, only that probe's
// reply (empty) comes back. Every connection is checked as `ATls` says before a frame is
// sent. With `AKeepSession` the first connection's session is kept there, and the later
// probes resume it. `ABeforeProbe` is called before each connection.
std::vector<TIdProbeReply> RunHttp2Probes(const std::string& AHost, int APort, int ATimeout,
                                          const TIdAddressMap* AAddressMap, const TIdProbeTls& ATls,
                                          TIdSSLConnectionInfo* AInfo,
                                          std::unique_ptr<TIdSSLSession>* AKeepSession = nullptr,
                                          const std::function<void()>& ABeforeProbe = nullptr);
// "h2-head" alone, as RunHttp2Probes runs it.
TIdProbeReply RunHttp2HeadProbe(const std::string& AHost, int APort, int ATimeout,
                                const TIdAddressMap* AAddressMap, const TIdProbeTls& ATls,
                                TIdSSLConnectionInfo* AInfo,
                                std::unique_ptr<TIdSSLSession>* AKeepSession = nullptr,
                                const std::function<void()>& ABeforeProbe = nullptr);
// The probes after "h2-head" (malformed frames) alone, for a server that chose "h2", each on a
// fresh connection that resumes `ATls`.Resume.
std::vector<TIdProbeReply> RunHttp2FrameProbes(const std::string& AHost, int APort, int ATimeout,
                                               const TIdAddressMap* AAddressMap,
                                               const TIdProbeTls& ATls,
                                               const std::function<void()>& ABeforeProbe = nullptr);

} // namespace hostrix
