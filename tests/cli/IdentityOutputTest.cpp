// The --identify line and JSON object as a unit: plain HTTP, and the layers over TLS.
#include "cli/IdentityOutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace hostrix {
namespace {

// Builds the identity of a host seen over plain HTTP. The Tls part is left as constructed, which
// must be enough for the line to say nothing of TLS and for the JSON to have no "tls" key. The
// product is also its own single candidate with the same score.
TIdServerIdentity Identity(const std::string& AProduct, double AConfidence)
{
    TIdServerIdentity identity;
    identity.Product = AProduct;
    identity.Confidence = AConfidence;
    identity.ServerHeader = shAgrees;
    identity.Candidates = {{AProduct, AConfidence}};
    return identity;
}

// Takes the identity by value, so the caller's object stays as it was and the changed copy is
// returned. Probed is what marks the TLS layer as looked at. The ALPN and the two versions are
// fixed here and come back in the JSON test's expected object.
TIdServerIdentity OverTls(TIdServerIdentity AIdentity, const std::string& AStack, double AScore)
{
    AIdentity.Tls.Probed = true;
    AIdentity.Tls.Stack = AStack;
    AIdentity.Tls.Confidence = AScore;
    AIdentity.Tls.Alpn = "h2";
    AIdentity.Tls.Versions = {"TLSv1.3", "TLSv1.2"};
    AIdentity.Tls.Candidates = {{AStack, AScore}};
    return AIdentity;
}

TEST(IdentityOutput, TheLineNamesTheProductThenTheTlsLayers)
{
    // A terminator is the front; the HTTP behaviour is its origin's.
    TIdServerIdentity terminated = OverTls(Identity("stunnel", 0.95), "openssl", 1);
    terminated.Tls.Terminator = "stunnel";
    terminated.Tls.TerminatorConfidence = 0.95;
    terminated.Origin = TIdLayerIdentity{"nginx", 1, {{"nginx", 1}}, {}};
    // Copied after the origin is set, so it keeps nginx behind and OpenSSL in front. With both
    // names "unknown" the line must say "a TLS terminator" and leave out the 0.5.
    TIdServerIdentity unnamed = terminated;
    unnamed.Product = "unknown";
    unnamed.Confidence = 0.5;
    unnamed.Tls.Terminator = "unknown";
    TIdServerIdentity family = OverTls(Identity("go-net-http", 0.83), "go", 1);
    // The family case names "caddy" from Members. The go_net_http candidate has nearly the same
    // score, 0.96 against 0.97, and must still not appear in the line.
    family.Tls.Family = "go-net-http";
    family.Members = {"caddy"};
    family.Candidates = {{"caddy", 0.97}, {"go_net_http", 0.96}};
    // No Terminator is set here: the Origin alone has to bring out the "in front of" part.
    TIdServerIdentity front = OverTls(Identity("haproxy", 0.95), "openssl", 1);
    front.Origin = TIdLayerIdentity{"gunicorn", 0.88, {{"gunicorn", 0.88}}, {}};
    TIdServerIdentity disagrees = OverTls(Identity("nginx", 0.97), "openssl", 0.99);
    disagrees.ServerHeader = shDisagrees;
    disagrees.ClaimedServer = "Apache/2.4.41";
    struct Case
    {
        const char* name;
        TIdServerIdentity identity;
        const char* line;
    };
    // Scores are printed with two decimals, so 1 reads 1.00, and stack tokens are turned into
    // display names, "openssl" into "OpenSSL" and "go" into "Go crypto/tls". In the last case the
    // unknown product and stack lose their scores, and the Server header remark goes too although
    // the helper set shAgrees.
    const Case cases[] = {
        {"plain HTTP", Identity("nginx", 0.97),
         "  behaves like: nginx (0.97), Server header agrees\n"},
        {"over TLS", OverTls(Identity("nginx", 0.97), "openssl", 0.99),
         "  behaves like: nginx (0.97) over OpenSSL (0.99), Server header agrees\n"},
        {"a terminator", terminated,
         "  behaves like: stunnel (0.95) over OpenSSL (1.00) in front of nginx (1.00), Server "
         "header agrees\n"},
        {"an unnamed terminator", unnamed,
         "  behaves like: a TLS terminator over OpenSSL (1.00) in front of nginx (1.00), Server "
         "header agrees\n"},
        {"a family", family,
         "  behaves like: go-net-http (0.83) over Go crypto/tls (1.00): caddy or another Go "
         "server, Server header agrees\n"},
        {"a front that ends TLS", front,
         "  behaves like: haproxy (0.95) over OpenSSL (1.00) in front of gunicorn (0.88), Server "
         "header agrees\n"},
        {"a forged Server", disagrees,
         "  behaves like: nginx (0.97) over OpenSSL (0.99), Server header disagrees: claims "
         "Apache/2.4.41\n"},
        {"nothing known", OverTls(Identity("unknown", 0.2), "unknown", 0.3),
         "  behaves like: unknown over an unknown TLS stack\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatIdentityLine(c.identity), c.line);
    }
}

TEST(IdentityOutput, JsonCarriesTheTlsLayerOnlyForAHostProbedOverTls)
{
    EXPECT_FALSE(IdentityJson(Identity("nginx", 1)).contains("tls"));
    // 0.9876 has to come out as 0.988, rounded to three decimals, both as the stack's confidence
    // and as its candidate's score.
    TIdServerIdentity identity = OverTls(Identity("nginx", 1), "openssl", 0.9876);
    identity.Tls.Terminator = "hitch";
    identity.Tls.TerminatorConfidence = 0.5;
    // Going through the dumped text compares the values a reader of the output would parse.
    const nlohmann::json tls = nlohmann::json::parse(IdentityJson(identity).dump()).at("tls");
    // Family was not set, so its key is present with null. The extra pair of braces makes
    // "candidates" an array holding one object; without it the two pairs would be read as the
    // object itself.
    const nlohmann::json expected = {
        {"stack", "openssl"},    {"confidence", 0.988},
        {"alpn", "h2"},          {"versions", {"TLSv1.3", "TLSv1.2"}},
        {"terminator", "hitch"}, {"terminator_confidence", 0.5},
        {"family", nullptr},     {"candidates", {{{"stack", "openssl"}, {"score", 0.988}}}}};
    EXPECT_EQ(tls, expected);
    // Empty texts become null. The terminator's confidence is still 0.5 in the identity, yet its
    // key must vanish together with the name.
    identity.Tls.Alpn.clear();
    identity.Tls.Terminator.clear();
    const nlohmann::json plain = nlohmann::json::parse(IdentityJson(identity).dump()).at("tls");
    EXPECT_TRUE(plain.at("alpn").is_null());
    EXPECT_TRUE(plain.at("terminator").is_null());
    EXPECT_FALSE(plain.contains("terminator_confidence"));
}

} // namespace
} // namespace hostrix
