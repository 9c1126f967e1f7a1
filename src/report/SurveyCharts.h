// The report's charts as inline SVG: bars per group, query times, certificate end dates.
#pragma once

#include "report/MarkupWriter.h"
#include "report/SurveyAccumulator.h"

#include <cstddef>
#include <string>
#include <vector>

namespace hostrix {

// Horizontal bars, one per group (at most 15, further ones and `AUnlisted` hosts folded into
// one), their length the share of `ATotal`; `AClass` colours them, `AEmpty` stands alone
// when there is no group.
void WriteBarChart(TMarkupWriter& AOut, const std::string& ALabel,
                   const std::vector<TSurveyCount>& AGroups, std::size_t AUnlisted,
                   std::size_t ATotal, const char* AClass, const std::string& AEmpty);

// Query times in the bins of QueryTimeEdges, from the first bin that holds a query to the
// last.
void WriteTimeHistogram(TMarkupWriter& AOut, const TSurveyAccumulator& ATally);

// Certificate end dates on a time axis: columns of certificates, red when expired, amber
// within 30 days, green later; lines mark today and today + 30 days.
void WriteExpiryTimeline(TMarkupWriter& AOut, const TSurveyAccumulator& ATally);

} // namespace hostrix
