// What hostrix-cli tells about a whole survey after its last query: --summary and --report,
// with the changes since --compare OLD.
#pragma once

#include "cli/CliOptions.h"
#include "cli/QueryWorker.h"
#include "report/SurveyAccumulator.h"
#include "report/SurveyCompare.h"
#include "report/SurveySummary.h"

#include <cstddef>
#include <string>

namespace hostrix {

// The facts of one query that the summary and the report use; `AHost` as given.
TSurveyHost SurveyHostOf(const std::string& AHost, const TQueryResult& AResult);

// Prints the summary (standard output, or standard error when the JSON lines go to standard
// output) and writes the report that `AOptions` ask for, over the hosts fed to `ATally` (of
// `AListed` hosts given), with `AChanges` when there are. False, with one line on standard
// error, when the report could not be written.
bool WriteSurveyOutputs(const TCliOptions& AOptions, const TSurveyAccumulator& ATally,
                        std::size_t AListed, const TSurveyChanges* AChanges = nullptr);

} // namespace hostrix
