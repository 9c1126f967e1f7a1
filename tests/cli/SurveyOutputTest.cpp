// hostrix-cli --summary and --report over a survey of loopback servers: the summary and the
// page must tell the same counts as the JSON lines of the same run.
#include "support/ChildProcess.h"
#include "support/JsonLines.h"
#include "support/Loopback.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/TlsNginx.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::PeerConfig;
using test::ScriptedPeer;
using test::ScriptedServer;
using test::TestCertificates;
using test::TlsNginx;

// Sent as a Server header value: the page has to show it as text and must not contain it as
// markup.
const std::string Hostile = "<script>alert(1)</script>";

using test::ReadFile;
using test::TempFolder;

using CliRun = test::ChildRun;
using test::JsonLines;

// Runs hostrix-cli, killed after 90 s. Once `AInterruptWhen` says true of the standard
// output so far, it gets one SIGINT.
CliRun RunSurvey(const std::vector<std::string>& AArgs,
                 const std::function<bool(const std::string&)>& AInterruptWhen = {})
{
    return test::RunProgram(HOSTRIX_CLI_PATH, AArgs, {.onOut = AInterruptWhen, .limit = 90s});
}

// The groups of one summary table: the lines after the heading that starts with
// `AHeading`, up to the first line that does not start with two blanks; name → count.
std::map<std::string, int> SummaryTable(const std::string& ASummary, const std::string& AHeading)
{
    std::map<std::string, int> groups;
    // The newline in front makes the heading match only at the start of a line. The very first
    // line of the summary can therefore not be found this way.
    const std::size_t heading = ASummary.find("\n" + AHeading);
    if (heading == std::string::npos) {
        ADD_FAILURE() << "no '" << AHeading << "' in\n" << ASummary;
        return groups;
    }
    // Searching from heading + 1 steps over the newline that was just matched and finds the one
    // that ends the heading line; the table starts right after it.
    std::istringstream lines(ASummary.substr(ASummary.find('\n', heading + 1) + 1));
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
        std::istringstream words(line);
        std::string name;
        int count = 0;
        // The name is read up to the first blank and must be followed by a number. A line that
        // does not fit this is passed over and does not end the table.
        if (words >> name >> count) {
            groups[name] = count;
        }
    }
    return groups;
}

// The product token of a Server value as the summary groups it, "(none)" for none.
std::string ProductOf(const json& AServer)
{
    // A null Server value has no text to cut, and the conversion to a string below would throw on
    // it.
    if (AServer.is_null()) {
        return "(none)";
    }
    const std::string server = AServer;
    // Cuts at the first slash, blank or tab: "nginx/1.22.1" gives "nginx". A value with none of
    // them is kept whole, as substr then gets npos.
    return server.substr(0, server.find_first_of("/ \t"));
}

TEST(SurveyOutput, SummaryAndReportTellTheCountsOfTheJsonLines)
{
    REQUIRE_WEB_SERVERS();
    const test::WebServers servers;
    ASSERT_TRUE(servers.Running()) << servers.Error();
    // Answers a valid reply whose Server value is markup, then closes the connection.
    ScriptedServer hostile([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: " + Hostile + "\r\nContent-Length: 0\r\n\r\n");
        peer.Close();
    });
    // Besides the real servers come the markup server, a path of the Python server that still has
    // to count as answered, and a free port where nothing listens, which is to be the one failure.
    std::vector<std::string> hosts = servers.Hosts();
    hosts.insert(hosts.end(), {hostile.HostPort(), servers.Python().HostPort() + "/missing",
                               test::LoopbackHost(test::FreeLoopbackPort())});
    TempFolder folder("hostrix-survey");
    const fs::path report = folder.Path() / "survey.html";
    std::vector<std::string> args = {"--json",        "--summary",  "--report",
                                     report.string(), "--identify", "--probe-timeout",
                                     "1000",          "-j",         "3"};
    args.insert(args.end(), hosts.begin(), hosts.end());
    const CliRun run = RunSurvey(args);
    EXPECT_EQ(run.exitCode, 1) << run.err; // the closed port shows the error line

    // Standard output holds only the JSON lines; the summary is on standard error.
    const std::vector<json> lines = JsonLines(run.out);
    // One line for each host, the failed one included. The test stops here otherwise, since the
    // counts below rest on it.
    ASSERT_EQ(lines.size(), hosts.size()) << run.out;
    int answered = 0;
    std::map<std::string, int> products;
    std::map<std::string, int> failures;
    std::map<std::string, int> behaviours;
    int disagreeing = 0;
    for (const json& line : lines) {
        // A host counts as answered when it has at least one hop. One without hops must carry an
        // error class, as get would throw on a null.
        if (!line["hops"].empty()) {
            ++answered;
            ++products[ProductOf(line["server"])];
        } else {
            ++failures[line["error"]["class"].get<std::string>()];
        }
        // Counted for failed hosts too, so the behaviour table adds up to all hosts, while the
        // product table covers only those that answered.
        ++behaviours[line["identity"]["product"].get<std::string>()];
        disagreeing += line["identity"]["server_header"] == "disagrees" ? 1 : 0;
    }
    const int failed = static_cast<int>(hosts.size()) - answered;
    EXPECT_EQ(failed, 1);
    // The product is cut at the first slash, which in this value is the one inside the closing
    // tag, so the "<" before it stays.
    EXPECT_EQ(products["<script>alert(1)<"], 1);
    // The Python server was asked twice, once as a listed host and once for the other path.
    EXPECT_EQ(products["SimpleHTTP"], 2);

    const std::string& summary = run.err;
    // Searching backwards from position 0 can match only at the start, so this says that standard
    // error begins with the survey line and nothing comes before it.
    EXPECT_EQ(summary.rfind("Survey of " + std::to_string(hosts.size()) +
                                " hosts: " + std::to_string(answered) + " answered, " +
                                std::to_string(failed) + " failed\n",
                            0),
              0u)
        << summary;
    // Whole maps are compared, so a group too many fails as surely as a missing one or a wrong
    // count.
    EXPECT_EQ(SummaryTable(summary, "Server products ("), products) << summary;
    EXPECT_EQ(SummaryTable(summary, "Failures by exception class ("), failures) << summary;
    EXPECT_EQ(SummaryTable(summary, "Products by behaviour ("), behaviours) << summary;
    // The noun follows the number: 1 host, but 0 hosts and 2 hosts.
    EXPECT_NE(
        summary.find("  Server header disagrees with behaviour: " + std::to_string(disagreeing) +
                     (disagreeing == 1 ? " host\n" : " hosts\n")),
        std::string::npos)
        << summary;

    // The page: well formed, a chart each, a row each, disagreeing hosts first.
    const json page = test::CheckReportPage(report.string());
    EXPECT_EQ(page["errors"], json::array()) << page["errors"];
    EXPECT_EQ(page["svg"], 5);
    // Must hold before the loop below, which reads one row for each host by its index.
    ASSERT_EQ(page["rows"].size(), hosts.size());
    std::vector<std::string> expectedOrder;
    // Two passes over the lines give the expected order: first the disagreeing hosts, then all
    // others, each group in the order of the JSON lines. With A agreeing, B disagreeing and C
    // agreeing the rows are B, A, C. Taking the order from the lines avoids any assumption about
    // which query ends first.
    for (const bool disagrees : {true, false}) {
        for (const json& line : lines) {
            if ((line["identity"]["server_header"] == "disagrees") == disagrees) {
                expectedOrder.push_back(line["host"]);
            }
        }
    }
    // Each line is taken in exactly one of the two passes, so expectedOrder has as many entries as
    // there are hosts.
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(expectedOrder[i]);
        const json& row = page["rows"][i];
        EXPECT_EQ(row[0], expectedOrder[i]);
        if (row[0] == hostile.HostPort()) {
            // Read back from the page, the cell has to give the full Server value again, not the
            // shortened product name.
            EXPECT_EQ(row[2], Hostile);
        }
    }
    const std::string html = ReadFile(report);
    // The raw text is searched as well: no script tag may appear anywhere in the page, and the
    // value has to be there in its escaped form.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Nothing but the report is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST(SurveyOutput, SummaryFollowsTheLinesAndAReportThatCannotBeWrittenStopsFirst)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Scripted/1.0\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = server.HostPort();
    TempFolder folder("hostrix-survey");
    const CliRun run = RunSurvey({"--summary", host});
    EXPECT_EQ(run.exitCode, 0);
    // Without --json the summary goes to standard output, after the lines and a blank line, and
    // standard error stays empty. With --json, as in the test above, it goes to standard error.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("\"" + host +
                                "\" HTTP szervere:\nScripted/1.0\n\n"
                                "Survey of 1 host: 1 answered, 0 failed\n",
                            0),
              0u)
        << run.out;
    // One connection for the run so far. The same count is checked again after the refused runs,
    // which shows that they did not reach the server.
    EXPECT_EQ(server.ConnectionCount(), 1);

    // A report into a missing folder, or over a folder, is wrong usage: no query runs.
    for (const fs::path& bad : {folder.Path() / "missing" / "r.html", folder.Path()}) {
        SCOPED_TRACE(bad.string());
        const CliRun refused = RunSurvey({"--report", bad.string(), host});
        // Wrong usage ends with 2, apart from the 1 of a survey in which a host failed.
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind("hostrix-cli: --report: ", 0), 0u) << refused.err;
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// Ctrl-C: the query in flight ends, and the summary and the page cover the hosts done.
TEST(SurveyOutput, AfterCtrlCSummaryAndReportCoverTheHostsDone)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        // Connections are numbered from 0: the first is answered, and each later one is held for
        // 30 s, well past the 3000 ms time-out given to the client.
        if (peer.Index() > 0) {
            peer.Pause(30s); // the client's read time-out ends this query
            return;
        }
        peer.Send("HTTP/1.1 200 OK\r\nServer: Scripted/1.0\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = server.HostPort();
    TempFolder folder("hostrix-survey");
    const fs::path report = folder.Path() / "stopped.html";
    const CliRun run =
        RunSurvey({"--summary", "--report", report.string(), "--timeout", "3000", host, host, host},
                  // Once the first host has answered and the second one's query is in flight.
                  [&server](const std::string& AOut) {
                      // Both conditions are needed. Output alone could bring the signal before the
                      // second query has connected, and the survey would then stop after one host
                      // instead of two.
                      return AOut.find("Scripted/1.0\n") != std::string::npos &&
                             server.ConnectionCount() >= 2;
                  });
    // 130 is the shell's convention for an end by SIGINT, 128 plus signal number 2.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    // The interrupted survey still waits for the second query, which runs into its time-out and
    // counts as failed. That makes two hosts done out of three.
    EXPECT_NE(run.out.find("\nSurvey stopped after 2 of 3 hosts: 1 answered, 1 failed\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  EIdReadTimeout  "), std::string::npos) << run.out;
    const json page = test::CheckReportPage(report.string());
    EXPECT_EQ(page["errors"], json::array()) << page["errors"];
    EXPECT_EQ(page["rows"].size(), 2u);
    EXPECT_NE(page["text"].get<std::string>().find("stopped after 2 of 3 hosts"),
              std::string::npos);
    // The third host was never connected to, although it is the same server.
    EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(SurveyOutput, ExpiredAndExpiringCertificatesAreListed)
{
    TlsNginx nginx;
    REQUIRE_NGINX(nginx);
    ASSERT_TRUE(TestCertificates::Get().Error.empty()) << TestCertificates::Get().Error;
    // Both URLs lead to the same nginx; the second port is the one expected to present an expired
    // certificate.
    const std::vector<std::string> hosts = {
        "https://localhost:" + std::to_string(nginx.TlsPort) + "/",
        "https://localhost:" + std::to_string(nginx.ExpiredPort) + "/"};
    TempFolder folder("hostrix-survey");
    const fs::path report = folder.Path() / "tls.html";
    const CliRun run = RunSurvey(
        {"--json", "--insecure", "--summary", "--report", report.string(), hosts[0], hosts[1]});
    // Zero although one certificate has expired: with --insecure both hosts count as answered.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    // From the JSON lines: which certificates end within 30 days of now (or have ended).
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> expiring;
    for (const json& line : lines) {
        // Checked first because the expiry date is read from this object just below.
        ASSERT_TRUE(line.contains("tls") && line["tls"].is_object()) << line;
        // Zeroed, since get_time sets only the fields that the format names. The text is in UTC,
        // so timegm turns it into seconds; mktime would apply the local time zone.
        std::tm parts{};
        std::istringstream(line["tls"]["not_after"].get<std::string>()) >>
            std::get_time(&parts, "%Y-%m-%dT%H:%M:%SZ");
        // A certificate that has ended gives a negative difference and so passes the same test:
        // one day past is -86400, far below 2592000.
        if (::timegm(&parts) - now < 30 * 86400) {
            expiring.push_back(line["host"]);
        }
    }
    // Makes sure of the set-up before the texts are checked: if the other certificate also came
    // within 30 days, the "1 expires" below would be the wrong expectation.
    ASSERT_EQ(expiring, std::vector<std::string>{hosts[1]});
    // The heading counts both TLS hosts, but the list under it holds only the one that needs
    // attention.
    EXPECT_NE(run.err.find("TLS certificates (2 hosts): 1 expires within 30 days or expired\n"
                           "  " +
                           hosts[1] + "  CN=localhost  "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" expired "), std::string::npos) << run.err;
    // The host whose certificate is in order must not be named anywhere in the summary.
    EXPECT_EQ(run.err.find(hosts[0]), std::string::npos) << run.err;

    const json page = test::CheckReportPage(report.string());
    EXPECT_EQ(page["errors"], json::array()) << page["errors"];
    ASSERT_EQ(page["rows"].size(), 2u);
    const std::string html = ReadFile(report);
    // The page marks the expired certificate with the same subject in a title text.
    EXPECT_NE(html.find("<span class=\"x\" title=\"CN=localhost, expired "), std::string::npos);
}

} // namespace
} // namespace hostrix
