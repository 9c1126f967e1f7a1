#include "report/SurveyLines.h"

#include "core/IdGlobal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace hostrix {

namespace {

using nlohmann::json;

struct TFileCloser
{
    void operator()(std::FILE* AFile) const { std::fclose(AFile); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// "2027-01-13T00:00:00Z" → seconds since the epoch; 0 when it is no such text.
std::time_t ParseUtcIso8601(const std::string& AText)
{
    std::tm parts{};
    const char* end = strptime(AText.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (end == nullptr || *end != '\0') {
        return 0;
    }
    return timegm(&parts);
}

std::string TextOf(const json& AObject, const char* AName)
{
    const auto found = AObject.find(AName);
    if (found == AObject.end() || found->is_null()) {
        return {};
    }
    if (!found->is_string()) {
        throw std::invalid_argument(std::string("\"") + AName + "\" is not a text");
    }
    return found->get<std::string>();
}

double NumberOf(const json& AObject, const char* AName)
{
    const auto found = AObject.find(AName);
    if (found == AObject.end() || found->is_null()) {
        return 0;
    }
    if (!found->is_number()) {
        throw std::invalid_argument(std::string("\"") + AName + "\" is not a number");
    }
    return found->get<double>();
}

// One line at a time from a file; the line without its line break.
class TLineReader
{
public:
    explicit TLineReader(std::FILE* AFile) : FFile(AFile) {}
    ~TLineReader() { std::free(FBuffer); }
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    bool Next(std::string& ALine)
    {
        const ssize_t length = ::getline(&FBuffer, &FSize, FFile);
        if (length < 0) {
            return false;
        }
        std::size_t size = static_cast<std::size_t>(length);
        while (size > 0 && (FBuffer[size - 1] == '\n' || FBuffer[size - 1] == '\r')) {
            --size;
        }
        ALine.assign(FBuffer, size);
        return true;
    }

private:
    std::FILE* FFile;
    char* FBuffer = nullptr;
    std::size_t FSize = 0;
};

bool IsBlankLine(const std::string& ALine)
{
    return ALine.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

std::string CommonNameOfSubject(std::string_view ASubject)
{
    std::size_t at = 0;
    while (at < ASubject.size()) {
        // One attribute: its type up to '=', its value up to an unescaped ',' or '+'.
        const std::size_t equals = ASubject.find('=', at);
        if (equals == std::string_view::npos) {
            return {};
        }
        std::string_view type = ASubject.substr(at, equals - at);
        while (!type.empty() && type.front() == ' ') {
            type.remove_prefix(1);
        }
        std::string value;
        std::size_t i = equals + 1;
        for (; i < ASubject.size() && ASubject[i] != ',' && ASubject[i] != '+'; ++i) {
            if (ASubject[i] == '\\' && i + 1 < ASubject.size()) {
                const int high = i + 2 < ASubject.size() ? HexDigitValue(ASubject[i + 1]) : -1;
                const int low = i + 2 < ASubject.size() ? HexDigitValue(ASubject[i + 2]) : -1;
                if (high >= 0 && low >= 0) {
                    value += static_cast<char>(high * 16 + low);
                    i += 2;
                } else {
                    value += ASubject[++i];
                }
            } else {
                value += ASubject[i];
            }
        }
        if (type == "CN") {
            for (char& c : value) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    c = '?';
                }
            }
            return value;
        }
        at = i + 1;
    }
    return {};
}

bool SurveyHostOfJsonLine(std::string_view ALine, TSurveyHost& AHost, std::string& AProblem)
{
    const json object = json::parse(ALine, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        AProblem = "not a JSON object";
        return false;
    }
    try {
        const auto host = object.find("host");
        if (host == object.end() || !host->is_string()) {
            AProblem = "no \"host\" text";
            return false;
        }
        AHost = TSurveyHost();
        AHost.Host = host->get<std::string>();
        AHost.Url = TextOf(object, "url");
        AHost.Server = TextOf(object, "server");
        const auto status = object.find("status");
        AHost.Status = status != object.end() && status->is_number_integer()
                           ? status->get<std::int32_t>()
                           : -1;
        const auto error = object.find("error");
        if (error != object.end() && error->is_object()) {
            AHost.ErrorClass = TextOf(*error, "class");
            AHost.ErrorMessage = TextOf(*error, "message");
            AHost.Reason = TextOf(*error, "reason");
        }
        AHost.ElapsedMs = NumberOf(object, "elapsed_ms");
        const auto hops = object.find("hops");
        if (hops != object.end() && hops->is_array()) {
            AHost.Answered = !hops->empty();
            // The certificate of the last reply that came over TLS.
            for (auto hop = hops->rbegin(); hop != hops->rend(); ++hop) {
                const auto tls = hop->find("tls");
                if (tls != hop->end() && tls->is_object()) {
                    AHost.Tls = true;
                    AHost.CertNotAfter = ParseUtcIso8601(TextOf(*tls, "not_after"));
                    AHost.CertName = CommonNameOfSubject(TextOf(*tls, "subject"));
                    AHost.CertFingerprint = TextOf(*tls, "sha256");
                    break;
                }
            }
        }
        const auto identity = object.find("identity");
        if (identity != object.end() && identity->is_object()) {
            AHost.Identified = true;
            AHost.Behaviour = TextOf(*identity, "product");
            AHost.Confidence = NumberOf(*identity, "confidence");
            AHost.ServerDisagrees = TextOf(*identity, "server_header") == "disagrees";
        }
        const auto attempts = object.find("attempts");
        if (attempts != object.end() && attempts->is_number_integer()) {
            AHost.Attempts = attempts->get<int>();
        }
    } catch (const std::exception& e) {
        AProblem = e.what();
        return false;
    }
    return true;
}

std::string ReadSurveyLines(
    const std::vector<std::string>& AFiles,
    const std::function<void(const TSurveyHost& AHost, const std::string& ALine)>& AEach,
    std::FILE* AStdin)
{
    // Standard input is read once, so it is kept in a temporary file for the second pass.
    TFilePtr spool;
    const auto open = [&](const std::string& AFile, std::string& AProblem) -> TFilePtr {
        if (AFile != "-") {
            TFilePtr file(std::fopen(AFile.c_str(), "re"));
            if (file == nullptr) {
                AProblem = "cannot read '" + AFile + "': " + std::strerror(errno);
            }
            return file;
        }
        if (spool != nullptr) {
            TFilePtr again(::fdopen(::dup(::fileno(spool.get())), "r"));
            std::rewind(again.get());
            return again;
        }
        return nullptr;
    };

    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen; // host fingerprint, line
    std::uint64_t lines = 0;
    std::string line;
    TSurveyHost host;
    std::string problem;
    bool stdinRead = false;
    for (const std::string& name : AFiles) {
        TFilePtr file;
        std::FILE* input = nullptr;
        if (name == "-") {
            if (stdinRead) {
                continue; // read once, whatever the number of "-"
            }
            stdinRead = true;
            spool.reset(std::tmpfile());
            if (spool == nullptr) {
                return std::string("cannot keep standard input: ") + std::strerror(errno);
            }
            input = AStdin;
        } else {
            file = open(name, problem);
            if (file == nullptr) {
                return problem;
            }
            input = file.get();
        }
        TLineReader reader(input);
        std::uint64_t number = 0;
        while (reader.Next(line)) {
            ++number;
            if (spool != nullptr && input == AStdin) {
                std::fwrite(line.data(), 1, line.size(), spool.get());
                std::fputc('\n', spool.get());
            }
            if (IsBlankLine(line)) {
                continue;
            }
            if (!SurveyHostOfJsonLine(line, host, problem)) {
                return (name == "-" ? std::string("standard input") : "'" + name + "'") + " line " +
                       std::to_string(number) + ": " + problem;
            }
            seen.emplace_back(Fnv1a64(host.Host), lines++);
        }
        if (std::ferror(input)) {
            return "cannot read '" + name + "': " + std::strerror(errno);
        }
        if (spool != nullptr && input == AStdin && std::fflush(spool.get()) != 0) {
            return std::string("cannot keep standard input: ") + std::strerror(errno);
        }
    }

    // The last line of each host.
    std::sort(seen.begin(), seen.end());
    std::vector<bool> keep(lines, false);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i + 1 == seen.size() || seen[i + 1].first != seen[i].first) {
            keep[seen[i].second] = true;
        }
    }
    seen.clear();
    seen.shrink_to_fit();

    std::uint64_t index = 0;
    stdinRead = false;
    for (const std::string& name : AFiles) {
        if (name == "-") {
            if (stdinRead) {
                continue;
            }
            stdinRead = true;
        }
        TFilePtr file = open(name, problem);
        if (file == nullptr) {
            return problem.empty() ? "cannot read standard input again" : problem;
        }
        TLineReader reader(file.get());
        while (reader.Next(line)) {
            if (IsBlankLine(line)) {
                continue;
            }
            if (index < lines && keep[index] && SurveyHostOfJsonLine(line, host, problem)) {
                AEach(host, line);
            }
            ++index;
        }
    }
    if (index != lines) {
        return "the lines changed while they were read";
    }
    return {};
}

} // namespace hostrix
