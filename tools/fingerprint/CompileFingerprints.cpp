// hostrix-fingerprint-compile INPUT OUTPUT [NAME]: writes OUTPUT, a C++ source that holds the
// fingerprint database INPUT (JSON, as hostrix-fingerprint build writes it) as a
// TIdCompactDatabase named NAME (BuiltinCompactFingerprints when not given). It reads the
// fields as TIdFingerprintDatabase::FromJson does; a test checks the two give one database.
#include "identify/IdCompactDatabase.h"
#include "identify/IdFingerprint.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

class TCompiler
{
public:
    void Text(const std::string& AText)
    {
        const auto [it, added] = ids_.emplace(AText, static_cast<std::uint32_t>(texts_.size()));
        if (added) {
            texts_.push_back(AText);
        }
        items_.push_back(it->second);
    }
    void Count(std::size_t ACount) { items_.push_back(static_cast<std::uint32_t>(ACount)); }
    void Texts(const std::vector<std::string>& ATexts)
    {
        Count(ATexts.size());
        for (const std::string& text : ATexts) {
            Text(text);
        }
    }
    void Number(double AValue) { numbers_.push_back(AValue); }
    std::string Source(const std::string& AName, const std::string& AInput) const;

private:
    std::map<std::string, std::uint32_t> ids_;
    std::vector<std::string> texts_;
    std::vector<std::uint32_t> items_;
    std::vector<double> numbers_;
};

// Octal escapes for everything but plain printable characters: exact for any byte, and an
// escape of at most three digits cannot swallow the character after it.
std::string Literal(const std::string& AText)
{
    std::string out = "\"";
    for (const char c : AText) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        }
    }
    return out + "\"";
}

template <typename T> std::string Numbers(const std::vector<T>& AValues, const char* AFormat)
{
    std::string out;
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        char text[64];
        std::snprintf(text, sizeof text, AFormat, AValues[i]);
        out += text;
        out += (i + 1) % 12 == 0 ? ",\n" : ", ";
    }
    return out.empty() ? "0" : out;
}

std::string TCompiler::Source(const std::string& AName, const std::string& AInput) const
{
    std::string texts;
    std::vector<std::uint32_t> offsets, lengths;
    std::size_t at = 0;
    for (const std::string& text : texts_) {
        offsets.push_back(static_cast<std::uint32_t>(at));
        lengths.push_back(static_cast<std::uint32_t>(text.size()));
        at += text.size();
        texts += Literal(text) + "\n";
    }
    std::vector<unsigned> items(items_.begin(), items_.end());
    std::vector<unsigned> offs(offsets.begin(), offsets.end());
    std::vector<unsigned> lens(lengths.begin(), lengths.end());
    // Hexadecimal floating literals: every weight exactly the double the JSON text gives.
    return "// Generated from " + AInput + "; do not edit.\n" +
           "#include \"identify/IdCompactDatabase.h\"\n\n" + "namespace hostrix {\n" +
           "namespace {\n" + "const char " + AName + "Texts[] =\n" +
           (texts.empty() ? std::string("\"\"\n") : texts) + ";\n" + "const std::uint32_t " +
           AName + "Offsets[] = {" + Numbers(offs, "%u") + "};\n" + "const std::uint32_t " + AName +
           "Lengths[] = {" + Numbers(lens, "%u") + "};\n" + "const std::uint32_t " + AName +
           "Items[] = {\n" + Numbers(items, "%u") + "};\n" + "const double " + AName +
           "Numbers[] = {" + Numbers(numbers_, "%a") + "};\n" + "} // namespace\n" +
           "extern const TIdCompactDatabase " + AName + ";\n" + "const TIdCompactDatabase " +
           AName + " = {" + AName + "Texts, " + AName + "Offsets, " + AName + "Lengths, " +
           std::to_string(texts_.size()) + ", " + AName + "Items, " +
           std::to_string(items_.size()) + ", " + AName + "Numbers, " +
           std::to_string(numbers_.size()) + "};\n" + "} // namespace hostrix\n";
}

// The fields FromJson reads, with the same defaults for those a database may leave out.
void Compile(const nlohmann::json& ARoot, TCompiler& AOut)
{
    if (!ARoot.is_object()) {
        throw std::runtime_error("no object");
    }
    const auto threshold = ARoot.find("threshold");
    AOut.Number(threshold != ARoot.end() ? threshold->get<double>()
                                         : hostrix::TIdFingerprintDatabase::MinThreshold);
    std::map<std::string, double> weights;
    const auto weightsAt = ARoot.find("weights");
    if (weightsAt != ARoot.end()) {
        weights = weightsAt->get<std::map<std::string, double>>();
    }
    const auto products = ARoot.find("products");
    AOut.Count(products != ARoot.end() ? products->size() : 0);
    if (products != ARoot.end()) {
        for (const auto& entry : *products) {
            AOut.Text(entry.at("name").get<std::string>());
            AOut.Text(entry.value("version", std::string()));
            AOut.Text(entry.value("family", std::string()));
            AOut.Texts(entry.value("server_tokens", std::vector<std::string>()));
            AOut.Texts(entry.value("rewrites", std::vector<std::string>()));
            AOut.Texts(entry.value("keeps", std::vector<std::string>()));
            const auto variants = entry.find("variants");
            AOut.Count(variants != entry.end() ? variants->size() : 0);
            if (variants == entry.end()) {
                continue;
            }
            for (const auto& variant : *variants) {
                AOut.Text(variant.value("variant", std::string()));
                AOut.Count(variant.value("front", false) ? 1 : 0);
                AOut.Text(variant.value("backend", std::string()));
                AOut.Texts(variant.value("passes", std::vector<std::string>()));
                const auto features = variant.at("features").get<hostrix::TIdFeatures>();
                AOut.Count(features.size());
                for (const auto& [key, value] : features) {
                    AOut.Text(key);
                    AOut.Text(value);
                }
            }
        }
    }
    AOut.Count(weights.size());
    for (const auto& [key, value] : weights) {
        AOut.Text(key);
        AOut.Number(value);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [NAME]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];
    const std::string name = argc > 3 ? argv[3] : "BuiltinCompactFingerprints";
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TCompiler compiler;
    try {
        Compile(nlohmann::json::parse(text), compiler);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s is no fingerprint database: %s\n", argv[0], input.c_str(),
                     e.what());
        return 1;
    }
    const std::size_t slash = input.find_last_of('/');
    const std::string source = compiler.Source(name, "data/identify/" + input.substr(slash + 1));
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
        return 1;
    }
    return 0;
}
