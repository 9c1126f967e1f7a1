// The load of scripts/report-bench.sh: a survey of HOSTS synthetic results (many products
// and versions, failures, identifications, certificates, a few hostile values, as a large
// survey brings them) made into the HTML report and written ROUNDS times, and the summary.
//
//   hostrix-report-bench HOSTS ROUNDS FILE
//
// Prints one line a round: "round N: page X ms, write Y ms, summary Z ms, size B bytes".
#include "core/Files.h"
#include "report/SurveyReport.h"
#include "report/SurveySummary.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using hostrix::TSurveyHost;
using Clock = std::chrono::steady_clock;

// Builds the hosts in one pass. Each gets an address, a timing and an identification first, then
// either a failure, which ends its entry, or a reply with status, server text and perhaps a
// certificate. ANow only shifts the certificate dates.
std::vector<TSurveyHost> SyntheticSurvey(std::size_t ACount, std::time_t ANow)
{
    static const char* const Products[] = {
        "nginx",    "Apache",  "Microsoft-IIS", "cloudflare",    "LiteSpeed", "openresty",
        "lighttpd", "Caddy",   "gunicorn",      "Jetty",         "envoy",     "AkamaiGHost",
        "Varnish",  "Tengine", "Kestrel",       "Cowboy",        "thttpd",    "Boa",
        "GSE",      "HAProxy", "Werkzeug",      "TornadoServer", "Zope",      "squid"};
    static const char* const Suffixes[] = {"", " (Debian)", " (Ubuntu)", " (Unix)",
                                           " OpenSSL/3.0.15"};
    static const char* const Behaviours[] = {"nginx",   "apache_httpd",      "lighttpd",
                                             "caddy",   "haproxy",           "varnish",
                                             "unknown", "python_http_server"};
    static const char* const Failures[] = {"EIdConnectException", "EIdReadTimeout",
                                           "EIdConnClosedGracefully", "EIdSocketError",
                                           "EIdOSSLConnectError"};
    // The fixed seed makes one build produce the same hosts for the same count, so runs can be
    // compared. Adding, removing or moving a draw changes the values drawn after it.
    std::mt19937 random(25);
    // Yields 0 to AMax - 1; AMax must not be 0, because it is the divisor.
    const auto pick = [&](std::size_t AMax) { return static_cast<std::size_t>(random() % AMax); };
    std::vector<TSurveyHost> hosts(ACount);
    for (std::size_t i = 0; i < ACount; ++i) {
        TSurveyHost& host = hosts[i];
        // The index fills the last three octets, so addresses repeat only after 16,777,216 hosts:
        // i = 70000 gives 1, 17 and 112, hence 127.1.17.112. The port is drawn from 8000 to 8999.
        host.Host = "127." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
                    "." + std::to_string(i % 256) + ":" + std::to_string(8000 + pick(1000));
        host.Url = "http://" + host.Host + (i % 3 == 0 ? "/status/index.html" : "");
        // The exponential of a normal value is always positive and has a long tail: the median is
        // e^3, about 20 ms, and one deviation above it is e^4.5, about 90 ms.
        host.ElapsedMs = std::exp(std::normal_distribution<double>(3.0, 1.5)(random));
        host.Identified = true;
        host.Behaviour = Behaviours[pick(std::size(Behaviours))];
        host.Confidence = 0.6 + 0.4 * static_cast<double>(pick(1000)) / 1000.0;
        // About 15 in 100 hosts fail. They keep the identification set above, while the reply and
        // certificate fields stay as the vector created them.
        if (pick(100) < 15) {
            host.ErrorClass = Failures[pick(std::size(Failures))];
            host.ErrorMessage = "Socket Error # 10061\r\nConnection refused.";
            continue;
        }
        host.Answered = true;
        // A 404 counts as answered and also carries an error class, so such a host has both
        // Answered and ErrorClass set.
        host.Status = pick(10) < 8 ? 200 : 404;
        if (host.Status == 404) {
            host.ErrorClass = "EIdHTTPProtocolException";
            host.ErrorMessage = "HTTP/1.1 404 Not Found";
        }
        if (pick(100) < 10) {
            host.Server.clear();
        } else if (pick(1000) < 5) {
            // Reached by about 0.45% of answered hosts: 5 in 1000 of the 90% that were not left
            // without a server text.
            host.Server = "<script>alert(1)</script>";
        } else {
            // 24 products, 1,800 version numbers and 5 suffixes allow 216,000 different texts, so
            // a large survey has many distinct values to group.
            host.Server = std::string(Products[pick(std::size(Products))]) + "/" +
                          std::to_string(pick(3)) + "." + std::to_string(pick(30)) + "." +
                          std::to_string(pick(20)) + Suffixes[pick(std::size(Suffixes))];
        }
        host.ServerDisagrees = pick(100) < 5;
        if (pick(100) < 40) {
            host.Tls = true;
            // The offset runs from -60 to +399 days, so roughly 13% of these certificates have
            // already expired at ANow.
            host.CertNotAfter = ANow + static_cast<std::time_t>(pick(460)) * 86400 - 60 * 86400;
            host.CertName = "localhost";
        }
    }
    return hosts;
}

double Ms(Clock::duration ATime)
{
    return std::chrono::duration<double, std::milli>(ATime).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: hostrix-report-bench HOSTS ROUNDS FILE\n");
        return 2;
    }
    const std::size_t count = std::strtoul(argv[1], nullptr, 10);
    const int rounds = std::atoi(argv[2]);
    const std::string file = argv[3];
    const std::time_t now = std::time(nullptr);
    const std::vector<TSurveyHost> hosts = SyntheticSurvey(count, now);
    for (int round = 1; round <= rounds; ++round) {
        // Each time point ends one stage and starts the next. The hosts and the time are fixed
        // before the loop, so every round works on equal input and building the survey is not
        // timed.
        const Clock::time_point start = Clock::now();
        const std::string page = hostrix::SurveyReportHtml(hosts, hosts.size(), now);
        const Clock::time_point made = Clock::now();
        const std::string problem = hostrix::WriteFileAtomically(file, page);
        const Clock::time_point written = Clock::now();
        // An empty string means the write succeeded; otherwise the run stops before printing this
        // round's line.
        if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
        const std::string summary = hostrix::FormatSurveySummary(hosts, hosts.size(), now);
        const Clock::time_point summed = Clock::now();
        std::printf("round %d: page %.1f ms, write %.1f ms, summary %.1f ms, size %zu bytes\n",
                    round, Ms(made - start), Ms(written - made), Ms(summed - written), page.size());
    }
    return 0;
}
