// Feature extraction, the fingerprint database and nearest-neighbour matching.
#include "identify/IdFingerprint.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "identify/IdCompactDatabase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

namespace hostrix {

// The database built into the library (compiled from data/identify/fingerprints.json).
extern const TIdCompactDatabase BuiltinCompactFingerprints;

namespace {

constexpr const char* Absent = "-";

// The sequence of tag names of a page, without attributes or text.
std::string TagSkeleton(const std::string& ABody)
{
    std::string out;
    for (std::size_t at = ABody.find('<'); at != std::string::npos; at = ABody.find('<', at + 1)) {
        std::size_t end = at + 1;
        while (end < ABody.size() && (std::isalnum(static_cast<unsigned char>(ABody[end])) ||
                                      ABody[end] == '/' || ABody[end] == '!')) {
            ++end;
        }
        for (std::size_t i = at; i < end; ++i) {
            out += LowerAscii(ABody[i]);
        }
    }
    return out;
}

std::string LengthBucket(std::size_t ALength)
{
    int bucket = 0;
    while (ALength > 0) {
        ALength >>= 1;
        ++bucket;
    }
    return std::to_string(bucket);
}

std::string NormalizedList(const std::string& AValue)
{
    std::set<std::string> items;
    std::string rest = AValue;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        items.insert(UpperCase(Trim(rest.substr(0, comma))));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : ",") + item;
    }
    return out;
}

std::string NoBlanks(const std::string& AValue)
{
    std::string out;
    for (char c : LowerCase(AValue)) {
        if (c != ' ' && c != '\t') {
            out += c;
        }
    }
    return out;
}

// Headers a cache or proxy adds to what it passes on (RFC 9110 section 7.6.3, RFC 9111
// section 5.1, RFC 9211, and the common cache-status headers).
bool IsProxyMark(const std::string& AFoldedName)
{
    static const std::set<std::string> marks = {
        "via",         "age",          "x-cache", "x-cache-lookup", "x-cache-hits",  "x-varnish",
        "x-served-by", "cache-status", "x-timer", "x-proxy-cache",  "x-cache-status"};
    return marks.count(AFoldedName) != 0;
}

// "Content-Type" for "content-type": each part between dashes capitalised.
std::string CanonicalCase(const std::string& AName)
{
    std::string out = LowerCase(AName);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i == 0 || out[i - 1] == '-') {
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
        }
    }
    return out;
}

// The kind of a feature key: what follows the probe's name.
std::string KindOf(const std::string& AKey)
{
    return AKey.substr(AKey.rfind('.') + 1);
}

// Well-formed requests that a front passes on to its origin (the malformed ones it answers
// itself, or passes on as recorded).
bool IsForwardable(const std::string& AProbe)
{
    static const std::set<std::string> probes = {
        "get-root",       "missing-page", "head-http10", "keepalive-http10", "expect-continue",
        "unknown-method", "options-star", "bad-escape",  "lower-method"};
    return probes.count(AProbe) != 0;
}

// Replies to plain requests show the pages an application makes; the server's own replies to
// malformed requests say more about the server and count more.
double ProbeWeight(const std::string& AProbe)
{
    static const std::set<std::string> plain = {"get-root", "head-http10", "keepalive-http10",
                                                "expect-continue"};
    return plain.count(AProbe) != 0 ? 0.6 : 1.0;
}

// The names of a header order ("a,b,c,").
std::vector<std::string> OrderNames(const std::string& AText)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    for (std::size_t comma = AText.find(','); comma != std::string::npos;
         at = comma + 1, comma = AText.find(',', at)) {
        names.push_back(AText.substr(at, comma - at));
    }
    return names;
}

// A header order without the hop-by-hop names (RFC 9110 section 7.6.1), which every front
// sets for its own connection: what is left is the order in which the origin wrote its fields.
std::string EndToEndOrder(const std::string& AOrder)
{
    static const std::set<std::string> hop = {
        "connection", "keep-alive", "proxy-connection", "transfer-encoding",
        "te",         "trailer",    "upgrade"};
    std::string out;
    for (const std::string& name : OrderNames(AOrder)) {
        if (hop.count(name) == 0) {
            out += name + ",";
        }
    }
    return out;
}

// Whether the names two header orders both carry stand in the same order.
bool SameRelativeOrder(const std::vector<std::string>& A, const std::vector<std::string>& B)
{
    std::size_t last = 0;
    bool first = true;
    for (const std::string& name : A) {
        const auto it = std::find(B.begin(), B.end(), name);
        if (it == B.end()) {
            continue;
        }
        const auto at = static_cast<std::size_t>(it - B.begin());
        if (!first && at < last) {
            return false;
        }
        first = false;
        last = at;
    }
    return true;
}

// The cases a header-name case value ("canonical+lower") names, one bit each.
unsigned CaseMask(const std::string& AValue)
{
    unsigned mask = 0;
    std::size_t at = 0;
    while (at <= AValue.size()) {
        const std::size_t plus = std::min(AValue.find('+', at), AValue.size());
        const std::string item = AValue.substr(at, plus - at);
        mask |= item == "canonical" ? 1U : item == "lower" ? 2U : item == "other" ? 4U : 0U;
        at = plus + 1;
    }
    return mask;
}

// How alike two header-name case values are: the share of the cases either shows that both
// show. An application may write a name of its own in another case than the server writes its
// fields.
double CaseSimilarity(unsigned A, unsigned B)
{
    const int either = std::popcount(A | B);
    return either > 0 ? static_cast<double>(std::popcount(A & B)) / either : 1.0;
}

// How alike two header orders (names numbered) are: the share of pairs of names both carry
// that stand in the same order, lowered by `APerName` for each name only one of them carries.
// `APositions` is scratch room, reused between calls.
double OrderSimilarity(const std::vector<int>& A, const std::vector<int>& B, double APerName,
                       std::vector<std::size_t>& APositions)
{
    std::vector<std::size_t>& positions = APositions; // in B, of the names of A that B carries
    positions.clear();
    for (int name : A) {
        const auto it = std::find(B.begin(), B.end(), name);
        if (it != B.end()) {
            positions.push_back(static_cast<std::size_t>(it - B.begin()));
        }
    }
    const std::size_t common = positions.size();
    const std::size_t onlyOne = A.size() + B.size() - 2 * common;
    if (common == 0) {
        return A.empty() && B.empty() ? 1.0 : 0.0;
    }
    std::size_t pairs = 0, inOrder = 0;
    for (std::size_t i = 0; i < common; ++i) {
        for (std::size_t j = i + 1; j < common; ++j) {
            ++pairs;
            inOrder += positions[i] < positions[j] ? 1 : 0;
        }
    }
    const double order = pairs > 0 ? static_cast<double>(inOrder) / pairs : 1.0;
    return std::max(0.0, order - APerName * static_cast<double>(onlyOne));
}

const TIdProbe* FindProbe(const std::string& AName)
{
    for (const TIdProbe& probe : ServerProbes()) {
        if (probe.Name == AName) {
            return &probe;
        }
    }
    return nullptr;
}

void AddReplyFeatures(TIdFeatures& AOut, const TIdProbeReply& AReply, bool AHead)
{
    const std::string p = AReply.Probe + ".";
    // The key made once and moved into the map (a later reply to the same probe replaces it).
    const auto set = [&AOut, &p](const char* AKind, std::string AValue) {
        AOut.insert_or_assign(p + AKind, std::move(AValue));
    };
    set("outcome", ProbeOutcomeName(AReply.Outcome));
    if (AReply.Outcome != poReply) {
        return;
    }
    const TIdParsedReply reply = ParseProbeReply(AReply.Raw, AHead);
    if (!reply.IsHttp) {
        set("nonhttp", FeatureHash(WithoutDigits(reply.Body)));
        set("shape", FeatureHash(TagSkeleton(reply.Body)));
        return;
    }
    set("version", reply.Version);
    set("status", std::to_string(reply.StatusCode));
    set("reason", reply.Reason);
    set("eol", reply.BareLF ? "lf" : "crlf");
    // Names in order without their case (the case is a feature of its own, and a proxy may
    // rewrite it), without Server and without the headers a cache or proxy adds.
    std::string order;
    std::set<std::string> marks;
    bool canonical = false, lower = false, other = false;
    for (const std::string& line : reply.HeaderLines) {
        const std::size_t colon = line.find(':');
        const std::string name = Trim(colon == std::string::npos ? line : line.substr(0, colon));
        const std::string folded = LowerCase(name);
        if (folded == "server") {
            continue;
        }
        if (IsProxyMark(folded)) {
            marks.insert(folded);
        } else {
            order += folded + ",";
        }
        (name == folded ? lower : name == CanonicalCase(name) ? canonical : other) = true;
    }
    set("order", order);
    set("namecase", std::string(canonical ? "canonical" : "") + (lower ? "+lower" : "") +
                        (other ? "+other" : ""));
    std::string markList;
    for (const std::string& mark : marks) {
        markList += mark + ",";
    }
    set("marks", markList.empty() ? Absent : markList);
    if (!reply.Interim.empty()) {
        std::string interim;
        for (int code : reply.Interim) {
            interim += std::to_string(code) + ",";
        }
        set("interim", interim);
    }
    bool found = false;
    reply.Value("Date", &found);
    set("date", found ? "yes" : "no");
    const std::string allow = reply.Value("Allow", &found);
    set("allow", found ? NormalizedList(allow) : Absent);
    const std::string connection = reply.Value("Connection", &found);
    set("connection", found ? LowerCase(connection) : Absent);
    const std::string type = reply.Value("Content-Type", &found);
    set("ctype", found ? NoBlanks(type) : Absent);
    const std::string te = reply.Value("Transfer-Encoding", &found);
    set("te", found ? LowerCase(te) : Absent);
    bool hasLength = false;
    reply.Value("Content-Length", &hasLength);
    const bool bodiless = AHead || (reply.StatusCode >= 100 && reply.StatusCode < 200) ||
                          reply.StatusCode == 204 || reply.StatusCode == 304;
    const bool untilClose = !bodiless && !hasLength && te.empty();
    set("closes", (untilClose || SameText(connection, "close")) ? "yes" : "no");
    // Pages the server makes itself; a 2xx body is the served file, which says nothing.
    if (reply.StatusCode < 200 || reply.StatusCode >= 300) {
        set("bodylen", LengthBucket(reply.Body.size()));
        set("bodyhash", FeatureHash(WithoutDigits(reply.Body)));
        set("shape", FeatureHash(TagSkeleton(reply.Body)));
    }
}

// How much a kind of feature counts before the spread of its values is weighed in.
double KindWeight(const std::string& AKey)
{
    const std::string kind = KindOf(AKey);
    const double probe = ProbeWeight(ProbeOfFeature(AKey));
    if (kind == "status" || kind == "reason" || kind == "order" || kind == "outcome") {
        return 2.0 * probe;
    }
    if (kind == "bodyhash" || kind == "bodylen" || kind == "shape") {
        return 0.75 * probe;
    }
    return probe;
}

// Reads a compiled database's items in order (see IdCompactDatabase.h).
class TCompactReader
{
public:
    explicit TCompactReader(const TIdCompactDatabase& ADb) : db_(ADb) {}
    std::uint32_t Count() { return db_.Items[at_++]; }
    std::string Text()
    {
        const std::uint32_t id = db_.Items[at_++];
        return std::string(db_.Texts + db_.Offsets[id], db_.Lengths[id]);
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out(Count());
        for (std::string& text : out) {
            text = Text();
        }
        return out;
    }
    double Number() { return db_.Numbers[number_++]; }

private:
    const TIdCompactDatabase& db_;
    std::size_t at_ = 0;
    std::size_t number_ = 0;
};

TIdFingerprintDatabase FromCompact(const TIdCompactDatabase& ACompact)
{
    TIdFingerprintDatabase db;
    TCompactReader in(ACompact);
    db.Threshold = in.Number();
    db.Products.resize(in.Count());
    for (TIdFingerprintProduct& product : db.Products) {
        product.Name = in.Text();
        product.Version = in.Text();
        product.Family = in.Text();
        product.ServerTokens = in.Texts();
        product.Rewrites = in.Texts();
        product.Keeps = in.Texts();
        product.Variants.resize(in.Count());
        for (TIdFingerprintVariant& v : product.Variants) {
            v.Variant = in.Text();
            v.Front = in.Count() != 0;
            v.Backend = in.Text();
            v.Passes = in.Texts();
            // The features were written in the map's own order: each goes in at the end.
            for (std::uint32_t n = in.Count(); n > 0; --n) {
                std::string key = in.Text();
                v.Features.emplace_hint(v.Features.end(), std::move(key), in.Text());
            }
        }
    }
    for (std::uint32_t n = in.Count(); n > 0; --n) {
        std::string key = in.Text();
        db.Weights.emplace_hint(db.Weights.end(), std::move(key), in.Number());
    }
    db.Prepare();
    return db;
}

std::string ReadText(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    if (!in) {
        throw EIdException(RSIdentifyCannotRead, {APath});
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::string FeatureHash(const std::string& AText)
{
    // The top 48 bits in lower-case hex, as "%016llx" would begin.
    static const char digits[] = "0123456789abcdef";
    const std::uint64_t hash = Fnv1a64(AText);
    std::string out(12, '0');
    for (int i = 0; i < 12; ++i) {
        out[static_cast<std::size_t>(i)] = digits[(hash >> (60 - 4 * i)) & 0xf];
    }
    return out;
}

std::string WithoutDigits(const std::string& AText)
{
    std::string out;
    out.reserve(AText.size());
    for (char c : AText) {
        if (c < '0' || c > '9') {
            out += c;
        }
    }
    return out;
}

TIdFeatures ExtractFeatures(const std::vector<TIdProbeReply>& AReplies)
{
    TIdFeatures features;
    for (const TIdProbeReply& reply : AReplies) {
        const TIdProbe* probe = FindProbe(reply.Probe);
        AddReplyFeatures(features, reply, probe != nullptr && probe->Head);
    }
    return features;
}

std::string ClaimedServer(const std::vector<TIdProbeReply>& AReplies, bool* APresent)
{
    // The plain requests first: their Server line is the one a query of the host shows.
    std::vector<const TIdProbeReply*> order;
    for (const char* plain : {"get-root", "head-http10"}) {
        for (const TIdProbeReply& reply : AReplies) {
            if (reply.Probe == plain) {
                order.push_back(&reply);
            }
        }
    }
    for (const TIdProbeReply& reply : AReplies) {
        if (std::find(order.begin(), order.end(), &reply) == order.end()) {
            order.push_back(&reply);
        }
    }
    for (const TIdProbeReply* each : order) {
        const TIdProbeReply& reply = *each;
        if (reply.Outcome != poReply) {
            continue;
        }
        bool found = false;
        const std::string value = ParseProbeReply(reply.Raw, true).Value("Server", &found);
        if (found) {
            if (APresent != nullptr) {
                *APresent = true;
            }
            return value;
        }
    }
    if (APresent != nullptr) {
        *APresent = false;
    }
    return std::string();
}

std::string ProbeOfFeature(const std::string& AKey)
{
    return AKey.substr(0, AKey.rfind('.'));
}

bool IsFrontFeature(const std::string& AKey)
{
    static const std::set<std::string> kinds = {
        "outcome", "version", "eol", "connection", "closes", "te", "namecase", "marks", "interim"};
    return kinds.count(KindOf(AKey)) != 0;
}

std::string ServerToken(const std::string& AServer)
{
    const std::string text = Trim(AServer);
    return LowerCase(text.substr(0, text.find_first_of("/ (")));
}

TIdFingerprintDatabase TIdFingerprintDatabase::FromJson(const std::string& AText)
{
    TIdFingerprintDatabase db;
    try {
        const nlohmann::json root = nlohmann::json::parse(AText);
        if (!root.is_object()) {
            throw EIdException(RSIdentifyBadDatabase, {std::string("no object")});
        }
        const auto threshold = root.find("threshold");
        db.Threshold = threshold != root.end() ? threshold->get<double>() : MinThreshold;
        const auto weights = root.find("weights");
        if (weights != root.end()) {
            db.Weights = weights->get<std::map<std::string, double>>();
        }
        const auto products = root.find("products");
        if (products == root.end()) {
            db.Prepare();
            return db;
        }
        for (const auto& entry : *products) {
            TIdFingerprintProduct product;
            product.Name = entry.at("name").get<std::string>();
            if (entry.contains("version")) {
                product.Version = entry.at("version").get<std::string>();
            }
            if (entry.contains("family")) {
                product.Family = entry.at("family").get<std::string>();
            }
            if (entry.contains("rewrites")) {
                product.Rewrites = entry.at("rewrites").get<std::vector<std::string>>();
            }
            if (entry.contains("keeps")) {
                product.Keeps = entry.at("keeps").get<std::vector<std::string>>();
            }
            if (entry.contains("server_tokens")) {
                product.ServerTokens = entry.at("server_tokens").get<std::vector<std::string>>();
            }
            if (!entry.contains("variants")) {
                db.Products.push_back(std::move(product));
                continue;
            }
            for (const auto& variant : entry.at("variants")) {
                TIdFingerprintVariant v;
                if (variant.contains("variant")) {
                    v.Variant = variant.at("variant").get<std::string>();
                }
                v.Front = variant.value("front", false);
                v.Backend = variant.value("backend", std::string());
                v.Passes = variant.value("passes", std::vector<std::string>());
                v.Features = variant.at("features").get<TIdFeatures>();
                product.Variants.push_back(std::move(v));
            }
            db.Products.push_back(std::move(product));
        }
    } catch (const nlohmann::json::exception& e) {
        throw EIdException(RSIdentifyBadDatabase, {std::string(e.what())});
    }
    db.Prepare();
    return db;
}

bool TIdFingerprintDatabase::RecordedAsFront(const std::string& AProduct) const
{
    for (std::size_t p = 0; p < Products.size() && p < frontRecorded_.size(); ++p) {
        if (Products[p].Name == AProduct) {
            return frontRecorded_[p] != 0;
        }
    }
    return false;
}

TIdFingerprintDatabase TIdFingerprintDatabase::LoadFile(const std::string& APath)
{
    return FromJson(ReadText(APath));
}

const TIdFingerprintDatabase& TIdFingerprintDatabase::Builtin()
{
    static const TIdFingerprintDatabase db = FromCompact(BuiltinCompactFingerprints);
    return db;
}

std::string TIdFingerprintDatabase::ToJson() const
{
    nlohmann::ordered_json root;
    root["threshold"] = Threshold;
    root["products"] = nlohmann::ordered_json::array();
    for (const TIdFingerprintProduct& product : Products) {
        nlohmann::ordered_json entry;
        entry["name"] = product.Name;
        entry["version"] = product.Version;
        if (!product.Family.empty()) {
            entry["family"] = product.Family;
        }
        entry["server_tokens"] = product.ServerTokens;
        if (!product.Rewrites.empty()) {
            entry["rewrites"] = product.Rewrites;
        }
        if (!product.Keeps.empty()) {
            entry["keeps"] = product.Keeps;
        }
        entry["variants"] = nlohmann::ordered_json::array();
        for (const TIdFingerprintVariant& v : product.Variants) {
            nlohmann::ordered_json variant;
            variant["variant"] = v.Variant;
            if (v.Front) {
                variant["front"] = true;
                variant["backend"] = v.Backend;
                variant["passes"] = v.Passes;
            }
            variant["features"] = v.Features;
            entry["variants"].push_back(variant);
        }
        root["products"].push_back(entry);
    }
    nlohmann::ordered_json weights = nlohmann::ordered_json::object();
    for (const auto& [key, value] : Weights) {
        weights[key] = std::round(value * 1000) / 1000;
    }
    root["weights"] = weights;
    return root.dump(1) + "\n";
}

TIdFingerprintDatabase TIdFingerprintDatabase::Build(const std::vector<TIdTranscript>& ATranscripts)
{
    TIdFingerprintDatabase db;
    std::map<std::string, std::set<std::string>> backends;
    // Per front and kind: how often a passed reply's feature differed, of how many.
    std::map<std::string, std::map<std::string, std::pair<int, int>>> rewrites;
    // Per front and kind of its own: how often a passed reply kept the origin's value, of how
    // many, and the values kept.
    std::map<std::string, std::map<std::string, std::pair<int, int>>> keeps;
    std::map<std::string, std::map<std::string, std::set<std::string>>> kept;
    // An origin's own default recording: what a front's passed replies are compared with.
    std::map<std::string, TIdFeatures> origins;
    for (const TIdTranscript& t : ATranscripts) {
        if (t.Meta.Variant == "default" && t.Meta.Backend.empty() && t.Meta.Role != "front") {
            origins.emplace(t.Meta.Product, ExtractFeatures(t.Replies));
        }
    }
    for (const TIdTranscript& t : ATranscripts) {
        // Forged recordings must not teach what a Server header says; custom error pages are
        // kept apart to measure how well the rest carries over.
        if (t.Meta.Variant == "forged" || t.Meta.Variant == "custom-errors") {
            continue;
        }
        auto it =
            std::find_if(db.Products.begin(), db.Products.end(),
                         [&](const TIdFingerprintProduct& p) { return p.Name == t.Meta.Product; });
        if (it == db.Products.end()) {
            db.Products.push_back({t.Meta.Product, t.Meta.Version, t.Meta.Family, {}, {}, {}, {}});
            it = db.Products.end() - 1;
        }
        if (it->Family.empty()) {
            it->Family = t.Meta.Family;
        }
        TIdFingerprintVariant variant;
        variant.Variant = t.Meta.Variant;
        variant.Features = ExtractFeatures(t.Replies);
        if (!t.Meta.Backend.empty() || t.Meta.Role == "front") {
            variant.Front = true;
            variant.Backend = t.Meta.Backend;
            backends[t.Meta.Product].insert(t.Meta.Backend);
            // A probe was passed on when its reply carries the origin's own page and status.
            const auto origin = origins.find(t.Meta.Backend);
            for (const TIdProbeReply& reply : t.Replies) {
                if (origin == origins.end()) {
                    break;
                }
                const std::string p = reply.Probe + ".";
                bool same = origin->second.count(p + "status") != 0;
                for (const char* kind : {"status", "bodyhash", "shape", "ctype", "nonhttp"}) {
                    const auto mine = variant.Features.find(p + kind);
                    const auto theirs = origin->second.find(p + kind);
                    same = same &&
                           (mine == variant.Features.end()) == (theirs == origin->second.end()) &&
                           (mine == variant.Features.end() || mine->second == theirs->second);
                }
                if (same) {
                    variant.Passes.push_back(reply.Probe);
                    // What else of the origin's reply came through unchanged.
                    for (const auto& [key, value] : origin->second) {
                        if (ProbeOfFeature(key) != reply.Probe) {
                            continue;
                        }
                        if (IsFrontFeature(key)) {
                            const auto mine = variant.Features.find(key);
                            auto& count = keeps[t.Meta.Product][KindOf(key)];
                            ++count.second;
                            if (mine != variant.Features.end() && mine->second == value) {
                                ++count.first;
                                kept[t.Meta.Product][KindOf(key)].insert(value);
                            }
                            continue;
                        }
                        const auto mine = variant.Features.find(key);
                        auto& count = rewrites[t.Meta.Product][KindOf(key)];
                        ++count.second;
                        // A front that drops or adds fields but keeps the origin's own ones in
                        // their order does not rewrite the order.
                        const bool changed =
                            mine == variant.Features.end() ||
                            (KindOf(key) == "order"
                                 ? !SameRelativeOrder(OrderNames(EndToEndOrder(mine->second)),
                                                      OrderNames(EndToEndOrder(value)))
                                 : mine->second != value);
                        count.first += changed ? 1 : 0;
                    }
                }
            }
        }
        it->Variants.push_back(std::move(variant));
        if (t.Meta.Variant != "default") {
            continue;
        }
        // Every reply's Server line: a cache names itself only on the replies it makes.
        for (const TIdProbeReply& reply : t.Replies) {
            bool present = false;
            const std::string token = ServerToken(ClaimedServer({reply}, &present));
            if (present && !token.empty() &&
                std::find(it->ServerTokens.begin(), it->ServerTokens.end(), token) ==
                    it->ServerTokens.end()) {
                it->ServerTokens.push_back(token);
            }
        }
    }
    // The Server lines a cache or proxy passes on name its back end, never itself.
    for (auto& product : db.Products) {
        const auto backend = backends.find(product.Name);
        if (backend == backends.end()) {
            continue;
        }
        for (const std::string& name : backend->second) {
            const auto* passed = db.Find(name);
            if (passed != nullptr && passed != &product) {
                std::erase_if(product.ServerTokens, [passed](const std::string& AToken) {
                    return std::find(passed->ServerTokens.begin(), passed->ServerTokens.end(),
                                     AToken) != passed->ServerTokens.end();
                });
            }
        }
    }
    for (auto& product : db.Products) {
        for (const auto& [kind, count] : rewrites[product.Name]) {
            // A quarter or more rewritten; a front that keeps the origin's order keeps it in
            // every reply, so one reordered reply says it rebuilds the order.
            if (4 * count.first >= count.second || (kind == "order" && count.first > 0)) {
                product.Rewrites.push_back(kind);
            }
        }
    }
    for (auto& product : db.Products) {
        for (const auto& [kind, count] : keeps[product.Name]) {
            // Kept in three of four passed replies or more, and seen to follow the origin (more
            // than one value kept).
            if (4 * count.first >= 3 * count.second && kept[product.Name][kind].size() > 1) {
                product.Keeps.push_back(kind);
            }
        }
    }
    std::sort(db.Products.begin(), db.Products.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    db.ComputeWeights();
    db.ChooseThreshold(ATranscripts);
    return db;
}

void TIdFingerprintDatabase::ComputeWeights()
{
    Weights.clear();
    std::set<std::string> keys;
    for (const auto& product : Products) {
        for (const auto& v : product.Variants) {
            for (const auto& [key, value] : v.Features) {
                keys.insert(key);
            }
        }
    }
    const double n = static_cast<double>(Products.size());
    for (const std::string& key : keys) {
        // For each value, the share of products that show it in some variant.
        std::map<std::string, int> products;
        for (const auto& product : Products) {
            std::set<std::string> values;
            for (const auto& v : product.Variants) {
                const auto it = v.Features.find(key);
                values.insert(it == v.Features.end() ? Absent : it->second);
            }
            for (const std::string& value : values) {
                ++products[value];
            }
        }
        int most = 0;
        for (const auto& [value, count] : products) {
            most = std::max(most, count);
        }
        const double spread = n > 1 ? 1.0 - (most - 1) / (n - 1) : 1.0;
        Weights[key] = KindWeight(key) * std::max(DefaultWeight, spread);
    }
    Prepare();
}

std::vector<int> TIdFingerprintDatabase::NameIds(const std::string& AOrder)
{
    std::vector<int> ids;
    for (const std::string& name : OrderNames(AOrder)) {
        ids.push_back(nameIds_.emplace(name, static_cast<int>(nameIds_.size())).first->second);
    }
    return ids;
}

std::vector<int> TIdFingerprintDatabase::NameIds(const std::string& AOrder) const
{
    std::vector<int> ids;
    int unknown = -1; // names no recording has: equal only to themselves
    for (const std::string& name : OrderNames(AOrder)) {
        const auto it = nameIds_.find(name);
        ids.push_back(it != nameIds_.end() ? it->second : unknown--);
    }
    return ids;
}

void TIdFingerprintDatabase::Prepare()
{
    featureIds_.clear();
    valueCodes_.clear();
    valueNames_.clear();
    valueEndToEnd_.clear();
    valueCase_.clear();
    nameIds_.clear();
    weights_.clear();
    variants_.clear();
    probeIds_.clear();
    featureProbe_.clear();
    featureKinds_.clear();
    probeFeatures_.clear();
    featureFront_.clear();
    featureOrder_.clear();
    featureReason_.clear();
    featurePage_.clear();
    featureCase_.clear();
    forwardable_.clear();
    const auto probeOf = [this](const std::string& AProbe) {
        const auto [it, added] = probeIds_.emplace(AProbe, probeIds_.size());
        if (added) {
            forwardable_.push_back(IsForwardable(AProbe) ? 1 : 0);
        }
        return it->second;
    };
    // Adds the feature `AKey`, not yet known, just before `AHint`.
    const auto add = [&, this](std::map<std::string, std::size_t>::iterator AHint,
                               const std::string& AKey) {
        const auto it = featureIds_.emplace_hint(AHint, AKey, featureIds_.size());
        const std::size_t id = it->second;
        const std::string kind = KindOf(AKey);
        featureKinds_.push_back(kind);
        valueCodes_.emplace_back();
        valueNames_.emplace_back();
        valueEndToEnd_.emplace_back();
        valueCase_.emplace_back();
        const auto w = Weights.find(AKey);
        weights_.push_back(w == Weights.end() ? DefaultWeight : w->second);
        featureProbe_.push_back(probeOf(ProbeOfFeature(AKey)));
        probeFeatures_.resize(probeIds_.size());
        probeFeatures_[featureProbe_.back()].push_back(id);
        featureFront_.push_back(IsFrontFeature(AKey) ? 1 : 0);
        featureOrder_.push_back(kind == "order" ? 1 : 0);
        featureReason_.push_back(kind == "reason" ? 1 : 0);
        featurePage_.push_back(kind == "bodyhash" || kind == "bodylen" || kind == "shape" ? 1 : 0);
        featureCase_.push_back(kind == "namecase" ? 1 : 0);
        return it;
    };
    const auto idOf = [&, this](const std::string& AKey) {
        const auto known = featureIds_.lower_bound(AKey);
        return known != featureIds_.end() && known->first == AKey ? known->second
                                                                  : add(known, AKey)->second;
    };
    for (const auto& [key, weight] : Weights) {
        idOf(key);
    }
    // Per variant: the feature ids and value codes of its features.
    std::vector<std::vector<std::pair<std::size_t, int>>> coded;
    for (std::size_t p = 0; p < Products.size(); ++p) {
        for (const auto& v : Products[p].Variants) {
            auto& pairs = coded.emplace_back();
            pairs.reserve(v.Features.size());
            // A variant's features and the feature ids are both in key order: one walk along
            // both finds every id (most variants have most features).
            auto at = featureIds_.begin();
            for (const auto& [key, value] : v.Features) {
                while (at != featureIds_.end() && at->first < key) {
                    ++at;
                }
                if (at == featureIds_.end() || at->first != key) {
                    at = add(at, key);
                }
                const std::size_t id = at->second;
                auto& codes = valueCodes_[id];
                auto code = codes.find(value);
                if (code == codes.end()) {
                    code = codes.emplace_hint(code, value, static_cast<int>(codes.size()));
                    valueCase_[id].push_back(featureCase_[id] ? CaseMask(value) : 0U);
                    valueNames_[id].push_back(featureOrder_[id] ? NameIds(value)
                                                                : std::vector<int>());
                    valueEndToEnd_[id].push_back(featureOrder_[id] ? NameIds(EndToEndOrder(value))
                                                                   : std::vector<int>());
                }
                pairs.emplace_back(id, code->second);
            }
        }
    }
    frontRecorded_.assign(Products.size(), 0);
    for (std::size_t p = 0; p < Products.size(); ++p) {
        for (const auto& v : Products[p].Variants) {
            frontRecorded_[p] = frontRecorded_[p] || v.Front;
        }
    }
    std::size_t next = 0;
    for (std::size_t p = 0; p < Products.size(); ++p) {
        const auto& keeps = Products[p].Keeps;
        std::vector<char> productKeeps(featureIds_.size(), 0);
        for (std::size_t id = 0; id < featureIds_.size(); ++id) {
            productKeeps[id] = featureFront_[id] && std::find(keeps.begin(), keeps.end(),
                                                              featureKinds_[id]) != keeps.end();
        }
        for (const auto& v : Products[p].Variants) {
            TIndexedVariant indexed{p,
                                    std::vector<int>(featureIds_.size(), -1),
                                    std::vector<char>(probeIds_.size(), 0),
                                    std::vector<char>(probeIds_.size(), 0),
                                    v.Front,
                                    productKeeps};
            for (const auto& [id, code] : coded[next++]) {
                indexed.Codes[id] = code;
                indexed.Asked[featureProbe_[id]] = 1;
            }
            for (const std::string& probe : v.Passes) {
                const auto id = probeIds_.find(probe);
                if (id != probeIds_.end()) {
                    indexed.Passes[id->second] = 1;
                }
            }
            variants_.push_back(std::move(indexed));
        }
    }
}

TIdFingerprintDatabase::TVariantScores
TIdFingerprintDatabase::ScoreVariants(const TIdFeatures& AFeatures, TScoreMode AMode,
                                      const std::vector<char>* AOnly,
                                      const std::vector<std::string>* ASkipKinds) const
{
    std::vector<char> skip(featureIds_.size(), 0);
    if (ASkipKinds != nullptr) {
        for (std::size_t id = 0; id < skip.size(); ++id) {
            skip[id] = std::find(ASkipKinds->begin(), ASkipKinds->end(), featureKinds_[id]) !=
                       ASkipKinds->end();
        }
    }
    // The query's value codes: -1 absent, -2 a value no variant has. Only the probes both the
    // query and a variant asked are compared, so that a host asked fewer probes (an early
    // stop) or a recording made before a probe existed is judged on what both have.
    const std::size_t probes = probeIds_.size();
    std::vector<int> query(featureIds_.size(), -1);
    std::vector<unsigned> queryCase(featureIds_.size(), 0);
    // Header orders the database does not hold, as numbered names, and their similarity to
    // each order it holds, worked out once per order.
    std::vector<std::vector<int>> orders(featureIds_.size());
    std::vector<std::vector<double>> orderSimilarity(featureIds_.size());
    std::vector<char> asked(probes, 0);
    std::vector<double> unknownWeight(probes, 0.0); // features no variant has
    for (const auto& [key, value] : AFeatures) {
        const auto id = featureIds_.find(key);
        if (id == featureIds_.end()) {
            const auto probe = probeIds_.find(ProbeOfFeature(key));
            if (probe == probeIds_.end()) {
                continue; // a probe no recording asked tells nothing yet
            }
            asked[probe->second] = 1;
            if (AMode == smWhole || !IsFrontFeature(key)) {
                unknownWeight[probe->second] += DefaultWeight;
            }
            continue;
        }
        asked[featureProbe_[id->second]] = 1;
        const auto code = valueCodes_[id->second].find(value);
        query[id->second] = code == valueCodes_[id->second].end() ? -2 : code->second;
        if (featureCase_[id->second]) {
            queryCase[id->second] = CaseMask(value);
        }
        if (featureOrder_[id->second]) {
            // Behind a front only the origin's own fields count, not the front's hop-by-hop ones.
            const auto& known = AMode == smOrigin ? valueEndToEnd_ : valueNames_;
            orders[id->second] = code == valueCodes_[id->second].end()
                                     ? NameIds(AMode == smOrigin ? EndToEndOrder(value) : value)
                                     : known[id->second][code->second];
            orderSimilarity[id->second].assign(valueNames_[id->second].size(), -1.0);
        }
    }
    if (AOnly != nullptr) {
        for (std::size_t probe = 0; probe < probes; ++probe) {
            asked[probe] = asked[probe] && probe < AOnly->size() && (*AOnly)[probe];
        }
    }
    std::vector<std::size_t> askedProbes; // compared: only the features of these
    for (std::size_t probe = 0; probe < probes; ++probe) {
        if (asked[probe]) {
            askedProbes.push_back(probe);
        }
    }
    // Per compared probe, its features as this query compares them: one table read in the
    // loop over the variants instead of a dozen.
    struct TCompared
    {
        std::size_t Id;
        int Query;
        unsigned QueryCase;
        double Weight;
        bool Front, Page, Case, Order;
    };
    std::vector<std::vector<TCompared>> compared(probes);
    for (const std::size_t probe : askedProbes) {
        for (const std::size_t id : probeFeatures_[probe]) {
            if (skip[id]) {
                continue;
            }
            // Some fronts rewrite the reason phrase of what they pass on: behind one it counts
            // less.
            const double w =
                AMode == smOrigin && featureReason_[id] ? 0.25 * weights_[id] : weights_[id];
            compared[probe].push_back({id, query[id], queryCase[id], w, featureFront_[id] != 0,
                                       featurePage_[id] != 0, featureCase_[id] != 0,
                                       featureOrder_[id] != 0});
        }
    }
    TVariantScores result;
    result.Score.assign(variants_.size(), 0.0);
    result.Passed.assign(variants_.size() * probes, 0);
    result.Probes = probes;
    std::vector<std::size_t> positions; // OrderSimilarity's scratch room
    // Per probe: matched and total weight of the front's features and of the others.
    std::vector<double> fm(probes), ft(probes), om(probes), ot(probes);
    for (std::size_t vi = 0; vi < variants_.size(); ++vi) {
        const TIndexedVariant& v = variants_[vi];
        char* passed = result.Passed.data() + vi * probes;
        if (AMode == smOrigin && v.Front) {
            continue; // an origin is named from the recordings of origins
        }
        // Only the probes both asked are summed, and read below.
        for (const std::size_t probe : askedProbes) {
            if (!v.Asked[probe]) {
                continue;
            }
            // Summed in locals (in the same order as ever): the sums stay in registers.
            double frontMatched = 0, frontTotal = 0, otherMatched = 0,
                   otherTotal = unknownWeight[probe];
            // What the front keeps of the origin's reply says nothing of the front.
            const bool passedOn = AMode == smWhole && v.Passes[probe];
            for (const TCompared& f : compared[probe]) {
                const int code = v.Codes[f.Id];
                if (code == -1 && f.Query == -1) {
                    continue;
                }
                if (passedOn && v.Keeps[f.Id]) {
                    continue;
                }
                // A page only one side made (the other served a file, or nothing): the status
                // and outcome already tell that, its body features would count it again.
                if (f.Page && (code == -1 || f.Query == -1)) {
                    continue;
                }
                double same = code == f.Query ? 1.0 : 0.0;
                if (same == 0 && f.Case && code >= 0 && f.Query != -1) {
                    same = CaseSimilarity(valueCase_[f.Id][code], f.QueryCase);
                }
                if (same == 0 && f.Order && code >= 0 && f.Query != -1) {
                    double& known = orderSimilarity[f.Id][code];
                    if (known < 0) {
                        // A name the configuration adds (security headers, an application's
                        // own) costs little; behind a front, the names that pass are what tells
                        // origins with the same pages apart, and count more.
                        known = AMode == smOrigin
                                    ? OrderSimilarity(orders[f.Id], valueEndToEnd_[f.Id][code],
                                                      OriginNameCost, positions)
                                    : OrderSimilarity(orders[f.Id], valueNames_[f.Id][code],
                                                      NameCost, positions);
                    }
                    same = known;
                }
                (f.Front ? frontTotal : otherTotal) += f.Weight;
                (f.Front ? frontMatched : otherMatched) += f.Weight * same;
            }
            fm[probe] = frontMatched;
            ft[probe] = frontTotal;
            om[probe] = otherMatched;
            ot[probe] = otherTotal;
        }
        double matched = 0;
        double total = 0;
        for (const std::size_t probe : askedProbes) {
            if (!v.Asked[probe]) {
                continue;
            }
            if (AMode == smOrigin) {
                matched += om[probe];
                total += ot[probe];
            } else if (v.Passes[probe]) {
                // Recorded as passed on: the origin's part of the reply says nothing of the front.
                matched += fm[probe];
                total += ft[probe];
                passed[probe] = 1;
            } else if (!frontRecorded_[v.Product] && forwardable_[probe] && ot[probe] > 0 &&
                       om[probe] < 0.5 * ot[probe]) {
                // Unlike its own page: perhaps an origin's behind it, at a price (for a
                // product never recorded as a front, which would tell what it passes on).
                matched += fm[probe];
                total += ft[probe] + PassedCost * ot[probe];
                passed[probe] = 1;
            } else {
                matched += fm[probe] + om[probe];
                total += ft[probe] + ot[probe];
            }
        }
        result.Score[vi] = total > 0 ? matched / total : 0.0;
    }
    return result;
}

TIdMatch TIdFingerprintDatabase::MatchFrom(const TVariantScores& AScores, TScoreMode AMode) const
{
    TIdMatch match;
    std::vector<double> best(Products.size(), -1.0);
    std::vector<std::size_t> bestVariant(Products.size(), 0);
    for (std::size_t vi = 0; vi < variants_.size(); ++vi) {
        const std::size_t p = variants_[vi].Product;
        if (AMode == smOrigin && variants_[vi].Front) {
            continue;
        }
        // Between alike variants, the one that explains the replies without an origin behind.
        const auto passedOf = [&AScores](std::size_t AIndex) {
            const char* passed = AScores.PassedOf(AIndex);
            return std::count(passed, passed + AScores.Probes, 1);
        };
        if (AScores.Score[vi] > best[p] ||
            (AScores.Score[vi] == best[p] && passedOf(vi) < passedOf(bestVariant[p]))) {
            best[p] = AScores.Score[vi];
            bestVariant[p] = vi;
        }
    }
    std::vector<std::size_t> order;
    for (std::size_t p = 0; p < Products.size(); ++p) {
        if (best[p] >= 0) {
            order.push_back(p);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&best](std::size_t a, std::size_t b) { return best[a] > best[b]; });
    for (std::size_t p : order) {
        match.Candidates.push_back({Products[p].Name, best[p]});
    }
    if (order.empty()) {
        match.Product = "unknown";
        return match;
    }
    // The nearest similarity, scaled by how clearly it stands out from the other products
    // (its share of a softmax over all of them): two products that answer alike share it.
    const std::size_t top = order.front();
    const double s1 = best[top];
    double sum = 0;
    double family = 0;
    const std::string& familyName = Products[top].Family;
    for (std::size_t p : order) {
        const double share = std::exp((best[p] - s1) / Temperature);
        sum += share;
        if (!familyName.empty() && Products[p].Family == familyName) {
            family += share;
            if (best[p] >= s1 - FamilyMargin) {
                match.Members.push_back(Products[p].Name);
            }
        }
    }
    match.Nearest = Products[top].Name;
    if (!familyName.empty()) {
        // A member of a family is never named alone: another server on the same HTTP code
        // may answer just like it.
        match.Family = familyName;
        match.Confidence = s1 * family / sum;
        match.Product = match.Confidence >= Threshold ? familyName : "unknown";
    } else {
        match.Members.clear();
        match.Confidence = s1 / sum;
        match.Product = match.Confidence >= Threshold ? match.Nearest : "unknown";
    }
    if (AMode == smWhole) {
        for (const auto& [name, id] : probeIds_) {
            if (AScores.PassedOf(bestVariant[top])[id]) {
                match.Passed.push_back(name);
            }
        }
    }
    return match;
}

std::vector<TIdCandidate> TIdFingerprintDatabase::Score(const TIdFeatures& AFeatures) const
{
    return MatchFrom(ScoreVariants(AFeatures, smWhole, nullptr), smWhole).Candidates;
}

TIdMatch TIdFingerprintDatabase::Match(const TIdFeatures& AFeatures) const
{
    return MatchFrom(ScoreVariants(AFeatures, smWhole, nullptr), smWhole);
}

TIdMatch TIdFingerprintDatabase::MatchOrigin(const TIdFeatures& AFeatures,
                                             const std::vector<std::string>& APassed,
                                             const std::string& AFront) const
{
    const TIdFingerprintProduct* front = Find(AFront);
    std::vector<char> only(probeIds_.size(), 0);
    for (const std::string& probe : APassed) {
        const auto id = probeIds_.find(probe);
        if (id != probeIds_.end()) {
            only[id->second] = 1;
        }
    }
    return MatchFrom(
        ScoreVariants(AFeatures, smOrigin, &only, front != nullptr ? &front->Rewrites : nullptr),
        smOrigin);
}

TIdFingerprintDatabase TIdFingerprintDatabase::WithoutBackend(const std::string& ABackend) const
{
    TIdFingerprintDatabase db = *this;
    for (auto& product : db.Products) {
        std::erase_if(product.Variants, [&ABackend](const TIdFingerprintVariant& v) {
            return v.Front && v.Backend == ABackend;
        });
    }
    std::erase_if(db.Products, [](const TIdFingerprintProduct& p) { return p.Variants.empty(); });
    db.ComputeWeights();
    return db;
}

TIdFingerprintDatabase TIdFingerprintDatabase::Without(const std::string& AProduct) const
{
    TIdFingerprintDatabase db = *this;
    db.Products.erase(std::remove_if(db.Products.begin(), db.Products.end(),
                                     [&](const auto& p) { return p.Name == AProduct; }),
                      db.Products.end());
    db.ComputeWeights();
    return db;
}

const TIdFingerprintProduct* TIdFingerprintDatabase::Find(const std::string& AProduct) const
{
    for (const auto& product : Products) {
        if (product.Name == AProduct) {
            return &product;
        }
    }
    return nullptr;
}

void TIdFingerprintDatabase::ChooseThreshold(const std::vector<TIdTranscript>& ATranscripts)
{
    double highest = 0;
    for (const auto& product : Products) {
        const TIdFingerprintDatabase rest = Without(product.Name);
        for (const TIdTranscript& t : ATranscripts) {
            if (t.Meta.Product != product.Name) {
                continue;
            }
            const TIdMatch match = rest.Match(ExtractFeatures(t.Replies));
            // A front left out and taken for the origin it stands before names a layer that
            // is there, and a member left out and named by its family is named rightly:
            // neither is a false name to guard against.
            if (match.Nearest != t.Meta.Backend &&
                (product.Family.empty() || match.Family != product.Family)) {
                highest = std::max(highest, match.Confidence);
            }
        }
    }
    Threshold = std::clamp(std::ceil(highest * 20) / 20 + 0.05, MinThreshold, MaxThreshold);
}

} // namespace hostrix
