#include "core/IdException.h"

#include <cstring>

namespace hostrix {

namespace {

// Texts the socket interface gives for its own numbers beyond the error table of the stack.
const char* WinsockSystemText(std::uint32_t code)
{
    switch (code) {
    case 10091:
        return "Network subsystem is unavailable.";
    case 10092:
        return "Winsock.dll version out of range.";
    case 10093:
        return "Either the application has not called WSAStartup, or WSAStartup failed.";
    default:
        return nullptr;
    }
}

} // namespace

std::string SystemErrorMessage(std::uint32_t code)
{
    if (code >= 10000) {
        if (const char* text = WinsockSystemText(code)) {
            return text;
        }
        return Format("Unknown error %d", {static_cast<long long>(code)});
    }
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text;
}

EIdWS2StubError::EIdWS2StubError(std::string summary, std::uint32_t systemErrorCode)
    : EIdException(summary), SystemErrorCode(systemErrorCode), Summary(std::move(summary))
{
    if (systemErrorCode != 0) {
        SystemErrorText = SystemErrorMessage(systemErrorCode);
        SetMessage(Summary + ": " + SystemErrorText);
    }
}

} // namespace hostrix
