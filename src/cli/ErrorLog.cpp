#include "cli/ErrorLog.h"

#include <cstdio>
#include <mutex>

namespace hostrix {

namespace {

std::mutex ErrorLogLock;

} // namespace

void TErrorLog::WriteLine(const std::string& AText)
{
    const std::lock_guard<std::mutex> guard(ErrorLogLock);
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
    std::fputs(AText.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void TErrorLog::ShowProgress(const std::string& AText)
{
    const std::lock_guard<std::mutex> guard(ErrorLogLock);
    std::fputs("\r\033[K", stderr);
    std::fputs(AText.c_str(), stderr);
    progressShown_ = !AText.empty();
    std::fflush(stderr);
}

} // namespace hostrix
