// The survey as CSV for spreadsheets and awk: a header row and one row per host.
#pragma once

#include "report/SurveySummary.h"

#include <string>
#include <string_view>
#include <vector>

namespace hostrix {

// `AText` as one CSV field (RFC 4180 section 2): enclosed in double quotes, its quotes
// doubled, when it holds a comma, a double quote, CR or LF; as it is otherwise.
std::string CsvField(std::string_view AText);

// The fields joined by commas, ended by a line feed (awk and spreadsheets read it alike).
std::string CsvRow(const std::vector<std::string>& AFields);

// "host,url,status,server,error_class,reason,product,confidence,tls_not_after,elapsed_ms":
// every column always, empty where a host has no value (no --identify, no TLS), so that the
// rows of several runs can be joined.
std::string SurveyCsvHeader();

// The row of one host. Texts from outside stay as they came as far as they are valid UTF-8;
// other bytes and control characters become U+FFFD, tabs and line breaks a space.
std::string SurveyCsvRow(const TSurveyHost& AHost);

} // namespace hostrix
