// Recorded probe replies on disk. One folder per recording:
//   <probe>.http   the raw bytes of that probe's reply exactly as received (at most
//                  MaxProbeReplySize; empty when nothing came)
//   probes.json    {"probe_timeout_ms": N, "probes": {"<probe>": {"outcome":
//                  "reply|closed|timeout|reset|refused", "bytes": N, "elapsed_ms": x}}}
//   meta.json      written by whoever starts the server: {"product", "version",
//                  "variant": "default|removed|forged|custom-errors", "server": value or null,
//                  "backend": the product behind a cache or proxy, "role": "front" for
//                  one, "family": the family of products sharing their HTTP code (optional)}
#pragma once

#include "IdProbeSet.h"

#include <optional>
#include <string>
#include <vector>

namespace hostrix {

struct TIdTranscriptMeta
{
    std::string Product;
    std::string Version;
    std::string Variant;
    std::optional<std::string> Server; // the Server value configured, if any
    // For a cache or proxy: the product whose replies it passes on (their Server lines are
    // that product's, not its own); empty for an origin server.
    std::string Backend;
    std::string Role;   // "front" for a cache or proxy before an origin; empty otherwise
    std::string Family; // products sharing their HTTP code share it (see TIdFingerprintProduct)
};

struct TIdTranscript
{
    std::string Dir;
    TIdTranscriptMeta Meta;
    std::vector<TIdProbeReply> Replies; // the probes asked, in the order of ServerProbes()
};

// Runs every probe against `AHost`:`APort` in turn (see RunProbe).
std::vector<TIdProbeReply> RunProbes(const std::string& AHost, int APort,
                                     int ATimeout = DefaultProbeTimeout,
                                     const TIdAddressMap* AAddressMap = nullptr);

// Writes the .http files and probes.json into `ADir` (made when missing). Raises EIdException
// when a file cannot be written.
void WriteTranscript(const std::string& ADir, const std::vector<TIdProbeReply>& AReplies,
                     int AProbeTimeout);

// Reads one recording folder; a probe without its .http file but with its note counts as
// closed without a byte, a probe with neither was not asked (recorded before it existed). meta.json
// is optional (empty fields without it). Raises EIdException on a file that cannot be read or
// parsed.
TIdTranscript ReadTranscript(const std::string& ADir);

// Every recording under `ARoot` laid out as <product>/<variant>/, sorted by path.
std::vector<TIdTranscript> ReadTranscriptTree(const std::string& ARoot);
// The recording folders <product>/<variant> below `ARoot`, sorted.
std::vector<std::string> TranscriptFolders(const std::string& ARoot);
// Names a recording without meta.json after its folders: product, then variant.
void NameFromFolder(TIdTranscriptMeta& AMeta, const std::string& ADir);
// The bytes of a recording's file; EIdException "Cannot read …" when it cannot be read.
std::string ReadTranscriptFile(const std::string& APath);
// Writes a recording's file; EIdException "Cannot write …" when that fails.
void WriteTranscriptFile(const std::string& APath, const std::string& ABytes);

} // namespace hostrix
