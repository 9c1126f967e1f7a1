// Feature extraction, the fingerprint database and nearest-neighbour matching.
#include "identify/IdFingerprint.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

namespace hostrix {

// The database text built into the library (generated from data/identify/fingerprints.json).
extern const char* const BuiltinFingerprints;

namespace {

constexpr const char* Absent = "-";

std::string Hash(const std::string& AText)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : AText) {
        h = (h ^ c) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return std::string(text, 12);
}

std::string WithoutDigits(const std::string& AText)
{
    std::string out;
    for (char c : AText) {
        if (c < '0' || c > '9') {
            out += c;
        }
    }
    return out;
}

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
        out += LowerCase(ABody.substr(at, end - at));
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
    AOut[p + "outcome"] = ProbeOutcomeName(AReply.Outcome);
    if (AReply.Outcome != poReply) {
        return;
    }
    const TIdParsedReply reply = ParseProbeReply(AReply.Raw, AHead);
    if (!reply.IsHttp) {
        AOut[p + "nonhttp"] = Hash(WithoutDigits(reply.Body));
        AOut[p + "shape"] = Hash(TagSkeleton(reply.Body));
        return;
    }
    AOut[p + "version"] = reply.Version;
    AOut[p + "status"] = std::to_string(reply.StatusCode);
    AOut[p + "reason"] = reply.Reason;
    AOut[p + "eol"] = reply.BareLF ? "lf" : "crlf";
    std::string order;
    for (const std::string& line : reply.HeaderLines) {
        const std::size_t colon = line.find(':');
        const std::string name = colon == std::string::npos ? line : line.substr(0, colon);
        if (!SameText(Trim(name), "Server")) {
            order += name + ",";
        }
    }
    AOut[p + "order"] = order;
    bool found = false;
    reply.Value("Date", &found);
    AOut[p + "date"] = found ? "yes" : "no";
    const std::string allow = reply.Value("Allow", &found);
    AOut[p + "allow"] = found ? NormalizedList(allow) : Absent;
    const std::string connection = reply.Value("Connection", &found);
    AOut[p + "connection"] = found ? LowerCase(connection) : Absent;
    const std::string type = reply.Value("Content-Type", &found);
    AOut[p + "ctype"] = found ? NoBlanks(type) : Absent;
    const std::string te = reply.Value("Transfer-Encoding", &found);
    AOut[p + "te"] = found ? LowerCase(te) : Absent;
    bool hasLength = false;
    reply.Value("Content-Length", &hasLength);
    const bool bodiless = AHead || (reply.StatusCode >= 100 && reply.StatusCode < 200) ||
                          reply.StatusCode == 204 || reply.StatusCode == 304;
    const bool untilClose = !bodiless && !hasLength && te.empty();
    AOut[p + "closes"] = (untilClose || SameText(connection, "close")) ? "yes" : "no";
    // Pages the server makes itself; a 2xx body is the served file, which says nothing.
    if (reply.StatusCode < 200 || reply.StatusCode >= 300) {
        AOut[p + "bodylen"] = LengthBucket(reply.Body.size());
        AOut[p + "bodyhash"] = Hash(WithoutDigits(reply.Body));
        AOut[p + "shape"] = Hash(TagSkeleton(reply.Body));
    }
}

// How much a kind of feature counts before the spread of its values is weighed in.
double KindWeight(const std::string& AKey)
{
    const std::string kind = AKey.substr(AKey.rfind('.') + 1);
    if (kind == "status" || kind == "reason" || kind == "order" || kind == "outcome") {
        return 2.0;
    }
    if (kind == "bodyhash" || kind == "bodylen" || kind == "shape") {
        return 0.75;
    }
    return 1.0;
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

TIdFingerprintDatabase TIdFingerprintDatabase::LoadFile(const std::string& APath)
{
    return FromJson(ReadText(APath));
}

const TIdFingerprintDatabase& TIdFingerprintDatabase::Builtin()
{
    static const TIdFingerprintDatabase db = FromJson(BuiltinFingerprints);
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
        entry["server_tokens"] = product.ServerTokens;
        entry["variants"] = nlohmann::ordered_json::array();
        for (const TIdFingerprintVariant& v : product.Variants) {
            entry["variants"].push_back({{"variant", v.Variant}, {"features", v.Features}});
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
    std::map<std::string, std::string> backends;
    for (const TIdTranscript& t : ATranscripts) {
        if (t.Meta.Variant != "default" && t.Meta.Variant != "removed") {
            continue;
        }
        auto it =
            std::find_if(db.Products.begin(), db.Products.end(),
                         [&](const TIdFingerprintProduct& p) { return p.Name == t.Meta.Product; });
        if (it == db.Products.end()) {
            db.Products.push_back({t.Meta.Product, t.Meta.Version, {}, {}});
            it = db.Products.end() - 1;
        }
        it->Variants.push_back({t.Meta.Variant, ExtractFeatures(t.Replies)});
        if (!t.Meta.Backend.empty()) {
            backends[t.Meta.Product] = t.Meta.Backend;
        }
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
        const auto* passed = backend != backends.end() ? db.Find(backend->second) : nullptr;
        if (passed != nullptr && passed != &product) {
            std::erase_if(product.ServerTokens, [passed](const std::string& AToken) {
                return std::find(passed->ServerTokens.begin(), passed->ServerTokens.end(),
                                 AToken) != passed->ServerTokens.end();
            });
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

void TIdFingerprintDatabase::Prepare()
{
    featureIds_.clear();
    valueCodes_.clear();
    weights_.clear();
    variants_.clear();
    probeIds_.clear();
    featureProbe_.clear();
    const auto idOf = [this](const std::string& AKey) {
        const auto [it, added] = featureIds_.emplace(AKey, featureIds_.size());
        if (added) {
            valueCodes_.emplace_back();
            const auto w = Weights.find(AKey);
            weights_.push_back(w == Weights.end() ? DefaultWeight : w->second);
            const auto [probe, _] = probeIds_.emplace(ProbeOfFeature(AKey), probeIds_.size());
            featureProbe_.push_back(probe->second);
        }
        return it->second;
    };
    for (const auto& [key, weight] : Weights) {
        idOf(key);
    }
    for (std::size_t p = 0; p < Products.size(); ++p) {
        for (const auto& v : Products[p].Variants) {
            for (const auto& [key, value] : v.Features) {
                auto& codes = valueCodes_[idOf(key)];
                codes.emplace(value, static_cast<int>(codes.size()));
            }
        }
    }
    for (std::size_t p = 0; p < Products.size(); ++p) {
        for (const auto& v : Products[p].Variants) {
            TIndexedVariant indexed{p, std::vector<int>(featureIds_.size(), -1),
                                    std::vector<char>(probeIds_.size(), 0)};
            for (const auto& [key, value] : v.Features) {
                const std::size_t id = featureIds_.at(key);
                indexed.Codes[id] = valueCodes_[id].at(value);
                indexed.Asked[featureProbe_[id]] = 1;
            }
            variants_.push_back(std::move(indexed));
        }
    }
}

std::vector<TIdCandidate> TIdFingerprintDatabase::Score(const TIdFeatures& AFeatures) const
{
    // The query's value codes: -1 absent, -2 a value no variant has. Only the probes both the
    // query and a variant asked are compared, so that a host asked fewer probes (an early
    // stop) or a recording made before a probe existed is judged on what both have.
    std::vector<int> query(featureIds_.size(), -1);
    std::vector<char> asked(probeIds_.size(), 0);
    std::vector<double> unknownWeight(probeIds_.size(), 0.0); // features no variant has
    for (const auto& [key, value] : AFeatures) {
        const auto probe = probeIds_.find(ProbeOfFeature(key));
        if (probe == probeIds_.end()) {
            continue; // a probe no recording asked tells nothing yet
        }
        asked[probe->second] = 1;
        const auto id = featureIds_.find(key);
        if (id == featureIds_.end()) {
            unknownWeight[probe->second] += DefaultWeight;
            continue;
        }
        const auto code = valueCodes_[id->second].find(value);
        query[id->second] = code == valueCodes_[id->second].end() ? -2 : code->second;
    }
    std::vector<double> best(Products.size(), 0.0);
    for (const TIndexedVariant& v : variants_) {
        double matched = 0;
        double total = 0;
        for (std::size_t probe = 0; probe < asked.size(); ++probe) {
            if (asked[probe] && v.Asked[probe]) {
                total += unknownWeight[probe];
            }
        }
        for (std::size_t id = 0; id < query.size(); ++id) {
            const std::size_t probe = featureProbe_[id];
            if (!asked[probe] || !v.Asked[probe] || (v.Codes[id] == -1 && query[id] == -1)) {
                continue;
            }
            total += weights_[id];
            if (v.Codes[id] == query[id]) {
                matched += weights_[id];
            }
        }
        best[v.Product] = std::max(best[v.Product], total > 0 ? matched / total : 0.0);
    }
    std::vector<TIdCandidate> result;
    for (std::size_t p = 0; p < Products.size(); ++p) {
        result.push_back({Products[p].Name, best[p]});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.Score > b.Score; });
    return result;
}

TIdMatch TIdFingerprintDatabase::Match(const TIdFeatures& AFeatures) const
{
    TIdMatch match;
    match.Candidates = Score(AFeatures);
    if (match.Candidates.empty()) {
        match.Product = "unknown";
        return match;
    }
    // The nearest similarity, scaled by how clearly it stands out from the other products
    // (its share of a softmax over all of them): two products that answer alike share it.
    const double s1 = match.Candidates.front().Score;
    double sum = 0;
    for (const TIdCandidate& c : match.Candidates) {
        sum += std::exp((c.Score - s1) / Temperature);
    }
    match.Confidence = s1 / sum;
    match.Nearest = match.Candidates.front().Product;
    match.Product = match.Confidence >= Threshold ? match.Nearest : "unknown";
    return match;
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
            if (t.Meta.Product == product.Name) {
                highest = std::max(highest, rest.Match(ExtractFeatures(t.Replies)).Confidence);
            }
        }
    }
    Threshold = std::clamp(std::ceil(highest * 20) / 20 + 0.05, MinThreshold, MaxThreshold);
}

} // namespace hostrix
