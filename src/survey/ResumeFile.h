// The output file of an interrupted survey, read back so that a run with --resume asks only
// the hosts it does not hold yet and appends their lines.
#pragma once

#include "report/SurveySummary.h"
#include "survey/HostSource.h"

#include <functional>
#include <string>

namespace hostrix {

// Puts the Fnv1a64 of every "host" of the JSON lines of `AFile` into `ADone` and calls
// `AEach` with each host's last line. A file that does not exist holds no host. A last line
// cut short (no line feed: the disk filled, the machine stopped) is taken when it is a whole
// JSON line and ended, and cut off the file otherwise, so that the lines appended next start
// on a line of their own. Gives why it failed, or empty.
std::string ReadResumeFile(const std::string& AFile, TFingerprintSet& ADone,
                           const std::function<void(const TSurveyHost&)>& AEach);

} // namespace hostrix
