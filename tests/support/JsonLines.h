// JSON that the programs under test and their checkers print, read back for tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hostrix::test {

// Every line of `text` parsed as one JSON object; a line that is not one is a test failure.
std::vector<nlohmann::json> JsonLines(const std::string& text);

// What tests/report/check_report.py says about the HTML page in the file `path`; a run that
// fails or prints no JSON is a test failure (and gives an empty object).
nlohmann::json CheckReportPage(const std::string& path);

} // namespace hostrix::test
