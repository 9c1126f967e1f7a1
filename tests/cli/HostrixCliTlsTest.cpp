// The terminal program over TLS: verification, https URLs, --follow-https and the
// certificate's facts.
#include "cli/CliTestSupport.h"

namespace hostrix {
namespace {

using namespace clitest;

// One nginx is queried with different trust settings, so the outcome depends on the options and
// the certificate's issuer, not on the server.
TEST(HostrixCli, HttpsVerifiesTheCertificateUnlessToldNotTo)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const std::string ca = TestCertificates::Get().CaFile;
    const std::string host = Loopback(nginx.TlsPort);
    // A second port of the same nginx, whose certificate the test CA does not vouch for: it passes
    // with --insecure alone.
    const std::string unknown = Loopback(nginx.UnknownIssuerPort);
    struct Case
    {
        std::vector<std::string> args;
        bool found;
    };
    // The first three rows use the same port: accepted with the CA given, refused without it,
    // accepted again with --insecure. The last row shows that giving a CA does not help a
    // certificate from another issuer.
    const Case cases[] = {
        {{"--https", "--cacert", ca, host}, true},
        {{"--https", "-v", host}, false}, // the test CA is not in the system's store
        {{"--https", "--insecure", host}, true},
        {{"--https", "--insecure", unknown}, true},
        {{"--https", "--cacert", ca, "-v", unknown}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = RunCli(c.args);
        // The rows must keep the host as their last argument, because the expected output is built
        // from it.
        const std::string& target = c.args.back();
        if (c.found) {
            EXPECT_EQ(run.exitCode, 0);
            // The check ends at "nginx", so the version that follows may be anything.
            EXPECT_EQ(run.out.rfind("\"" + target + "\" HTTP szervere:\nnginx", 0), 0u) << run.out;
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, ErrorLine(target, "https"));
            // Standard output has the error line without a cause here, so the cause is read from
            // the log. That is why both failing rows pass -v; a new failing row needs it too.
            EXPECT_NE(run.err.find("EIdOSSLConnectError: Error connecting with SSL."),
                      std::string::npos)
                << run.err;
        }
    }
}

// An https:// host runs TLS as --https does: the certificate is checked for the name in
// the URL, and nginx reads the request with that name as SNI.
TEST(HostrixCli, AnHttpsUrlHostIsQueriedOverTls)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const std::string ca = TestCertificates::Get().CaFile;
    // The name localhost is used instead of the loopback address, since it has to appear in the
    // certificate check and in the server's log below.
    const std::string url = "https://localhost:" + std::to_string(nginx.TlsPort) + "/";

    const RunResult text = RunCli({"--cacert", ca, url});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("\"" + url + "\" HTTP szervere:\nnginx", 0), 0u) << text.out;

    // The blank before the URL stays in "host" and is gone from "url", as for plain http hosts.
    const RunResult run = RunCli({"--json", "--cacert", ca, " " + url});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["host"], " " + url);
    EXPECT_EQ(lines[0]["url"], url);
    ASSERT_TRUE(lines[0].contains("tls")) << lines[0];
    EXPECT_EQ(lines[0]["tls"]["verified"], true);
    // One log line for each of the two runs so far, with the name first and the request after it.
    // The comparison stands before the refused run, so it covers the successful queries alone.
    EXPECT_EQ(nginx.AccessLog(2), "localhost \"HEAD / HTTP/1.1\"\nlocalhost \"HEAD / HTTP/1.1\"\n");

    // Without the test CA the certificate is refused: the error line quotes the URL.
    const RunResult refused = RunCli({"-v", url});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "\"" + url + "\" címre kapcsolódáskor hiba lépett fel!\n");
    // The class in the log shows that the failure came from the TLS handshake and not from a
    // refused connection, which has the same error line.
    EXPECT_NE(refused.err.find("EIdOSSLConnectError"), std::string::npos) << refused.err;
}

TEST(HostrixCli, FollowHttpsFollowsARedirectToHttpsAndKeepsEveryHopsServer)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    // Declared before the redirector because its handler holds a reference to this string and must
    // not outlive it.
    const std::string target = "https://" + Loopback(nginx.TlsPort, "/index.html");
    ScriptedServer redirector([&target](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 301 Moved Permanently\r\nServer: redirector/1\r\nLocation: " + target +
                  "\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = Loopback(redirector.Port(), "/old");
    const std::string ca = TestCertificates::Get().CaFile;

    // --https is not given: the first request goes out in plain HTTP, and TLS begins at the
    // redirect's target.
    const RunResult followed = RunCli({"--follow-https", "--cacert", ca, "--json", host});
    EXPECT_EQ(followed.exitCode, 0) << followed.err;
    const std::vector<json> all = JsonLines(followed.out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["url"], "http://" + host);
    EXPECT_EQ(all[0]["status"], 200);
    // Must be exactly two before they are read by index: the redirector's 301 and nginx's 200.
    ASSERT_EQ(all[0]["hops"].size(), 2u) << all[0];
    const json& first = all[0]["hops"][0];
    const json& last = all[0]["hops"][1];
    EXPECT_EQ(first["server"], "redirector/1");
    EXPECT_EQ(first["location"], target);
    EXPECT_EQ(last["url"], target);
    EXPECT_EQ(last["status"], 200);
    // The type is asked first because a JSON null cannot be converted to a string and would throw.
    // A hop without a server then fails the prefix check below, with the hop printed.
    const std::string finalServer = last["server"].is_string() ? last["server"] : "";
    EXPECT_EQ(finalServer.rfind("nginx", 0), 0u) << last;
    // The value at the top level is that of the last hop, not of the redirector, though both
    // replies had one.
    EXPECT_EQ(all[0]["server"], finalServer);

    // nginx's own redirect from its plain port, in text.
    const std::string plain = Loopback(nginx.PlainPort, "/to-https");
    const RunResult text = RunCli({"--follow-https", "--cacert", ca, "--chain", plain});
    EXPECT_EQ(text.exitCode, 0);
    // The hop line is searched for up to "nginx", so the lines before it and the version after it
    // stay open.
    EXPECT_NE(text.out.find("  200 https://" + Loopback(nginx.TlsPort, "/index.html") + " nginx"),
              std::string::npos)
        << text.out;

    // Without it no TLS handler is there: the redirect reply's Server is shown.
    const RunResult stayed = RunCli({"--json", host});
    // A redirect that is not followed is still a success, because its own reply had a Server
    // value. The next test shows the opposite outcome with --follow-https.
    EXPECT_EQ(stayed.exitCode, 0);
    const std::vector<json> plainRun = JsonLines(stayed.out);
    ASSERT_EQ(plainRun.size(), 1u);
    EXPECT_EQ(plainRun[0]["server"], "redirector/1");
    EXPECT_EQ(plainRun[0]["hops"].size(), 1u) << plainRun[0];
    // The text form of the same query must agree with the JSON one.
    EXPECT_EQ(RunCli({host}).out, SuccessLines(host, "redirector/1"));
}

// A redirect to https that cannot be followed is the query's failure once --follow-https
// asked for it: the error line names the https URL, and JSON keeps the hop read before.
TEST(HostrixCli, FollowHttpsFailsTheQueryWhenTheHttpsHopFails)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const std::string ca = TestCertificates::Get().CaFile;
    struct Case
    {
        const char* name;
        std::string target;
        const char* errorClass;
        std::string message;
    };
    // Three stages at which the https hop can fail: the issuer is unknown, the name does not
    // match, or no connection comes about at all. For the last one the message is left empty,
    // which means that just the class is compared.
    const Case cases[] = {
        {"unknown CA", "https://" + Loopback(nginx.UnknownIssuerPort, "/index.html"),
         "EIdOSSLConnectError",
         "Error connecting with SSL.\nunable to get local issuer certificate"},
        {"commonName only", "https://localhost:" + std::to_string(nginx.NoAltNamePort) + "/",
         "EIdOSSLConnectError", "Error connecting with SSL.\nhostname mismatch"},
        {"nothing listens", "https://" + Loopback(test::UnusedLoopbackPort(), "/"),
         "EIdConnectException", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy in the loop body, declared before the redirector that refers to it, so it lives
        // until that server is gone.
        const std::string target = c.target;
        // A new server for every row, as the Location differs. It serves two runs, one in text and
        // one in JSON, and gives both the same reply.
        ScriptedServer redirector([&target](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send("HTTP/1.1 302 Found\r\nServer: redirector/1\r\nLocation: " + target +
                      "\r\nContent-Length: 0\r\n\r\n");
        });
        const std::string host = Loopback(redirector.Port(), "/old");

        const RunResult text = RunCli({"--follow-https", "--cacert", ca, host});
        EXPECT_EQ(text.exitCode, 1);
        // The typed host does not appear: what failed is the address the redirect led to, so that
        // one is quoted.
        EXPECT_EQ(text.out, "\"" + target + "\" címre kapcsolódáskor hiba lépett fel!\n");

        const RunResult run = RunCli({"--follow-https", "--cacert", ca, "--json", host});
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<json> all = JsonLines(run.out);
        ASSERT_EQ(all.size(), 1u);
        // The redirector did send a Server value, and it is still in the hop below. It must not be
        // passed off as the answer once the redirect was to be followed.
        EXPECT_TRUE(all[0]["server"].is_null()) << all[0];
        EXPECT_EQ(all[0]["error"]["class"], c.errorClass);
        if (!c.message.empty()) {
            EXPECT_EQ(all[0]["error"]["message"], c.message);
        }
        // No hop completed a TLS connection, so the key is absent, not null.
        EXPECT_FALSE(all[0].contains("tls")) << all[0];
        // The whole array is compared: the 302 is its one entry, and the https hop that failed
        // adds none.
        const json hops = json::array({{{"url", "http://" + host},
                                        {"status", 302},
                                        {"server", "redirector/1"},
                                        {"location", target}}});
        EXPECT_EQ(all[0]["hops"], hops);
    }
    // nginx read no request.
    EXPECT_EQ(nginx.AccessLog(), "");
}

// The file is checked while the options are read, so a bad one gives status 2 and a usage message,
// not a failed query for each host.
TEST(HostrixCli, CacertWithoutACertificateIsAUsageErrorBeforeAnyQuery)
{
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_EQ(certs.Error, "");
    // This server would answer any query, so a count of 0 at the end means that none was made.
    ScriptedServer server(EchoPathServer());
    const std::string empty = certs.Dir + "/cli-empty.pem";
    const std::string text = certs.Dir + "/cli-text.pem";
    // Opening for writing creates the file or cuts an old one to zero length. Here and in the next
    // line the stream is a temporary that is closed at the end of its statement, so the content is
    // on disk before the program runs.
    std::ofstream(empty).flush();
    std::ofstream(text) << "not a certificate\n";
    // Three kinds of file without a certificate: one with no content, one with plain text, and the
    // key file of the test certificates.
    for (const std::string& file : {empty, text, certs.Key}) {
        SCOPED_TRACE(file);
        const RunResult run = RunCli({"--follow-https", "--cacert", file, Loopback(server.Port())});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // The message up to the colon is fixed, with the option and the file. What follows is left
        // open, but the next check holds it to the same line.
        EXPECT_EQ(run.err.rfind("hostrix-cli: --cacert: no certificate in '" + file + "': ", 0), 0u)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(server.ConnectionCount(), 0);
}

// Seconds since 1970 of "2026-12-15T16:53:44Z".
std::time_t ParseUtc(const std::string& text)
{
    // Set to zero first, because get_time fills in just the fields that the format names.
    std::tm parts{};
    std::istringstream in(text);
    in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%SZ");
    EXPECT_FALSE(in.fail()) << text;
    // timegm takes the fields as UTC. mktime would read them as local time and shift the result by
    // the zone of the machine.
    return timegm(&parts);
}

// What the chain line tells of the days left, for a run between `before` and `after`.
std::vector<std::string> DaysText(const std::string& notAfter, std::time_t before,
                                  std::time_t after)
{
    // The program reads its clock somewhere between the two times, and the number of days can
    // change in that span. With 86400 seconds left before the run the text is "1 day left"; one
    // second later it is "0 days left". Both are returned, and the caller accepts either.
    std::vector<std::string> texts;
    for (const std::time_t now : {before, after}) {
        const long long seconds = static_cast<long long>(ParseUtc(notAfter)) - now;
        // Division drops the fraction toward zero: 172799 seconds give 1 day, -90000 give -1 and
        // so "expired 1 day ago". For -3600 the result is 0, which is why the choice between the
        // two wordings below looks at the seconds and not at the days.
        const long long days = seconds / 86400;
        const auto count = [](long long n) {
            return std::to_string(n) + (n == 1 ? " day" : " days");
        };
        texts.push_back(seconds < 0 ? "expired " + count(-days) + " ago" : count(days) + " left");
    }
    return texts;
}

TEST(HostrixCli, TheCertificatesFactsAreWhatOpensslReadsInIt)
{
    TlsNginx nginx;
    REQUIRE_TLS_NGINX(nginx);
    nginx.WriteFile("index.html", "hello\n");
    const TestCertificates& certs = TestCertificates::Get();
    // An ASSERT inside this lambda leaves the lambda and not the test, so the checks after a
    // failed call still run.
    const auto expectFacts = [](const json& tls, const std::string& file, bool verified) {
        // The expected values are read from the certificate file at run time, so new test
        // certificates need no change here.
        const test::OpensslFacts facts = test::ReadWithOpenssl(file);
        ASSERT_EQ(facts.Error, "");
        ASSERT_TRUE(tls.is_object()) << tls;
        // Version and cipher depend on what the two sides agree on, so either version is accepted,
        // and for the cipher just the type is checked.
        EXPECT_TRUE(tls["version"] == "TLSv1.3" || tls["version"] == "TLSv1.2") << tls;
        EXPECT_TRUE(tls["cipher"].is_string()) << tls;
        EXPECT_TRUE(tls["alpn"].is_null()) << tls;
        EXPECT_EQ(tls["subject"], facts.Subject);
        EXPECT_EQ(tls["issuer"], facts.Issuer);
        EXPECT_EQ(tls["san"], json(facts.AltNames));
        EXPECT_EQ(tls["not_before"], facts.NotBefore);
        EXPECT_EQ(tls["not_after"], facts.NotAfter);
        EXPECT_EQ(tls["serial"], facts.Serial);
        EXPECT_EQ(tls["sha256"], facts.Sha256);
        EXPECT_EQ(tls["verified"], verified);
    };

    // From nginx's plain port to its TLS port: only the https hop carries facts.
    const std::string plain = Loopback(nginx.PlainPort, "/to-https");
    const RunResult run = RunCli({"--follow-https", "--cacert", certs.CaFile, "--json", plain});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<json> all = JsonLines(run.out);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0]["hops"].size(), 2u) << all[0];
    EXPECT_FALSE(all[0]["hops"][0].contains("tls")) << all[0];
    expectFacts(all[0]["hops"][1]["tls"], certs.Server, true);
    // The top level repeats the facts of the last hop, here the one reached over TLS.
    EXPECT_EQ(all[0]["tls"], all[0]["hops"][1]["tls"]);

    // An expired certificate accepted with --insecure: its real dates, and not verified.
    const std::string expired = Loopback(nginx.ExpiredPort);
    all = JsonLines(RunCli({"--https", "--insecure", "--json", expired}).out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0]["error"].is_null()) << all[0];
    // No CA is given in this run, so the issuer alone would already prevent "verified". The next
    // run adds the CA and leaves the dates as the one reason.
    expectFacts(all[0]["tls"], certs.Expired, false);
    // Trusted by --cacert, it would still have failed for its dates.
    all = JsonLines(
        RunCli({"--https", "--insecure", "--cacert", certs.CaFile, "--json", expired}).out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["tls"]["verified"], false);
    // A certificate that would pass is verified also when nothing was checked.
    all = JsonLines(RunCli({"--https", "--insecure", "--cacert", certs.CaFile, "--json",
                            Loopback(nginx.TlsPort)})
                        .out);
    ASSERT_EQ(all.size(), 1u);
    // "verified" tells what the check would have found, while --insecure decides whether a bad
    // result stops the query. The expired certificate above and this one were both accepted and
    // differ in this value.
    EXPECT_EQ(all[0]["tls"]["verified"], true);

    // --chain: one more line under each hop that ran TLS.
    const auto chainLines = [](const std::vector<std::string>& args, std::time_t& before,
                               std::time_t& after) {
        // The two clock readings enclose the run and go back through the reference parameters, for
        // DaysText to work out both possible texts.
        before = std::time(nullptr);
        const RunResult chain = RunCli(args);
        after = std::time(nullptr);
        std::vector<std::string> lines;
        std::istringstream in(chain.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    };
    const auto expectTlsLine = [](const std::string& line, const std::string& file,
                                  std::time_t before, std::time_t after) {
        // Takes the text between the four leading blanks and the first comma. In "    TLSv1.3,
        // CN=..." the comma is at 11, and 11 - 4 gives the 7 characters of "TLSv1.3". The version
        // found is then put into the expected line, so it must be checked first.
        const std::string version = line.substr(4, line.find(',') - 4);
        EXPECT_TRUE(version == "TLSv1.3" || version == "TLSv1.2") << line;
        const std::string head = "    " + version + ", CN=localhost, issuer CN=Hostrix-Test-CA, ";
        const std::vector<std::string> days =
            DaysText(test::ReadWithOpenssl(file).NotAfter, before, after);
        EXPECT_TRUE(line == head + days[0] || line == head + days[1])
            << line << "\nexpected " << head << days[0];
    };
    std::time_t before = 0;
    std::time_t after = 0;
    std::vector<std::string> lines =
        chainLines({"--follow-https", "--cacert", certs.CaFile, "--chain", plain}, before, after);
    // Two lines for the result, the 301 hop, the 200 hop and its TLS line. The plain hop has no
    // line of its own under it; the count must hold before the lines are read by index.
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[2].rfind("  301 http://" + plain + " nginx/", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("  200 https://" + Loopback(nginx.TlsPort, "/index.html"), 0), 0u)
        << lines[3];
    expectTlsLine(lines[4], certs.Server, before, after);

    lines = chainLines({"--https", "--insecure", "--chain", expired}, before, after);
    // One line fewer than above, as there is no redirect: the result, one hop, and its TLS line at
    // index 3.
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[2].rfind("  200 https://" + expired + "/ nginx/", 0), 0u) << lines[2];
    expectTlsLine(lines[3], certs.Expired, before, after);
    // The expected text above is computed and would agree with a date in the future as well. This
    // makes sure that the certificate really was expired and the line says so.
    EXPECT_NE(lines[3].find(" ago"), std::string::npos) << lines[3];
}

} // namespace
} // namespace hostrix
