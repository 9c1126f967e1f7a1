// Features, the database and the matcher: on small made-up replies, and over the recorded
// transcripts of real servers.
#include "identify/IdFingerprint.h"

#include "core/IdException.h"
#include "identify/IdFingerprintEvaluation.h"
#include "identify/IdServerIdentifier.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

namespace hostrix {
namespace {

// Replies to every probe from a server whose pages carry `AName` and whose Server line is
// `AServerLine` (none when empty), placed `AServerFirst` or last.
std::vector<TIdProbeReply> RepliesOf(const std::string& AName, const std::string& AReason,
                                     const std::string& AServerLine, bool AServerFirst = true)
{
    std::vector<TIdProbeReply> replies;
    for (const TIdProbe& probe : ServerProbes()) {
        const std::string body = "<html><h1>" + AName + " 400</h1></html>";
        std::string head = "HTTP/1.1 400 " + AReason + "\r\n";
        const std::string server = AServerLine.empty() ? "" : AServerLine + "\r\n";
        head += AServerFirst ? server : "";
        head += "Date: Tue, 15 Dec 2026 17:00:00 GMT\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n";
        head += AServerFirst ? "" : server;
        replies.push_back({probe.Name, poReply, head + "\r\n" + body, 0});
    }
    return replies;
}

TIdTranscript TranscriptOf(const std::string& AProduct, const std::string& AVariant,
                           std::vector<TIdProbeReply> AReplies)
{
    TIdTranscript t;
    t.Meta.Product = AProduct;
    t.Meta.Variant = AVariant;
    t.Replies = std::move(AReplies);
    return t;
}

TEST(ExtractFeatures, NeverSeeTheServerHeader)
{
    const TIdFeatures plain = ExtractFeatures(RepliesOf("alpha", "Bad Request", ""));
    EXPECT_EQ(ExtractFeatures(RepliesOf("alpha", "Bad Request", "Server: alpha/1.0")), plain);
    EXPECT_EQ(ExtractFeatures(RepliesOf("alpha", "Bad Request", "Server: nginx", false)), plain);
    EXPECT_EQ(ExtractFeatures(RepliesOf("alpha", "Bad Request", "server:Apache/2.4.41")), plain);
}

TEST(ExtractFeatures, SeeReasonHeaderCaseOrderAndPageTemplate)
{
    const std::vector<TIdProbeReply> base = RepliesOf("alpha", "Bad Request", "");
    const TIdFeatures features = ExtractFeatures(base);
    struct Case
    {
        const char* name;
        std::string from;
        std::string to;
        const char* feature;
    };
    const Case cases[] = {
        {"reason phrase", "Bad Request", "BAD REQUEST", "no-host.reason"},
        {"header name case", "Content-Length", "content-length", "no-host.namecase"},
        {"header order", "Content-Length: ", "X-Other: 1\r\nContent-Length: ", "no-host.order"},
        {"a header a cache adds", "Connection: close", "Age: 3\r\nConnection: close",
         "no-host.marks"},
        {"status line version", "HTTP/1.1", "HTTP/1.0", "no-host.version"},
        {"page text", "alpha", "alphb", "no-host.bodyhash"},
        {"connection kept", "Connection: close", "Connection: keep-alive", "no-host.closes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TIdProbeReply> changed = base;
        for (TIdProbeReply& reply : changed) {
            reply.Raw.replace(reply.Raw.find(c.from), c.from.size(), c.to);
        }
        const TIdFeatures other = ExtractFeatures(changed);
        EXPECT_NE(other.at(c.feature), features.at(c.feature));
    }
    // Digits of a page (a port, a length, a version) leave its template alone.
    std::vector<TIdProbeReply> digits = base;
    for (TIdProbeReply& reply : digits) {
        reply.Raw.replace(reply.Raw.find(" 400</h1>"), 9, " 500</h1>");
    }
    EXPECT_EQ(ExtractFeatures(digits).at("no-host.bodyhash"), features.at("no-host.bodyhash"));
}

TEST(ExtractFeatures, RecordNoReplyAsItsOutcomeOnly)
{
    std::vector<TIdProbeReply> replies = RepliesOf("alpha", "Bad Request", "");
    replies[2].Raw.clear();
    replies[2].Outcome = poTimeout;
    const TIdFeatures features = ExtractFeatures(replies);
    const std::string p = replies[2].Probe + ".";
    EXPECT_EQ(features.at(p + "outcome"), "timeout");
    EXPECT_EQ(features.count(p + "status"), 0u);
}

class SmallDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recordings = {
            TranscriptOf("alpha", "default", RepliesOf("alpha", "Bad Request", "Server: alpha/1")),
            TranscriptOf("alpha", "removed", RepliesOf("alpha", "Bad Request", "")),
            TranscriptOf("beta", "default", RepliesOf("beta", "Bad request", "Server: beta")),
            TranscriptOf("gamma", "default", RepliesOf("gamma", "BAD", "Server: gamma")),
            // A forged recording must teach nothing: it is a gamma that says beta.
            TranscriptOf("gamma", "forged", RepliesOf("beta", "Bad request", "Server: beta")),
        };
        db = TIdFingerprintDatabase::Build(recordings);
    }
    std::vector<TIdTranscript> recordings;
    TIdFingerprintDatabase db;
};

TEST_F(SmallDatabase, KeepsDefaultAndRemovedVariantsOnly)
{
    ASSERT_EQ(db.Products.size(), 3u);
    EXPECT_EQ(db.Find("alpha")->Variants.size(), 2u);
    EXPECT_EQ(db.Find("gamma")->Variants.size(), 1u);
    EXPECT_EQ(db.Find("alpha")->ServerTokens, std::vector<std::string>{"alpha"});
}

TEST_F(SmallDatabase, NamesTheProductWhateverItsServerHeaderSays)
{
    const TIdMatch match =
        db.Match(ExtractFeatures(RepliesOf("alpha", "Bad Request", "Server: gamma/2.0")));
    EXPECT_EQ(match.Product, "alpha");
    EXPECT_GE(match.Confidence, db.Threshold);
    ASSERT_EQ(match.Candidates.size(), 3u);
    EXPECT_EQ(match.Candidates[0].Product, "alpha");
    EXPECT_GT(match.Candidates[0].Score, match.Candidates[1].Score);
}

TEST_F(SmallDatabase, AnswersUnknownForABehaviourItDoesNotKnow)
{
    std::vector<TIdProbeReply> replies;
    for (const TIdProbe& probe : ServerProbes()) {
        replies.push_back({probe.Name, poClosed, "", 0});
    }
    EXPECT_EQ(db.Match(ExtractFeatures(replies)).Product, "unknown");
    EXPECT_EQ(TIdFingerprintDatabase().Match(ExtractFeatures(replies)).Product, "unknown");
}

TEST_F(SmallDatabase, ReadsBackWhatItWrites)
{
    const TIdFingerprintDatabase copy = TIdFingerprintDatabase::FromJson(db.ToJson());
    EXPECT_DOUBLE_EQ(copy.Threshold, db.Threshold);
    ASSERT_EQ(copy.Products.size(), db.Products.size());
    const TIdFeatures beta = ExtractFeatures(RepliesOf("beta", "Bad request", ""));
    EXPECT_EQ(copy.Match(beta).Product, "beta");
    EXPECT_NEAR(copy.Match(beta).Confidence, db.Match(beta).Confidence, 1e-3);
    EXPECT_THROW(TIdFingerprintDatabase::FromJson("[1,2"), EIdException);
    EXPECT_THROW(TIdFingerprintDatabase::FromJson(R"({"products":[{"variants":[]}]})"),
                 EIdException);
}

// The recorded transcripts of real servers: every product in every disguise against the
// database built into the library.
class RecordedTranscripts : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { all = new auto(ReadTranscriptTree(HOSTRIX_TRANSCRIPTS_DIR)); }
    static void TearDownTestSuite() { delete all; }
    // The recordings against the built-in database, with the parts `AParts` of the evaluation.
    static TIdEvaluation Evaluation(int AParts)
    {
        return EvaluateTranscripts(TIdFingerprintDatabase::Builtin(), *all, AParts);
    }
    static std::vector<TIdTranscript>* all;
};
std::vector<TIdTranscript>* RecordedTranscripts::all = nullptr;

// Every recording is named in every disguise: a front with the origin it stands before, a
// member of a family by its family (with it among the members).
TEST_F(RecordedTranscripts, EachRecordingIsNamedWithItsLayersInEveryDisguise)
{
    ASSERT_FALSE(all->empty()) << "no recordings under " << HOSTRIX_TRANSCRIPTS_DIR;
    const TIdFingerprintDatabase& db = TIdFingerprintDatabase::Builtin();
    const TIdServerIdentifier identifier(&db);
    const auto nameOf = [&db](const std::string& AProduct) {
        const TIdFingerprintProduct* product = db.Find(AProduct);
        return product != nullptr && !product->Family.empty() ? product->Family : AProduct;
    };
    int fronts = 0;
    for (const TIdTranscript& t : *all) {
        SCOPED_TRACE(t.Meta.Product + "/" + t.Meta.Variant);
        const TIdServerIdentity identity = identifier.IdentifyReplies(t.Replies);
        EXPECT_EQ(identity.Product, nameOf(t.Meta.Product)) << identity.Confidence;
        EXPECT_GE(identity.Confidence, 0.8);
        if (identity.Product != t.Meta.Product) {
            EXPECT_NE(std::find(identity.Members.begin(), identity.Members.end(), t.Meta.Product),
                      identity.Members.end());
        }
        if (t.Meta.Backend.empty()) {
            EXPECT_FALSE(identity.Origin.has_value()) << identity.Origin->Product;
            continue;
        }
        ++fronts;
        // Every front before a known origin names it, Gunicorn behind the fronts that rebuild
        // the header block too (from its own refusal of a request line over 4 KiB).
        const bool known = db.Find(t.Meta.Backend) != nullptr && t.Meta.Variant != "custom-errors";
        if (known) {
            EXPECT_TRUE(identity.Origin.has_value());
        }
        if (known && identity.Origin) {
            EXPECT_EQ(identity.Origin->Product, nameOf(t.Meta.Backend));
            EXPECT_GE(identity.Origin->Confidence, 0.8);
        } else if (identity.Origin) {
            // Never a wrong origin with confidence.
            EXPECT_EQ(identity.Origin->Product, nameOf(t.Meta.Backend));
        }
    }
    EXPECT_GE(fronts, 1);
}

// The database in the library is the one the recordings build (data/identify is not stale).
TEST_F(RecordedTranscripts, BuildTheDatabaseInTheLibrary)
{
    ASSERT_FALSE(all->empty());
    EXPECT_TRUE(TIdFingerprintDatabase::Build(*all).ToJson() ==
                TIdFingerprintDatabase::Builtin().ToJson())
        << "data/identify/fingerprints.json differs from what hostrix-fingerprint build makes "
           "of the recordings";
}

// The library holds the database compiled at build time; it is the very database that reading
// data/identify/fingerprints.json gives, field by field, the weights to the last bit.
TEST(BuiltinDatabase, IsTheDatabaseTheJsonFileHolds)
{
    const TIdFingerprintDatabase parsed =
        TIdFingerprintDatabase::LoadFile(HOSTRIX_FINGERPRINTS_JSON);
    const TIdFingerprintDatabase& builtin = TIdFingerprintDatabase::Builtin();
    ASSERT_FALSE(parsed.Products.empty());
    EXPECT_EQ(builtin.Threshold, parsed.Threshold);
    EXPECT_EQ(builtin.Weights, parsed.Weights);
    ASSERT_EQ(builtin.Products.size(), parsed.Products.size());
    for (std::size_t p = 0; p < parsed.Products.size(); ++p) {
        const TIdFingerprintProduct& a = builtin.Products[p];
        const TIdFingerprintProduct& b = parsed.Products[p];
        SCOPED_TRACE(b.Name);
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Version, b.Version);
        EXPECT_EQ(a.Family, b.Family);
        EXPECT_EQ(a.ServerTokens, b.ServerTokens);
        EXPECT_EQ(a.Rewrites, b.Rewrites);
        EXPECT_EQ(a.Keeps, b.Keeps);
        ASSERT_EQ(a.Variants.size(), b.Variants.size());
        for (std::size_t v = 0; v < b.Variants.size(); ++v) {
            SCOPED_TRACE(b.Variants[v].Variant);
            EXPECT_EQ(a.Variants[v].Variant, b.Variants[v].Variant);
            EXPECT_EQ(a.Variants[v].Front, b.Variants[v].Front);
            EXPECT_EQ(a.Variants[v].Backend, b.Variants[v].Backend);
            EXPECT_EQ(a.Variants[v].Passes, b.Variants[v].Passes);
            EXPECT_EQ(a.Variants[v].Features, b.Variants[v].Features);
        }
    }
    // And it matches alike: the scores of a made-up server, of every product, equal.
    const TIdFeatures features = ExtractFeatures(RepliesOf("Made", "Bad Request", "made/1.0"));
    const std::vector<TIdCandidate> a = builtin.Score(features);
    const std::vector<TIdCandidate> b = parsed.Score(features);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Product, b[i].Product);
        EXPECT_EQ(a[i].Score, b[i].Score);
    }
}

// What the recordings of fronts teach: which rebuild the origin's header order (the order then
// says nothing of the origin), and which of their own kinds they keep as the origin sent them.
TEST_F(RecordedTranscripts, BuildLearnsWhatEachFrontDoesToTheOriginsReply)
{
    const TIdFingerprintDatabase& db = TIdFingerprintDatabase::Builtin();
    const auto has = [](const std::vector<std::string>& AKinds, const char* AKind) {
        return std::find(AKinds.begin(), AKinds.end(), AKind) != AKinds.end();
    };
    struct Case
    {
        const char* front;
        bool rebuildsOrder;
        bool keepsVersion;
    };
    const Case cases[] = {
        {"nginx", true, false},     {"apache", true, false},   {"caddy", true, false},
        {"haproxy", false, true},   {"varnish", false, false}, {"squid", false, false},
        {"lighttpd", false, false}, {"nghttpx", false, false}, {"trafficserver", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.front);
        const TIdFingerprintProduct* front = db.Find(c.front);
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(has(front->Rewrites, "order"), c.rebuildsOrder);
        EXPECT_EQ(has(front->Keeps, "version"), c.keepsVersion);
    }
}

// A cache passes its back end's Server line on: that line names the back end, not the cache,
// and agrees once the back end is named behind it.
TEST_F(RecordedTranscripts, AFrontIsNamedWithTheOriginWhoseServerLineItPassesOn)
{
    const TIdFingerprintDatabase& db = TIdFingerprintDatabase::Builtin();
    const TIdServerIdentifier identifier(&db);
    struct Case
    {
        std::string product;
        std::vector<std::string> tokens;
        TIdServerHeaderVerdict verdict; // of its default recording
        std::string origin;             // named behind it; empty for none
    };
    const Case cases[] = {
        {"python_http_server", {"simplehttp"}, shAgrees, ""},
        {"haproxy", {}, shAgrees, "python-basehttp"},
        {"squid", {"squid"}, shAgrees, "python-basehttp"},
        {"varnish", {"varnish"}, shAgrees, "python-basehttp"},
        {"trafficserver", {"ats"}, shAgrees, "python-basehttp"},
        {"nghttpx", {"nghttpx"}, shAgrees, "python-basehttp"},
        {"nginx", {"nginx"}, shAgrees, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        ASSERT_NE(db.Find(c.product), nullptr);
        EXPECT_EQ(db.Find(c.product)->ServerTokens, c.tokens);
        const auto t = std::find_if(all->begin(), all->end(), [&c](const TIdTranscript& t) {
            return t.Meta.Product == c.product && t.Meta.Variant == "default";
        });
        ASSERT_NE(t, all->end());
        const TIdServerIdentity identity = identifier.IdentifyReplies(t->Replies);
        EXPECT_EQ(identity.Product,
                  c.product == "python_http_server" ? "python-basehttp" : c.product);
        EXPECT_EQ(identity.ServerHeader, c.verdict) << identity.ClaimedServer;
        EXPECT_EQ(identity.Origin ? identity.Origin->Product : "", c.origin);
    }
    // The same Server line beside a behaviour nobody knows is neither confirmed nor refuted.
    std::vector<TIdProbeReply> strange;
    for (const TIdProbe& probe : ServerProbes()) {
        strange.push_back({probe.Name, poReply, "HTTP/1.1 299 Odd\r\nServer: nginx\r\n\r\n", 0});
    }
    const TIdServerIdentity unknown = identifier.IdentifyReplies(strange);
    EXPECT_EQ(unknown.Product, "unknown");
    EXPECT_EQ(unknown.ServerHeader, shUnverified);
}

// The configurations admins use (security headers, hardened, MPMs, worker classes, keep-alive
// and time-out settings, PHP's router script) are named at 0.8 or more by a database that only
// knows each product's stock configuration.
TEST_F(RecordedTranscripts, AConfigurationVariantIsNamedFromTheStockRecordingsAlone)
{
    std::vector<TIdTranscript> stock, configured;
    for (const TIdTranscript& t : *all) {
        const std::string& v = t.Meta.Variant;
        if (v == "default" && (t.Meta.Backend.empty() || t.Meta.Backend == "python_http_server")) {
            stock.push_back(t);
        } else if (v != "default" && v != "removed" && v != "forged" && v != "custom-errors" &&
                   v.rfind("proxy", 0) != 0 && v.find('@') == std::string::npos) {
            configured.push_back(t);
        }
    }
    ASSERT_GE(configured.size(), 20u);
    const TIdEvaluation evaluation =
        EvaluateTranscripts(TIdFingerprintDatabase::Build(stock), configured, epAll);
    for (const TIdEvaluationRow& row : evaluation.Rows) {
        SCOPED_TRACE(row.Product + "/" + row.Variant);
        EXPECT_TRUE(row.Correct) << row.Answer;
        EXPECT_GE(row.Confidence, 0.8);
    }
}

// A recording made before a probe existed (the TLS recordings, older ones) lacks its reply: the
// probe is not asked there, and the host is judged on the others alone.
TEST_F(RecordedTranscripts, AProbeMissingFromARecordingCountsAsNotAsked)
{
    const TIdServerIdentifier identifier;
    for (const TIdTranscript& t : *all) {
        SCOPED_TRACE(t.Meta.Product + "/" + t.Meta.Variant);
        std::vector<TIdProbeReply> without = t.Replies;
        std::erase_if(without, [](const TIdProbeReply& r) { return r.Probe == "mid-uri"; });
        ASSERT_EQ(without.size() + 1, t.Replies.size());
        const TIdServerIdentity all = identifier.IdentifyReplies(t.Replies);
        const TIdServerIdentity less = identifier.IdentifyReplies(without);
        EXPECT_EQ(less.Product, all.Product) << less.Confidence;
        EXPECT_EQ(less.Probes + 1, all.Probes);
        if (less.Origin && all.Origin) {
            EXPECT_EQ(less.Origin->Product, all.Origin->Product);
        }
    }
}

// The early stop gives the answer of every probe, with fewer of them.
TEST_F(RecordedTranscripts, StopEarlyWithTheAnswerOfEveryProbe)
{
    const TIdEvaluation evaluation = Evaluation(epAll);
    ASSERT_EQ(evaluation.Rows.size(), all->size());
    for (std::size_t i = 0; i < all->size(); ++i) {
        const TIdTranscript& t = (*all)[i];
        SCOPED_TRACE(t.Meta.Product + "/" + t.Meta.Variant);
        EXPECT_TRUE(evaluation.Rows[i].EarlySame);
        // An origin server in its own configuration is settled before the last probe.
        if (t.Meta.Backend.empty() && t.Meta.Variant != "custom-errors") {
            EXPECT_LT(evaluation.Rows[i].Probes, static_cast<int>(t.Replies.size()));
        }
    }
}

TEST_F(RecordedTranscripts, AProductLeftOutOfTheDatabaseIsUnknown)
{
    ASSERT_FALSE(all->empty());
    const TIdEvaluation evaluation = Evaluation(epAll | epProductLeftOut);
    for (const TIdEvaluationRow& row : evaluation.LeftOutRows) {
        SCOPED_TRACE(row.Product + "/" + row.Variant);
        // A front left out may be taken for the origin it stands before, which is there, and
        // a member of a family named by its family.
        EXPECT_TRUE(row.Answer == "unknown" || row.NamesOrigin || row.Correct)
            << row.Answer << ", nearest " << row.Nearest << " " << row.Confidence;
    }
    EXPECT_EQ(evaluation.Misnamed, 0);
    EXPECT_EQ(evaluation.LeftOutMisnamed, 0);
}

// Leave-one-origin-out: a front's recordings before one origin held out of the database, the
// front is still named from its own replies, and the origin is the right one or none.
TEST_F(RecordedTranscripts, AFrontIsNamedBeforeAnOriginItWasNeverRecordedWith)
{
    const TIdEvaluation evaluation = Evaluation(epOriginLeftOut);
    ASSERT_FALSE(evaluation.OriginOutRows.empty());
    for (const TIdEvaluationRow& row : evaluation.OriginOutRows) {
        SCOPED_TRACE(row.Product + "/" + row.Variant);
        EXPECT_TRUE(row.Correct) << row.Answer;
        if (row.OriginNamed && row.OriginConfidence >= 0.8) {
            EXPECT_TRUE(row.OriginRight) << row.Origin << " " << row.OriginConfidence;
        }
    }
}

} // namespace
} // namespace hostrix
