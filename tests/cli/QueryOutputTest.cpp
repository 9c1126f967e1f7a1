// The output of one query as a unit: the window's lines with --chain, and the JSON object.
#include "cli/QueryOutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace hostrix {
namespace {

using nlohmann::json;

// A query of http://h/ redirected to https://h/, which answered "Server: S" over TLS.
TQueryResult RedirectedToTls(std::time_t ANotAfter)
{
    TQueryResult result;
    result.Url = "http://h";
    result.Outcome.ServerFound = true;
    result.Outcome.Server = "S";
    result.Outcome.Lines = {QueryServerLine("h"), "S"};
    result.ElapsedMs = 1.23456;
    TIdSSLConnectionInfo tls;
    tls.Version = "TLSv1.3";
    tls.SubjectCommonName = "h";
    tls.NotAfter = ANotAfter;
    tls.Verified = true;
    // Each hop gives its URL, status, Server value, redirect target and TLS details. The first has
    // neither a Server value nor TLS, the second no further target, so one result covers both the
    // filled and the empty form of these fields.
    result.Hops = {{"http://h/", 301, "", "https://h/", std::nullopt},
                   {"https://h/", 200, "S", "", tls}};
    return result;
}

TEST(QueryOutput, TextShowsTheLinesThenWithChainEveryHopAndItsCertificate)
{
    // A fixed present time is passed in, so the days left do not depend on the clock of the
    // machine.
    const std::time_t now = 1'800'000'000;
    // One day and five seconds ahead: the five seconds are dropped and the singular "1 day left"
    // is expected.
    const TQueryResult result = RedirectedToTls(now + 86400 + 5);
    EXPECT_EQ(FormatQueryText(result, false, now), "\"h\" HTTP szervere:\nS\n");
    // The 301 hop has nothing after its URL because it sent no Server value, and the issuer that
    // was not set shows as a dash.
    EXPECT_EQ(FormatQueryText(result, true, now),
              "\"h\" HTTP szervere:\nS\n  301 http://h/\n  200 https://h/ S\n"
              "    TLSv1.3, CN=h, issuer -, 1 day left\n");
    struct Case
    {
        std::time_t notAfter;
        std::string tail;
    };
    // Zero means that no expiry date is known, not 1970. Part days are dropped on both sides of
    // now: 100 seconds ahead gives 0 days left, and two days and one second past gives 2 days ago,
    // not 3.
    const Case cases[] = {
        {0, "no expiry date\n"},
        {now + 3 * 86400, "3 days left\n"},
        {now + 100, "0 days left\n"},
        {now - 2 * 86400 - 1, "expired 2 days ago\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const std::string text = FormatQueryText(RedirectedToTls(c.notAfter), true, now);
        // Compares only the end of the text. Were the text shorter than the tail, the unsigned
        // difference would wrap round and substr would throw, so such a case cannot pass.
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
    }
}

TEST(QueryOutput, JsonTellsTheHostAsGivenTheHopsAndTheLastHopsTls)
{
    const json object = json::parse(FormatQueryJson(" h ", RedirectedToTls(0)));
    // The host is told with its blanks, just as it was typed, while "url" comes from the result.
    EXPECT_EQ(object["host"], " h ");
    EXPECT_EQ(object["url"], "http://h");
    EXPECT_EQ(object["server"], "S");
    // The status is that of the last hop, 200, not the 301 that started the chain.
    EXPECT_EQ(object["status"], 200);
    EXPECT_TRUE(object["error"].is_null());
    // 1.23456 ms rounded to three decimals.
    EXPECT_EQ(object["elapsed_ms"], 1.235);
    EXPECT_EQ(object["tls"]["version"], "TLSv1.3");
    EXPECT_TRUE(object["tls"]["not_after"].is_null());
    ASSERT_EQ(object["hops"].size(), 2u);
    EXPECT_EQ(object["hops"][0]["location"], "https://h/");
    // An empty Server value becomes null, but a hop without TLS has no "tls" key at all.
    EXPECT_TRUE(object["hops"][0]["server"].is_null());
    EXPECT_FALSE(object["hops"][0].contains("tls"));
    EXPECT_EQ(object["hops"][1]["tls"]["verified"], true);
}

TEST(QueryOutput, AFailedQueryTellsItsReasonAndJsonHasNoTlsAndStaysUtf8)
{
    TQueryResult result;
    result.Url = "http://h";
    result.Outcome.Lines = {QueryErrorLine("http://h")};
    result.Outcome.ErrorClass = "EIdSocketError";
    result.Outcome.ErrorMessage = "refused";
    result.Reason = "refused: h:80";
    // No hops were recorded, so what follows the error line is the reason, indented by two blanks.
    EXPECT_EQ(FormatQueryText(result, true),
              "\"http://h\" címre kapcsolódáskor hiba lépett fel!\n  refused: h:80\n");
    const json failed = json::parse(FormatQueryJson("h", result));
    EXPECT_TRUE(failed["server"].is_null());
    EXPECT_TRUE(failed["status"].is_null());
    // The error object joins the outcome's class and message with the reason, which is kept in the
    // result itself.
    EXPECT_EQ(
        failed["error"],
        json({{"class", "EIdSocketError"}, {"message", "refused"}, {"reason", "refused: h:80"}}));
    EXPECT_FALSE(failed.contains("tls"));
    // Without hops the key holds an empty array, not null, so a reader can loop over it without a
    // check.
    EXPECT_EQ(failed["hops"], json::array());

    // A status of -1 stands for none and becomes null. The byte e9 is no valid UTF-8 by itself, so
    // the output must carry the replacement character U+FFFD, the bytes ef bf bd, in its place.
    result.Hops = {{"http://h/", -1, "Caf\xe9", "", std::nullopt}};
    const json latin = json::parse(FormatQueryJson("h", result));
    EXPECT_TRUE(latin["status"].is_null());
    EXPECT_EQ(latin["hops"][0]["server"], "Caf\xef\xbf\xbd");
}

// A survey's results are written straight, without the JSON tree: the bytes must be the
// tree's own, whatever the texts and figures hold.
TEST(QueryOutput, JsonWrittenStraightEqualsTheTreeByteForByte)
{
    // Builds one result from the parts that vary. The error fields are filled only for a non-empty
    // error, and the reason then contains quotes, so that the escaping is tried there as well.
    const auto result = [](std::string AServer, double AElapsed, int AAttempts,
                           std::vector<TQueryHop> AHops, std::string AError = "") {
        TQueryResult r;
        r.Url = "http://h:8080/p?q=1";
        r.Outcome.Server = std::move(AServer);
        r.ElapsedMs = AElapsed;
        r.Attempts = AAttempts;
        r.Hops = std::move(AHops);
        if (!AError.empty()) {
            r.Outcome.ErrorClass = "EIdSocketError";
            r.Outcome.ErrorMessage = AError;
            r.Reason = "refused: \"h\":80";
        }
        return r;
    };
    struct Case
    {
        const char* name;
        std::string host;
        TQueryResult result;
    };
    // The cases aim at places where two writers easily differ: a whole number such as 3.0, a time
    // of 1e-4 that is below the third decimal, 99.9995 at the edge of a longer number, the largest
    // 32-bit int, control bytes, quotes and backslashes, and bytes that are not UTF-8.
    const Case cases[] = {
        {"plain reply", "h:8080",
         result("nginx/1.22.1", 0.4567891, 0,
                {{"http://h:8080/", 200, "nginx/1.22.1", "", std::nullopt}})},
        {"whole milliseconds and attempts", "h",
         result("S", 3.0, 2, {{"http://h/", 200, "S", "", std::nullopt}})},
        {"zero time, no hops, error", "h",
         result("", 0.0, 0, {}, "Socket Error # 10061\r\nConnection refused.")},
        {"redirect without status", "h",
         result("", 12345.6789, 1,
                {{"http://h/", 302, "", "/next", std::nullopt},
                 {"http://h/next", -1, "", "", std::nullopt}})},
        {"quote and backslash alone", "h\\",
         result("\"S\"", 1e-4, 0, {{"http://h/", 200, "\"S\"", "C:\\", std::nullopt}})},
        {"control bytes", "h\t",
         result(std::string("a\x01b\x7f\x1f", 5), 0.5, 0,
                {{"http://h/", 200, "x\ny", "", std::nullopt}})},
        {"UTF-8 and bytes that are not", "h\xc3\xa9",
         result("Caf\xe9 \xff\xfe \xc3", 99.9995, 0,
                {{"http://h/", 200, "\xe2\x82\xac", "", std::nullopt}})},
        {"large figures", "h",
         result("S", 1e12 + 0.25, 2147483647, {{"http://h/", 2147483647, "S", "", std::nullopt}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = FormatQueryJson(c.host, c.result);
        // The tree's text is the reference. The accept check is separate, because two equal texts
        // could still both be invalid JSON.
        EXPECT_EQ(line, FormatQueryJsonTree(c.host, c.result));
        EXPECT_TRUE(json::accept(line));
    }
}

} // namespace
} // namespace hostrix
