// The survey as one self-contained HTML page: figures as inline SVG charts and a table of
// every host that sorts without scripts.
#pragma once

#include "report/SurveySummary.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace hostrix {

// The page for `AHosts` (of `AListed` hosts given), made at `ANow`. It loads nothing and
// runs nothing: inline CSS, one inline SVG per chart (products by Server value, products by
// behaviour, failures by class, query times, certificate expiry), then the table of hosts,
// those whose Server value disagrees with their behaviour first, then the others in input
// order. Every text that came from outside is escaped.
std::string SurveyReportHtml(const std::vector<TSurveyHost>& AHosts, std::size_t AListed,
                             std::time_t ANow);

class TSurveyAccumulator;
struct TSurveyChanges;

// The page of the hosts fed to `ATally`: its figures, and the host rows it kept (a line
// above the table says how many were left out). With `AChanges`, a section tells the
// changes since an earlier survey.
std::string SurveyReportHtml(const TSurveyAccumulator& ATally, std::size_t AListed,
                             const TSurveyChanges* AChanges = nullptr);

// Why `AFile` cannot be written as a report (its folder is missing or not writable, or it
// names a folder); empty when it can.
std::string ReportFileProblem(const std::string& AFile);

} // namespace hostrix
