// How hostrix-cli prints the result of one query: the window's lines, or one JSON object.
#pragma once

#include "cli/QueryWorker.h"

#include <ctime>
#include <string>

namespace hostrix {

// The lines that the window shows after the query, after the error line one indented line
// with the reason, then with `AChain` one indented line per
// hop, each hop that ran TLS followed by a line with its certificate's facts (days until it
// expires counted from `ANow`); each line ends with "\n".
std::string FormatQueryText(const TQueryResult& AResult, bool AChain,
                            std::time_t ANow = std::time(nullptr));
// One JSON object and "\n": "host" is `AHost` as given, "url" the URL queried, "error" null
// or the class, message and reason of the failure.
std::string FormatQueryJson(const std::string& AHost, const TQueryResult& AResult);
// The same line, always built as a JSON tree; FormatQueryJson writes a result without TLS
// facts and identity straight, which gives the same bytes.
std::string FormatQueryJsonTree(const std::string& AHost, const TQueryResult& AResult);

} // namespace hostrix
