// CSV rows of a survey, read back by Python's csv module.
#include "report/SurveyCsv.h"

#include "support/TempFolder.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hostrix {
namespace {

// The rows of `AFile` as Python's csv reader sees them.
nlohmann::json ParsedByPython(const std::string& AFile)
{
    const std::string command = "python3 -c 'import csv, json, sys; "
                                "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\", "
                                "encoding=\"utf-8\")))))' '" +
                                AFile + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return nlohmann::json::array();
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << output;
    return nlohmann::json::parse(output, nullptr, false);
}

TEST(SurveyCsv, FieldsAreQuotedOnlyWhenTheyNeedIt)
{
    struct Case
    {
        const char* Input;
        const char* Expected;
    };
    const Case cases[] = {{"nginx/1.22.1 (Debian)", "nginx/1.22.1 (Debian)"},
                          {"a,b", "\"a,b\""},
                          {"say \"hi\"", "\"say \"\"hi\"\"\""},
                          {"two\r\nlines", "\"two\r\nlines\""},
                          {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Input);
        EXPECT_EQ(CsvField(c.Input), c.Expected);
    }
}

TEST(SurveyCsv, RowsOfHostileValuesReadBackAsTheyCame)
{
    TSurveyHost plain;
    plain.Host = "127.0.0.1:8080";
    plain.Url = "http://127.0.0.1:8080/";
    plain.Answered = true;
    plain.Status = 200;
    plain.Server = "nginx/1.22.1";
    plain.ElapsedMs = 1.23456;
    TSurveyHost hostile;
    hostile.Host = "127.0.0.1:1";
    hostile.Url = "http://127.0.0.1:1/";
    hostile.Server = "a,\"b\"\r\nc\x01 ünï " + std::string("\xFF");
    hostile.ErrorClass = "EIdConnectException";
    hostile.ErrorMessage = "Socket Error # 10061\r\nConnection refused.";
    hostile.Identified = true;
    hostile.Behaviour = "nginx";
    hostile.Confidence = 0.8764;
    hostile.Tls = true;
    hostile.CertNotAfter = 1'800'000'000;
    test::TempFolder folder("hostrix-csv");
    const std::string file = (folder.Path() / "survey.csv").string();
    std::ofstream(file) << SurveyCsvHeader() << SurveyCsvRow(plain) << SurveyCsvRow(hostile);
    const nlohmann::json rows = ParsedByPython(file);
    const nlohmann::json expected = {
        {"host", "url", "status", "server", "error_class", "reason", "product", "confidence",
         "tls_not_after", "elapsed_ms"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/", "200", "nginx/1.22.1", "", "", "", "", "",
         "1.235"},
        {"127.0.0.1:1", "http://127.0.0.1:1/", "", "a,\"b\"  c\xEF\xBF\xBD ünï \xEF\xBF\xBD",
         "EIdConnectException", "Socket Error # 10061  Connection refused.", "nginx", "0.876",
         "2027-01-15T08:00:00Z", "0.000"}};
    EXPECT_EQ(rows, expected);
}

} // namespace
} // namespace hostrix
