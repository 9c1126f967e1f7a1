// The survey figures gathered one host at a time: bounded rows, order-free figures.
#include "report/SurveyAccumulator.h"

#include "core/Files.h"
#include "report/ReportTestTimes.h"
#include "report/SurveyReport.h"
#include "support/JsonLines.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using reporttest::Day;
using reporttest::Now;

std::vector<TSurveyHost> Survey(std::size_t ACount)
{
    static const char* const Servers[] = {"nginx/1.22.1", "Apache/2.4.62", "", "lighttpd/1.4.69"};
    std::vector<TSurveyHost> hosts;
    for (std::size_t i = 0; i < ACount; ++i) {
        TSurveyHost host;
        host.Host = "127.0.0." + std::to_string(i % 250 + 1) + ":" + std::to_string(8000 + i);
        host.Url = "http://" + host.Host;
        host.ElapsedMs = static_cast<double>(i % 37) * 1.7;
        if (i % 5 == 4) {
            host.ErrorClass = i % 2 ? "EIdConnectException" : "EIdReadTimeout";
        } else {
            host.Answered = true;
            host.Status = 200;
            host.Server = Servers[i % 4];
        }
        host.Identified = i % 3 == 0;
        host.Behaviour = host.Identified ? "nginx" : "";
        host.ServerDisagrees = host.Identified && i % 4 == 1;
        if (i % 7 == 0) {
            host.Tls = true;
            host.CertNotAfter = Now + static_cast<std::time_t>(i % 90) * Day - 40 * Day;
            host.CertName = "localhost";
        }
        hosts.push_back(host);
    }
    return hosts;
}

std::vector<std::string> HostsOf(const std::vector<TSurveyHost>& AHosts)
{
    std::vector<std::string> names;
    for (const TSurveyHost& host : AHosts) {
        names.push_back(host.Host);
    }
    return names;
}

TEST(SurveyAccumulator, KeepsDisagreeingRowsFirstThenTheOthersUpToTheBound)
{
    struct Case
    {
        const char* Name;
        std::vector<bool> Disagrees; // per host, in the order fed
        std::size_t Bound;
        std::vector<std::string> Rows;
    };
    const Case cases[] = {
        {"all fit", {false, true, false}, 5, {"h1", "h0", "h2"}},
        {"others cut", {false, false, true, false}, 2, {"h2", "h0"}},
        {"a late disagreeing host pushes out an other",
         {false, false, false, true},
         3,
         {"h3", "h0", "h1"}},
        {"disagreeing alone fill it", {true, true, true, false}, 2, {"h0", "h1"}},
        {"no rows", {false, true}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSurveyAccumulator tally(Now, c.Bound);
        for (std::size_t i = 0; i < c.Disagrees.size(); ++i) {
            TSurveyHost host;
            host.Host = "h" + std::to_string(i);
            host.ServerDisagrees = c.Disagrees[i];
            tally.Add(host);
        }
        EXPECT_EQ(HostsOf(tally.Rows()), c.Rows);
        EXPECT_EQ(tally.RowsLeftOut(), c.Disagrees.size() - c.Rows.size());
    }
}

TEST(SurveyAccumulator, FiguresAndSummaryDoNotDependOnTheOrderOfTheHosts)
{
    std::vector<TSurveyHost> hosts = Survey(400);
    TSurveyAccumulator inOrder(Now, 0);
    for (const TSurveyHost& host : hosts) {
        inOrder.Add(host);
    }
    std::shuffle(hosts.begin(), hosts.end(), std::mt19937(7));
    TSurveyAccumulator shuffled(Now, 0);
    for (const TSurveyHost& host : hosts) {
        shuffled.Add(host);
    }
    const std::string summary = FormatSurveySummary(inOrder, 400);
    EXPECT_NE(summary.find("expire within 30 days or expired"), std::string::npos);
    EXPECT_EQ(summary, FormatSurveySummary(shuffled, 400));
    EXPECT_EQ(inOrder.TimeBins(), shuffled.TimeBins());
    EXPECT_EQ(inOrder.CertEnds(), shuffled.CertEnds());
}

TEST(SurveyAccumulator, GroupsPastTheLimitOfNamesAreCountedAsOthers)
{
    TGroupCounter counter(2);
    for (const char* name : {"a", "b", "a", "c", "d", "b"}) {
        counter.Add(name);
    }
    const std::vector<TSurveyCount> groups = counter.Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].Name, "a");
    EXPECT_EQ(groups[0].Count, 2u);
    EXPECT_EQ(counter.Unlisted(), 2u);
    EXPECT_EQ(counter.Total(), 6u);
    EXPECT_EQ(OthersName(0, 2), "(0 others and more)");
}

TEST(SurveyAccumulator, ReportOfABoundedTallySaysHowManyRowsItLeftOut)
{
    const std::vector<TSurveyHost> hosts = Survey(60);
    TSurveyAccumulator tally(Now, 25);
    for (const TSurveyHost& host : hosts) {
        tally.Add(host);
    }
    test::TempFolder folder("hostrix-tally");
    const std::string file = (folder.Path() / "report.html").string();
    ASSERT_EQ(WriteFileAtomically(file, SurveyReportHtml(tally, hosts.size())), "");
    const nlohmann::json page = test::CheckReportPage(file);
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page["errors"];
    EXPECT_EQ(page["rows"].size(), 25u);
    EXPECT_NE(page["text"].get<std::string>().find("The table shows 25 hosts (those whose Server "
                                                   "header disagrees first); 35 more are left out"),
              std::string::npos);
    // The figures still count every host.
    EXPECT_NE(page["text"].get<std::string>().find("60queried"), std::string::npos);
}

} // namespace
} // namespace hostrix
