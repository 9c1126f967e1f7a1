/*
 * Connects a survey to its input and output: one part builds the host source from the options, the
 * other writes result text straight to a descriptor. The sink starts on descriptor 1 until Open
 * switches it to a file. The first failed write or sync stays in FProblem and makes later calls to
 * Write and Close fail too.
 */
#include "cli/SurveyIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hostrix {

std::unique_ptr<THostSource> OpenHostSource(const TCliOptions& AOptions,
                                            const TFingerprintSet* ADone)
{
    std::FILE* file = nullptr;
    if (AOptions.File == "-") {
        file = stdin;
    } else if (!AOptions.File.empty()) {
        file = std::fopen(AOptions.File.c_str(), "re");
        if (file == nullptr) {
            throw ECliUsage("--file: cannot read '" + AOptions.File + "': " + std::strerror(errno));
        }
    }
    auto source = std::make_unique<THostSource>(AOptions.Hosts, file, AOptions.File);
    if (AOptions.ShardCount > 1) {
        source->SetShard(static_cast<unsigned>(AOptions.ShardIndex),
                         static_cast<unsigned>(AOptions.ShardCount), AOptions.Survey.ShardBy);
    }
    source->SetDone(ADone);
    return source;
}

TResultSink::~TResultSink()
{
    // Descriptor 1 belongs to the process, so only a descriptor from Open is closed.
    if (FFd != 1) {
        ::close(FFd);
    }
}

std::string TResultSink::Open(const std::string& AFile, bool AAppend)
{
    if (AFile.empty()) {
        return {};
    }
    const int fd = ::open(AFile.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (AAppend ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) {
        return "cannot write '" + AFile + "': " + std::strerror(errno);
    }
    FFd = fd;
    FName = "'" + AFile + "'";
    return {};
}

bool TResultSink::Write(const std::string& AText)
{
    // After a failure nothing more is written, so no new line lands behind a half-written one.
    if (!FProblem.empty()) {
        return false;
    }
    std::size_t written = 0;
    while (written < AText.size()) {
        const ssize_t n = ::write(FFd, AText.data() + written, AText.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 sets no errno and could repeat forever, so it counts as EIO.
        if (n <= 0) {
            FProblem = "cannot write " + FName + ": " + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool TResultSink::Close()
{
    if (FFd == 1 || !FProblem.empty()) {
        return FProblem.empty();
    }
    // EINVAL means that the target cannot be synced, as with a pipe, and is no failure here.
    if (::fsync(FFd) != 0 && errno != EINVAL) {
        FProblem = "cannot write " + FName + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace hostrix
