// The JSON lines of earlier surveys (hostrix-cli --json) read back: one host per line, a host
// that appears more than once counted by its last line.
#pragma once

#include "report/SurveySummary.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hostrix {

// The survey facts of one JSON line; false, with why in `AProblem`, when it is not a line of
// a survey (no JSON object, no "host" text, a field of the wrong type).
bool SurveyHostOfJsonLine(std::string_view ALine, TSurveyHost& AHost, std::string& AProblem);

// The common name in an RFC 2253 subject text ("CN=localhost,O=Example" → "localhost"): the
// first CN, escapes undone, control characters as '?'; empty when it has none.
std::string CommonNameOfSubject(std::string_view ASubject);

// Reads the JSON lines of `AFiles` in order ("-": `AStdin`, read once) and calls `AEach`
// with each host's last line, in the order of those lines; blank lines are skipped. Every
// line is checked before the first call, so that a bad line feeds nothing. Keeps 16 bytes
// per line while it reads (hosts are told apart by Fnv1a64 of their text). Gives why it
// failed ("FILE line N: ..."), or empty.
std::string ReadSurveyLines(
    const std::vector<std::string>& AFiles,
    const std::function<void(const TSurveyHost& AHost, const std::string& ALine)>& AEach,
    std::FILE* AStdin = stdin);

} // namespace hostrix
