#include "support/JsonLines.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

namespace hostrix::test {

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        try {
            objects.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
        }
    }
    return objects;
}

nlohmann::json CheckReportPage(const std::string& path)
{
    const std::string command =
        std::string("python3 '") + HOSTRIX_REPORT_CHECKER + "' '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return nlohmann::json::object();
    }
    std::string output;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    try {
        return nlohmann::json::parse(output);
    } catch (const nlohmann::json::exception&) {
        ADD_FAILURE() << "the checker printed no JSON: " << output.substr(0, 500);
        return nlohmann::json::object();
    }
}

} // namespace hostrix::test
