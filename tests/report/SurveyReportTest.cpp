// The HTML page of a survey, checked by a strict HTML parser, and the check of its file name.
#include "report/SurveyReport.h"

#include "core/Files.h"
#include "report/ReportTestTimes.h"
#include "support/JsonLines.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using reporttest::Day;
using reporttest::Now;
const std::string Hostile = "<script>alert(1)</script>";
const std::string Breakout = "\"><img src=x onerror=alert(2)>";

using test::ReadFile;
using test::TempFolder;

TSurveyHost Host(const std::string& AName, const std::string& AServer, std::int32_t AStatus)
{
    TSurveyHost host;
    host.Host = AName;
    host.Url = "http://" + AName;
    host.Answered = AStatus >= 0;
    host.Server = AServer;
    host.Status = AStatus;
    host.ElapsedMs = 3.5;
    return host;
}

// Every field that came from outside carries markup, and a host disagrees.
std::vector<TSurveyHost> HostileSurvey()
{
    TSurveyHost a = Host("127.0.0.1:8001", "nginx/1.22.1", 200);
    TSurveyHost b = Host("127.0.0.1:8002" + Breakout, Hostile, 404);
    b.Url = "http://x/" + Breakout;
    b.ErrorClass = "EIdHTTPProtocolException";
    b.ErrorMessage = "HTTP/1.1 404 " + Breakout;
    b.Identified = true;
    b.Behaviour = "unknown" + Hostile;
    b.ServerDisagrees = true;
    b.Tls = true;
    b.CertNotAfter = Now - 2 * Day;
    b.CertName = Breakout;
    TSurveyHost c = Host("127.0.0.1:1", "", -1);
    c.ErrorClass = "EIdConnectException";
    c.ErrorMessage = "Socket Error # 10061\r\nConnection refused.";
    c.ElapsedMs = 25000;
    TSurveyHost d = Host("127.0.0.1:8004", "Apache/2.4.62 (Debian)", 200);
    d.Tls = true;
    d.CertNotAfter = Now + 200 * Day;
    return {a, b, c, d};
}

TEST(SurveyReport, PageParsesStrictlyLoadsNothingAndShowsHostileTextAsText)
{
    TempFolder folder("hostrix-report");
    const fs::path file = folder.Path() / "report.html";
    const std::vector<TSurveyHost> hosts = HostileSurvey();
    const std::string html = SurveyReportHtml(hosts, hosts.size(), Now);
    ASSERT_EQ(WriteFileAtomically(file.string(), html), "");
    const json page = test::CheckReportPage(file.string());
    EXPECT_EQ(page["errors"], json::array()) << page["errors"];
    // Products by Server value, by behaviour, failures, times, expiry.
    EXPECT_EQ(page["svg"], 5);
    EXPECT_EQ(page["figures"], 5);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    const std::string text = page["text"];
    EXPECT_NE(text.find(Hostile), std::string::npos);

    ASSERT_EQ(page["rows"].size(), hosts.size());
    // The disagreeing host first, then the others in input order, with the values as sent.
    const json& first = page["rows"][0];
    EXPECT_EQ(first[0], hosts[1].Host);
    EXPECT_EQ(first[1], hosts[1].Url);
    EXPECT_EQ(first[2], Hostile);
    EXPECT_EQ(first[3], "unknown" + Hostile + " (0.00)≠ Server");
    EXPECT_EQ(first[4], "404");
    EXPECT_EQ(first[5], "EIdHTTPProtocolException");
    EXPECT_EQ(first[6], "2027-01-13");
    EXPECT_EQ(page["rows"][1][0], hosts[0].Host);
    EXPECT_EQ(page["rows"][2][0], hosts[2].Host);
    EXPECT_EQ(page["rows"][3][0], hosts[3].Host);
    // The error message and certificate name sit in attributes, escaped there too.
    EXPECT_NE(html.find("title=\"HTTP/1.1 404 &quot;&gt;&lt;img src=x onerror=alert(2)&gt;\""),
              std::string::npos);
    EXPECT_NE(html.find("title=\"CN=&quot;&gt;&lt;img"), std::string::npos);
}

TEST(SurveyReport, EveryColumnSortsByItsRankAndEmptyCellsCarryNone)
{
    std::vector<TSurveyHost> hosts = {Host("b", "nginx/1.2", 200), Host("A", "", 404),
                                      Host("c", "Apache", 200), Host("d", "nginx/1.2", -1)};
    hosts[3].Tls = true;
    hosts[3].CertNotAfter = Now;
    TempFolder folder("hostrix-report");
    const fs::path file = folder.Path() / "r.html";
    ASSERT_EQ(WriteFileAtomically(file.string(), SurveyReportHtml(hosts, 4, Now)), "");
    const json page = test::CheckReportPage(file.string());
    ASSERT_EQ(page["row_attributes"].size(), 4u);
    std::vector<std::string> styles;
    for (const json& row : page["row_attributes"]) {
        styles.push_back(row.value("style", ""));
    }
    // Host compares without case; equal Server values share a rank; a row without a value
    // has no property and so takes the fallback rank that puts it last either way.
    EXPECT_EQ(styles[0], "--a:1;--b:1;--c:1;--e:0");
    EXPECT_EQ(styles[1], "--a:0;--b:0;--e:1");
    EXPECT_EQ(styles[2], "--a:2;--b:2;--c:0;--e:0");
    EXPECT_EQ(styles[3], "--a:3;--b:3;--c:1;--g:0");
    const std::string html = ReadFile(file);
    EXPECT_NE(html.find("#c1:checked~.b>.r{order:var(--c,1000000000)}"), std::string::npos);
    EXPECT_NE(html.find("#c2:checked~.b>.r{order:calc(-1*var(--c,-1000000000))}"),
              std::string::npos);
    // One set of radio buttons: the page's own order and two directions per column.
    std::size_t radios = 0;
    for (std::size_t at = html.find("type=\"radio\""); at != std::string::npos;
         at = html.find("type=\"radio\"", at + 1)) {
        ++radios;
    }
    EXPECT_EQ(radios, 15u);
}

TEST(SurveyReport, AnEmptySurveyStillMakesAWholePage)
{
    TempFolder folder("hostrix-report");
    const fs::path file = folder.Path() / "empty.html";
    ASSERT_EQ(WriteFileAtomically(file.string(), SurveyReportHtml({}, 3, Now)), "");
    const json page = test::CheckReportPage(file.string());
    EXPECT_EQ(page["errors"], json::array()) << page["errors"];
    EXPECT_EQ(page["svg"], 5);
    EXPECT_EQ(page["rows"].size(), 0u);
    EXPECT_NE(page["text"].get<std::string>().find("stopped after 0 of 3 hosts"),
              std::string::npos);
}

TEST(ReportFileProblem, RefusesFoldersAndMissingFolders)
{
    TempFolder folder("hostrix-report");
    EXPECT_EQ(ReportFileProblem((folder.Path() / "r.html").string()), "");
    EXPECT_NE(ReportFileProblem(folder.Path().string()).find("is a folder"), std::string::npos);
    EXPECT_NE(ReportFileProblem((folder.Path() / "missing" / "r.html").string()), "");
    std::ofstream(folder.Path() / "file") << "x";
    EXPECT_NE(ReportFileProblem((folder.Path() / "file" / "r.html").string()), "");
    EXPECT_EQ(ReportFileProblem(""), "no file name");
}

} // namespace
} // namespace hostrix
