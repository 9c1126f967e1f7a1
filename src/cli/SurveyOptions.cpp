/*
 * Declares the survey options on the command-line parser and checks their combinations afterwards.
 * AddSurveyOptions binds variables by reference, so they must outlive the parsing, and
 * CheckSurveyOptions may run only once the parser has filled them. Headers and the shard mode
 * arrive as raw texts and reach TSurveyOptions through that check. SplitHeaderLine returns its
 * fault as text, which the caller turns into an ECliUsage; the other checks throw it themselves.
 */
#include "cli/SurveyOptions.h"

#include "cli/CliOptions.h"
#include "core/IdGlobal.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

namespace hostrix {

namespace {

// RFC 9110 section 5.6.2: tchar.
bool IsTokenChar(char AChar)
{
    // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative
    // numbers. The range test drops controls and the space; the list below holds the separators.
    const unsigned char c = static_cast<unsigned char>(AChar);
    if (c >= 0x80 || c <= 0x20 || c == 0x7F) {
        return false;
    }
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(AChar) == std::string_view::npos;
}

// Blanks inside the text stay: for "  a b\t" the first kept index is 2 and the last is 4, which
// gives the 3 characters "a b".
std::string_view TrimBlanks(std::string_view AText)
{
    const std::size_t start = AText.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    return AText.substr(start, AText.find_last_not_of(" \t") - start + 1);
}

bool HasBreakOrNul(std::string_view AText)
{
    // The length 3 is needed because a view made from the bare literal would end before the NUL. A
    // CR or LF let through would end the header line early and start another one in the request.
    return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether the two names are one existing file.
bool SameFile(const std::string& ALeft, const std::string& ARight)
{
    struct stat left
    {
    };
    struct stat right
    {
    };
    // Device and inode are compared instead of names, so links and different spellings of one path
    // are found. A file that does not exist yet fails stat and matches nothing.
    return ::stat(ALeft.c_str(), &left) == 0 && ::stat(ARight.c_str(), &right) == 0 &&
           left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

} // namespace

// This has to run before TResultSink::Open, which empties an existing file unless it appends. An
// empty output name is standard output and "-" is standard input, so neither is looked up as a
// file.
void CheckOutputFile(const std::string& AOutput, const std::vector<std::string>& AInputs)
{
    for (const std::string& input : AInputs) {
        if (!AOutput.empty() && input != "-" && SameFile(AOutput, input)) {
            throw ECliUsage("-o " + AOutput + " is also read by this run ('" + input +
                            "'); it would be overwritten (see hostrix-cli --help)");
        }
    }
}

std::string SplitHeaderLine(const std::string& AText, std::pair<std::string, std::string>& AHeader)
{
    if (HasBreakOrNul(AText)) {
        return "a header holds no CR, LF or NUL";
    }
    // The first colon divides the line, so "X-Ref: a:b" gives the name "X-Ref" and the value
    // "a:b". The name is not trimmed: "X-Ref : a" is refused because a space is no token
    // character.
    const std::size_t colon = AText.find(':');
    if (colon == std::string::npos) {
        return "expected 'Name: value', got '" + AText + "'";
    }
    const std::string name = AText.substr(0, colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
        return "the header name '" + name + "' is not a token";
    }
    if (SameText(name, "Host") || SameText(name, "Content-Length")) {
        return "the " + name + " header is the request's own and cannot be set";
    }
    // AHeader is written only here, so a refused line leaves it as it was. An empty value is
    // accepted.
    AHeader = {name, std::string(TrimBlanks(std::string_view(AText).substr(colon + 1)))};
    return {};
}

void AddSurveyOptions(CLI::App& AApp, TSurveyOptions& AOptions, TSurveyGivenTexts& AGiven)
{
    AApp.add_option("-o,--output", AOptions.OutputFile,
                    "Write the result lines (text, JSON or CSV) to FILE instead of standard "
                    "output, each line whole as its host completes")
        ->type_name("FILE");
    AApp.add_flag("--resume", AOptions.Resume,
                  "With -o FILE and --json: leave out the hosts FILE already holds and append "
                  "the others");
    AApp.add_option(
            "--from", AOptions.FromFiles,
            "Query nothing: read the JSON lines of earlier runs (several files, repeatable, '-': "
            "standard input; a host twice counts by its last line) for --summary, "
            "--report, --csv or --json")
        ->type_name("FILE...");
    AApp.add_option("--compare", AOptions.CompareFile,
                    "Add the changes since the survey in these JSON lines to the summary and "
                    "the report")
        ->type_name("OLD.jsonl");
    // The range applies only to a rate that is given; the default 0, meaning no limit, is never
    // checked against it.
    AApp.add_option("--rate", AOptions.Rate,
                    "Start at most N queries a second in all, evenly spaced (probes of "
                    "--identify count as queries)")
        ->type_name("N")
        ->check(CLI::Range(0.001, 1e7));
    AApp.add_option("--retries", AOptions.Retries,
                    "Ask a host again up to N times when its connection failed, was reset or "
                    "timed out before any reply (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0, 100));
    // An option bound to a vector would otherwise take all following arguments, and in "-H 'A: b'
    // host" the host would become a header. --from above keeps that behaviour on purpose, to
    // accept several files.
    AApp.add_option("-H,--header", AGiven.Headers,
                    "Send this header line with every request (repeatable)")
        ->type_name("'Name: value'")
        ->allow_extra_args(false);
    AApp.add_option("-A,--user-agent", AOptions.UserAgent,
                    "The User-Agent of every request (empty: none)")
        ->type_name("TEXT");
    AApp.add_flag("--csv", AOptions.Csv, "Print a header row and one CSV row per host");
    AApp.add_option("--shard-by", AGiven.ShardBy,
                    "How --shard splits: hash (default; by the host text) or position (every "
                    "N-th host)")
        ->type_name("hash|position");
    AApp.add_flag("--survey-exit", AOptions.SurveyExit,
                  "Exit 0 when every host got its result line, whatever the hosts answered");
}

void CheckSurveyOptions(TSurveyOptions& AOptions, const TSurveyGivenTexts& AGiven, bool AJson,
                        bool ASummary, const std::string& AReportFile, bool AHostsGiven)
{
    for (const std::string& text : AGiven.Headers) {
        std::pair<std::string, std::string> header;
        if (const std::string fault = SplitHeaderLine(text, header); !fault.empty()) {
            throw ECliUsage("-H: " + fault + " (see hostrix-cli --help)");
        }
        // A User-Agent given with -H replaces the one from -A, wherever the two stand on the
        // command line, and among several the last one counts. It never enters Headers, so the
        // request does not get it from two places.
        if (SameText(header.first, "User-Agent")) {
            AOptions.UserAgent = header.second;
        } else {
            AOptions.Headers.push_back(header);
        }
    }
    // Header lines were already checked by SplitHeaderLine; this covers the text of -A, which did
    // not pass through it.
    if (AOptions.UserAgent && HasBreakOrNul(*AOptions.UserAgent)) {
        throw ECliUsage("--user-agent: a header holds no CR, LF or NUL (see hostrix-cli --help)");
    }
    // Only "position" changes anything, since ShardBy already starts as sbHash.
    if (AGiven.ShardBy == "position") {
        AOptions.ShardBy = sbPosition;
    } else if (!AGiven.ShardBy.empty() && AGiven.ShardBy != "hash") {
        throw ECliUsage("--shard-by: expected hash or position, got '" + AGiven.ShardBy +
                        "' (see hostrix-cli --help)");
    }
    if (AOptions.Csv && AJson) {
        throw ECliUsage("--csv and --json exclude each other (see hostrix-cli --help)");
    }
    if (AOptions.Resume) {
        if (AOptions.OutputFile.empty() || !AJson) {
            throw ECliUsage("--resume reads the JSON lines of -o FILE: give -o FILE and --json "
                            "(see hostrix-cli --help)");
        }
    }
    if (!AOptions.FromFiles.empty()) {
        if (AHostsGiven || AOptions.Resume) {
            throw ECliUsage("--from reads earlier results and queries nothing: no HOST, -f or "
                            "--resume with it (see hostrix-cli --help)");
        }
    }
    if (!AOptions.CompareFile.empty() && !ASummary && AReportFile.empty()) {
        throw ECliUsage("--compare shows in --summary or --report: give one of them (see "
                        "hostrix-cli --help)");
    }
}

} // namespace hostrix
