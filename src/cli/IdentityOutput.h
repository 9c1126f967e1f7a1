// How hostrix-cli shows a host's identification: one indented line, or the "identity" object.
#pragma once

#include "identify/IdServerIdentifier.h"

#include <nlohmann/json.hpp>
#include <string>

namespace hostrix {

// "  behaves like: nginx (0.93), Server header agrees" (or "disagrees: claims X", "absent",
// "unverified"), a front with its origin "varnish (0.95) in front of gunicorn (0.88)", a
// family "go-net-http (0.97): caddy or another Go server", or "  behaves like: unknown"; with
// its line end.
std::string FormatIdentityLine(const TIdServerIdentity& AIdentity);

// {"product", "confidence", "server_header", "candidates": [{"product", "score"}…],
// "members" (a family's, only for a family), "origin": null or {"product", "confidence",
// "candidates", "members"}, "probes", "elapsed_ms"}; "product" is "unknown" below the threshold.
nlohmann::ordered_json IdentityJson(const TIdServerIdentity& AIdentity);

} // namespace hostrix
