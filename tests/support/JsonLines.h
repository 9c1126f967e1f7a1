// Output of one JSON object per line, read back for tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hostrix::test {

// Every line of `text` parsed as one JSON object; a line that is not one is a test failure.
std::vector<nlohmann::json> JsonLines(const std::string& text);

} // namespace hostrix::test
