// Where a survey's hosts come from and where its result lines go.
#pragma once

#include "cli/CliOptions.h"
#include "survey/HostSource.h"

#include <memory>
#include <string>

namespace hostrix {

// The hosts of `AOptions` as the survey needs them: the HOST arguments, then the lines of
// the -f file (or of standard input), kept by the shard and without the hosts in `ADone`.
// Raises ECliUsage when the file cannot be opened.
std::unique_ptr<THostSource> OpenHostSource(const TCliOptions& AOptions,
                                            const TFingerprintSet* ADone = nullptr);

// Standard output or the -o file. Every line is written whole by itself, as its host
// completes, so that a reader or a killed run sees only whole lines.
class TResultSink
{
public:
    TResultSink() = default;
    ~TResultSink();
    TResultSink(const TResultSink&) = delete;
    TResultSink& operator=(const TResultSink&) = delete;

    // Opens `AFile` for the lines (appending with `AAppend`, else replacing it); empty: standard
    // output. Gives why it cannot, or empty.
    std::string Open(const std::string& AFile, bool AAppend);
    // Writes `AText` (whole lines); false once a write failed (then Problem() says why, naming
    // the file).
    bool Write(const std::string& AText);
    // Flushes to the disk where a file was opened; false when that failed.
    bool Close();
    const std::string& Problem() const { return FProblem; }
    bool ToFile() const { return FFd != 1; }

private:
    int FFd = 1;
    std::string FName = "standard output";
    std::string FProblem;
};

} // namespace hostrix
