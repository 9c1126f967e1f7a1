// Identification over TLS: the readers of a server's first flight and of its HTTP/2 frames,
// the recorded TLS transcripts through the databases, and live servers started with a test CA.
#include "core/IdException.h"
#include "identify/IdServerIdentifier.h"
#include "identify/IdTlsEvaluation.h"
#include "ssl/IdSSLOpenSSL.h"
#include "support/ChildProcess.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"
#include "support/TestCertificates.h"
#include "support/TlsNginx.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hostrix {
namespace {

using test::RealServer;
using test::ScriptedPeer;
using test::ScriptedServer;
using test::TestCertificates;
namespace fs = std::filesystem;

std::string Bytes(std::initializer_list<unsigned> AValues)
{
    std::string out;
    for (unsigned v : AValues) {
        out += static_cast<char>(v);
    }
    return out;
}

std::string U16(std::size_t AValue)
{
    return Bytes({static_cast<unsigned>(AValue >> 8 & 0xff), static_cast<unsigned>(AValue & 0xff)});
}

std::string Record(unsigned AType, const std::string& ABody)
{
    return Bytes({AType, 3, 3}) + U16(ABody.size()) + ABody;
}

// A ServerHello with the given random and extensions (type, data), in one handshake record.
std::string ServerHello(const std::string& ARandom,
                        const std::vector<std::pair<unsigned, std::string>>& AExtensions)
{
    std::string extensions;
    for (const auto& [type, data] : AExtensions) {
        extensions += U16(type) + U16(data.size()) + data;
    }
    const std::string body = Bytes({3, 3}) + ARandom + Bytes({32}) + std::string(32, 'Z') +
                             Bytes({0x13, 0x01, 0}) + U16(extensions.size()) + extensions;
    return Record(22, Bytes({2, 0}) + U16(body.size()) + body);
}

const TIdTlsHelloProbe& Hello(const std::string& AName)
{
    const auto& hellos = TlsHelloProbes();
    const auto it =
        std::find_if(hellos.begin(), hellos.end(),
                     [&AName](const TIdTlsHelloProbe& AHello) { return AHello.Name == AName; });
    EXPECT_NE(it, hellos.end()) << AName;
    return it != hellos.end() ? *it : hellos.front();
}

const std::string RetryRandom =
    Bytes({0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
           0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
           0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c});

TEST(ServerFlight, ReadsTheStructureOfWhatAServerAnswersAHello)
{
    const std::string tls13 =
        ServerHello(std::string(32, 'r'), {{43, Bytes({3, 4})}, {51, std::string(36, 'k')}});
    const std::string retry = ServerHello(
        RetryRandom, {{51, Bytes({0, 0x17})}, {43, Bytes({3, 4})}, {44, Bytes({0, 2, 'c', 'k'})}});
    const std::string tls12 =
        ServerHello(std::string(32, 'r'), {{0xff01, Bytes({0})}, {11, Bytes({1, 0})}});
    const std::string certificate = Record(22, Bytes({11, 0, 0, 3, 0, 0, 0}));
    const std::string done = Record(22, Bytes({12, 0, 0, 1, 9, 14, 0, 0, 0}));
    struct Case
    {
        const char* name;
        std::string raw;
        const char* kind;
        bool complete;
        std::vector<int> extensions;
        const char* version;
        const char* alert;
        const char* flight;
    };
    const Case cases[] = {
        {"TLS 1.3 up to the first encrypted record",
         tls13 + Record(20, "\1") + Record(23, std::string(40, 'e')),
         "hello",
         true,
         {43, 51},
         "0304",
         "",
         "20,23s"},
        {"TLS 1.3 before its encrypted records",
         tls13 + Record(20, "\1"),
         "hello",
         false,
         {43, 51},
         "0304",
         "",
         "20"},
        {"a HelloRetryRequest with a cookie", retry, "retry", true, {51, 43, 44}, "0304", "", ""},
        {"TLS 1.2 up to ServerHelloDone",
         tls12 + certificate + done,
         "hello",
         true,
         {65281, 11},
         "0303",
         "",
         "2|11|12,14"},
        {"an alert in a TLS 1.0 record",
         Bytes({21, 3, 1, 0, 2, 2, 10}),
         "alert",
         true,
         {},
         "",
         "2:10",
         ""},
        {"plain text", "HTTP/1.1 400 Bad Request\r\n\r\n", "other", true, {}, "", "", ""},
        {"a ServerHello cut short", tls13.substr(0, 30), "cut", false, {}, "", "", ""},
        {"nothing", "", "cut", false, {}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TIdServerFlight flight = ParseServerFlight(c.raw);
        EXPECT_EQ(flight.Kind, c.kind);
        EXPECT_EQ(flight.Complete, c.complete);
        EXPECT_EQ(flight.Extensions, c.extensions);
        EXPECT_EQ(flight.Version, c.version);
        EXPECT_EQ(flight.Alert, c.alert);
        EXPECT_EQ(flight.Flight, c.flight);
    }
    // The legacy session id counts as echoed only when the probes' own came back.
    EXPECT_TRUE(ParseServerFlight(tls13).SessionIdEchoed);
    EXPECT_FALSE(ParseServerFlight(tls12.substr(0, 44) + std::string(32, 'Y') + tls12.substr(76))
                     .SessionIdEchoed);
}

// The stack features of a server asked by name and by address are the same: the
// acknowledged server_name tells the host text, not the stack.
TEST(ServerFlight, StackFeaturesDoNotDependOnTheServerNameSent)
{
    const auto run = [](std::vector<std::pair<unsigned, std::string>> AExtensions) {
        TIdTlsRun r;
        for (const TIdTlsHelloProbe& probe : TlsHelloProbes()) {
            r.Tls.push_back(
                {probe.Name, poReply, ServerHello(std::string(32, 'r'), AExtensions), 1});
        }
        return ExtractStackFeatures(r);
    };
    const TIdFeatures byAddress = run({{0xff01, Bytes({0})}, {11, Bytes({1, 0})}});
    EXPECT_EQ(run({{0xff01, Bytes({0})}, {0, ""}, {11, Bytes({1, 0})}}), byAddress);
    EXPECT_NE(run({{11, Bytes({1, 0})}, {0xff01, Bytes({0})}}), byAddress) << "the order counts";
}

TEST(ServerFlight, HellosCarryTheServerNameOnlyForNamesAndTheBadLengthIsOneByteLong)
{
    const TIdTlsHelloProbe& tls12 = Hello("tls12");
    const std::string named = TlsHelloBytes(tls12, "localhost");
    EXPECT_NE(named.find("localhost"), std::string::npos);
    EXPECT_EQ(TlsHelloBytes(tls12, "127.0.0.1").find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(TlsHelloBytes(tls12, "[::1]").find("::1"), std::string::npos);
    // The record and handshake lengths fit the bytes; the bad hello differs in one length.
    for (const TIdTlsHelloProbe& probe : TlsHelloProbes()) {
        SCOPED_TRACE(probe.Name);
        const std::string hello = TlsHelloBytes(probe, "localhost");
        const std::size_t record =
            static_cast<unsigned char>(hello[3]) << 8 | static_cast<unsigned char>(hello[4]);
        EXPECT_EQ(record + 5, hello.size());
        // The cipher suites follow the random and the session id of 32 bytes each.
        EXPECT_EQ(hello.find("\x13\x01"), probe.Tls13 ? 78u : std::string::npos);
    }
    const std::string good = TlsHelloBytes(tls12, "localhost");
    const std::string bad = TlsHelloBytes(Hello("tls-bad-length"), "localhost");
    ASSERT_EQ(good.size(), bad.size());
    int differences = 0;
    for (std::size_t i = 0; i < good.size(); ++i) {
        differences += good[i] != bad[i] ? 1 : 0;
    }
    EXPECT_EQ(differences, 1);
}

std::string Frame(unsigned AType, unsigned AFlags, unsigned AStream, const std::string& APayload)
{
    return Bytes({0, static_cast<unsigned>(APayload.size() >> 8),
                  static_cast<unsigned>(APayload.size() & 0xff), AType, AFlags, 0, 0, 0, AStream}) +
           APayload;
}

TEST(Http2Reply, ReadsSettingsWindowAndTheDecodedHeaderBlock)
{
    // :status 200 indexed; server: x literal without indexing (static name 54); a literal
    // added to the table with a new name "x-a: b"; the block split over a CONTINUATION.
    const std::string block = Bytes({0x88, 0x0f, 0x27, 1, 'x', 0x40, 3, 'x', '-', 'a', 1, 'b'});
    const std::string raw = Frame(4, 0, 0, Bytes({0, 3, 0, 0, 0, 128, 0, 4, 0, 1, 0, 0})) +
                            Frame(8, 0, 0, Bytes({0, 0xef, 0, 1})) + Frame(4, 1, 0, "") +
                            Frame(1, 0, 1, block.substr(0, 5)) + Frame(9, 4, 1, block.substr(5));
    const TIdHttp2Facts facts = ParseHttp2Reply(raw);
    EXPECT_TRUE(facts.Complete);
    const std::vector<std::pair<unsigned, unsigned>> settings = {{3, 128}, {4, 65536}};
    EXPECT_EQ(facts.Settings, settings);
    EXPECT_EQ(facts.WindowUpdate, 0xef0001);
    EXPECT_EQ(facts.Frames, "4/0,8/0,4/1,1/0,9/4");
    EXPECT_EQ(facts.Status, "200");
    EXPECT_EQ(facts.HeaderNames, (std::vector<std::string>{":status", "server", "x-a"}));
    EXPECT_EQ(facts.HeaderValues, (std::vector<std::string>{"200", "x", "b"}));
    EXPECT_EQ(facts.Hpack, "iwa");
    EXPECT_FALSE(facts.BadHeaderBlock);

    struct Case
    {
        const char* name;
        std::string raw;
        bool complete;
        long goaway;
        long reset;
        bool bad;
    };
    const Case cases[] = {
        {"a GOAWAY with debug data", Frame(7, 0, 0, Bytes({0, 0, 0, 0, 0, 0, 0, 6}) + "size"), true,
         6, -1, false},
        {"a RST_STREAM", Frame(3, 0, 1, Bytes({0, 0, 0, 1})), true, -1, 1, false},
        {"a header block the inflater refuses",
         Frame(1, 4, 1, Bytes({0xff, 0xff, 0xff, 0xff, 0x0f})), true, -1, -1, true},
        {"a frame cut short", Frame(4, 0, 0, std::string(12, '\0')).substr(0, 15), false, -1, -1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TIdHttp2Facts f = ParseHttp2Reply(c.raw);
        EXPECT_EQ(f.Complete, c.complete);
        EXPECT_EQ(f.GoAwayError, c.goaway);
        EXPECT_EQ(f.ResetError, c.reset);
        EXPECT_EQ(f.BadHeaderBlock, c.bad);
    }
    EXPECT_EQ(ParseHttp2Reply(cases[0].raw).GoAwayDebug, "size");
}

std::vector<TIdTlsTranscript> Recordings()
{
    return ReadTlsTranscriptTree(HOSTRIX_TLS_TRANSCRIPTS_DIR);
}

// Every recording against the built-in databases, its HTTP probes asked as a live host's
// would be and with every probe: the product (a family by its family; a terminator as the
// front before its origin) and the stack of the recording's notes, whatever its Server
// header says.
TEST(TlsRecordings, EachNamesItsProductAndStack)
{
    const std::vector<TIdTlsTranscript> all = Recordings();
    ASSERT_GE(all.size(), 30u);
    // Go's family is nearest to Caddy's recordings as a reverse proxy, before an origin
    // nobody names here: a forged Server value may be that origin's own. So is lighttpd's
    // once its page is asked (it is not the page lighttpd was recorded with, and lighttpd is
    // a reverse proxy too).
    const std::set<std::string> unverified = {"caddy/forged", "go_net_http/forged"};
    const std::set<std::string> unverifiedFull = {
        "lighttpd/forged-gnutls", "lighttpd/forged-mbedtls", "lighttpd/forged-openssl",
        "lighttpd/forged-wolfssl"};
    for (const bool full : {false, true}) {
        TIdServerIdentifier identifier;
        identifier.Full = full;
        for (const TIdTlsTranscript& t : all) {
            const std::string name = t.Meta.Product + "/" + fs::path(t.Dir).filename().string();
            SCOPED_TRACE(name + (full ? ", every probe" : ", as asked"));
            const TIdServerIdentity identity = identifier.IdentifyTlsRun(t.Run);
            const std::string product = !t.Family.empty() ? t.Family : t.Meta.Product;
            if (t.Terminator) {
                // stunnel and hitch on OpenSSL's defaults answer alike: either it is named
                // or the terminator is left unknown; the origin is named behind it.
                EXPECT_TRUE(identity.Product == t.Meta.Product || identity.Product == "unknown")
                    << identity.Product;
                EXPECT_EQ(identity.Tls.Terminator, identity.Product);
                ASSERT_TRUE(identity.Origin.has_value());
                EXPECT_EQ(identity.Origin->Product, t.Meta.Backend);
            } else {
                EXPECT_EQ(identity.Product, product);
                EXPECT_EQ(identity.Tls.Terminator, "");
            }
            EXPECT_EQ(identity.Tls.Stack, t.Stack);
            EXPECT_EQ(identity.Tls.Alpn, t.Run.Alpn);
            if (t.Meta.Variant == "forged") {
                EXPECT_EQ(identity.ServerHeader,
                          unverified.count(name) > 0 || (full && unverifiedFull.count(name) > 0)
                              ? shUnverified
                              : shDisagrees);
            } else if (t.Meta.Variant == "removed") {
                EXPECT_EQ(identity.ServerHeader, shAbsent);
            }
        }
    }
    TIdServerIdentifier identifier;
    // A few facts spelled out.
    struct Case
    {
        const char* dir;
        const char* product;
        const char* stack;
        std::vector<std::string> versions;
        const char* family;
        const char* origin; // named behind it; empty for none
    };
    const Case cases[] = {
        {"nginx/default", "nginx", "openssl", {"TLSv1.2"}, "", ""},
        {"nginx/tuned", "nginx", "openssl", {"TLSv1.3", "TLSv1.2"}, "", ""},
        {"lighttpd/forged-mbedtls", "lighttpd", "mbedtls", {"TLSv1.2"}, "", ""},
        {"lighttpd/removed-wolfssl", "lighttpd", "wolfssl", {"TLSv1.3", "TLSv1.2"}, "", ""},
        {"caddy/default", "go-net-http", "go", {"TLSv1.3", "TLSv1.2"}, "go-net-http", ""},
        {"node/default", "node-http", "openssl", {"TLSv1.3", "TLSv1.2"}, "node-http", ""},
        {"haproxy/default", "haproxy", "openssl", {"TLSv1.3", "TLSv1.2"}, "", "nginx"},
        {"stunnel/default", "unknown", "openssl", {"TLSv1.3", "TLSv1.2"}, "", "nginx"},
        {"gnutls-serv/default", "gnutls-serv", "gnutls", {"TLSv1.3", "TLSv1.2"}, "", ""},
        // Twisted's Server forged as Apache's: named from its HTTP/2 and HTTP answers.
        {"twisted/forged", "twisted", "openssl", {"TLSv1.3", "TLSv1.2"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const TIdServerIdentity identity = identifier.IdentifyTlsRun(
            ReadTlsTranscript(std::string(HOSTRIX_TLS_TRANSCRIPTS_DIR) + "/" + c.dir).Run);
        EXPECT_EQ(identity.Product, c.product);
        EXPECT_EQ(identity.Tls.Stack, c.stack);
        EXPECT_EQ(identity.Tls.Versions, c.versions);
        EXPECT_EQ(identity.Tls.Family, c.family);
        EXPECT_EQ(identity.Origin ? identity.Origin->Product : "", c.origin);
    }
}

// Leave-one-out: a product or stack the databases have never seen is never named with
// confidence as another one.
TEST(TlsRecordings, LeftOutProductsAndStacksAreNotNamedConfidently)
{
    const std::vector<TIdTlsTranscript> all = Recordings();
    const TIdTlsEvaluation evaluation = EvaluateTlsTranscripts(TIdTlsDatabase::Build(all), all);
    for (const TIdEvaluationRow& row : evaluation.Products.LeftOutRows) {
        EXPECT_FALSE(row.Misnamed) << row.Product << "/" << row.Variant << " -> " << row.Answer;
    }
    for (const TIdEvaluationRow& row : evaluation.Stacks.LeftOutRows) {
        EXPECT_FALSE(row.Misnamed) << row.Product << " " << row.Variant << " -> " << row.Answer;
    }
    // The built-in database is the one the recordings build.
    EXPECT_EQ(TIdTlsDatabase::Build(all).ToJson(), TIdTlsDatabase::Builtin().ToJson());
}

// Over TLS too the early stop gives the answer of every probe. A product never recorded as a
// front whose pages over TLS differ from its recorded ones (Jetty's) gets no origin it is not
// sure of when every probe is asked.
TEST(TlsRecordings, StopEarlyWithTheAnswerOfEveryProbe)
{
    const std::vector<TIdTlsTranscript> all = Recordings();
    const TIdTlsEvaluation evaluation = EvaluateTlsTranscripts(TIdTlsDatabase::Builtin(), all);
    ASSERT_EQ(evaluation.Products.Rows.size(), all.size());
    for (const TIdEvaluationRow& row : evaluation.Products.Rows) {
        EXPECT_TRUE(row.EarlySame) << row.Product << "/" << row.Variant << " -> " << row.Answer;
    }
    for (const TIdEvaluationRow& row : evaluation.Stacks.Rows) {
        EXPECT_TRUE(row.EarlySame) << row.Product << " " << row.Variant << " -> " << row.Answer;
    }
}

// The raw hellos stop once the stack is settled and the spoken versions are known: the
// hellos asked of a recording, and the answer of every hello all the same.
TEST(TlsRecordings, TheHellosStopOnceTheStackAndTheVersionsAreSettled)
{
    const std::string root = HOSTRIX_TLS_TRANSCRIPTS_DIR;
    const TIdTlsDatabase& db = TIdTlsDatabase::Builtin();
    const TIdTlsDatabase withoutOpenssl = db.WithoutStack("openssl");
    TIdTlsRun claims13 = ReadTlsTranscript(root + "/nginx/default").Run;
    claims13.Version = "TLSv1.3";
    struct Case
    {
        const char* name;
        TIdTlsRun run;
        const TIdFingerprintDatabase* stacks;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        // No TLS 1.3 (the real handshake settled on 1.2): its answer to the HelloRetryRequest
        // hello names OpenSSL alone.
        {"TLS 1.2 only",
         ReadTlsTranscript(root + "/nginx/default").Run,
         &db.Stacks,
         {"tls13-retry"}},
        // The HelloRetryRequest tells 1.3, the malformed hello the stack, the 1.2 hello 1.2:
        // the full 1.3 hello need not be asked.
        {"TLS 1.3 and 1.2",
         ReadTlsTranscript(root + "/nginx/tuned").Run,
         &db.Stacks,
         {"tls13-retry", "tls-bad-length", "tls12"}},
        {"Go",
         ReadTlsTranscript(root + "/caddy/default").Run,
         &db.Stacks,
         {"tls13-retry", "tls-bad-length", "tls12"}},
        // A 1.2 answer to the hello without a key share beside a real handshake of 1.3: only
        // the hello with one tells whether 1.3 is spoken.
        {"1.3 by the real handshake",
         claims13,
         &db.Stacks,
         {"tls13-retry", "tls-bad-length", "tls12", "tls13"}},
        {"a stack never seen",
         ReadTlsTranscript(root + "/nginx/default").Run,
         &withoutOpenssl.Stacks,
         {"tls13-retry", "tls-bad-length", "tls12", "tls13"}},
        {"every hello",
         ReadTlsTranscript(root + "/nginx/default").Run,
         nullptr,
         {"tls13-retry", "tls-bad-length", "tls12", "tls13"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdTlsRun run;
        run.Version = c.run.Version;
        std::vector<std::string> asked;
        AskTlsHellos(run, c.stacks, [&](const TIdTlsHelloProbe& AProbe) {
            asked.push_back(AProbe.Name);
            for (const TIdProbeReply& reply : c.run.Tls) {
                if (reply.Probe == AProbe.Name) {
                    return reply;
                }
            }
            ADD_FAILURE() << "not recorded: " << AProbe.Name;
            return TIdProbeReply{AProbe.Name, poClosed, "", -1};
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(run.Tls.size(), asked.size());
        const TIdFingerprintDatabase& stacks = c.stacks != nullptr ? *c.stacks : db.Stacks;
        EXPECT_EQ(stacks.Match(ExtractStackFeatures(run)).Product,
                  stacks.Match(ExtractStackFeatures(c.run)).Product);
        EXPECT_EQ(SpokenTlsVersions(run), SpokenTlsVersions(c.run));
    }
    // A hello its asker skips (ElapsedMs < 0) is left out of the run and the features.
    TIdTlsRun none;
    AskTlsHellos(none, &db.Stacks, [](const TIdTlsHelloProbe& AProbe) {
        return TIdProbeReply{AProbe.Name, poClosed, "", -1};
    });
    EXPECT_TRUE(none.Tls.empty());
    EXPECT_TRUE(ExtractStackFeatures(none).empty());
}

// Recorded answers cut at every offset: the readers never read past what they were given,
// and once an answer is whole, more bytes keep it whole.
TEST(TlsRecordings, AnswersCutAtEveryOffsetAreReadSafely)
{
    const TIdTlsTranscript nginx =
        ReadTlsTranscript(std::string(HOSTRIX_TLS_TRANSCRIPTS_DIR) + "/nginx/tuned");
    for (const TIdProbeReply& reply : nginx.Run.Tls) {
        SCOPED_TRACE(reply.Probe);
        ASSERT_FALSE(reply.Raw.empty());
        const bool h2 = reply.Probe.rfind("h2", 0) == 0;
        bool whole = false;
        for (std::size_t n = 0; n <= reply.Raw.size(); ++n) {
            const std::string cut = reply.Raw.substr(0, n);
            const bool complete =
                h2 ? ParseHttp2Reply(cut).Complete : ParseServerFlight(cut).Complete;
            EXPECT_TRUE(complete || !whole) << "whole at fewer bytes, not at " << n;
            whole = whole || complete;
        }
        EXPECT_TRUE(whole);
    }
}

// One nginx with the test certificates for the tests of this suite that need it.
class TlsIdentify : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        nginx_ = std::make_unique<test::TlsNginx>();
        if (nginx_->Running()) {
            nginx_->WriteFile("index.html", "index\n");
        }
    }
    static void TearDownTestSuite() { nginx_.reset(); }
    static std::unique_ptr<test::TlsNginx> nginx_;
};
std::unique_ptr<test::TlsNginx> TlsIdentify::nginx_;

TIdServerIdentifier TrustingTestCa()
{
    TIdServerIdentifier identifier;
    identifier.Tls.CAFile = TestCertificates::Get().CaFile;
    identifier.ProbeTimeout = 2000;
    return identifier;
}

TEST_F(TlsIdentify, NginxOverTlsWithH2)
{
    test::TlsNginx& nginx = *nginx_;
    REQUIRE_NGINX(nginx);
    TIdServerIdentifier identifier = TrustingTestCa();
    int paced = 0;
    identifier.BeforeProbe = [&paced]() { ++paced; };
    const TIdServerIdentity identity =
        identifier.IdentifyHostText("https://127.0.0.1:" + std::to_string(nginx.TlsPort) + "/");
    EXPECT_EQ(identity.Product, "nginx");
    EXPECT_EQ(identity.ServerHeader, shAgrees);
    EXPECT_EQ(identity.Tls.Stack, "openssl");
    EXPECT_EQ(identity.Tls.Alpn, "h2");
    EXPECT_TRUE(identity.Tls.Probed);
    EXPECT_EQ(paced, identity.Probes) << "a probe connection that did not wait for the pace";
    // The HTTP probes over TLS stop early, with the answer of every probe.
    TIdServerIdentifier full = TrustingTestCa();
    full.Full = true;
    const TIdServerIdentity all = full.IdentifyTls("127.0.0.1", nginx.TlsPort);
    EXPECT_EQ(all.Product, identity.Product);
    EXPECT_EQ(all.ServerHeader, identity.ServerHeader);
    EXPECT_EQ(all.Tls.Stack, identity.Tls.Stack);
    EXPECT_EQ(all.Tls.Versions, identity.Tls.Versions);
    EXPECT_LT(identity.Probes, all.Probes);

    // So do the raw hellos, once the stack is settled: the connections the TLS probes made
    // (each paced) and the stack and versions they found, against every hello asked.
    {
        TIdProbeTls tls;
        tls.CAFile = TestCertificates::Get().CaFile;
        const auto probe = [&](const TIdFingerprintDatabase* AStacks, int& AConnections) {
            TIdTlsProber prober("127.0.0.1", nginx.TlsPort, tls, 2000, 0, nullptr,
                                [&AConnections]() { ++AConnections; });
            prober.RunTlsLayer(AStacks);
            return prober.Run;
        };
        const auto hellos = [](const TIdTlsRun& ARun) {
            return std::count_if(ARun.Tls.begin(), ARun.Tls.end(), [](const TIdProbeReply& AReply) {
                return AReply.Probe.rfind("tls", 0) == 0 && AReply.Probe != "tls-plain-http" &&
                       AReply.ElapsedMs > 0;
            });
        };
        int earlyConnections = 0;
        int everyConnections = 0;
        const TIdTlsRun stopped = probe(&TIdTlsDatabase::Builtin().Stacks, earlyConnections);
        const TIdTlsRun whole = probe(nullptr, everyConnections);
        EXPECT_EQ(hellos(whole), static_cast<long>(TlsHelloProbes().size()));
        EXPECT_LT(hellos(stopped), hellos(whole));
        // The ALPN handshake, the hellos asked, the plain-HTTP request: each waited for the pace.
        EXPECT_EQ(earlyConnections, hellos(stopped) + 2);
        EXPECT_EQ(everyConnections, hellos(whole) + 2);
        const TIdTlsIdentity a = IdentifyTlsLayer(TIdTlsDatabase::Builtin(), stopped, "nginx");
        const TIdTlsIdentity b = IdentifyTlsLayer(TIdTlsDatabase::Builtin(), whole, "nginx");
        EXPECT_EQ(a.Stack, "openssl");
        EXPECT_EQ(a.Stack, b.Stack);
        EXPECT_EQ(a.Versions, b.Versions);
        EXPECT_EQ(a.Terminator, b.Terminator);
    }

    // The h2 facts read on the way: nginx's SETTINGS, its WINDOW_UPDATE and the reply.
    TIdSSLConnectionInfo info;
    TIdProbeTls tls;
    tls.CAFile = TestCertificates::Get().CaFile;
    const std::vector<TIdProbeReply> replies =
        RunHttp2Probes("127.0.0.1", nginx.TlsPort, 2000, nullptr, tls, &info);
    ASSERT_EQ(replies.size(), Http2Probes().size());
    EXPECT_EQ(info.Alpn, "h2");
    EXPECT_TRUE(info.Verified);
    const TIdHttp2Facts head = ParseHttp2Reply(replies[0].Raw);
    EXPECT_TRUE(head.Complete);
    EXPECT_FALSE(head.Settings.empty());
    EXPECT_GT(head.WindowUpdate, 0);
    EXPECT_EQ(head.Status, "200");
    ASSERT_FALSE(head.HeaderNames.empty());
    EXPECT_EQ(head.HeaderNames.front(), ":status");
    // RFC 9113: a PING of 7 bytes is a FRAME_SIZE_ERROR (6), a stream of even number a
    // PROTOCOL_ERROR (1).
    EXPECT_EQ(ParseHttp2Reply(replies[1].Raw).GoAwayError, 6);
    EXPECT_EQ(ParseHttp2Reply(replies[2].Raw).GoAwayError, 1);
}

// hostrix-cli --identify over TLS: the line names both layers, the JSON carries them.
TEST_F(TlsIdentify, HostrixCliNamesBothLayers)
{
    test::TlsNginx& nginx = *nginx_;
    REQUIRE_NGINX(nginx);
    const std::string url = "https://127.0.0.1:" + std::to_string(nginx.TlsPort) + "/";
    const std::string ca = TestCertificates::Get().CaFile;
    const test::ChildRun text =
        test::RunProgram(HOSTRIX_CLI_PATH, {"--identify", "--cacert", ca, url});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // nginx's confidence rounds to 0.99 or 1.00 depending on which probes the early stop asked.
    const std::size_t line = text.out.find("  behaves like: nginx (");
    ASSERT_NE(line, std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(") over OpenSSL (1.00), Server header agrees\n", line),
              line + std::string("  behaves like: nginx (1.00").size())
        << text.out;
    const test::ChildRun json =
        test::RunProgram(HOSTRIX_CLI_PATH, {"--identify", "--json", "--cacert", ca, url});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json identity = nlohmann::json::parse(json.out).at("identity");
    EXPECT_EQ(identity.at("product"), "nginx");
    const nlohmann::json& tls = identity.at("tls");
    EXPECT_EQ(tls.at("stack"), "openssl");
    EXPECT_EQ(tls.at("alpn"), "h2");
    EXPECT_TRUE(tls.at("terminator").is_null());
    EXPECT_FALSE(tls.at("versions").empty());
    // --follow-https probes the host its redirect to https went to, over TLS.
    const test::ChildRun followed = test::RunProgram(
        HOSTRIX_CLI_PATH, {"--identify", "--json", "--follow-https", "--cacert", ca,
                           "127.0.0.1:" + std::to_string(nginx.PlainPort) + "/to-https"});
    ASSERT_EQ(followed.exitCode, 0) << followed.err;
    const nlohmann::json hop = nlohmann::json::parse(followed.out).at("identity");
    EXPECT_EQ(hop.at("product"), "nginx");
    EXPECT_EQ(hop.at("tls").at("alpn"), "h2");
    // Without the test CA the query fails its check, and no probe goes over TLS.
    const test::ChildRun untrusted =
        test::RunProgram(HOSTRIX_CLI_PATH, {"--identify", "--json", url});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(untrusted.out).at("identity").at("probes"), 0);
}

// The probes verify as a query does: a certificate that fails stops the identification
// before any HTTP byte is sent, and only an explicit VerifyPeer = false lets it go on.
TEST_F(TlsIdentify, CertificateChecksAreThoseOfAQuery)
{
    test::TlsNginx& nginx = *nginx_;
    REQUIRE_NGINX(nginx);
    struct Case
    {
        const char* name;
        std::uint16_t port;
        bool trustTestCa;
        bool verify;
        bool passes;
    };
    const Case cases[] = {
        {"the system's store only", nginx.TlsPort, false, true, false},
        {"expired", nginx.ExpiredPort, true, true, false},
        {"another name", nginx.OtherNamePort, true, true, false},
        {"unchecked on request", nginx.ExpiredPort, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = nginx.AccessLog();
        TIdServerIdentifier identifier;
        identifier.ProbeTimeout = 2000;
        identifier.Tls.CAFile = c.trustTestCa ? TestCertificates::Get().CaFile : "";
        identifier.Tls.VerifyPeer = c.verify;
        if (c.passes) {
            const TIdServerIdentity identity = identifier.IdentifyTls("127.0.0.1", c.port);
            EXPECT_EQ(identity.Product, "nginx");
            continue;
        }
        try {
            identifier.IdentifyTls("127.0.0.1", c.port);
            ADD_FAILURE() << "identified over a certificate that fails";
        } catch (const EIdOSSLConnectError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error connecting with SSL.\n", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(nginx.AccessLog(), before) << "a request reached the server";
    }
}

// hostrix-cli --identify of an https host: the query makes the one full handshake, every
// probe that speaks TLS to the server resumes a session whose checks passed.
TEST(TlsRealServers, TheProbesResumeTheQuerysSession)
{
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_EQ(certs.Error, "");
    if (!RealServer::Available("nginx")) {
        FAIL() << "nginx is not installed (scripts/deps.sh installs it)";
    }
    // Each request logged after whether its TLS session was resumed ("r"), "." for a full
    // handshake, nothing for a connection without TLS.
    const std::string config =
        "daemon on; pid @DIR@/nginx.pid; error_log @DIR@/err.log; events {}\n"
        "http { log_format reused '$ssl_session_reused $request';\n"
        "access_log @DIR@/access.log reused; server { listen 127.0.0.1:@PORT@ ssl http2;\n"
        "root @WWW@; ssl_certificate " +
        certs.Server + "; ssl_certificate_key " + certs.Key + "; } }\n";
    RealServer server("nginx", "nginx.conf", config, {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"},
                      "nginx.pid");
    ASSERT_TRUE(server.Running()) << server.Error();
    const test::ChildRun run = test::RunProgram(
        HOSTRIX_CLI_PATH, {"--identify", "--cacert", certs.CaFile,
                           "https://127.0.0.1:" + std::to_string(server.Port()) + "/"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("behaves like: nginx"), std::string::npos) << run.out;
    // nginx writes a line once its reply is sent: wait for the last probe's.
    std::string log;
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(server.Dir() + "/access.log");
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (std::count(log.begin(), log.end(), '\n') >= 4) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream lines(log);
    std::string line;
    int full = 0;
    int resumed = 0;
    while (std::getline(lines, line)) {
        full += line.rfind(". ", 0) == 0 ? 1 : 0;
        resumed += line.rfind("r ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(full, 1) << log;
    EXPECT_GE(resumed, 3) << log;
}

// A port that answers a hello with garbage, or never answers, is unknown in bounded time:
// every probe ends by itself and a silent port gets no HTTP probes.
TEST(TlsProbes, APortThatAnswersGarbageOrStallsIsUnknown)
{
    struct Case
    {
        const char* name;
        ScriptedServer::Script script;
        bool httpProbes;
    };
    const Case cases[] = {
        {"garbage",
         [](ScriptedPeer& p) { p.Send("\x16\x03\x03\x00\x04zzzz\x15garbage"), p.Close(); }, false},
        {"stalls", [](ScriptedPeer& p) { p.NeverAnswer(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        TIdServerIdentifier identifier;
        identifier.ProbeTimeout = 150;
        identifier.Tls.VerifyPeer = false;
        const TIdServerIdentity identity = identifier.IdentifyTls("127.0.0.1", server.Port());
        EXPECT_EQ(identity.Product, "unknown");
        EXPECT_EQ(identity.Tls.Stack, "unknown");
        EXPECT_EQ(identity.Tls.Alpn, "");
        // The ALPN handshake, four hellos and at most the plain request: no HTTP probe.
        EXPECT_LE(server.ConnectionCount(), 1 + static_cast<int>(TlsHelloProbes().size()) + 1);
        server.Stop();
    }
}

// Real servers with their Server header removed or forged, started with the test CA.
TEST(TlsRealServers, DisguisedAreNamedWithTheirStack)
{
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_EQ(certs.Error, "");
    const std::string python = "import http.server, ssl, sys, functools\n"
                               "class H(http.server.SimpleHTTPRequestHandler):\n"
                               "    def version_string(self): return 'Apache/2.4.41'\n"
                               "    def log_message(self, *a): pass\n"
                               "s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])),\n"
                               "    functools.partial(H, directory=sys.argv[2]))\n"
                               "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                               "c.load_cert_chain(sys.argv[3], sys.argv[4])\n"
                               "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                               "s.serve_forever()\n";
    struct Case
    {
        const char* name;
        const char* program;
        const char* configName;
        std::string config;
        std::vector<std::string> argv;
        const char* pidFile;
        const char* product;
        TIdServerHeaderVerdict verdict;
    };
    const Case cases[] = {
        {"nginx, forged",
         "nginx",
         "nginx.conf",
         "load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;\n"
         "daemon on; pid @DIR@/nginx.pid; error_log @DIR@/err.log; events {}\n"
         "http { access_log off; server { listen 127.0.0.1:@PORT@ ssl http2; root @WWW@;\n"
         "ssl_certificate " +
             certs.Server + "; ssl_certificate_key " + certs.Key +
             ";\n"
             "more_set_headers \"Server: Apache/2.4.41\"; } }\n",
         {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"},
         "nginx.pid",
         "nginx",
         shDisagrees},
        {"lighttpd, removed",
         "lighttpd",
         "lighttpd.conf",
         "server.modules += ( \"mod_openssl\" )\nserver.document-root = \"@WWW@\"\n"
         "server.bind = \"127.0.0.1\"\nserver.port = @PORT@\nindex-file.names = ( \"index.html\" "
         ")\n"
         "ssl.engine = \"enable\"\nssl.pemfile = \"" +
             certs.Server + "\"\nssl.privkey = \"" + certs.Key + "\"\nserver.tag = \"\"\n",
         {"-D", "-f", "@DIR@/lighttpd.conf"},
         "",
         "lighttpd",
         shAbsent},
        {"Apache mod_ssl with mod_http2",
         "apache2",
         "apache.conf",
         "ServerRoot /etc/apache2\n"
         "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
         "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so\n"
         "LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so\n"
         "LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so\n"
         "LoadModule socache_shmcb_module /usr/lib/apache2/modules/mod_socache_shmcb.so\n"
         "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\n"
         "LoadModule http2_module /usr/lib/apache2/modules/mod_http2.so\n"
         "TypesConfig /etc/mime.types\nServerName localhost\nListen 127.0.0.1:@PORT@\n"
         "PidFile @DIR@/pid\nDefaultRuntimeDir @DIR@\nMutex file:@DIR@ default\n"
         "ErrorLog @DIR@/err.log\nDocumentRoot @WWW@\nUser www-data\nGroup www-data\n"
         "DirectoryIndex index.html\nProtocols h2 http/1.1\nSSLEngine on\n"
         "SSLCertificateFile " +
             certs.Server + "\nSSLCertificateKeyFile " + certs.Key + "\n",
         {"-f", "@DIR@/apache.conf", "-k", "start"},
         "pid",
         "apache",
         shAgrees},
        {"Python's ssl, forged",
         "python3",
         "server.py",
         python,
         {"@DIR@/server.py", "@PORT@", "@WWW@", certs.Server, certs.Key},
         "",
         "python-basehttp",
         shDisagrees},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!RealServer::Available(c.program)) {
            ADD_FAILURE() << c.program << " is not installed (scripts/deps.sh installs it)";
            continue;
        }
        RealServer server(c.program, c.configName, c.config, c.argv, c.pidFile);
        ASSERT_TRUE(server.Running()) << server.Error();
        TIdServerIdentifier identifier = TrustingTestCa();
        const TIdServerIdentity identity = identifier.IdentifyTls("127.0.0.1", server.Port());
        EXPECT_EQ(identity.Product, c.product);
        EXPECT_EQ(identity.ServerHeader, c.verdict);
        EXPECT_EQ(identity.Tls.Stack, "openssl");
        EXPECT_GE(identity.Tls.Confidence, 0.8);
    }
}

} // namespace
} // namespace hostrix
