// How hostrix-cli prints the result of one query: the window's lines, or one JSON object.
#pragma once

#include "cli/QueryWorker.h"

#include <ctime>
#include <string>

namespace hostrix {

// The lines that the window shows after the query, then with `AChain` one indented line per
// hop, each hop that ran TLS followed by a line with its certificate's facts (days until it
// expires counted from `ANow`); each line ends with "\n".
std::string FormatQueryText(const TQueryResult& AResult, bool AChain,
                            std::time_t ANow = std::time(nullptr));
// One JSON object and "\n": "host" is `AHost` as given, "url" the URL queried.
std::string FormatQueryJson(const std::string& AHost, const TQueryResult& AResult);

} // namespace hostrix
