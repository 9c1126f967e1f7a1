// The survey options of hostrix-cli: where the result lines go, resuming, reading earlier
// results instead of querying, pace, retries, request headers, CSV, shards by hash and the
// exit status for job runners.
#pragma once

#include "survey/HostSource.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace hostrix {

struct TSurveyOptions
{
    std::string OutputFile;             // -o: the result lines go there; empty: standard output
    bool Resume = false;                // with -o: hosts already in OutputFile are not asked
    std::vector<std::string> FromFiles; // --from: earlier results read instead of querying
    std::string CompareFile;            // --compare OLD
    double Rate = 0;                    // --rate: query starts a second at most; 0: no limit
    int Retries = 0;                    // --retries
    // -H: extra request header lines, checked, as "Name: value".
    std::vector<std::pair<std::string, std::string>> Headers;
    std::optional<std::string> UserAgent; // -A; none: the window's
    bool Csv = false;
    TShardBy ShardBy = sbHash;
    bool SurveyExit = false; // --survey-exit
    // Standard input is no terminal, so that it may carry the host list.
    bool StdinIsList = false;
    // No HOST and no -f were given: the hosts are read from standard input.
    bool HostsFromStdin = false;
};

// Texts kept as given until they are checked.
struct TSurveyGivenTexts
{
    std::vector<std::string> Headers;
    std::string ShardBy;
};

// Declares the survey options on `AApp`.
void AddSurveyOptions(CLI::App& AApp, TSurveyOptions& AOptions, TSurveyGivenTexts& AGiven);

// `AText` as a request header line "Name: value": the name a token (RFC 9110 section 5.6.2)
// and neither Host nor Content-Length, nothing in it CR, LF or NUL. Gives what is wrong, or
// an empty text.
std::string SplitHeaderLine(const std::string& AText, std::pair<std::string, std::string>& AHeader);

// That the -o file `AOutput` is none of the files the run reads (`AInputs`: the host list,
// --from, --compare), which writing it would destroy. Raises ECliUsage.
void CheckOutputFile(const std::string& AOutput, const std::vector<std::string>& AInputs);

// Checks what the survey options ask together (raises ECliUsage): -o, --resume, --from,
// --compare, --csv and the headers. `AJson` and `AReportFile` are the other options'.
void CheckSurveyOptions(TSurveyOptions& AOptions, const TSurveyGivenTexts& AGiven, bool AJson,
                        bool ASummary, const std::string& AReportFile, bool AHostsGiven);

} // namespace hostrix
