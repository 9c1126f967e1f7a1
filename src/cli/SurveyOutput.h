// What hostrix-cli tells about a whole survey after its last query: --summary and --report.
#pragma once

#include "cli/CliOptions.h"
#include "cli/QueryWorker.h"
#include "report/SurveySummary.h"

#include <ctime>
#include <string>
#include <vector>

namespace hostrix {

// The facts of one query that the summary and the report use; `AHost` as given.
TSurveyHost SurveyHostOf(const std::string& AHost, const TQueryResult& AResult);

// Prints the summary (standard output, or standard error with --json) and writes the
// report that `AOptions` ask for, over the hosts done (`AHosts`, of AOptions.Hosts.size()).
// False, with one line on standard error, when the report could not be written.
bool WriteSurveyOutputs(const TCliOptions& AOptions, const std::vector<TSurveyHost>& AHosts,
                        std::time_t ANow = std::time(nullptr));

} // namespace hostrix
