#include "core/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrix {

int ReadWholeFile(const std::string& AFile, std::string& AContent)
{
    AContent.clear();
    const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        AContent.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            AContent.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            AContent.clear();
            return error;
        }
    }
    ::close(fd);
    return 0;
}

std::string WriteFileAtomically(const std::string& AFile, const std::string& AContent,
                                TFileAccess AAccess, int* AError)
{
    int ignored = 0;
    int& error = AError != nullptr ? *AError : ignored;
    error = 0;
    const std::size_t slash = AFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : AFile.substr(0, slash + 1);
    const mode_t mode = AAccess == faOwnerOnly ? 0600 : 0666;
    // A short hidden name of our own beside the target (a long target name could not take a
    // suffix); O_EXCL never takes over another file.
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + ".hostrix-" + std::to_string(::getpid()) + "-" +
                    std::to_string(random()) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            error = errno;
            return "cannot create '" + temporary + "': " + std::strerror(error);
        }
    }
    if (fd < 0) {
        error = EEXIST;
        return "cannot create a temporary file beside '" + AFile + "'";
    }
    const auto fail = [&](const std::string& AWhat) {
        error = errno;
        const std::string reason = AWhat + ": " + std::strerror(error);
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        return reason;
    };
    // The umask may have taken the owner's own bits too; a secret's file is 0600 exactly.
    if (AAccess == faOwnerOnly && ::fchmod(fd, 0600) != 0) {
        return fail("cannot write '" + temporary + "'");
    }
    std::size_t written = 0;
    while (written < AContent.size()) {
        const ssize_t n = ::write(fd, AContent.data() + written, AContent.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write '" + temporary + "'");
        }
        written += static_cast<std::size_t>(n);
    }
    // On disk before the rename, so that a crash cannot leave an empty file under the name.
    if (::fsync(fd) != 0) {
        return fail("cannot write '" + temporary + "'");
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return fail("cannot write '" + temporary + "'");
    }
    if (::rename(temporary.c_str(), AFile.c_str()) != 0) {
        return fail("cannot rename '" + temporary + "' to '" + AFile + "'");
    }
    return {};
}

} // namespace hostrix
