// The figures of a survey and the summary that shows them.
#include "report/SurveySummary.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace hostrix {
namespace {

constexpr std::time_t kNow = 1'800'000'000; // 2027-01-15 08:00 UTC
constexpr std::time_t kDay = 86400;

TSurveyHost Answered(const std::string& AHost, const std::string& AServer)
{
    TSurveyHost host;
    host.Host = AHost;
    host.Url = "http://" + AHost;
    host.Answered = true;
    host.Server = AServer;
    host.Status = 200;
    return host;
}

TSurveyHost Failed(const std::string& AHost, const std::string& AClass)
{
    TSurveyHost host;
    host.Host = AHost;
    host.Url = "http://" + AHost;
    host.ErrorClass = AClass;
    host.ErrorMessage = "Socket Error # 10061\r\nConnection refused.";
    return host;
}

TSurveyHost WithCertificate(TSurveyHost AHost, std::time_t ANotAfter)
{
    AHost.Tls = true;
    AHost.CertNotAfter = ANotAfter;
    AHost.CertName = AHost.Host;
    return AHost;
}

std::vector<std::string> Lines(const std::string& AText)
{
    std::vector<std::string> lines;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ServerProductOf, KeepsTheProductTokenWithoutVersion)
{
    struct Case
    {
        std::string server;
        std::string product;
    };
    const Case cases[] = {
        {"nginx/1.22.1 (Debian)", "nginx"},
        {"Apache/2.4.62 (Debian)", "Apache"},
        {"Microsoft-IIS/10.0", "Microsoft-IIS"},
        {"cloudflare", "cloudflare"},
        {"SimpleHTTP/0.6 Python/3.11.7", "SimpleHTTP"},
        {"lighttpd", "lighttpd"},
        {"  nginx", "nginx"},
        {"Apache (Unix)", "Apache"},
        {"nginx\t1.2", "nginx"},
        {"/1.0", ""},
        {"", ""},
        {" \t ", ""},
        {"<script>alert(1)</script>", "<script>alert(1)<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(ServerProductOf(c.server), c.product);
    }
}

TEST(SurveyFigures, CountsAnsweredFailedProductsAndExpiringCertificates)
{
    TSurveyHost liar = Answered("c", "Apache/2.4.62");
    liar.Identified = true;
    liar.Behaviour = "nginx";
    liar.ServerDisagrees = true;
    TSurveyHost honest = Answered("d", "nginx/1.22.1");
    honest.Identified = true;
    honest.Behaviour = "nginx";
    const std::vector<TSurveyHost> hosts = {
        Answered("a", "nginx/1.22.1 (Debian)"),
        Answered("b", ""),
        liar,
        honest,
        Failed("e", "EIdConnectException"),
        Failed("f", "EIdReadTimeout"),
        Failed("g", "EIdConnectException"),
        WithCertificate(Answered("h", "nginx"), kNow - 1),             // expired
        WithCertificate(Answered("i", "nginx"), kNow + 30 * kDay - 1), // soon
        WithCertificate(Answered("j", "nginx"), kNow + 30 * kDay),     // not yet
        WithCertificate(Answered("k", "nginx"), 0),                    // no date
        WithCertificate(Answered("l", "nginx"), kNow - 400 * kDay),    // long ago
    };
    const TSurveyFigures figures = SurveyFiguresOf(hosts, kNow);
    EXPECT_EQ(figures.Queried, 12u);
    EXPECT_EQ(figures.Answered, 9u);
    EXPECT_EQ(figures.Failed, 3u);
    ASSERT_EQ(figures.Products.size(), 3u);
    EXPECT_EQ(figures.Products[0].Name, "nginx");
    EXPECT_EQ(figures.Products[0].Count, 7u);
    // Equal counts in name order; the hosts without a Server value have an empty name.
    EXPECT_EQ(figures.Products[1].Name, "");
    EXPECT_EQ(figures.Products[2].Name, "Apache");
    ASSERT_EQ(figures.Failures.size(), 2u);
    EXPECT_EQ(figures.Failures[0].Name, "EIdConnectException");
    EXPECT_EQ(figures.Failures[0].Count, 2u);
    EXPECT_TRUE(figures.Identified);
    ASSERT_EQ(figures.Behaviours.size(), 1u);
    EXPECT_EQ(figures.Behaviours[0].Count, 2u);
    EXPECT_EQ(figures.Disagreeing, 1u);
    EXPECT_EQ(figures.TlsHosts, 5u);
    // Soonest first; a certificate exactly 30 days from its end is not yet listed.
    EXPECT_EQ(figures.ExpiringCount, 3u);
    std::vector<std::string> expiring;
    for (const TSurveyExpiry& entry : figures.Expiring) {
        expiring.push_back(entry.Host);
    }
    EXPECT_EQ(expiring, (std::vector<std::string>{"l", "h", "i"}));
}

TEST(SurveySummary, AlignsItsTablesAndBarsFollowTheShares)
{
    const std::vector<TSurveyHost> hosts = {
        Answered("a", "nginx/1.22.1"),
        Answered("b", "nginx/1.24.0"),
        Answered("c", "nginx"),
        Answered("d", "Apache/2.4.62 (Debian)"),
        Answered("e", ""),
        Failed("f", "EIdConnectException"),
    };
    const std::string text = FormatSurveySummary(hosts, hosts.size(), kNow);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0], "Survey of 6 hosts: 5 answered, 1 failed");
    const std::vector<std::string> expected = {
        "Server products (5 answered hosts)",
        "  nginx                3   60.0 %  ██████████████████",
        "  (none)               1   20.0 %  ██████",
        "  Apache               1   20.0 %  ██████",
        "",
        "Failures by exception class (1 failed host)",
        "  EIdConnectException  1  100.0 %  ██████████████████████████████",
    };
    const std::vector<std::string> body(lines.begin() + 2, lines.end());
    EXPECT_EQ(body, expected) << text;
    // Neither identification nor TLS ran: their parts are left out.
    EXPECT_EQ(text.find("behaviour"), std::string::npos);
    EXPECT_EQ(text.find("TLS"), std::string::npos);
}

TEST(SurveySummary, FoldsLongTailsCleansNamesAndTellsAStop)
{
    std::vector<TSurveyHost> hosts;
    for (int i = 0; i < 17; ++i) {
        hosts.push_back(Answered("h" + std::to_string(i), "P" + std::to_string(i) + "/1"));
    }
    hosts.push_back(Answered("x", "Evil\x1B[2J/1"));
    hosts.push_back(Answered("y", std::string(60, 'L')));
    const std::string text = FormatSurveySummary(hosts, 40, kNow);
    EXPECT_NE(text.find("Survey stopped after 19 of 40 hosts: 19 answered, 0 failed"),
              std::string::npos)
        << text;
    // 15 groups shown, the other 4 summed into one line.
    // The long name is cut to 30 columns, and that width aligns every table.
    EXPECT_NE(text.find("\n  (4 others)" + std::string(20, ' ') + "   4   21.1 %  ██████▍\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.find(std::string(31, 'L')), std::string::npos);
    EXPECT_NE(text.find("\nFailures by exception class (0 failed hosts)\n  (no hosts)\n"),
              std::string::npos)
        << text;
}

TEST(SurveySummary, TellsBehaviourDisagreementsAndExpiringCertificates)
{
    TSurveyHost liar = WithCertificate(Answered("liar:443", "Apache/2.4.62"), kNow - 3 * kDay);
    liar.Identified = true;
    liar.Behaviour = "nginx";
    liar.Confidence = 0.93;
    liar.ServerDisagrees = true;
    TSurveyHost fine = WithCertificate(Answered("fine:443", "nginx/1.22.1"), kNow + 90 * kDay);
    fine.Identified = true;
    fine.Behaviour = "nginx";
    TSurveyHost soon = WithCertificate(Answered("soon:443", "nginx"), kNow + 12 * kDay + 5);
    soon.Identified = true;
    soon.Behaviour = "unknown";
    const std::string text = FormatSurveySummary({liar, fine, soon}, 3, kNow);
    EXPECT_NE(text.find("Products by behaviour (3 probed hosts)\n"
                        "  nginx    2   66.7 %"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Server header disagrees with behaviour: 1 host\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("TLS certificates (3 hosts): 2 expire within 30 days or expired\n"
                        "  liar:443  CN=liar:443  2027-01-12  expired 3 days ago\n"
                        "  soon:443  CN=soon:443  2027-01-27  12 days left\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("fine:443"), std::string::npos) << text;
}

} // namespace
} // namespace hostrix
