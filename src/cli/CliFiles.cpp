/*
 * Tests the files that options name by opening them or asking the file system, and turns a failure
 * into an ECliUsage that starts with the option's name. Nothing is kept between calls. The cookie
 * file's text is the one result handed back; the other functions simply return when they find no
 * fault.
 */
#include "cli/CliFiles.h"

#include "cli/CliOptions.h"
#include "core/Files.h"
#include "ssl/IdSSLOpenSSL.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace hostrix {

namespace {

// That `AName` can be read; the fault names `AOption`.
void CheckReadable(const char* AOption, const std::string& AName)
{
    // Cleared first because a failed stream need not set errno: a value left by an earlier call
    // would otherwise be reported as the reason. If it is still 0 afterwards, EIO stands in.
    errno = 0;
    std::ifstream file(AName, std::ios::binary);
    // Opening a folder succeeds; reading it does not.
    if (file) {
        file.peek();
    }
    if (!file || file.bad()) {
        const int error = errno != 0 ? errno : EIO;
        throw ECliUsage(std::string(AOption) + ": cannot read '" + AName +
                        "': " + std::strerror(error));
    }
}

} // namespace

void CheckHostFile(const std::string& AName)
{
    if (AName == "-") {
        return;
    }
    std::ifstream file(AName);
    if (!file) {
        throw ECliUsage("--file: cannot read '" + AName + "': " + std::strerror(errno));
    }
}

void CheckCAFile(const std::string& AName)
{
    CheckReadable("--cacert", AName);
    const std::string problem = TIdSSLIOHandlerSocket::CAFileProblem(AName);
    if (!problem.empty()) {
        throw ECliUsage("--cacert: no certificate in '" + AName + "': " + problem);
    }
}

std::string ReadCookieFile(const std::string& AName, const std::string& AJar)
{
    std::error_code error;
    const bool exists = std::filesystem::exists(AName, error);
    // When the existence test itself fails, `error` is set and the code goes on to CheckReadable,
    // which reports the reason.
    if (!exists && !error) {
        if (AName == AJar) {
            return {};
        }
        throw ECliUsage("--cookie: no such file '" + AName + "' (see hostrix-cli --help)");
    }
    CheckReadable("--cookie", AName);
    std::string text;
    if (const int failure = ReadWholeFile(AName, text); failure != 0) {
        throw ECliUsage("--cookie: cannot read '" + AName + "': " + std::strerror(failure));
    }
    return text;
}

void CheckJarFolder(const std::string& AName)
{
    const std::filesystem::path folder = std::filesystem::path(AName).parent_path();
    std::error_code error;
    // A bare name such as 'jar.txt' has an empty parent path, which means the current folder.
    if (!std::filesystem::is_directory(folder.empty() ? "." : folder, error)) {
        throw ECliUsage("--cookie-jar: no folder '" + folder.string() + "' for '" + AName + "'");
    }
    if (std::filesystem::is_directory(AName, error)) {
        throw ECliUsage("--cookie-jar: '" + AName + "' is a folder");
    }
}

} // namespace hostrix
