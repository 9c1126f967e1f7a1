#include "cli/QueryOutput.h"

#include "cli/IdentityOutput.h"
#include "core/DateTime.h"
#include "core/IdGlobal.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace hostrix {

namespace {

nlohmann::ordered_json CodeOrNull(std::int32_t ACode)
{
    return ACode >= 0 ? nlohmann::ordered_json(ACode) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json TextOrNull(const std::string& AText)
{
    return AText.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(AText);
}

nlohmann::ordered_json TimeOrNull(std::time_t ATime)
{
    return ATime != 0 ? nlohmann::ordered_json(FormatUtcIso8601(ATime))
                      : nlohmann::ordered_json(nullptr);
}

// The "tls" object of a hop or a query.
nlohmann::ordered_json TlsJson(const TIdSSLConnectionInfo& AInfo)
{
    return {{"version", TextOrNull(AInfo.Version)},
            {"cipher", TextOrNull(AInfo.Cipher)},
            {"alpn", TextOrNull(AInfo.Alpn)},
            {"subject", TextOrNull(AInfo.Subject)},
            {"issuer", TextOrNull(AInfo.Issuer)},
            {"san", AInfo.SubjectAltNames},
            {"not_before", TimeOrNull(AInfo.NotBefore)},
            {"not_after", TimeOrNull(AInfo.NotAfter)},
            {"serial", TextOrNull(AInfo.SerialNumber)},
            {"sha256", TextOrNull(AInfo.Sha256)},
            {"verified", AInfo.Verified}};
}

// "    TLSv1.3, CN=localhost, issuer CN=Example CA, 89 days left"
std::string TlsChainLine(const TIdSSLConnectionInfo& AInfo, std::time_t ANow)
{
    const auto commonName = [](const std::string& AName) {
        return AName.empty() ? std::string("-") : "CN=" + AName;
    };
    std::string line = "    " + AInfo.Version + ", " + commonName(AInfo.SubjectCommonName) +
                       ", issuer " + commonName(AInfo.IssuerCommonName) + ", ";
    if (AInfo.NotAfter == 0) {
        return line + "no expiry date\n";
    }
    // Whole days, counted toward zero: a certificate that ends within a day has 0 left.
    const long long days = (static_cast<long long>(AInfo.NotAfter) - ANow) / 86400;
    const auto count = [](long long ADays) {
        return std::to_string(ADays) + (ADays == 1 ? " day" : " days");
    };
    if (AInfo.NotAfter < ANow) {
        return line + "expired " + count(-days) + " ago\n";
    }
    return line + count(days) + " left\n";
}

} // namespace

std::string FormatQueryText(const TQueryResult& AResult, bool AChain, std::time_t ANow)
{
    std::string text;
    for (const std::string& line : AResult.Outcome.Lines) {
        text += line;
        text += '\n';
    }
    // The window's lines stay as they are; the terminal adds why the query failed.
    if (!AResult.Outcome.ServerFound && !AResult.Reason.empty()) {
        text += "  " + AResult.Reason + "\n";
    }
    if (AChain) {
        for (const TQueryHop& hop : AResult.Hops) {
            text += "  ";
            text += hop.Status >= 0 ? std::to_string(hop.Status) : std::string("-");
            text += ' ';
            text += hop.Url;
            if (!hop.Server.empty()) {
                text += ' ';
                text += hop.Server;
            }
            text += '\n';
            if (hop.Tls) {
                text += TlsChainLine(*hop.Tls, ANow);
            }
        }
    }
    if (AResult.Identity) {
        text += FormatIdentityLine(*AResult.Identity);
    }
    return text;
}

namespace {

// The JSON line written straight, for a result without TLS facts and identity (a survey's
// common case), byte for byte as the tree below dumps it: texts that need no escape are
// copied, anything else (and every number that is not an integer) goes through the JSON
// library, so both forms agree. Saves building and freeing the tree for every host.
void AppendJsonText(std::string& AOut, const std::string& AText)
{
    const bool plain = std::all_of(AText.begin(), AText.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    });
    if (plain) {
        AOut += '"';
        AOut += AText;
        AOut += '"';
    } else {
        AOut += nlohmann::ordered_json(AText).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

void AppendJsonTextOrNull(std::string& AOut, const std::string& AText)
{
    if (AText.empty()) {
        AOut += "null";
    } else {
        AppendJsonText(AOut, AText);
    }
}

void AppendJsonCodeOrNull(std::string& AOut, std::int32_t ACode)
{
    AOut += ACode >= 0 ? std::to_string(ACode) : std::string("null");
}

std::string FormatPlainQueryJson(const std::string& AHost, const TQueryResult& AResult)
{
    const TServerQueryOutcome& outcome = AResult.Outcome;
    std::string line;
    line.reserve(256);
    line += "{\"host\":";
    AppendJsonText(line, AHost);
    line += ",\"url\":";
    AppendJsonText(line, AResult.Url);
    line += ",\"server\":";
    AppendJsonTextOrNull(line, outcome.Server);
    line += ",\"status\":";
    if (AResult.Hops.empty()) {
        line += "null";
    } else {
        AppendJsonCodeOrNull(line, AResult.Hops.back().Status);
    }
    line += ",\"error\":";
    if (outcome.ErrorClass.empty()) {
        line += "null";
    } else {
        line += "{\"class\":";
        AppendJsonText(line, outcome.ErrorClass);
        line += ",\"message\":";
        AppendJsonText(line, outcome.ErrorMessage);
        line += ",\"reason\":";
        AppendJsonText(line, AResult.Reason);
        line += '}';
    }
    line += ",\"elapsed_ms\":";
    line += nlohmann::ordered_json(std::round(AResult.ElapsedMs * 1000.0) / 1000.0).dump();
    if (AResult.Attempts > 0) {
        line += ",\"attempts\":";
        line += std::to_string(AResult.Attempts);
    }
    line += ",\"hops\":[";
    for (std::size_t i = 0; i < AResult.Hops.size(); ++i) {
        const TQueryHop& hop = AResult.Hops[i];
        line += i > 0 ? ",{\"url\":" : "{\"url\":";
        AppendJsonText(line, hop.Url);
        line += ",\"status\":";
        AppendJsonCodeOrNull(line, hop.Status);
        line += ",\"server\":";
        AppendJsonTextOrNull(line, hop.Server);
        line += ",\"location\":";
        AppendJsonTextOrNull(line, hop.Location);
        line += '}';
    }
    line += "]}\n";
    return line;
}

} // namespace

std::string FormatQueryJson(const std::string& AHost, const TQueryResult& AResult)
{
    if (!AResult.Identity && std::none_of(AResult.Hops.begin(), AResult.Hops.end(),
                                          [](const TQueryHop& AHop) { return AHop.Tls; })) {
        return FormatPlainQueryJson(AHost, AResult);
    }
    return FormatQueryJsonTree(AHost, AResult);
}

std::string FormatQueryJsonTree(const std::string& AHost, const TQueryResult& AResult)
{
    const TServerQueryOutcome& outcome = AResult.Outcome;
    nlohmann::ordered_json object;
    object["host"] = AHost;
    object["url"] = AResult.Url;
    object["server"] = TextOrNull(outcome.Server);
    object["status"] = AResult.Hops.empty() ? nlohmann::ordered_json(nullptr)
                                            : CodeOrNull(AResult.Hops.back().Status);
    if (outcome.ErrorClass.empty()) {
        object["error"] = nullptr;
    } else {
        object["error"] = {{"class", outcome.ErrorClass},
                           {"message", outcome.ErrorMessage},
                           {"reason", AResult.Reason}};
    }
    // Only a query that ran TLS tells it: the facts of its last reply, null when that one
    // came in clear.
    if (std::any_of(AResult.Hops.begin(), AResult.Hops.end(),
                    [](const TQueryHop& AHop) { return AHop.Tls.has_value(); })) {
        const TQueryHop& last = AResult.Hops.back();
        object["tls"] = last.Tls ? TlsJson(*last.Tls) : nlohmann::ordered_json(nullptr);
    }
    object["elapsed_ms"] = std::round(AResult.ElapsedMs * 1000.0) / 1000.0;
    if (AResult.Attempts > 0) {
        object["attempts"] = AResult.Attempts;
    }
    object["hops"] = nlohmann::ordered_json::array();
    for (const TQueryHop& hop : AResult.Hops) {
        nlohmann::ordered_json entry = {{"url", hop.Url},
                                        {"status", CodeOrNull(hop.Status)},
                                        {"server", TextOrNull(hop.Server)},
                                        {"location", TextOrNull(hop.Location)}};
        if (hop.Tls) {
            entry["tls"] = TlsJson(*hop.Tls);
        }
        object["hops"].push_back(std::move(entry));
    }
    if (AResult.Identity) {
        object["identity"] = IdentityJson(*AResult.Identity);
    }
    // Bytes that are not UTF-8 (a server value in another code page) become U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace hostrix
