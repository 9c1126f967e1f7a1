// Earlier surveys' JSON lines read back, joined, and compared.
#include "report/SurveyLines.h"

#include "core/IdGlobal.h"
#include "report/ReportTestTimes.h"
#include "report/SurveyAccumulator.h"
#include "report/SurveyCompare.h"
#include "report/SurveyReport.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using nlohmann::ordered_json;

using reporttest::Now;

// A line as hostrix-cli --json writes it.
std::string JsonLine(const std::string& AHost, const char* AServer, int AStatus,
                     const char* AProduct = nullptr, const char* ACertSha = nullptr)
{
    ordered_json line;
    line["host"] = AHost;
    line["url"] = "http://" + AHost + "/";
    line["server"] = AServer == nullptr ? ordered_json(nullptr) : ordered_json(AServer);
    line["status"] = AStatus < 0 ? ordered_json(nullptr) : ordered_json(AStatus);
    line["error"] =
        AStatus < 0
            ? ordered_json({{"class", "EIdConnectException"}, {"message", "Socket Error # 10061"}})
            : ordered_json(nullptr);
    ordered_json hop = {{"url", line["url"]},
                        {"status", AStatus},
                        {"server", line["server"]},
                        {"location", nullptr}};
    if (ACertSha != nullptr) {
        hop["tls"] = {{"subject", "CN=h\\2Cx\\C3\\A9,O=Example"},
                      {"not_after", "2027-01-13T00:00:00Z"},
                      {"sha256", ACertSha}};
    }
    line["elapsed_ms"] = 2.5;
    line["hops"] = AStatus < 0 ? ordered_json::array() : ordered_json::array({hop});
    if (AProduct != nullptr) {
        line["identity"] = {
            {"product", AProduct}, {"confidence", 0.9}, {"server_header", "disagrees"}};
    }
    return line.dump() + "\n";
}

class SurveyLinesTest : public ::testing::Test
{
protected:
    std::string Write(const std::string& AName, const std::string& AText)
    {
        const std::string file = (FFolder.Path() / AName).string();
        std::ofstream(file) << AText;
        return file;
    }

    test::TempFolder FFolder{"hostrix-lines"};
};

TEST_F(SurveyLinesTest, ReadsEveryFieldTheFiguresUse)
{
    TSurveyHost host;
    std::string problem;
    ASSERT_TRUE(SurveyHostOfJsonLine(JsonLine("a:1", "nginx/1.22.1", 200, "apache_httpd", "ab12"),
                                     host, problem))
        << problem;
    EXPECT_EQ(host.Host, "a:1");
    EXPECT_EQ(host.Url, "http://a:1/");
    EXPECT_TRUE(host.Answered);
    EXPECT_EQ(host.Server, "nginx/1.22.1");
    EXPECT_EQ(host.Status, 200);
    EXPECT_DOUBLE_EQ(host.ElapsedMs, 2.5);
    EXPECT_TRUE(host.Identified);
    EXPECT_EQ(host.Behaviour, "apache_httpd");
    EXPECT_DOUBLE_EQ(host.Confidence, 0.9);
    EXPECT_TRUE(host.ServerDisagrees);
    EXPECT_TRUE(host.Tls);
    EXPECT_EQ(host.CertNotAfter, 1'799'798'400);
    EXPECT_EQ(host.CertName, "h,xé");
    EXPECT_EQ(host.CertFingerprint, "ab12");

    ASSERT_TRUE(SurveyHostOfJsonLine(JsonLine("b:1", nullptr, -1), host, problem));
    EXPECT_FALSE(host.Answered);
    EXPECT_EQ(host.Status, -1);
    EXPECT_EQ(host.ErrorClass, "EIdConnectException");
    EXPECT_FALSE(host.Tls);
}

TEST_F(SurveyLinesTest, RefusesLinesThatAreNoSurveyLine)
{
    struct Case
    {
        const char* Line;
        const char* Problem;
    };
    const Case cases[] = {
        {"{\"host\":", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"{\"url\":\"http://a/\"}", "no \"host\" text"},
        {"{\"host\":\"a\",\"server\":5}", "\"server\" is not a text"},
        {"{\"host\":\"a\",\"elapsed_ms\":\"x\"}", "\"elapsed_ms\" is not a number"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        TSurveyHost host;
        std::string problem;
        EXPECT_FALSE(SurveyHostOfJsonLine(c.Line, host, problem));
        EXPECT_EQ(problem, c.Problem);
    }
    // A bad line feeds nothing, and the message names the file and line.
    const std::string file = Write("bad.jsonl", JsonLine("a", "x", 200) + "\nnot json\n");
    std::size_t fed = 0;
    EXPECT_EQ(ReadSurveyLines({file}, [&](const TSurveyHost&, const std::string&) { ++fed; }),
              "'" + file + "' line 3: not a JSON object");
    EXPECT_EQ(fed, 0u);
    EXPECT_NE(
        ReadSurveyLines({Write("x", "") + ".missing"}, [](auto&, auto&) {}).find("cannot read"),
        std::string::npos);
}

TEST_F(SurveyLinesTest, AHostTwiceCountsByItsLastLineAcrossFilesAndStandardInput)
{
    const std::string first =
        Write("1.jsonl", JsonLine("a", "old", 200) + JsonLine("b", "nginx", 200) + "\n");
    const std::string second = Write("2.jsonl", JsonLine("c", "lighttpd", 200));
    std::FILE* input = std::tmpfile();
    const std::string piped = JsonLine("a", "new", 404) + JsonLine("b", "apache", 200);
    std::fwrite(piped.data(), 1, piped.size(), input);
    std::rewind(input);
    std::vector<std::string> seen;
    ASSERT_EQ(ReadSurveyLines(
                  {first, "-", second},
                  [&](const TSurveyHost& AHost, const std::string& ALine) {
                      seen.push_back(AHost.Host + "=" + AHost.Server);
                      EXPECT_EQ(ALine.front(), '{');
                  },
                  input),
              "");
    std::fclose(input);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=new", "b=apache", "c=lighttpd"}));
}

TEST_F(SurveyLinesTest, JoinedShardsGiveTheSummaryAndReportOfTheWholeSurvey)
{
    std::string whole;
    std::string shards[3];
    for (int i = 0; i < 90; ++i) {
        const std::string host =
            "127.0.0." + std::to_string(i % 30 + 1) + ":" + std::to_string(8000 + i);
        const char* servers[] = {"nginx/1.22.1", "Apache/2.4.62", "lighttpd/1.4.69"};
        const std::string line =
            i % 9 == 0 ? JsonLine(host, nullptr, -1)
                       : JsonLine(host, servers[i % 3], 200, i % 4 == 0 ? "nginx" : nullptr,
                                  i % 5 == 0 ? "ff" : nullptr);
        whole += line;
        shards[Fnv1a64(host) % 3] += line;
    }
    const auto tallyOf = [&](const std::vector<std::string>& AFiles) {
        TSurveyAccumulator tally(Now);
        EXPECT_EQ(ReadSurveyLines(AFiles, [&](const TSurveyHost& AHost,
                                              const std::string&) { tally.Add(AHost); }),
                  "");
        return tally;
    };
    const TSurveyAccumulator unsharded = tallyOf({Write("all.jsonl", whole)});
    const TSurveyAccumulator joined = tallyOf(
        {Write("s2.jsonl", shards[2]), Write("s0.jsonl", shards[0]), Write("s1.jsonl", shards[1])});
    EXPECT_EQ(FormatSurveySummary(joined, 90), FormatSurveySummary(unsharded, 90));
    EXPECT_NE(FormatSurveySummary(joined, 90).find("Survey of 90 hosts: 80 answered, 10 failed"),
              std::string::npos);
    // The page differs only in the order of its rows within each part.
    const auto figuresOf = [](const std::string& APage) {
        return APage.substr(0, APage.find("<h2>Hosts</h2>"));
    };
    EXPECT_EQ(figuresOf(SurveyReportHtml(joined, 90)), figuresOf(SurveyReportHtml(unsharded, 90)));
}

TEST(Fnv1a64, MatchesThePublishedVectors)
{
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST_F(SurveyLinesTest, CompareTellsChangedNewAndGoneHosts)
{
    const std::string old =
        Write("old.jsonl",
              JsonLine("same", "nginx/1.22.1", 200) + JsonLine("server", "nginx/1.22.1", 200) +
                  JsonLine("status", "nginx", 200) + JsonLine("product", "nginx", 200, "nginx") +
                  JsonLine("cert", "nginx", 200, nullptr, "aa") + JsonLine("gone", "x", 200));
    TSurveyComparer comparer;
    ASSERT_EQ(comparer.Load(old), "");
    const std::string now =
        JsonLine("same", "nginx/1.22.1", 200) + JsonLine("server", "nginx/1.24.0", 200) +
        JsonLine("status", "nginx", 404) + JsonLine("product", "nginx", 200, "caddy") +
        JsonLine("cert", "nginx", 200, nullptr, "bb") + JsonLine("fresh", "y", 200);
    ASSERT_EQ(
        ReadSurveyLines({Write("now.jsonl", now)},
                        [&](const TSurveyHost& AHost, const std::string&) { comparer.Add(AHost); }),
        "");
    TSurveyChanges changes;
    ASSERT_EQ(comparer.Finish(changes), "");
    EXPECT_EQ(changes.Changed, 4u);
    EXPECT_EQ(changes.New, 1u);
    EXPECT_EQ(changes.Gone, 1u);
    EXPECT_EQ(changes.Unchanged, 1u);
    EXPECT_EQ(FormatSurveyChanges(changes),
              "\nChanges since " + old +
                  ": 4 changed, 1 new, 1 gone, 1 unchanged\n"
                  "  changed  server   Server nginx/1.22.1 → nginx/1.24.0\n"
                  "  changed  status   status 200 → 404\n"
                  "  changed  product  product nginx → caddy\n"
                  "  changed  cert     certificate CN=h,xé until 2027-01-13 (another key) → "
                  "CN=h,xé until 2027-01-13\n"
                  "  new      fresh\n"
                  "  gone     gone\n");
    // A bound on the listed changes still counts them all.
    TSurveyComparer short_(2);
    ASSERT_EQ(short_.Load(old), "");
    ReadSurveyLines({Write("now2.jsonl", now)},
                    [&](const TSurveyHost& AHost, const std::string&) { short_.Add(AHost); });
    ASSERT_EQ(short_.Finish(changes), "");
    EXPECT_EQ(changes.Listed.size(), 2u);
    EXPECT_EQ(changes.LeftOut, 4u);
    EXPECT_NE(FormatSurveyChanges(changes).find("  (4 more)\n"), std::string::npos);
}

} // namespace
} // namespace hostrix
