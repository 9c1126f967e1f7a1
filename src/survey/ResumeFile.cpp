#include "survey/ResumeFile.h"

#include "core/IdGlobal.h"
#include "report/SurveyLines.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrix {

namespace {

// Ends `AFile` with a line feed: a cut last line is ended when it is a whole survey line,
// cut off otherwise.
std::string MendLastLine(const std::string& AFile)
{
    const int fd = ::open(AFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return "cannot open '" + AFile + "': " + std::strerror(errno);
    }
    std::string problem;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        problem = "cannot read '" + AFile + "': " + std::strerror(errno);
    }
    // The tail from the last line feed on.
    off_t end = problem.empty() ? info.st_size : 0;
    std::string tail;
    char block[4096];
    while (problem.empty() && end > 0) {
        const off_t from =
            end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
        const ssize_t got = ::pread(fd, block, static_cast<std::size_t>(end - from), from);
        if (got < 0) {
            problem = "cannot read '" + AFile + "': " + std::strerror(errno);
            break;
        }
        const std::string chunk(block, static_cast<std::size_t>(got));
        const std::size_t feed = chunk.rfind('\n');
        if (feed != std::string::npos) {
            tail = chunk.substr(feed + 1) + tail;
            end = from + static_cast<off_t>(feed) + 1;
            break;
        }
        tail = chunk + tail;
        end = from;
    }
    if (problem.empty() && !tail.empty()) {
        TSurveyHost host;
        std::string why;
        if (SurveyHostOfJsonLine(tail, host, why)) {
            if (::pwrite(fd, "\n", 1, info.st_size) != 1) {
                problem = "cannot write '" + AFile + "': " + std::strerror(errno);
            }
        } else if (::ftruncate(fd, end) != 0) {
            problem =
                "cannot cut the unfinished last line of '" + AFile + "': " + std::strerror(errno);
        }
    }
    ::close(fd);
    return problem;
}

} // namespace

std::string ReadResumeFile(const std::string& AFile, TFingerprintSet& ADone,
                           const std::function<void(const TSurveyHost&)>& AEach)
{
    if (::access(AFile.c_str(), F_OK) != 0 && errno == ENOENT) {
        return {};
    }
    if (std::string problem = MendLastLine(AFile); !problem.empty()) {
        return problem;
    }
    return ReadSurveyLines({AFile}, [&](const TSurveyHost& AHost, const std::string&) {
        ADone.Insert(Fnv1a64(AHost.Host));
        AEach(AHost);
    });
}

} // namespace hostrix
